/*
 * Converts 256-bit hashes between four 64-bit field elements and their text, byte, JSON and stream
 * forms. Element 0 is the least significant word: the byte form is little-endian from element 0
 * up, while the usual text is big-endian hex and starts with element 3. Text input goes through
 * hex_decode and then VHashOut::parse, which the JSON and text stream readers also use, so they
 * accept the same spellings. Hash256 is a plain byte string, and its hex keeps the byte order.
 */
#include "vyn_core/data/vhashout.hpp"

#include <sys/random.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/assert.hpp"
#include "varnak2/hash/keccak.hpp"

namespace vyn_core {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint64_t os_random_u64() {
  uint64_t x = 0;
  auto* p = reinterpret_cast<uint8_t*>(&x);
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop carries
  // on from what it has. An EINTR return adds nothing and is tried again.
  while (got < sizeof x) {
    ssize_t n = getrandom(p + got, sizeof x - got, 0);
    VYN_ASSERT(n > 0 || errno == EINTR, "the operating system's random source failed");
    if (n > 0) got += static_cast<size_t>(n);
  }
  return x;
}

}  // namespace

// Accepts both letter cases and no 0x prefix, as x is not a hex digit. Empty text gives an empty
// vector, so callers that need a length must check it themselves.
CoreResult<std::vector<uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(CoreError{CoreErrorKind::Decode, "Odd number of digits"});
  // All characters are checked before any output is built, so the second loop can join digits
  // without meeting the -1 of hex_value.
  for (size_t i = 0; i < text.size(); ++i) {
    if (hex_value(text[i]) < 0) {
      std::string c = text[i] >= 0x20 && text[i] < 0x7F ? std::string(1, text[i]) : "\\u{" + std::to_string(uint8_t(text[i])) + "}";
      return std::unexpected(CoreError{CoreErrorKind::Decode,
                                       "Invalid character '" + c + "' at position " + std::to_string(i)});
    }
  }
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
  return out;
}

// Byte 8 * i + b holds bits 8 * b and up of element i. Canonical words are used, so equal field
// values give equal bytes.
std::array<uint8_t, 32> VHashOut::to_le_bytes() const {
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 4; ++i) {
    uint64_t w = hash.elements[i].to_canonical_u64();
    for (size_t b = 0; b < 8; ++b) out[8 * i + b] = static_cast<uint8_t>(w >> (8 * b));
  }
  return out;
}

// Big-endian hex, written in place from the last word down: an answer with a proof spells
// dozens of hashes, and a byte array reversed and pushed digit by digit took near a tenth
// of an edge's time for such an answer.
std::string VHashOut::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(64, '\0');
  char* p = out.data();
  // The decrement inside the test visits 3, 2, 1, 0 and stops without wrapping the unsigned index.
  // A hash whose element 0 is 1 and the rest 0 prints as 63 zeros and a 1.
  for (size_t i = 4; i-- > 0;) {
    const uint64_t w = hash.elements[i].to_canonical_u64();
    for (int shift = 60; shift >= 0; shift -= 4) *p++ = digits[(w >> shift) & 15];
  }
  return out;
}

// Not an input for parse, which reads big-endian text: the value 1 starts with 01 here and would
// come back as a different hash.
std::string VHashOut::to_string_le() const { return kvv::to_hex(to_le_bytes()); }

// Short text is a number with its leading zeros left out: "0a" sets element 0 to 10, and empty
// text gives the zero hash. More than 32 bytes is an error even when the extra ones are zero.
CoreResult<VHashOut> VHashOut::parse(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() > 32) return std::unexpected(CoreError{CoreErrorKind::InvalidLength, "too long hexadecimal sequence"});
  // Reversing has to come before the resize. With the least significant byte first, the zeros
  // added at the end land in the high words; padding first would shift a short value upwards.
  std::reverse(bytes->begin(), bytes->end());
  bytes->resize(32, 0);
  VHashOut h;
  for (size_t i = 0; i < 4; ++i) {
    uint64_t w = 0;
    for (size_t b = 0; b < 8; ++b) w |= uint64_t((*bytes)[8 * i + b]) << (8 * b);
    // One hash, one text: a word of p or more would be a second spelling of a value.
    if (w >= field::GoldilocksField::ORDER)
      return std::unexpected(CoreError{CoreErrorKind::InvalidValue,
                                       "non-canonical field element " + std::to_string(w) + " in hash text"});
    h.hash.elements[i] = field::GoldilocksField{w};
  }
  return h;
}

// Meant for text fixed in the program, since a parse failure ends in util::fatal instead of an
// error value.
VHashOut VHashOut::from_string_or_panic(std::string_view text) {
  auto h = parse(text);
  if (!h) util::fatal("invalid built-in VHashOut text \"" + std::string(text) + "\": " + h.error().message);
  return *h;
}

VHashOut VHashOut::rand() { return rand_from(os_random_u64); }

VHashOut VHashOut::from_hash256(const Hash256& h) {
  VHashOut out;
  for (size_t i = 0; i < 4; ++i) {
    uint64_t w = 0;
    // Treats the 32 bytes as one big-endian number: element 0 comes from bytes 24 to 31 and
    // element 3 from bytes 0 to 7. Unlike parse, it does not refuse a word of ORDER or more.
    for (size_t b = 0; b < 8; ++b) w = (w << 8) | h.bytes[24 - 8 * i + b];
    out.hash.elements[i] = field::GoldilocksField{w};
  }
  return out;
}

