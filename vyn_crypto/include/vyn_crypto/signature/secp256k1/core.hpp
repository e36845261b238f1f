#pragma once
// secp256k1 signatures of a user's outside key: the compact record exchanged as JSON,
// the prepared form the signature circuit takes as its witness, and a thin layer over
// libsecp256k1 for decompression, RFC 6979 signing, verification, normalisation and
// recovery.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vyn_crypto/error.hpp"
#include "vyn_crypto/signature/secp256k1/curve/secp256k1.hpp"

namespace vyn_crypto::signature::secp256k1 {

using Bytes32 = std::array<uint8_t, 32>;
using CompressedKey = std::array<uint8_t, 33>;
using UncompressedKey = std::array<uint8_t, 65>;
using CompactSignature = std::array<uint8_t, 64>;  // r ++ s, big-endian

// The 32 bytes at `offset` as a big-endian number, not reduced. Fewer than offset + 32
// bytes is fatal (callers pass whole fixed-size arrays).
Secp256K1Scalar secp256k1_scalar_from_bytes(std::span<const uint8_t> bytes, size_t offset);
Secp256K1Base secp256k1_base_from_bytes(std::span<const uint8_t> bytes, size_t offset);

struct VYNCompressedSecp256K1Signature {
  CompressedKey public_key{};
  CompactSignature signature{};
  Bytes32 message{};

  friend bool operator==(const VYNCompressedSecp256K1Signature&, const VYNCompressedSecp256K1Signature&) = default;
};

// {"public_key": hex, "signature": hex, "message": hex}, lowercase, no prefix.
void to_json(nlohmann::ordered_json& j, const VYNCompressedSecp256K1Signature& s);
std::string to_json_string(const VYNCompressedSecp256K1Signature& s, bool pretty = false);
// Keys in any order, unknown keys skipped; a missing or repeated key, a bad hex text or
// a wrong length is an error.
CryptoResult<VYNCompressedSecp256K1Signature> compressed_signature_from_json(const nlohmann::ordered_json& j);
CryptoResult<VYNCompressedSecp256K1Signature> compressed_signature_from_json_text(std::string_view text);

struct VYNPreparedSecp256K1Signature {
  Secp256K1Scalar r;
  Secp256K1Scalar s;
  Bytes32 message{};
  Secp256K1Base public_key_x;
  Secp256K1Base public_key_y;

  // r and s are carried unchecked; an x with no curve point is "Invalid public key".
  static CryptoResult<VYNPreparedSecp256K1Signature> try_from(const VYNCompressedSecp256K1Signature& sig);
};

// --- libsecp256k1 -------------------------------------------------------------------

// The SEC 1 uncompressed form of a compressed key; only the prefix's low bit counts.
CryptoResult<UncompressedKey> decompress_public_key(const CompressedKey& key);
CryptoResult<CompressedKey> public_key_from_secret(const Bytes32& secret_key);
// RFC 6979 deterministic signature with low s.
CryptoResult<CompactSignature> sign_ecdsa(const Bytes32& message, const Bytes32& secret_key);
// The same with the recovery id (0..3).
CryptoResult<std::pair<CompactSignature, int>> sign_ecdsa_recoverable(const Bytes32& message, const Bytes32& secret_key);
// True only for r, s in [1, n) with s <= n/2 and a key on the curve; a caller that
// accepts high s normalises first.
bool verify_ecdsa(const CompressedKey& key, const Bytes32& message, const CompactSignature& sig);
// s replaced by n - s when above n/2; r or s not below n is an error.
CryptoResult<CompactSignature> normalize_signature(const CompactSignature& sig);
bool is_low_s(const CompactSignature& sig);
CryptoResult<CompressedKey> recover_public_key(const Bytes32& message, const CompactSignature& sig, int recovery_id);

}  // namespace vyn_crypto::signature::secp256k1
