#pragma once
// A witness write of a Merkle proof gadget or of a record gadget as the circuits' result,
// its message unchanged.

#include <utility>

#include "vyn_common_circuit/hash/merkle/gadgets/witness_error.hpp"
#include "vyn_rollup_circuit/common/error.hpp"
#include "vyn_rollup_circuit/gadgets/witness.hpp"

namespace vyn_rollup_circuit::guta::detail {

inline common::CircuitResult<void> lift(vyn_common_circuit::hash::merkle::gadgets::GadgetWitnessResult r) {
  if (!r) return common::circuit_error(std::move(r));
  return {};
}
inline common::CircuitResult<void> lift(gadgets::RollupWitnessResult r) {
  if (!r) return common::circuit_error(std::move(r));
  return {};
}

}  // namespace vyn_rollup_circuit::guta::detail
