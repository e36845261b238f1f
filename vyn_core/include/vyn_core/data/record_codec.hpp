/*
 * Converts a record to and from JSON and compact binary, and to debug text, by walking the tuple
 * from its fields() and choosing a Codec specialisation by each member's type, recursing through
 * containers and nested records. The templates at the end start that walk at a record. Failures
 * come back as values: a JSON error gains its dotted path while it unwinds, a binary error may
 * gain the name of a record or field. The codecs hold no state, but the binary ones advance a
 * shared writer or reader, so encode and decode must visit members in the same order.
 */
#pragma once
// One field list per record drives its JSON, compact binary and debug forms, so the
// three can never disagree on field names or order.
//
// JSON: objects with the field names in declaration order (insertion-ordered JSON);
// readers take keys in any order, skip unknown keys, and also take the positional
// (array) form. Compact binary: the fields in order without names (util/codec.hpp).
// Debug: `Name { field: value, ... }`.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "field/goldilocks.hpp"
#include "util/codec.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/error.hpp"
#include "vyn_core/job/traits.hpp"

namespace vyn_core {

// A map with unsigned 64-bit keys that keeps the order in which entries were added.
template <class V>
struct OrderedU64Map {
  // Nothing here stops code from adding a key twice; the two readers below refuse duplicates, and
  // the JSON writer counts on there being none. Equality compares the vectors, so the same entries
  // in another order are not equal.
  std::vector<std::pair<uint64_t, V>> entries;

  // A linear scan that returns null when the key is absent. The pointer refers into entries, so
  // adding an entry can invalidate it.
  const V* find(uint64_t key) const {
    for (const auto& [k, v] : entries)
      if (k == key) return &v;
    return nullptr;
  }
  size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  friend bool operator==(const OrderedU64Map&, const OrderedU64Map&) = default;
};

namespace record {

using Json = nlohmann::ordered_json;

struct ReadError {
  std::string message;
  std::string path;  // dotted location of the offending value, outermost first

  // Called by each enclosing codec as the error travels outwards, so segments arrive innermost
  // first: "deployer", then "0", then "precompiles" gives "precompiles.0.deployer".
  void prepend(std::string_view segment) {
    path = path.empty() ? std::string(segment) : std::string(segment) + "." + path;
  }
  std::string what() const { return path.empty() ? message : message + " at " + path; }
};
template <class V>
using ReadResult = std::expected<V, ReadError>;

// The path starts empty because a codec does not know where its value sits; the containers and
// records around it fill that in.
inline std::unexpected<ReadError> read_error(std::string message) { return std::unexpected(ReadError{std::move(message), {}}); }

template <class T, class M>
struct Field {
  std::string_view name;
  // A member pointer lets one descriptor serve both reading from a const record and assigning into
  // a new one.
  M T::*member;
  bool defaulted;  // a missing key reads as M{}
};

template <class M>
inline constexpr bool is_optional_v = false;
template <class M>
inline constexpr bool is_optional_v<std::optional<M>> = true;

// A required field (an optional value may always be left out).
template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  // An optional member is marked as defaulted, so a missing key reads as nullopt and not as a
  // "missing field" error.
  return {name, member, is_optional_v<M>};
}
// A field that reads as its value-initialised default when the key is missing.
template <class T, class M>
constexpr Field<T, M> defaulted_field(std::string_view name, M T::*member) {
  return {name, member, true};
}

// A type becomes a record by having a record_name and a fields() that returns a tuple; that alone
// selects the record codec further down.
template <class T>
concept Record = requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
  std::tuple_size<decltype(T::fields())>::value;
};

// Left undefined, so a member whose type has no codec fails to compile.
template <class V>
struct Codec;

// The fewest bytes one encoded V can take: a count read for a sequence of V is checked
// against it before anything is reserved.
template <class V>
constexpr size_t min_encoded_size() {
  // A codec without a min_size counts as one byte. The figure must never exceed the real minimum,
  // or valid sequences would be refused as too long for their input.
  if constexpr (requires { Codec<V>::min_size; }) return Codec<V>::min_size;
  else return 1;
}

std::string json_type_text(const Json& j);
std::string debug_quoted(std::string_view s);

