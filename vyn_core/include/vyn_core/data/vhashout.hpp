#pragma once
// Hash values: VHashOut, four Goldilocks elements (digests, roots, fingerprints, public
// keys), and Hash256, a plain 32-byte hash.
//
// Text form: the 64 hex digits of the canonical elements in reverse byte order (e3
// first, each big-endian). Store and signing form: the canonical elements as 8
// little-endian bytes each, e0 first.

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "field/goldilocks.hpp"
#include "kvv/traits.hpp"
#include "util/codec.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "vyn_core/error.hpp"

namespace vyn_core {

// Values that can be signed as typed structured data: a 32-byte type hash and the
// value's encoded bytes.
template <class T>
concept Eip712Signable = requires(const T& t) {
  { T::type_hash() } -> std::convertible_to<std::array<uint8_t, 32>>;
  { t.encode_for_signing() } -> std::convertible_to<CoreResult<std::vector<uint8_t>>>;
};

struct Hash256;

struct VHashOut {
  varnak2::HashOut hash;

  static constexpr VHashOut from_elements(uint64_t e0, uint64_t e1, uint64_t e2, uint64_t e3) {
    return VHashOut{varnak2::HashOut{{field::GoldilocksField{e0}, field::GoldilocksField{e1},
                                      field::GoldilocksField{e2}, field::GoldilocksField{e3}}}};
  }
  const std::array<field::GoldilocksField, 4>& elements() const { return hash.elements; }

  // L: canonical elements, 8 bytes little-endian each, e0 first.
  std::array<uint8_t, 32> to_le_bytes() const;
  // The display and serialised text.
  std::string to_string() const;
  // The hex digits of L, not reversed.
  std::string to_string_le() const;
  // The serialised form's reader: up to 64 hex digits (either case, an even count),
  // standing for the low-order bytes.
  static CoreResult<VHashOut> parse(std::string_view text);
  // For texts built into the program; a bad text is fatal.
  static VHashOut from_string_or_panic(std::string_view text);
  // Four uniform canonical elements from the operating system's random source.
  static VHashOut rand();
  // The same over another source of 64-bit words (seeded in tests).
  template <class NextU64>
  static VHashOut rand_from(NextU64&& next_u64) {
    VHashOut h;
    for (auto& e : h.hash.elements) e = field::GoldilocksField{uniform_below_order(next_u64)};
    return h;
  }
  template <class NextU64>
  static uint64_t uniform_below_order(NextU64&& next_u64) {
    constexpr uint64_t P = field::GoldilocksField::ORDER;
    for (;;) {
      unsigned __int128 prod = static_cast<unsigned __int128>(next_u64()) * P;
      if (static_cast<uint64_t>(prod) <= P - 1) return static_cast<uint64_t>(prod >> 64);
    }
  }
  static VHashOut from_hash256(const Hash256& h);
  // VHashOut(HashOut { elements: [e0, e1, e2, e3] }).
  std::string debug_string() const;

  static std::array<uint8_t, 32> type_hash();
  CoreResult<std::vector<uint8_t>> encode_for_signing() const;

  // Store form: the 32 bytes of L; a reader takes the first 32 bytes as they are.
  kvv::KVVResult<kvv::Bytes> to_bytes() const;
  static kvv::KVVResult<VHashOut> from_bytes(kvv::BytesView bytes);

  // Compact binary record form: the text as a string (u64 length 64, 64 characters).
  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<VHashOut> decode(util::ByteReader& r);
  // 32 bytes: the four canonical words, 8 bytes little-endian each. A reader refuses a
  // word of p or more, so one hash has one byte form.
  static constexpr size_t BINARY_SIZE = 32;
  void encode_binary(util::ByteWriter& w) const;
  static util::DecodeResult<VHashOut> decode_binary(util::ByteReader& r);

  friend bool operator==(const VHashOut& a, const VHashOut& b) { return a.hash.elements == b.hash.elements; }
};

std::ostream& operator<<(std::ostream& os, const VHashOut& h);  // the text form
void to_json(nlohmann::json& j, const VHashOut& h);
// Throws the JSON framework's exception on a non-string or a bad text.
void from_json(const nlohmann::json& j, VHashOut& h);

struct Hash256 {
  std::array<uint8_t, 32> bytes{};

  kvv::KVVResult<kvv::Bytes> to_bytes() const { return kvv::Bytes(bytes.begin(), bytes.end()); }
  static kvv::KVVResult<Hash256> from_bytes(kvv::BytesView b);
  // Exactly 64 hex digits (either case, no prefix), in byte order.
  static CoreResult<Hash256> from_hex_string(std::string_view text);
  VHashOut to_vhashout() const { return VHashOut::from_hash256(*this); }
  friend bool operator==(const Hash256&, const Hash256&) = default;
};

// A compressed secp256k1 public key: prefix byte, then the 32-byte x coordinate.
struct CompressedPublicKey {
  std::array<uint8_t, 33> bytes{};
  // CompressedPublicKey([2, 17, ...]).
  std::string debug_string() const;
  friend bool operator==(const CompressedPublicKey&, const CompressedPublicKey&) = default;
};

// Little-endian 32-bit words of the bytes; a trailing 1 to 3 bytes are ignored.
std::vector<uint32_t> bytes_to_u32_vec_le(std::span<const uint8_t> bytes);

// A byte string that is written as lowercase hexadecimal text.
struct SerializableHashOut {
  std::vector<uint8_t> bytes;
  std::string to_string() const { return kvv::to_hex(bytes); }
};
void to_json(nlohmann::json& j, const SerializableHashOut& h);

// Decodes hex text (pairs of 0-9, a-f, A-F) into bytes.
CoreResult<std::vector<uint8_t>> hex_decode(std::string_view text);

}  // namespace vyn_core

template <>
struct std::hash<vyn_core::VHashOut> {
  size_t operator()(const vyn_core::VHashOut& h) const noexcept { return std::hash<varnak2::HashOut>{}(h.hash); }
};