std::string VHashOut::debug_string() const {
  std::string s = "VHashOut(HashOut { elements: [";
  for (size_t i = 0; i < 4; ++i) {
    if (i) s += ", ";
    s += std::to_string(hash.elements[i].to_canonical_u64());
  }
  return s + "] })";
}

std::array<uint8_t, 32> VHashOut::type_hash() {
  // The function-local static computes the digest once, on the first call, and C++ makes that
  // initialization thread-safe.
  static const std::array<uint8_t, 32> hash = varnak2::keccak256(std::string_view("VHashOut(bytes32 elements)"));
  return hash;
}

CoreResult<std::vector<uint8_t>> VHashOut::encode_for_signing() const {
  auto le = to_le_bytes();
  return std::vector<uint8_t>(le.begin(), le.end());
}

kvv::KVVResult<kvv::Bytes> VHashOut::to_bytes() const {
  auto le = to_le_bytes();
  return kvv::Bytes(le.begin(), le.end());
}

kvv::KVVResult<VHashOut> VHashOut::from_bytes(kvv::BytesView bytes) {
  // Only a minimum length is required; the loop reads the first 32 bytes and ignores what follows.
  if (bytes.size() < 32)
    return std::unexpected(kvv::KVVError{kvv::KVVErrorKind::Decode,
                                         "expected 32 bytes for deserializing VHashOut, got " +
                                             std::to_string(bytes.size()) + " bytes"});
  VHashOut h;
  for (size_t i = 0; i < 4; ++i) {
    uint64_t w = 0;
    for (size_t b = 0; b < 8; ++b) w |= uint64_t(bytes[8 * i + b]) << (8 * b);
    h.hash.elements[i] = field::GoldilocksField{w};
  }
  return h;
}

// Writes the hex text form, which decode reads back. encode_binary writes four words instead, so a
// reader must use the decode method that pairs with the writer.
void VHashOut::encode(util::ByteWriter& w) const { w.put_string(to_string()); }

util::DecodeResult<VHashOut> VHashOut::decode(util::ByteReader& r) {
  auto s = r.get_string();
  if (!s) return std::unexpected(s.error());
  auto h = parse(*s);
  if (!h) return std::unexpected(util::DecodeError{util::DecodeErrorKind::InvalidValue, h.error().message});
  return *h;
}

void VHashOut::encode_binary(util::ByteWriter& w) const {
  for (const auto& e : hash.elements) w.put_u64(e.to_canonical_u64());
}

util::DecodeResult<VHashOut> VHashOut::decode_binary(util::ByteReader& r) {
  VHashOut h;
  for (auto& e : h.hash.elements) {
    auto w = r.get_u64();
    if (!w) return std::unexpected(w.error());
    // Keeps the same rule as parse: each value has one encoding, so a word of ORDER or more is an
    // error and is not reduced.
    if (*w >= field::GoldilocksField::ORDER)
      return std::unexpected(util::DecodeError{util::DecodeErrorKind::InvalidValue,
                                               "non-canonical field element " + std::to_string(*w) + " in a hash"});
    e = field::GoldilocksField{*w};
  }
  return h;
}

std::ostream& operator<<(std::ostream& os, const VHashOut& h) { return os << h.to_string(); }

void to_json(nlohmann::json& j, const VHashOut& h) { j = h.to_string(); }

void from_json(const nlohmann::json& j, VHashOut& h) {
  if (!j.is_string())
    throw nlohmann::json::type_error::create(302, std::string("invalid type: ") + j.type_name() + ", expected a string", &j);
  auto parsed = VHashOut::parse(j.get_ref<const std::string&>());
  // A from_json hook has no return value for errors, so the parse message is thrown. h is assigned
  // only after success and keeps its old value otherwise.
  if (!parsed) throw nlohmann::json::other_error::create(501, parsed.error().message, &j);
  h = *parsed;
}

CoreResult<Hash256> Hash256::from_hex_string(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The length must be exact, with no padding of short text and no reversal, in contrast to
  // VHashOut::parse. The first two digits become bytes[0].
  if (bytes->size() != 32)
    return std::unexpected(CoreError{CoreErrorKind::InvalidLength, "expected 32 bytes for a Hash256, got " +
                                                                       std::to_string(bytes->size()) + " bytes"});
  Hash256 h;
  std::copy(bytes->begin(), bytes->end(), h.bytes.begin());
  return h;
}

kvv::KVVResult<Hash256> Hash256::from_bytes(kvv::BytesView b) {
  if (b.size() != 32)
    return std::unexpected(kvv::KVVError{kvv::KVVErrorKind::Decode,
                                         "expected 32 bytes for deserializing Hash256, got " +
                                             std::to_string(b.size()) + " bytes"});
  Hash256 h;
  std::copy(b.begin(), b.end(), h.bytes.begin());
  return h;
}

std::string CompressedPublicKey::debug_string() const {
  std::string s = "CompressedPublicKey([";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(bytes[i]);
  }
  return s + "])";
}

std::vector<uint32_t> bytes_to_u32_vec_le(std::span<const uint8_t> bytes) {
  std::vector<uint32_t> out;
  out.reserve(bytes.size() / 4);
  // Only whole groups of four are read: 10 bytes give two words, and the last two bytes are
  // dropped.
  for (size_t k = 0; 4 * k + 4 <= bytes.size(); ++k)
    out.push_back(uint32_t(bytes[4 * k]) | uint32_t(bytes[4 * k + 1]) << 8 | uint32_t(bytes[4 * k + 2]) << 16 |
                  uint32_t(bytes[4 * k + 3]) << 24);
  return out;
}

void to_json(nlohmann::json& j, const SerializableHashOut& h) { j = h.to_string(); }

}  // namespace vyn_core
