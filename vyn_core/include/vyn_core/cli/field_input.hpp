#pragma once
// Numbers a user hands over as field elements. A u64 at or past the modulus is not a field
// element: taken modulo p it would quietly mean another number, so it is refused with the
// value, its place and the bound.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "field/goldilocks.hpp"

namespace vyn_core::cli {

// `what` names the value ("input"), `where` its place ("of call 0"): the refusal reads
// "input 18446744069414584321 of call 0 is not below the field's modulus 18446744069414584321".
inline std::expected<field::GoldilocksField, std::string> user_field_element(uint64_t value, std::string_view what,
                                                                             std::string_view where) {
  if (value >= field::GoldilocksField::ORDER)
    return std::unexpected(fmt::format("{} {} {} is not below the field's modulus {}", what, value, where,
                                       field::GoldilocksField::ORDER));
  return field::GoldilocksField::from_canonical_u64(value);
}

// The inputs of call `call_index`, each checked.
inline std::expected<std::vector<field::GoldilocksField>, std::string> user_call_inputs(std::span<const uint64_t> values,
                                                                                        size_t call_index) {
  std::vector<field::GoldilocksField> out;
  out.reserve(values.size());
  const std::string where = fmt::format("of call {}", call_index);
  for (uint64_t v : values) {
    auto f = user_field_element(v, "input", where);
    if (!f) return std::unexpected(std::move(f.error()));
    out.push_back(*f);
  }
  return out;
}

}  // namespace vyn_core::cli
