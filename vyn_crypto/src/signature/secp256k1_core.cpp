/*
 * Wraps libsecp256k1 for ECDSA keys and signatures, and converts them to and from JSON and field
 * limbs. The library calls share one lazily created context. Compressed keys go through a single
 * parser before they are decompressed or used to verify, and failures come back as CryptoResult
 * errors or, in verification, as false. Signatures are 64 bytes, r then s, both big-endian.
 */
#include "vyn_crypto/signature/secp256k1/core.hpp"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <set>

#include "util/assert.hpp"
#include "varnak2/iop/random.hpp"
#include "vyn_core/data/verifier_data.hpp"

namespace vyn_crypto::signature::secp256k1 {

namespace {

// Limbs are stored least significant first while the bytes are big-endian: limb 0 reads bytes 24
// to 31 after the offset, limb 3 reads 0 to 7. The value is not reduced modulo the field order.
template <class Field>
Field from_be_bytes(std::span<const uint8_t> bytes, size_t offset) {
  VYN_ASSERT(offset <= bytes.size() && bytes.size() - offset >= 32,
             "range end index " + std::to_string(offset + 32) + " out of range for slice of length " +
                 std::to_string(bytes.size()));
  Field f;
  for (size_t limb = 0; limb < 4; ++limb) {
    const size_t at = offset + 24 - 8 * limb;
    uint64_t w = 0;
    for (size_t i = 0; i < 8; ++i) w = w << 8 | bytes[at + i];
    f.value[limb] = w;
  }
  return f;
}

std::string to_hex(std::span<const uint8_t> b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * b.size());
  for (uint8_t x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

// The length is checked before decoding because the copy below writes into a fixed array of N
// bytes.
template <size_t N>
CryptoResult<std::array<uint8_t, N>> from_hex(const nlohmann::ordered_json& j, std::string_view name) {
  if (!j.is_string()) return crypto_error(CryptoErrorKind::Decode, "invalid type for `" + std::string(name) + "`, expected a hex string");
  const std::string& s = j.get_ref<const std::string&>();
  if (s.size() != 2 * N)
    return crypto_error(CryptoErrorKind::Decode, "invalid length for `" + std::string(name) + "`: " +
                                                     std::to_string(s.size()) + " hex digits, expected " +
                                                     std::to_string(2 * N));
  auto bytes = vyn_core::hex_decode(s);
  if (!bytes) return crypto_error(CryptoErrorKind::Decode, "invalid hex in `" + std::string(name) + "`: " + bytes.error().message);
  std::array<uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// One verification and signing context, randomised once from the operating system's
// source against side channels.
const secp256k1_context* ctx() {
  // Created on first use under the language's guard for static locals, and kept until the process
  // ends.
  static secp256k1_context* c = [] {
    secp256k1_context* x = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    unsigned char seed[32] = {};
    auto rng = varnak2::os_random_source();
    for (size_t i = 0; i < 4; ++i) {
      const uint64_t w = rng->next_u64();
      for (size_t k = 0; k < 8; ++k) seed[8 * i + k] = static_cast<unsigned char>(w >> (8 * k));
    }
    VYN_ASSERT(secp256k1_context_randomize(x, seed) == 1, "secp256k1 context randomisation failed");
    return x;
  }();
  return c;
}

// Only the low bit of the first byte counts: 02 and 04 both parse as 02, 05 as 03. Different
// arrays can therefore name the same key, so compare keys after serialising them again.
CryptoResult<secp256k1_pubkey> parse_compressed(const CompressedKey& key) {
  CompressedKey k = key;
  k[0] = static_cast<uint8_t>(0x02 | (key[0] & 1));
  secp256k1_pubkey pk;
  // Fails if x is not a field element or no curve point has that x.
  if (!secp256k1_ec_pubkey_parse(ctx(), &pk, k.data(), k.size()))
    return crypto_error(CryptoErrorKind::InvalidInput, "Invalid public key");
  return pk;
}

CompressedKey serialize_compressed(const secp256k1_pubkey& pk) {
  CompressedKey out{};
  // The length is in and out: the library reads it as the space available and writes back the
  // bytes used.
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(ctx(), out.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
  return out;
}

// The group order is odd, so this is (n - 1) / 2, big-endian. Of s and n - s, exactly one is at or
// below it.
const Bytes32 HALF_ORDER = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5D, 0x57, 0x6E, 0x73, 0x57, 0xA4,
                            0x50, 0x1D, 0xDF, 0xE9, 0x2F, 0x46, 0x68, 0x1B, 0x20, 0xA0};

}  // namespace

Secp256K1Scalar secp256k1_scalar_from_bytes(std::span<const uint8_t> bytes, size_t offset) {
  return from_be_bytes<Secp256K1Scalar>(bytes, offset);
}
Secp256K1Base secp256k1_base_from_bytes(std::span<const uint8_t> bytes, size_t offset) {
  return from_be_bytes<Secp256K1Base>(bytes, offset);
}

// The ordered JSON type keeps insertion order, so these assignments fix the order of the fields in
// the text.
void to_json(nlohmann::ordered_json& j, const VYNCompressedSecp256K1Signature& s) {
  j = nlohmann::ordered_json::object();
  j["public_key"] = to_hex(s.public_key);
  j["signature"] = to_hex(s.signature);
  j["message"] = to_hex(s.message);
}

std::string to_json_string(const VYNCompressedSecp256K1Signature& s, bool pretty) {
  nlohmann::ordered_json j;
  to_json(j, s);
  return pretty ? j.dump(2) : j.dump();
}

// Missing fields are reported before any value is decoded, in the order listed; unknown fields are
// ignored.
CryptoResult<VYNCompressedSecp256K1Signature> compressed_signature_from_json(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return crypto_error(CryptoErrorKind::Decode, "invalid type, expected struct VYNCompressedSecp256K1Signature");
  VYNCompressedSecp256K1Signature out;
  for (const char* key : {"public_key", "signature", "message"})
    if (!j.contains(key)) return crypto_error(CryptoErrorKind::Decode, std::string("missing field `") + key + "`");
  auto pk = from_hex<33>(j["public_key"], "public_key");
  if (!pk) return std::unexpected(pk.error());
  auto sig = from_hex<64>(j["signature"], "signature");
  if (!sig) return std::unexpected(sig.error());
  auto msg = from_hex<32>(j["message"], "message");
  if (!msg) return std::unexpected(msg.error());
  // Filled only after the three fields have decoded, so an error never returns a half-read
  // signature.
  out.public_key = *pk;
  out.signature = *sig;
  out.message = *msg;
  return out;
}

// Parser failures are turned into Decode errors that keep only the message.
CryptoResult<VYNCompressedSecp256K1Signature> compressed_signature_from_json_text(std::string_view text) {
  auto j = vyn_core::parse_json_no_duplicate_keys(text);
  if (!j) return crypto_error(CryptoErrorKind::Decode, j.error().message);
  return compressed_signature_from_json(*j);
}

// Decompressing the key first shows that it is a curve point. Only the key is checked here: r and
// s are loaded as they stand, and the signature is not verified.
CryptoResult<VYNPreparedSecp256K1Signature> VYNPreparedSecp256K1Signature::try_from(const VYNCompressedSecp256K1Signature& sig) {
  auto full = decompress_public_key(sig.public_key);
  if (!full) return std::unexpected(full.error());
  VYNPreparedSecp256K1Signature p;
  p.r = secp256k1_scalar_from_bytes(sig.signature, 0);
  p.s = secp256k1_scalar_from_bytes(sig.signature, 32);
  p.message = sig.message;
  p.public_key_x = secp256k1_base_from_bytes(sig.public_key, 1);
  // The uncompressed form is a tag byte, 32 bytes of x and 32 of y, so y starts at 33.
  p.public_key_y = secp256k1_base_from_bytes(*full, 33);
  return p;
}

CryptoResult<UncompressedKey> decompress_public_key(const CompressedKey& key) {
  auto pk = parse_compressed(key);
  if (!pk) return std::unexpected(pk.error());
  UncompressedKey out{};
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(ctx(), out.data(), &len, &*pk, SECP256K1_EC_UNCOMPRESSED);
  return out;
}

// The library refuses a secret of zero or one not below the group order.
CryptoResult<CompressedKey> public_key_from_secret(const Bytes32& secret_key) {
  secp256k1_pubkey pk;
  if (!secp256k1_ec_pubkey_create(ctx(), &pk, secret_key.data()))
    return crypto_error(CryptoErrorKind::InvalidInput, "invalid secret key");
  return serialize_compressed(pk);
}

// The message is a 32-byte digest and is not hashed again. The RFC 6979 nonce is deterministic, so
// the same digest and key give the same signature, with s in its low form.
CryptoResult<CompactSignature> sign_ecdsa(const Bytes32& message, const Bytes32& secret_key) {
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ecdsa_sign(ctx(), &sig, message.data(), secret_key.data(), secp256k1_nonce_function_rfc6979, nullptr))
    return crypto_error(CryptoErrorKind::InvalidInput, "invalid secret key");
  CompactSignature out{};
  secp256k1_ecdsa_signature_serialize_compact(ctx(), out.data(), &sig);
  return out;
}

// Also returns the recovery id, 0 to 3: bit 0 is the parity of the nonce point's y, bit 1 tells
// whether its x was at or above the group order.
CryptoResult<std::pair<CompactSignature, int>> sign_ecdsa_recoverable(const Bytes32& message, const Bytes32& secret_key) {
  secp256k1_ecdsa_recoverable_signature sig;
  if (!secp256k1_ecdsa_sign_recoverable(ctx(), &sig, message.data(), secret_key.data(), secp256k1_nonce_function_rfc6979,
                                        nullptr))
    return crypto_error(CryptoErrorKind::InvalidInput, "invalid secret key");
  CompactSignature out{};
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx(), out.data(), &recid, &sig);
  return std::pair{out, recid};
}

// For big-endian arrays of equal length, byte order is numeric order. An s equal to the half order
// counts as low.
bool is_low_s(const CompactSignature& sig) {
  return std::lexicographical_compare(sig.begin() + 32, sig.end(), HALF_ORDER.begin(), HALF_ORDER.end()) ||
         std::equal(sig.begin() + 32, sig.end(), HALF_ORDER.begin());
}

// A high-s signature gives false here; callers that accept such signatures must pass them through
// normalize_signature first.
bool verify_ecdsa(const CompressedKey& key, const Bytes32& message, const CompactSignature& sig) {
  auto pk = parse_compressed(key);
  if (!pk) return false;
  secp256k1_ecdsa_signature s;
  // Fails for r or s not below n; r = 0 or s = 0 then fails verification.
  if (!secp256k1_ecdsa_signature_parse_compact(ctx(), &s, sig.data())) return false;
  // The library's verifier itself refuses high s.
  return secp256k1_ecdsa_verify(ctx(), &s, message.data(), &*pk) == 1;
}

CryptoResult<CompactSignature> normalize_signature(const CompactSignature& sig) {
  secp256k1_ecdsa_signature s;
  if (!secp256k1_ecdsa_signature_parse_compact(ctx(), &s, sig.data()))
    return crypto_error(CryptoErrorKind::InvalidInput, "invalid signature: r or s not below the group order");
  secp256k1_ecdsa_signature n;
  // Replaces a high s by n - s and copies a low one unchanged, so both outcomes are valid and the
  // return value is not needed. A caller holding a recovery id must flip its parity when s
  // changes.
  secp256k1_ecdsa_signature_normalize(ctx(), &n, &s);
  CompactSignature out{};
  secp256k1_ecdsa_signature_serialize_compact(ctx(), out.data(), &n);
  return out;
}

// The id is checked first because the library treats one outside 0 to 3 as an illegal argument,
// which by default aborts the process.
CryptoResult<CompressedKey> recover_public_key(const Bytes32& message, const CompactSignature& sig, int recovery_id) {
  if (recovery_id < 0 || recovery_id > 3) return crypto_error(CryptoErrorKind::InvalidInput, "invalid recovery id");
  secp256k1_ecdsa_recoverable_signature rs;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx(), &rs, sig.data(), recovery_id))
    return crypto_error(CryptoErrorKind::InvalidInput, "invalid signature");
  secp256k1_pubkey pk;
  // Recovery finds the key that fits this digest and signature; comparing it with an expected key
  // is up to the caller.
  if (!secp256k1_ecdsa_recover(ctx(), &pk, &rs, message.data()))
    return crypto_error(CryptoErrorKind::InvalidInput, "signature does not recover a public key");
  return serialize_compressed(pk);
}

}  // namespace vyn_crypto::signature::secp256k1