// bool is an unsigned integral type too; it is kept out because its JSON form is true or false,
// not a number.
template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>)
struct Codec<U> {
  static constexpr size_t min_size = sizeof(U);
  static std::string expected_text() { return "an unsigned " + std::to_string(8 * sizeof(U)) + "-bit integer"; }
  static void to_json(Json& j, U v) { j = static_cast<uint64_t>(v); }
  static ReadResult<U> from_json(const Json& j) {
    // Values built in code hold non-negative numbers as signed integers.
    if (j.is_number_unsigned() || (j.is_number_integer() && j.get<int64_t>() >= 0)) {
      // The signed case is known to be non-negative here, so the cast keeps the value. The check
      // below then narrows it: for uint8_t, 255 passes and 256 is refused.
      uint64_t v = j.is_number_unsigned() ? j.get<uint64_t>() : static_cast<uint64_t>(j.get<int64_t>());
      if (v > std::numeric_limits<U>::max())
        return read_error("invalid value: " + std::to_string(v) + ", expected " + expected_text());
      return static_cast<U>(v);
    }
    // Negative integers get here and are reported as a bad value. A float, even 1.0, falls through
    // to the type error below.
    if (j.is_number_integer())
      return read_error("invalid value: " + j.dump() + ", expected " + expected_text());
    return read_error("invalid type: " + json_type_text(j) + ", expected " + expected_text());
  }
  // The size of U picks the width, so changing a member's integer type changes its record's binary
  // layout.
  static void encode(util::ByteWriter& w, U v) {
    if constexpr (sizeof(U) == 1) w.put_u8(v);
    else if constexpr (sizeof(U) == 2) w.put_u16(v);
    else if constexpr (sizeof(U) == 4) w.put_u32(v);
    else w.put_u64(v);
  }
  static util::DecodeResult<U> decode(util::ByteReader& r) {
    if constexpr (sizeof(U) == 1) return r.get_u8();
    else if constexpr (sizeof(U) == 2) return r.get_u16();
    else if constexpr (sizeof(U) == 4) return r.get_u32();
    else return r.get_u64();
  }
  static void debug(std::string& out, U v) { out += std::to_string(v); }
};

// JSON true/false; binary one byte 0 or 1 (any other byte is refused).
template <>
struct Codec<bool> {
  static constexpr size_t min_size = 1;
  static void to_json(Json& j, bool v) { j = v; }
  static ReadResult<bool> from_json(const Json& j) {
    // The numbers 0 and 1 are refused in JSON, though they are the two binary forms.
    if (!j.is_boolean()) return read_error("invalid type: " + json_type_text(j) + ", expected a boolean");
    return j.get<bool>();
  }
  static void encode(util::ByteWriter& w, bool v) { w.put_bool(v); }
  static util::DecodeResult<bool> decode(util::ByteReader& r) { return r.get_bool(); }
  static void debug(std::string& out, bool v) { out += v ? "true" : "false"; }
};

// Written as the canonical word; a reader refuses any word of p or more, so one value
// has one byte form.
template <>
struct Codec<field::GoldilocksField> {
  static constexpr size_t min_size = 8;
  static std::string non_canonical_text(uint64_t w) {
    return "invalid value: non-canonical field element " + std::to_string(w) + ", expected a word below p";
  }
  // Written through the canonical form, so equal elements give the same number whatever word they
  // hold internally.
  static void to_json(Json& j, field::GoldilocksField v) { j = v.to_canonical_u64(); }
  static ReadResult<field::GoldilocksField> from_json(const Json& j) {
    auto v = Codec<uint64_t>::from_json(j);
    if (!v) return std::unexpected(v.error());
    // The modulus itself is refused too, where reducing it would quietly give 0.
    if (*v >= field::GoldilocksField::ORDER) return read_error(non_canonical_text(*v));
    return field::GoldilocksField{*v};
  }
  static void encode(util::ByteWriter& w, field::GoldilocksField v) { w.put_u64(v.to_canonical_u64()); }
  static util::DecodeResult<field::GoldilocksField> decode(util::ByteReader& r) {
    auto v = r.get_u64();
    if (!v) return std::unexpected(v.error());
    if (*v >= field::GoldilocksField::ORDER)
      return std::unexpected(util::DecodeError{util::DecodeErrorKind::InvalidValue,
                                               "non-canonical field element " + std::to_string(*v)});
    return field::GoldilocksField{*v};
  }
  static void debug(std::string& out, field::GoldilocksField v) { out += std::to_string(v.to_canonical_u64()); }
};

