#pragma once
// Signatures of zero-knowledge keys: a proof, blinded, of a private key whose public
// parameter, bound with the message, gives the four public inputs
// hash_no_pad(message ++ public_key_param). The last minifier's fingerprint names the
// scheme: every user's public key is two_to_one(that fingerprint, public_key_param), so
// any change of this circuit or its chain changes every registered key.

#include <memory>
#include <unordered_map>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "vyn_common_circuit/circuits/signature_circuit_error.hpp"
#include "vyn_common_circuit/proof_minifier/minifier.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_crypto/signature/zk.hpp"

namespace vyn_common_circuit::circuits {

using vyn_core::VHashOut;
using vyn_core::ZKPublicKeyInfo;
using vyn_crypto::signature::SimpleVYNPrivateKey;

// public_key_param of `private_key` in the builder: the shared key layout, hashed.
varnak2::HashOutTarget zk_public_key_param_circuit(varnak2::CircuitBuilder& builder,
                                                   const varnak2::HashOutTarget& private_key);

class VYNBasicZKSignatureCircuit {
 public:
  // `rng` feeds the build's random-value generators (the operating system's when null).
  // A failed build is fatal.
  static VYNBasicZKSignatureCircuit create(proof_minifier::BuildRng rng = nullptr);

  // The last minifier's proof. `rng` draws the blinding (the operating system's when null).
  SignatureProveResult prove_base(const SimpleVYNPrivateKey& private_key, const VHashOut& message,
                                  varnak2::RandomSource* rng = nullptr) const;

  const varnak2::CircuitData& circuit_data() const { return *circuit_data_; }
  const proof_minifier::VYNProofMinifierChain& minifier_chain() const { return minifier_chain_; }
  const VHashOut& fingerprint() const { return fingerprint_; }
  const varnak2::HashOutTarget& private_key_target() const { return private_key_; }
  const varnak2::HashOutTarget& message_target() const { return message_; }

 private:
  varnak2::HashOutTarget private_key_;
  varnak2::HashOutTarget message_;
  std::shared_ptr<const varnak2::CircuitData> circuit_data_;
  proof_minifier::VYNProofMinifierChain minifier_chain_;
  VHashOut fingerprint_;
};

// The four public inputs of a signature of `message` by the key with `public_key_param`.
VHashOut zk_signature_public_inputs(const VHashOut& message, const VHashOut& public_key_param);

// One circuit and the private keys registered with it, by public key.
class SimpleVYNZKSignatureManager {
 public:
  static SimpleVYNZKSignatureManager create(proof_minifier::BuildRng rng = nullptr);

  // Registering a key again changes nothing.
  ZKPublicKeyInfo add_private_key_get_info(const SimpleVYNPrivateKey& private_key);
  // Signs with the key registered under `public_key`.
  SignatureProveResult sign(const VHashOut& public_key, const VHashOut& message,
                            varnak2::RandomSource* rng = nullptr) const;

  const VYNBasicZKSignatureCircuit& circuit() const { return *circuit_; }
  size_t key_count() const { return private_keys_.size(); }
  bool has_key(const VHashOut& public_key) const { return private_keys_.contains(public_key); }

 private:
  std::shared_ptr<const VYNBasicZKSignatureCircuit> circuit_;
  std::unordered_map<VHashOut, SimpleVYNPrivateKey> private_keys_;
};

}  // namespace vyn_common_circuit::circuits
