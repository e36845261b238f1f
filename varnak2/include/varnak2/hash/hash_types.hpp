#pragma once
// Hash values: `HashOut`, the four field elements a Poseidon sponge squeezes, and the
// 32-byte digest of the byte hash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "field/goldilocks.hpp"
#include "util/codec.hpp"

namespace varnak2 {

inline constexpr size_t NUM_HASH_OUT_ELTS = 4;

enum class HashOutErrorKind { InvalidLength, DuplicateField, MissingField, InvalidType, InvalidValue };

struct HashOutError {
  HashOutErrorKind kind;
  std::string detail;

  std::string what() const;
};

struct HashOut {
  std::array<field::GoldilocksField, NUM_HASH_OUT_ELTS> elements{};

  static constexpr size_t BYTES = 8 * NUM_HASH_OUT_ELTS;

  // Four little-endian words, stored as they are (a word of p or more stays
  // non-canonical); bytes past the 32nd are ignored. Fewer than 32 bytes is fatal.
  static HashOut from_bytes(std::span<const uint8_t> bytes);
  // Exactly four elements; any other length is fatal.
  static HashOut from_vec(std::vector<field::GoldilocksField> v);
  // The element words as little-endian bytes, canonical (the byte form hashes and
  // compares by value).
  std::array<uint8_t, BYTES> to_bytes() const;
  std::vector<field::GoldilocksField> to_vec() const { return {elements.begin(), elements.end()}; }

  // Compares field elements, so non-canonical and canonical words of one value agree.
  friend bool operator==(const HashOut&, const HashOut&) = default;

  // The compact binary record form: the four canonical words, 8 bytes each, no count.
  // The reader refuses a word of p or more, so one hash has one byte form.
  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<HashOut> decode(util::ByteReader& r);
};

// The JSON record form {"elements": [e0, e1, e2, e3]} with the canonical words. The
// reader refuses a word of p or more and also accepts the one-item sequence
// [[e0, e1, e2, e3]].
void to_json(nlohmann::json& j, const HashOut& h);
std::expected<HashOut, HashOutError> hash_out_from_json(const nlohmann::json& j);
// From JSON text; unlike a parsed value this also sees a repeated "elements" key.
std::expected<HashOut, HashOutError> hash_out_from_json_text(std::string_view text);
// Throws nlohmann::json::other_error with the error's text (for nested readers).
void from_json(const nlohmann::json& j, HashOut& h);

// Debug form: HashOut { elements: [e0, e1, e2, e3] }.
std::ostream& operator<<(std::ostream& os, const HashOut& h);

// The digest of the byte hash.
using BytesHash32 = std::array<uint8_t, 32>;

}  // namespace varnak2

template <>
struct std::hash<varnak2::HashOut> {
  size_t operator()(const varnak2::HashOut& h) const noexcept {
    size_t seed = 0;
    for (auto e : h.elements) seed ^= std::hash<field::GoldilocksField>{}(e) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};
