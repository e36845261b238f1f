#pragma once
// A secp256k1 signature over a 32-byte message, asserted valid, with a Poseidon
// commitment to the message and the compressed public key for the holding circuit to
// make public. Only low s passes; a caller with a high s normalises it to n - s first.

#include <array>

#include "varnak2/hash/hash_targets.hpp"
#include "vyn_common_circuit/crypto/secp256k1/ecdsa.hpp"
#include "vyn_common_circuit/hash/base_types/hash256bytes.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"

namespace vyn_common_circuit::crypto::secp256k1 {

struct Secp256K1VYNSignatureGadget {
  hash::Hash256BytesTarget message_bytes;
  // The bytes as 8-byte big-endian groups, last group first.
  varnak2::HashOutTarget message_hash;
  // Poseidon (no padding) of message_hash and the public-key hash.
  varnak2::HashOutTarget combined_hash;
  // The bytes as one big-endian integer, not reduced modulo n.
  NonNativeTarget<Secp256K1Scalar> message_scalar;
  AffinePointTarget public_key;
  NonNativeTarget<Secp256K1Scalar> r;
  NonNativeTarget<Secp256K1Scalar> s;

  static Secp256K1VYNSignatureGadget add_virtual_to(varnak2::CircuitBuilder& builder);

  // The message goes in as its 32 bytes, unchanged; coordinates and scalars by their
  // stored limbs (not reduced: the circuit refuses values out of range).
  varnak2::WitnessResult set_witness_public_keys_update(varnak2::WitnessWrite& witness,
                                                        const std::array<Secp256K1Base, 2>& public_key,
                                                        const std::array<Secp256K1Scalar, 2>& signature,
                                                        const std::array<uint8_t, 32>& message) const;
  varnak2::WitnessResult set_witness(varnak2::WitnessWrite& witness,
                                     const vyn_crypto::signature::secp256k1::VYNPreparedSecp256K1Signature& sig) const;
};

// Poseidon (no padding, 4 outputs) of [2 + parity of y, LE32 of x's big-endian bytes
// 0..3, ..., 28..31]: the gadget's public-key hash, natively.
varnak2::HashOut compressed_public_key_hash(const std::array<uint8_t, 33>& compressed_key);

}  // namespace vyn_common_circuit::crypto::secp256k1
