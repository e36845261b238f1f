#pragma once
// Shifts that give each routed wire column its own coset of the trace subgroup.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "field/goldilocks.hpp"
#include "util/assert.hpp"

namespace field {

// g^0, g^1, ..., g^(num_shifts-1) for g the multiplicative generator: g^i H are distinct
// cosets of the subgroup H of order subgroup_size (taken as a 32-bit value) while
// i < (p - 1) / |H|.
inline std::vector<GoldilocksField> get_unique_coset_shifts(size_t subgroup_size, size_t num_shifts) {
  const uint32_t size = static_cast<uint32_t>(subgroup_size);
  VYN_ASSERT(size != 0, "attempt to divide by zero");
  // p - 1 fits in 64 bits, so the exact quotient needs no wide integer.
  const uint64_t num_cosets = (GoldilocksField::ORDER - 1) / size;
  VYN_ASSERT(num_shifts <= num_cosets, "The subgroup does not have enough distinct cosets");
  std::vector<GoldilocksField> shifts;
  shifts.reserve(num_shifts);
  GoldilocksField s = GoldilocksField::ONE;
  for (size_t i = 0; i < num_shifts; ++i) {
    shifts.push_back(s);
    s = s * GoldilocksField::MULTIPLICATIVE_GROUP_GENERATOR;
  }
  return shifts;
}

}  // namespace field
