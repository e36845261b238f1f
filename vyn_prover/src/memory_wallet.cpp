/*
 * Keeps private keys in concurrent in-memory maps and signs with them on request. Each add method
 * derives a public key hash from the private key, stores the private key under it and returns that
 * hash with a circuit fingerprint. The hash is the handle for later signing: ZK and secp lookups
 * take it and fail with UnknownKey if no matching add came first. ZK proofs go through the circuit
 * manager, while secp signatures are made here.
 */
#include "vyn_prover/memory_wallet.hpp"

#include <openssl/crypto.h>
#include <spdlog/spdlog.h>

#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/signature/zk.hpp"

namespace vyn_prover {

// The maps sit behind unique_ptr, whose constness does not extend to what it points at, so the
// const add and register methods can still modify them.
VYNMemoryWallet::VYNMemoryWallet(VCircuitManager circuit_manager)
    : circuit_manager_(std::move(circuit_manager)),
      zk_private_keys_(std::make_unique<VHashOutMap>()),
      secp_private_keys_(std::make_unique<VHashOutMap>()),
      software_defined_private_keys_(std::make_unique<VHashOutMap>()),
      software_defined_circuits_(std::make_unique<SoftwareDefinedCircuitMap>()) {}

ZKPublicKeyInfo VYNMemoryWallet::add_software_defined_private_key(const VHashOut& private_key,
                                                                 const VHashOut& fingerprint) const {
  const ZKPublicKeyInfo info{fingerprint, sdc::get_sdc_public_key_param(private_key)};
  // Arguments are evaluated before the log call, so this check avoids building the JSON when info
  // logging is off.
  if (spdlog::should_log(spdlog::level::info))
    spdlog::info("add software defined user {}", vyn_core::to_json_value(info).dump(2));
  VHashOutMap::accessor entry;
  // The insert result is ignored: for a hash already present, the accessor lands on the existing
  // entry and the next line overwrites its key.
  software_defined_private_keys_->insert(entry, info.public_key_param);
  entry->second = private_key;
  return info;
}

WalletResult<VHashOut> VYNMemoryWallet::register_software_defined_circuit(sdc::SoftwareDefinedSignatureInput input) const {
  // With remote proving the manager does the registration, and nothing is added to the local
  // circuit map.
  if (circuit_manager_->proves_remotely()) {
    auto fingerprint = circuit_manager_->register_software_defined_circuit(input);
    if (!fingerprint) return wallet_error(WalletErrorKind::Prove, fingerprint.error().message);
    return *fingerprint;
  }
  auto built = sdc::SoftwareDefinedSignatureCircuit::create(input);
  if (!built) return wallet_error(WalletErrorKind::Prove, built.error().message);
  auto circuit = std::make_shared<const sdc::SoftwareDefinedSignatureCircuit>(std::move(*built));
  const VHashOut fingerprint = circuit->fingerprint();
  spdlog::info("register software defined circuit: {}", fingerprint.to_string());
  SoftwareDefinedCircuitMap::accessor entry;
  // A duplicate fingerprint only causes a warning; the newly built circuit then replaces the
  // stored one.
  if (!software_defined_circuits_->insert(entry, fingerprint))
    spdlog::warn("software defined circuit `{}` is already registered", fingerprint.to_string());
  entry->second = std::move(circuit);
  return fingerprint;
}

// Hashes the compressed public key, and that hash, not the raw key, is what
// secp256k1_sign_with_public_key must be given.
WalletResult<ZKPublicKeyInfo> VYNMemoryWallet::get_secp_pk_info(const VHashOut& private_key) const {
  auto pk = get_secp_public_key(private_key);
  if (!pk) return std::unexpected(pk.error());
  spdlog::info("get secp public key {}", pk->debug_string());
  return ZKPublicKeyInfo{circuit_manager_.secp_circuit_fingerprint(), hash_no_pad_compressed_public_key(*pk)};
}

WalletResult<ZKPublicKeyInfo> VYNMemoryWallet::add_secp_private_key(const VHashOut& private_key) const {
  auto info = get_secp_pk_info(private_key);
  if (!info) return std::unexpected(info.error());
  if (spdlog::should_log(spdlog::level::info)) {
    // An exception while formatting becomes a PublicKey error and returns before the insert, so
    // the key is not stored in that case.
    try {
      spdlog::info("add secp user {}", vyn_core::to_json_value(*info).dump(2));
    } catch (const std::exception& e) {
      return wallet_error(WalletErrorKind::PublicKey, e.what());
    }
  }
  VHashOutMap::accessor entry;
  secp_private_keys_->insert(entry, info->public_key_param);
  entry->second = private_key;
  return *info;
}

ZKPublicKeyInfo VYNMemoryWallet::add_zk_private_key(const VHashOut& private_key) const {
  const vyn_crypto::signature::SimpleVYNPrivateKey key{private_key.hash.elements};
  const ZKPublicKeyInfo info{circuit_manager_->common_circuits_data().zk_circuit.fingerprint, key.get_public_key_param()};
  VHashOutMap::accessor entry;
  zk_private_keys_->insert(entry, info.public_key_param);
  entry->second = private_key;
  return info;
}

WalletResult<varnak2::ProofWithPublicInputs> VYNMemoryWallet::zk_sign_for_public_key(const VHashOut& public_key_param,
                                                                                    const VHashOut& sig_hash) const {
  // The shard stays read-locked until the proof is made, as the key must not change under it.
  VHashOutMap::const_accessor entry;
  if (!zk_private_keys_->find(entry, public_key_param))
    return wallet_error(WalletErrorKind::UnknownKey, "tried to sign with a public key (" + public_key_param.to_string() +
                                                         ") which does not match any private keys in the store");
  // The key is passed by reference into the map entry, which is why the accessor has to outlive
  // this call.
  auto proof = circuit_manager_->prove_zk_sign(entry->second, sig_hash);
  if (!proof) return wallet_error(WalletErrorKind::Prove, proof.error().message);
  return std::move(*proof);
}

// Uses no wallet state, so it also works for keys that were not added. The result carries message,
// signature and compressed public key together.
WalletResult<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature> VYNMemoryWallet::secp256k1_sign(
    const VHashOut& private_key, const VHashOut& message) {
  namespace secp = vyn_crypto::signature::secp256k1;
  Bytes32 scalar = secp_private_key_from_vhashout(private_key);
  secp::VYNCompressedSecp256K1Signature out;
  out.message = secp_private_key_from_vhashout(message);
  auto sig = secp::sign_ecdsa(out.message, scalar);
  auto pk = vyn_prover::get_secp_public_key(private_key);
  // Wipes the local scalar before either result is checked, so both error returns also leave it
  // cleared. OPENSSL_cleanse is used because a plain memset on a dying buffer may be optimised
  // away.
  OPENSSL_cleanse(scalar.data(), scalar.size());
  if (!sig) return wallet_error(WalletErrorKind::Sign, "signature error", {sig.error().message});
  if (!pk) return std::unexpected(pk.error());
  out.signature = *sig;
  out.public_key = pk->bytes;
  return out;
}

WalletResult<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature>
VYNMemoryWallet::secp256k1_sign_with_public_key(const VHashOut& public_key_hash, const VHashOut& message) const {
  VHashOutMap::const_accessor entry;
  if (!secp_private_keys_->find(entry, public_key_hash))
    return wallet_error(WalletErrorKind::UnknownKey,
                        "public key (" + public_key_hash.to_string() + ") does not match any private keys");
  // The entry stays held by the accessor while signing, since the key is read from it by
  // reference.
  return secp256k1_sign(entry->second, message);
}

}  // namespace vyn_prover
