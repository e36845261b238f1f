#pragma once
// The kinds of proof in a recursion tree, one byte each. Written as the bare number in
// JSON and as one byte in the compact binary form; readers refuse any other number.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/job/traits.hpp"

namespace vyn_common_circuit::treeprover::vrecursion {

enum class VStandardBinaryTreeCircuitType : uint8_t {
  None = 0,
  SingleLeaf = 1,
  TwoLeaf = 2,
  TwoAgg = 3,
  // Note the order: 4 has the leaf on the left, 5 the aggregate.
  LeftLeafRightAgg = 4,
  LeftAggRightLeaf = 5,
  Root = 6,
};

constexpr std::string_view name(VStandardBinaryTreeCircuitType t) {
  using T = VStandardBinaryTreeCircuitType;
  switch (t) {
    case T::None: return "None";
    case T::SingleLeaf: return "SingleLeaf";
    case T::TwoLeaf: return "TwoLeaf";
    case T::TwoAgg: return "TwoAgg";
    case T::LeftLeafRightAgg: return "LeftLeafRightAgg";
    case T::LeftAggRightLeaf: return "LeftAggRightLeaf";
    case T::Root: return "Root";
  }
  return "";
}

}  // namespace vyn_common_circuit::treeprover::vrecursion

namespace vyn_core {

template <>
inline std::span<const vyn_common_circuit::treeprover::vrecursion::VStandardBinaryTreeCircuitType>
enum_values<vyn_common_circuit::treeprover::vrecursion::VStandardBinaryTreeCircuitType>() {
  using T = vyn_common_circuit::treeprover::vrecursion::VStandardBinaryTreeCircuitType;
  static constexpr std::array values{T::None,   T::SingleLeaf,       T::TwoLeaf,         T::TwoAgg,
                                     T::LeftLeafRightAgg, T::LeftAggRightLeaf, T::Root};
  return values;
}

namespace record {

// As the job circuit type's codec.
template <>
struct Codec<vyn_common_circuit::treeprover::vrecursion::VStandardBinaryTreeCircuitType> {
  using T = vyn_common_circuit::treeprover::vrecursion::VStandardBinaryTreeCircuitType;
  static constexpr size_t min_size = 1;
  static void to_json(Json& j, T v) { j = to_u8(v); }
  static ReadResult<T> from_json(const Json& j) {
    auto b = Codec<uint8_t>::from_json(j);
    if (!b) return std::unexpected(b.error());
    auto e = enum_from_u8<T>(*b);
    if (!e) return read_error(invalid_enum_value_text<T>(*b));
    return *e;
  }
  static void encode(util::ByteWriter& w, T v) { encode_enum(w, v); }
  static util::DecodeResult<T> decode(util::ByteReader& r) { return decode_enum<T>(r); }
  static void debug(std::string& out, T v) { out += vyn_common_circuit::treeprover::vrecursion::name(v); }
};

}  // namespace record
}  // namespace vyn_core
