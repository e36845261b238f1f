#pragma once
// A small RFC 8949 reader for the stored forms of compiled functions. Keys may be text,
// byte strings or integers and lengths may be indefinite, which a JSON-shaped reader does
// not allow. Every count is checked against the bytes left before anything is reserved,
// so a damaged input is refused instead of exhausting memory.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vynlang_core/zvk/ops/error.hpp"

namespace vynlang_core::cbor {

enum class Kind : std::uint8_t { Unsigned, Negative, Bytes, Text, Array, Map, Tag, Bool, Null, Undefined, Float, Simple };

struct Item {
  Kind kind = Kind::Null;
  // Unsigned: the value; Negative: the encoded n of -1-n; Tag: the tag number; Simple: its value.
  std::uint64_t number = 0;
  double real = 0;
  bool boolean = false;
  std::string bytes;  // Bytes and Text
  std::vector<Item> items;  // Array elements; Map keys and values alternately; Tag: the one content
  // Kind name for messages ("integer", "map", ...).
  std::string_view kind_name() const;
  std::size_t map_size() const { return items.size() / 2; }
};

struct ReaderOptions {
  std::size_t max_depth = 128;
};

// Exactly one item: trailing bytes are an error.
ZVKResult<Item> decode_one(std::span<const std::uint8_t> data, ReaderOptions opt = {});
// The first item of `data`; `consumed` is set to its length. Bytes after it are not examined.
ZVKResult<Item> decode_prefix(std::span<const std::uint8_t> data, std::size_t& consumed, ReaderOptions opt = {});
// A sequence of items back to back (RFC 8742).
ZVKResult<std::vector<Item>> decode_sequence(std::span<const std::uint8_t> data, ReaderOptions opt = {});

}  // namespace vynlang_core::cbor
