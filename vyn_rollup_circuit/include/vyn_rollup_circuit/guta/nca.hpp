#pragma once
// Two changed nodes of the global user tree joined at their nearest common ancestor
// (NCA): each child's delta proof runs from its node up to one child of the NCA, and the
// joined header carries the NCA's transition and the summed statistics. Levels are
// depths from the root.

#include <cstdint>
#include <string>

#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/variable_height_delta_merkle_proof_opt.hpp"
#include "vyn_crypto/hash/merkle/utils/sub_tree_nca.hpp"
#include "vyn_rollup_circuit/guta/header.hpp"

namespace vyn_rollup_circuit::guta {

using vyn_common_circuit::hash::merkle::gadgets::DeltaMerkleProofGadget;
using vyn_common_circuit::hash::merkle::gadgets::VariableHeightDeltaMerkleProofOptGadget;
using vyn_core::DeltaMerkleProofCore;
using PartialNCAProof = vyn_crypto::hash::PartialUpdateNearestCommonAncestorProof<VHashOut>;

inline constexpr size_t GLOBAL_USER_TREE_HEIGHT = 24;

struct UpdateNearestCommonAncestorProofOptGadget {
  VariableHeightDeltaMerkleProofOptGadget child_proof_a;
  VariableHeightDeltaMerkleProofOptGadget child_proof_b;
  Target nearest_common_ancestor_level;
  Target height_a;
  Target height_b;
  Target nearest_common_ancestor_index;
  HashOutTarget old_nearest_common_ancestor_value;
  HashOutTarget new_nearest_common_ancestor_value;
  Target level_a;
  Target level_b;
  size_t max_height = 0;
  bool has_witness_nca_level = false;
  bool has_witness_height_a = false;
  bool has_witness_height_b = false;

  static UpdateNearestCommonAncestorProofOptGadget add_virtual_to_full(CircuitBuilder& builder, size_t max_height);
  // Both child proofs, the NCA level and each height (the sibling count); the levels are
  // left to whoever connected them.
  WitnessResult set_witness_params(WitnessWrite& witness, const DeltaMerkleProofCore<VHashOut>& child_a,
                                   const DeltaMerkleProofCore<VHashOut>& child_b, uint8_t nca_level) const;
};

struct TwoNCAStateTransitionGadget {
  UpdateNearestCommonAncestorProofOptGadget update_nca_proof;
  GlobalUserTreeAggregatorHeaderGadget new_guta_header;

  // Both headers must name one whitelist and one checkpoint tree root.
  static TwoNCAStateTransitionGadget add_virtual_to(CircuitBuilder& builder, const GlobalUserTreeAggregatorHeaderGadget& a,
                                                    const GlobalUserTreeAggregatorHeaderGadget& b);
};

// The NCA's value before and after the change; the hash order follows the tree, not the
// order of the children in the record.
VHashOut compute_old_nca_value(const PartialNCAProof& proof);
VHashOut compute_new_nca_value(const PartialNCAProof& proof);

// Index, old value, siblings and new value, each unless the gadget's flags bind it; the
// roots are computed by the gadget. Extra native siblings are ignored.
WitnessResult set_witness_core_proof_q(const DeltaMerkleProofGadget& gadget, WitnessWrite& witness,
                                       const DeltaMerkleProofCore<VHashOut>& proof);

}  // namespace vyn_rollup_circuit::guta
