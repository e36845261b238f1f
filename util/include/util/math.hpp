#pragma once
// Small integer helpers shared by the proof system and the rollup core.

#include <cstddef>
#include <cstdint>

#include "util/assert.hpp"

namespace util {

// Ceiling division of unsigned sizes; a zero divisor is a broken invariant.
constexpr size_t ceil_div_usize(size_t a, size_t b) {
  if (b == 0) fatal("attempt to divide by zero");
  return a / b + (a % b != 0);
}

}  // namespace util
