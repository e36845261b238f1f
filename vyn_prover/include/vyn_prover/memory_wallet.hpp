#pragma once
// The in-memory registry of a process's signing keys, looked up by key hash, with the
// proving backend it takes over. Safe for concurrent use through a shared reference.

#include <tbb/concurrent_hash_map.h>

#include "vyn_core/data/vhashout.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/error.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_prover/sdc/circuit.hpp"

namespace vyn_prover {

struct VHashOutHashCompare {
  static size_t hash(const VHashOut& h) { return std::hash<VHashOut>{}(h); }
  static bool equal(const VHashOut& a, const VHashOut& b) { return a == b; }
};
using VHashOutMap = tbb::concurrent_hash_map<VHashOut, VHashOut, VHashOutHashCompare>;
using SoftwareDefinedCircuitMap =
    tbb::concurrent_hash_map<VHashOut, std::shared_ptr<const sdc::SoftwareDefinedSignatureCircuit>, VHashOutHashCompare>;

class VYNMemoryWallet {
 public:
  explicit VYNMemoryWallet(VCircuitManager circuit_manager);

  // Registers the key under its compressed-key hash (replacing an entry for the same
  // hash); an invalid key leaves the maps as they were.
  WalletResult<ZKPublicKeyInfo> add_secp_private_key(const VHashOut& private_key) const;
  WalletResult<ZKPublicKeyInfo> get_secp_pk_info(const VHashOut& private_key) const;
  WalletResult<CompressedPublicKey> get_secp_public_key(const VHashOut& private_key) const {
    return vyn_prover::get_secp_public_key(private_key);
  }

  // Registers a ZK key under its public-key parameter; the info names the backend's ZK
  // signature circuit.
  ZKPublicKeyInfo add_zk_private_key(const VHashOut& private_key) const;
  // A ZK signature proof of `sig_hash` by the key registered under `public_key_param`,
  // made by the backend (a prove proxy receives the key in its request body):
  // "tried to sign with a public key (<param>) which does not match any private keys in
  // the store" when none is.
  WalletResult<varnak2::ProofWithPublicInputs> zk_sign_for_public_key(const VHashOut& public_key_param,
                                                                     const VHashOut& sig_hash) const;
  // ECDSA (RFC 6979, low s) over the 32 bytes m3 ‖ m2 ‖ m1 ‖ m0 as a prehashed message,
  // with the scalar k3 ‖ k2 ‖ k1 ‖ k0.
  static WalletResult<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature> secp256k1_sign(
      const VHashOut& private_key, const VHashOut& message);
  // The same with the key registered under the compressed-key hash: "public key (<hash>)
  // does not match any private keys" when none is.
  WalletResult<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature> secp256k1_sign_with_public_key(
      const VHashOut& public_key_hash, const VHashOut& message) const;

  // The key's info names the software-defined circuit `fingerprint`; the key is kept
  // under its public-key parameter.
  ZKPublicKeyInfo add_software_defined_private_key(const VHashOut& private_key, const VHashOut& fingerprint) const;
  // A prove proxy builds and keeps the circuit (a sign option has no wire form: "not
  // implemented"); with any other backend it is built here, outside any lock, and keeps it
  // under its fingerprint, replacing an earlier one with a warning.
  WalletResult<VHashOut> register_software_defined_circuit(sdc::SoftwareDefinedSignatureInput input) const;

  const VCircuitManager& circuit_manager() const { return circuit_manager_; }
  // Compressed-key hash → private key.
  VHashOutMap& secp_private_keys() const { return *secp_private_keys_; }
  // Public-key parameter → private key.
  VHashOutMap& zk_private_keys() const { return *zk_private_keys_; }
  // Public-key parameter → private key.
  VHashOutMap& software_defined_private_keys() const { return *software_defined_private_keys_; }
  // Fingerprint → circuit, locally built ones only.
  SoftwareDefinedCircuitMap& software_defined_circuits() const { return *software_defined_circuits_; }

 private:
  VCircuitManager circuit_manager_;
  std::unique_ptr<VHashOutMap> zk_private_keys_;
  std::unique_ptr<VHashOutMap> secp_private_keys_;
  std::unique_ptr<VHashOutMap> software_defined_private_keys_;
  std::unique_ptr<SoftwareDefinedCircuitMap> software_defined_circuits_;
};

}  // namespace vyn_prover