template <>
struct Codec<std::string> {
  // Counts the length prefix alone, since the text may be empty.
  static constexpr size_t min_size = 8;
  static void to_json(Json& j, const std::string& v) { j = v; }
  static ReadResult<std::string> from_json(const Json& j) {
    if (!j.is_string()) return read_error("invalid type: " + json_type_text(j) + ", expected a string");
    return j.get<std::string>();
  }
  static void encode(util::ByteWriter& w, const std::string& v) { w.put_string(v); }
  static util::DecodeResult<std::string> decode(util::ByteReader& r) { return r.get_string(); }
  static void debug(std::string& out, const std::string& v) { out += debug_quoted(v); }
};

template <>
struct Codec<VHashOut> {
  static constexpr size_t min_size = 8;  // a length-prefixed hash text
  static void to_json(Json& j, const VHashOut& v) { j = v.to_string(); }
  static ReadResult<VHashOut> from_json(const Json& j) {
    if (!j.is_string()) return read_error("invalid type: " + json_type_text(j) + ", expected a hash text");
    // get_ref reads the stored string in place, without copying it.
    auto h = VHashOut::parse(j.get_ref<const std::string&>());
    if (!h) return read_error(h.error().message);
    return *h;
  }
  static void encode(util::ByteWriter& w, const VHashOut& v) { v.encode(w); }
  static util::DecodeResult<VHashOut> decode(util::ByteReader& r) { return VHashOut::decode(r); }
  static void debug(std::string& out, const VHashOut& v) { out += v.debug_string(); }
};

template <>
struct Codec<ProvingJobCircuitType> {
  static constexpr size_t min_size = 1;
  static void to_json(Json& j, ProvingJobCircuitType v) { j = to_u8(v); }
  static ReadResult<ProvingJobCircuitType> from_json(const Json& j) {
    // Goes through the uint8_t reader first: 256 fails there as out of range, while a byte that
    // names no enumerator gets the enum's own message.
    auto b = Codec<uint8_t>::from_json(j);
    if (!b) return std::unexpected(b.error());
    auto e = enum_from_u8<ProvingJobCircuitType>(*b);
    if (!e) return read_error(invalid_enum_value_text<ProvingJobCircuitType>(*b));
    return *e;
  }
  static void encode(util::ByteWriter& w, ProvingJobCircuitType v) { encode_enum(w, v); }
  static util::DecodeResult<ProvingJobCircuitType> decode(util::ByteReader& r) {
    return decode_enum<ProvingJobCircuitType>(r);
  }
  static void debug(std::string& out, ProvingJobCircuitType v) { out += name(v); }
};

// JSON null or the value; binary: a tag byte 0 (none) or 1 followed by the value.
template <class V>
struct Codec<std::optional<V>> {
  // An empty optional is the tag byte alone, so the size of V must not be counted.
  static constexpr size_t min_size = 1;
  static void to_json(Json& j, const std::optional<V>& v) {
    if (v) Codec<V>::to_json(j, *v);
    else j = nullptr;
  }
  static ReadResult<std::optional<V>> from_json(const Json& j) {
    // Null is settled here, before V's codec, which might refuse it. A key that is missing
    // altogether is handled by the record reader.
    if (j.is_null()) return std::optional<V>{};
    auto v = Codec<V>::from_json(j);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<V>{std::move(*v)};
  }
  static void encode(util::ByteWriter& w, const std::optional<V>& v) {
    w.put_bool(v.has_value());
    if (v) Codec<V>::encode(w, *v);
  }
  static util::DecodeResult<std::optional<V>> decode(util::ByteReader& r) {
    auto tag = r.get_bool();
    if (!tag) return std::unexpected(tag.error());
    if (!*tag) return std::optional<V>{};
    auto v = Codec<V>::decode(r);
    if (!v) return std::unexpected(v.error());
    return std::optional<V>{std::move(*v)};
  }
  static void debug(std::string& out, const std::optional<V>& v) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    Codec<V>::debug(out, *v);
    out += ')';
  }
};

