#pragma once

#include <cstddef>
#include <vector>

#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace vyn_common_circuit::u32::gadgets {

// 1 exactly when the number with little-endian limbs `a` is at most the one with limbs
// `b`; every limb below 2^num_bits. Two comparison rows per limb pair. Lists of
// different lengths are fatal.
varnak2::BoolTarget list_lte_circuit(varnak2::CircuitBuilder& builder, std::vector<varnak2::Target> a,
                                     std::vector<varnak2::Target> b, size_t num_bits);

}  // namespace vyn_common_circuit::u32::gadgets
