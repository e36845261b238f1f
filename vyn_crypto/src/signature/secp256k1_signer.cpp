/*
 * Produces and recovers Ethereum-style 65-byte signatures, r, s and a recovery byte, and derives
 * addresses from keys. Signing and recovery work on a finished 32-byte hash, which
 * personal_message_hash can supply. Recovery checks the input itself, brings s into low form and
 * then leaves the curve work to the core functions. A Poseidon hash of a compressed key is also
 * provided.
 */
#include "vyn_crypto/signature/secp256k1/signer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "varnak2/hash/hashing.hpp"
#include "varnak2/hash/keccak.hpp"

namespace vyn_crypto::signature::secp256k1 {

namespace {

// The group order n, big-endian.
constexpr Bytes32 ORDER = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
                           0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

bool is_zero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

// Both numbers are big-endian, so memcmp compares them as numbers; b must hold at least 32 bytes.
bool below_order(std::span<const uint8_t> b) { return std::memcmp(b.data(), ORDER.data(), 32) < 0; }

}  // namespace

Bytes32 personal_message_hash(std::span<const uint8_t> message) {
  // The literal is split because the E would otherwise be read as a further hex digit of the
  // escape.
  static constexpr std::string_view prefix = "\x19" "Ethereum Signed Message:\n";
  char digits[24];
  // The length is hashed as decimal text without the terminator: for a three-byte message, the
  // digit 3 comes before the message.
  const int len = std::snprintf(digits, sizeof digits, "%zu", message.size());
  varnak2::Keccak256 k;
  k.update({reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size()});
  k.update({reinterpret_cast<const uint8_t*>(digits), static_cast<size_t>(len)});
  k.update(message);
  return k.finalize();
}

// Takes x and y without the leading tag byte and keeps the last 20 of the 32 hash bytes.
Address20 address_of_point(std::span<const uint8_t, 64> xy) {
  const auto h = varnak2::keccak256(std::span<const uint8_t>(xy.data(), xy.size()));
  Address20 a{};
  std::copy(h.begin() + 12, h.end(), a.begin());
  return a;
}

CryptoResult<Address20> address_of_key(const CompressedKey& key) {
  auto full = decompress_public_key(key);
  if (!full) return std::unexpected(full.error());
  return address_of_point(std::span<const uint8_t, 64>(full->data() + 1, 64));
}

std::string address_to_checksum_hex(const Address20& address) {
  static constexpr char HEX[] = "0123456789abcdef";
  const auto h = [&] {
    std::string lower;
    lower.reserve(40);
    for (uint8_t b : address) {
      lower.push_back(HEX[b >> 4]);
      lower.push_back(HEX[b & 15]);
    }
    return std::pair{lower, varnak2::keccak256(std::string_view(lower))};
  }();
  std::string out = "0x" + h.first;
  // A letter becomes upper case when the matching nibble of the hash of the lower-case text is 8
  // or more. Digits sort below 'a' and stay unchanged.
  for (size_t i = 0; i < h.first.size(); ++i) {
    const uint8_t nibble = i % 2 == 0 ? h.second[i / 2] >> 4 : h.second[i / 2] & 15;
    if (out[i + 2] >= 'a' && nibble >= 8) out[i + 2] = static_cast<char>(out[i + 2] - 'a' + 'A');
  }
  return out;
}

CryptoResult<Signature65> sign_recoverable(const Bytes32& prehash, const Bytes32& secret_key) {
  auto sig = sign_ecdsa_recoverable(prehash, secret_key);
  if (!sig) return std::unexpected(sig.error());
  Signature65 out{};
  std::copy(sig->first.begin(), sig->first.end(), out.begin());
  // Only the parity bit is kept, so the last byte is 27 or 28.
  out[64] = static_cast<uint8_t>(27 + (sig->second & 1));
  return out;
}

std::expected<CompressedKey, RecoveryError> recover_signer_key(const Bytes32& prehash,
                                                               std::span<const uint8_t> signature) {
  if (signature.size() != 65) return std::unexpected(RecoveryError{RecoveryFault::Length});
  const uint8_t v = signature[64];
  int parity = 0;
  // Values from 35 up carry a chain id, with parity in the lowest bit of v - 35: 37 gives 0 and 38
  // gives 1. The values 2 to 26 and 29 to 34 are refused.
  if (v == 0 || v == 27) parity = 0;
  else if (v == 1 || v == 28) parity = 1;
  else if (v >= 35) parity = (v - 35) % 2;
  else return std::unexpected(RecoveryError{RecoveryFault::RecoveryByte, v});
  const auto r = signature.subspan(0, 32);
  const auto s = signature.subspan(32, 32);
  if (is_zero(r) || !below_order(r) || is_zero(s) || !below_order(s))
    return std::unexpected(RecoveryError{RecoveryFault::Range, v});
  CompactSignature compact{};
  std::copy(signature.begin(), signature.begin() + 64, compact.begin());
  if (!is_low_s(compact)) {
    auto low = normalize_signature(compact);
    if (!low) return std::unexpected(RecoveryError{RecoveryFault::Normalize, v, low.error().message});
    compact = *low;
    // Replacing s by n - s negates the nonce point, so parity must flip with it, or another key
    // would be recovered.
    parity ^= 1;
  }
  auto key = recover_public_key(prehash, compact, parity);
  if (!key) return std::unexpected(RecoveryError{RecoveryFault::Recover, v, key.error().message});
  return *key;
}

// Packs 33 bytes into nine elements: the tag byte, then eight little-endian 32-bit words, each
// well below the field modulus.
vyn_core::VHashOut hash_no_pad_compressed_public_key(const CompressedKey& key) {
  std::array<field::GoldilocksField, 9> words;
  words[0] = field::GoldilocksField{key[0]};
  for (size_t k = 1; k <= 8; ++k) {
    uint32_t w = 0;
    for (int b = 3; b >= 0; --b) w = w << 8 | key[1 + 4 * (k - 1) + b];
    words[k] = field::GoldilocksField{w};
  }
  return vyn_core::VHashOut{varnak2::hash_n_to_4_no_pad(words)};
}

}  // namespace vyn_crypto::signature::secp256k1