template <class V>
struct Codec<std::vector<V>> {
  static constexpr size_t min_size = 8;
  static void to_json(Json& j, const std::vector<V>& v) {
    // Set first, so that an empty vector is written as [] and not as null.
    j = Json::array();
    // emplace_back() appends a null element and returns a reference to it, which the item's codec
    // fills in place.
    for (const auto& x : v) Codec<V>::to_json(j.emplace_back(), x);
  }
  static ReadResult<std::vector<V>> from_json(const Json& j) {
    if (!j.is_array()) return read_error("invalid type: " + json_type_text(j) + ", expected a sequence");
    std::vector<V> out;
    out.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      auto x = Codec<V>::from_json(j[i]);
      if (!x) {
        // The index becomes a path segment, so a bad third sibling is reported at "siblings.2".
        x.error().prepend(std::to_string(i));
        return std::unexpected(std::move(x.error()));
      }
      out.push_back(std::move(*x));
    }
    return out;
  }
  static void encode(util::ByteWriter& w, const std::vector<V>& v) {
    w.put_len(v.size());
    for (const auto& x : v) Codec<V>::encode(w, x);
  }
  static util::DecodeResult<std::vector<V>> decode(util::ByteReader& r) {
    // count × smallest item ≤ bytes left, so the reservation is bounded by the input.
    constexpr size_t item = min_encoded_size<V>();
    auto n = r.get_len(item);
    if (!n) return std::unexpected(n.error());
    std::vector<V> out;
    // With 8-byte items and 80 bytes left, the count is at most 10. An item of size 0, such as a
    // record without fields, gives no such bound, so the reservation stops at 1024 and the vector
    // grows from there if needed.
    out.reserve(item > 0 ? *n : std::min<uint64_t>(*n, 1024));
    for (uint64_t i = 0; i < *n; ++i) {
      auto x = Codec<V>::decode(r);
      if (!x) return std::unexpected(x.error());
      out.push_back(std::move(*x));
    }
    return out;
  }
  static void debug(std::string& out, const std::vector<V>& v) { debug_list(out, v); }
  // A template over the range, so that the fixed-length array codec prints through it as well.
  template <class Range>
  static void debug_list(std::string& out, const Range& v) {
    out += '[';
    bool first = true;
    for (const auto& x : v) {
      if (!first) out += ", ";
      first = false;
      Codec<V>::debug(out, x);
    }
    out += ']';
  }
};

// A fixed-length array: exactly N JSON elements; binary without a count.
template <class V, size_t N>
struct Codec<std::array<V, N>> {
  // No count is written, so the minimum is the items alone: four uint64_t take 32 bytes, and N = 0
  // gives 0.
  static constexpr size_t min_size = N * min_encoded_size<V>();
  static void to_json(Json& j, const std::array<V, N>& v) {
    j = Json::array();
    for (const auto& x : v) Codec<V>::to_json(j.emplace_back(), x);
  }
  static ReadResult<std::array<V, N>> from_json(const Json& j) {
    if (!j.is_array()) return read_error("invalid type: " + json_type_text(j) + ", expected an array of length " + std::to_string(N));
    // Shorter and longer arrays are both refused, which also keeps j[i] below within range.
    if (j.size() != N)
      return read_error("invalid length " + std::to_string(j.size()) + ", expected an array of length " + std::to_string(N));
    std::array<V, N> out{};
    for (size_t i = 0; i < N; ++i) {
      auto x = Codec<V>::from_json(j[i]);
      if (!x) {
        x.error().prepend(std::to_string(i));
        return std::unexpected(std::move(x.error()));
      }
      out[i] = std::move(*x);
    }
    return out;
  }
  static void encode(util::ByteWriter& w, const std::array<V, N>& v) {
    for (const auto& x : v) Codec<V>::encode(w, x);
  }
  static util::DecodeResult<std::array<V, N>> decode(util::ByteReader& r) {
    // N comes from the type and not from the input, so changing it shifts whatever is encoded
    // after the array.
    std::array<V, N> out{};
    for (auto& x : out) {
      auto v = Codec<V>::decode(r);
      if (!v) return std::unexpected(v.error());
      x = std::move(*v);
    }
    return out;
  }
  static void debug(std::string& out, const std::array<V, N>& v) { Codec<std::vector<V>>::debug_list(out, v); }
};

