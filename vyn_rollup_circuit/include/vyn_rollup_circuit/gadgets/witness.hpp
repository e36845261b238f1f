#pragma once
// The error of the rollup gadgets' witness setters: the unchanged message of the write
// that failed (a target set twice, a Merkle proof of the wrong shape, a proof target).

#include <expected>
#include <string>
#include <utility>

#include "varnak2/iop/witness.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/witness_error.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/gadgets.hpp"

namespace vyn_rollup_circuit::gadgets {

struct RollupWitnessError {
  std::string message;
  const std::string& what() const { return message; }
};

using RollupWitnessResult = std::expected<void, RollupWitnessError>;

inline RollupWitnessResult lift_witness(RollupWitnessResult r) { return r; }
inline RollupWitnessResult lift_witness(varnak2::WitnessResult r) {
  if (!r) return std::unexpected(RollupWitnessError{std::move(r.error().message)});
  return {};
}
inline RollupWitnessResult lift_witness(vyn_common_circuit::hash::merkle::gadgets::GadgetWitnessResult r) {
  if (!r) return std::unexpected(RollupWitnessError{std::move(r.error().message)});
  return {};
}
inline RollupWitnessResult lift_witness(vyn_common_circuit::treeprover::vrecursion::TreeWitnessResult r) {
  if (!r) return std::unexpected(RollupWitnessError{std::move(r.error().message)});
  return {};
}
inline RollupWitnessResult lift_witness(varnak2::ProofWitnessResult r) {
  if (!r) return std::unexpected(RollupWitnessError{std::move(r.error().message)});
  return {};
}

}  // namespace vyn_rollup_circuit::gadgets

// Returns from the enclosing setter with the first failed write.
#define VYN_RW_TRY(expr)                                                             \
  do {                                                                               \
    if (auto vyn_rw_ = ::vyn_rollup_circuit::gadgets::lift_witness(expr); !vyn_rw_) \
      return vyn_rw_;                                                                \
  } while (0)
