#pragma once
// Two child changes joined at their nearest common ancestor. Only the witness setter
// lives here; the join's constraints belong to the circuits that build it.

#include <cstdint>

#include "vyn_common_circuit/hash/merkle/gadgets/variable_height_delta_merkle_proof_opt.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

struct UpdateNearestCommonAncestorProofOptGadget {
  VariableHeightDeltaMerkleProofOptGadget child_a;
  VariableHeightDeltaMerkleProofOptGadget child_b;
  Target nca_level;
  Target height_a;
  Target height_b;
  bool has_witness_nca_level = false;
  bool has_witness_height_a = false;
  bool has_witness_height_b = false;

  GadgetWitnessResult set_witness_params(WitnessWrite& witness, const vyn_core::DeltaMerkleProofCore<VHashOut>& child_a,
                                         const vyn_core::DeltaMerkleProofCore<VHashOut>& child_b,
                                         uint8_t nearest_common_ancestor_level) const;
};

}  // namespace vyn_common_circuit::hash::merkle::gadgets