// Parses a map key: decimal digits only, at most 2^64 - 1.
std::optional<uint64_t> parse_u64_key(std::string_view s);

// JSON: an object whose keys are the decimal texts of the map's keys, in map order.
template <class V>
struct Codec<OrderedU64Map<V>> {
  static constexpr size_t min_size = 8;
  static void to_json(Json& j, const OrderedU64Map<V>& m) {
    // Appended in order without a search per key (the map's keys are distinct).
    j = Json::object();
    // The object type of ordered_json derives from a vector of pairs. The cast reaches that
    // vector's own emplace_back; the object's emplace would compare the new key with those already
    // there, which is quadratic over a large map.
    auto& out = static_cast<Json::object_t::Container&>(j.get_ref<Json::object_t&>());
    out.reserve(m.entries.size());
    // Each value starts as null and is filled through the returned reference before the next
    // append, so the reference is still valid when used.
    for (const auto& [k, v] : m.entries) Codec<V>::to_json(out.emplace_back(std::to_string(k), nullptr).second, v);
  }
  static ReadResult<OrderedU64Map<V>> from_json(const Json& j) {
    if (!j.is_object()) return read_error("invalid type: " + json_type_text(j) + ", expected a map");
    OrderedU64Map<V> out;
    out.entries.reserve(j.size());
    // Keeps the duplicate check cheap; calling find() on the map for each key would rescan its
    // entries.
    std::unordered_set<uint64_t> seen;
    seen.reserve(j.size());
    for (const auto& [key, value] : j.items()) {
      auto k = parse_u64_key(key);
      if (!k) return read_error("invalid map key \"" + key + "\", expected an unsigned 64-bit decimal number");
      // "1" and "01" name the same entry.
      if (!seen.insert(*k).second) return read_error("duplicate key `" + key + "`");
      auto v = Codec<V>::from_json(value);
      if (!v) {
        v.error().prepend(key);
        return std::unexpected(std::move(v.error()));
      }
      out.entries.emplace_back(*k, std::move(*v));
    }
    return out;
  }
  static void encode(util::ByteWriter& w, const OrderedU64Map<V>& m) {
    // The layout is the count, then for each entry the 8-byte key followed by its value, in map
    // order.
    w.put_len(m.entries.size());
    for (const auto& [k, v] : m.entries) {
      w.put_u64(k);
      Codec<V>::encode(w, v);
    }
  }
  static util::DecodeResult<OrderedU64Map<V>> decode(util::ByteReader& r) {
    // An entry takes at least its key plus the smallest value, 16 bytes for a hash value, so 160
    // bytes left allow at most 10 entries. The item size is never 0, so the reservations below
    // need no separate cap.
    auto n = r.get_len(8 + min_encoded_size<V>());
    if (!n) return std::unexpected(n.error());
    OrderedU64Map<V> out;
    out.entries.reserve(*n);
    std::unordered_set<uint64_t> seen;
    seen.reserve(*n);
    for (uint64_t i = 0; i < *n; ++i) {
      auto k = r.get_u64();
      if (!k) return std::unexpected(k.error());
      // Refused here as in JSON, so a decoded map has distinct keys.
      if (!seen.insert(*k).second)
        return std::unexpected(util::DecodeError{util::DecodeErrorKind::InvalidValue, "duplicate map key " + std::to_string(*k)});
      auto v = Codec<V>::decode(r);
      if (!v) return std::unexpected(v.error());
      out.entries.emplace_back(*k, std::move(*v));
    }
    return out;
  }
  static void debug(std::string& out, const OrderedU64Map<V>& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : m.entries) {
      if (!first) out += ", ";
      first = false;
      out += std::to_string(k) + ": ";
      Codec<V>::debug(out, v);
    }
    out += '}';
  }
};

