#pragma once
// libsecp256k1 signatures for the signature tests, and the commitment the signature
// gadget makes public, recomputed natively from the compressed record.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "varnak2/hash/hashing.hpp"
#include "vyn_common_circuit/crypto/secp256k1/ecdsa_gadget.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"

namespace secp_signing {

namespace native = vyn_crypto::signature::secp256k1;

struct Signed {
  native::VYNCompressedSecp256K1Signature compressed;
  native::VYNPreparedSecp256K1Signature prepared;
};

// A random key signs a random message (or `message`); `parity` picks the key's y parity.
inline Signed library_signature(std::mt19937_64& rng, std::optional<native::Bytes32> message = {}, int parity = -1) {
  for (;;) {
    native::Bytes32 secret{}, msg{};
    for (auto& b : secret) b = static_cast<uint8_t>(rng());
    for (auto& b : msg) b = static_cast<uint8_t>(rng());
    if (message) msg = *message;
    const auto key = native::public_key_from_secret(secret);
    if (parity >= 0 && ((*key)[0] & 1) != parity) continue;
    const auto sig = native::sign_ecdsa(msg, secret);
    Signed s;
    s.compressed = {*key, *sig, msg};
    const auto prepared = native::VYNPreparedSecp256K1Signature::try_from(s.compressed);
    EXPECT_TRUE(prepared.has_value());
    s.prepared = *prepared;
    return s;
  }
}

// Poseidon of the packed message hash (8-byte big-endian groups, last first, reduced)
// followed by the compressed key's hash.
inline varnak2::HashOut native_commitment(const native::VYNCompressedSecp256K1Signature& sig) {
  using F = field::GoldilocksField;
  std::vector<F> input;
  for (size_t i = 0; i < 4; ++i) {
    uint64_t w = 0;
    for (size_t k = 0; k < 8; ++k) w = w << 8 | sig.message[8 * (3 - i) + k];
    input.push_back(F::from_noncanonical_u64(w));
  }
  const varnak2::HashOut key = vyn_common_circuit::crypto::secp256k1::compressed_public_key_hash(sig.public_key);
  input.insert(input.end(), key.elements.begin(), key.elements.end());
  return varnak2::hash_n_to_4_no_pad(input);
}

}  // namespace secp_signing