template <Record T>
struct Codec<T> {
  static constexpr size_t field_count = std::tuple_size_v<decltype(T::fields())>;
  // The sum of the members' minimums, used when records are items of a sequence. MerkleProofCore
  // with VHashOut gives 8 + 8 + 8 + 8 = 32. Starting from size_t{0} lets a record without fields
  // compile.
  static constexpr size_t min_size = std::apply(
      [](const auto&... f) { return (size_t{0} + ... + min_encoded_size<std::remove_cvref_t<decltype(std::declval<T&>().*f.member)>>()); },
      T::fields());

  // Shared with shape_refusal, so both give the same text.
  static std::string length_text(size_t got) {
    return "invalid length " + std::to_string(got) + ", expected struct " + std::string(T::record_name) + " with " +
           std::to_string(field_count) + " elements";
  }

  static void to_json(Json& j, const T& v) {
    j = Json::object();
    // A fold over the comma operator runs left to right, which makes the key order the order of
    // fields().
    std::apply([&](const auto&... f) { (Codec<std::remove_cvref_t<decltype(v.*f.member)>>::to_json(j[std::string(f.name)], v.*f.member), ...); },
               T::fields());
  }

  static ReadResult<T> from_json(const Json& j) {
    if (!j.is_object() && !j.is_array())
      return read_error("invalid type: " + json_type_text(j) + ", expected struct " + std::string(T::record_name));
    // Just the excess is refused here. A shorter array may still be valid if the fields it leaves
    // out have defaults: GenesisConfig reads from two elements with no users, but from one element
    // it fails with "invalid length 1".
    if (j.is_array() && j.size() > field_count) return read_error(length_text(j.size()));
    T out{};
    std::optional<ReadError> err;
    size_t index = 0;
    auto read_one = [&](const auto& f) {
      using M = std::remove_cvref_t<decltype(out.*f.member)>;
      // Advanced for each field, found or not, so that i stays the field's position in the array
      // form.
      const size_t i = index++;
      // The fold cannot be left early, so later calls return at once; the error reported is the
      // first in field order, not in input order.
      if (err) return;
      const Json* value = nullptr;
      // Looking up by field name is what makes key order irrelevant and leaves unknown keys
      // unnoticed.
      if (j.is_object()) {
        auto it = j.find(std::string(f.name));
        if (it != j.end()) value = &*it;
      } else if (i < j.size()) {
        value = &j[i];
      }
      if (!value) {
        // The default covers an absent key or element. A null that is present goes to the member's
        // codec, where a string or vector refuses it.
        if (f.defaulted) {
          out.*f.member = M{};
          return;
        }
        err = ReadError{j.is_object() ? "missing field `" + std::string(f.name) + "`" : length_text(j.size()), {}};
        return;
      }
      auto v = Codec<M>::from_json(*value);
      if (!v) {
        // Added after the inner codec has put its own segments in front, so the outer name ends up
        // first.
        v.error().prepend(f.name);
        err = std::move(v.error());
        return;
      }
      out.*f.member = std::move(*v);
    };
    std::apply([&](const auto&... f) { (read_one(f), ...); }, T::fields());
    if (err) return std::unexpected(std::move(*err));
    return out;
  }

  static void encode(util::ByteWriter& w, const T& v) {
    // Neither names nor a field count are written, so reordering, adding or removing a field
    // changes the binary form.
    std::apply([&](const auto&... f) { (Codec<std::remove_cvref_t<decltype(v.*f.member)>>::encode(w, v.*f.member), ...); },
               T::fields());
  }

  static util::DecodeResult<T> decode(util::ByteReader& r) {
    T out{};
    std::optional<util::DecodeError> err;
    auto read_one = [&](const auto& f) {
      using M = std::remove_cvref_t<decltype(out.*f.member)>;
      // After a failure the reader's position means nothing, so no later field may read from it.
      if (err) return;
      auto v = Codec<M>::decode(r);
      if (!v) {
        // Enclosing records see the same error in turn. The tests for an empty detail and for " in
        // `" make them leave it alone once an inner record has added its name. The second test
        // matches the words "non-canonical" from the field element's decoder; rewording that
        // message would silently drop the field name.
        err = std::move(v.error());
        // The innermost record names itself.
        if (err->kind == util::DecodeErrorKind::UnexpectedEnd && err->detail.empty())
          err->detail = "struct " + std::string(T::record_name) + " with " + std::to_string(field_count) + " elements";
        // The innermost field names a refused field element.
        if (err->kind == util::DecodeErrorKind::InvalidValue && err->detail.starts_with("non-canonical") &&
            err->detail.find(" in `") == std::string::npos)
          err->detail += " in `" + std::string(f.name) + "`";
        return;
      }
      out.*f.member = std::move(*v);
    };
    std::apply([&](const auto&... f) { (read_one(f), ...); }, T::fields());
    if (err) return std::unexpected(std::move(*err));
    return out;
  }

  static void debug(std::string& out, const T& v) {
    out += T::record_name;
    out += " { ";
    // The separator goes before each field but the first. A record without fields prints as its
    // name and "{  }", with two spaces.
    bool first = true;
    auto one = [&](const auto& f) {
      if (!first) out += ", ";
      first = false;
      out += f.name;
      out += ": ";
      Codec<std::remove_cvref_t<decltype(v.*f.member)>>::debug(out, v.*f.member);
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, T::fields());
    out += " }";
  }
};

// What `Codec<T>` refuses from a value's shape alone, read on a value of another JSON type
// before it is converted (the conversion copies the whole value: one long list is tens of
// MB): an array longer than a record's fields, a container where a hash is read. The text
// is the codec's own.
template <class T, class J>
std::optional<std::string> shape_refusal(const J& v) {
  // Decided at compile time; a T that is neither a record nor a hash always gives nullopt.
  if constexpr (Record<T>) {
    if (v.is_array() && v.size() > Codec<T>::field_count) return Codec<T>::length_text(v.size());
  } else if constexpr (std::is_same_v<T, VHashOut>) {
    // Builds an empty value of the same JSON type, which is enough for the codec's type error and
    // copies no contents. error() may be read because a container is never a string, so from_json
    // must fail.
    if (v.is_array() || v.is_object()) return Codec<T>::from_json(Json(v.type())).error().what();
  }
  // Means no refusal from the outer shape; the codec may still refuse the contents.
  return std::nullopt;
}

}  // namespace record

// The writers and readers of every record above, by name.
template <record::Record T>
record::Json to_json_value(const T& v) {
  record::Json j;
  record::Codec<T>::to_json(j, v);
  return j;
}

// One compact line: no spaces or line breaks. Text that is not valid UTF-8 (a decoded
// binary record may carry any bytes) is written with replacement characters.
template <record::Record T>
std::string to_json_string(const T& v) {
  // The indent of -1 selects the one-line form. The default error handler would throw on invalid
  // UTF-8; with replacement, such text does not read back as the same bytes.
  return to_json_value(v).dump(-1, ' ', false, record::Json::error_handler_t::replace);
}

template <record::Record T>
CoreResult<T> from_json_value(const record::Json& j) {
  auto v = record::Codec<T>::from_json(j);
  // The path is folded into the message here, as in "... at users.0", and whatever went wrong gets
  // the kind Decode.
  if (!v) return std::unexpected(CoreError{CoreErrorKind::Decode, v.error().what()});
  return std::move(*v);
}

template <record::Record T>
std::vector<uint8_t> encode_record(const T& v) {
  util::ByteWriter w;
  record::Codec<T>::encode(w, v);
  // The writer gives up its buffer and is not used again.
  return std::move(w).take();
}

// Bytes after the last field are not examined.
template <record::Record T>
util::DecodeResult<T> decode_record(std::span<const uint8_t> bytes) {
  util::ByteReader r(bytes);
  return record::Codec<T>::decode(r);
}

template <record::Record T>
std::string debug_string(const T& v) {
  std::string out;
  // The codecs append to one string, so nested records need no temporary strings.
  record::Codec<T>::debug(out, v);
  return out;
}

// Lets `ordered_json j = record;` work.
template <record::Record T>
void to_json(nlohmann::ordered_json& j, const T& v) {
  // The JSON library finds this by argument-dependent lookup, so it must stay in the namespace of
  // the records. It covers writing; reading goes through from_json_value, which returns errors as
  // values.
  record::Codec<T>::to_json(j, v);
}

}  // namespace vyn_core
