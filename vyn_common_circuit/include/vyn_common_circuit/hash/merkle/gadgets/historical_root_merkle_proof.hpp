#pragma once
// Inclusion of one leaf together with the historical root: the root the tree had while
// the leaves after the proven one (zero_gt), or from it on (zero_gte), were still empty.

#include <span>
#include <utility>
#include <vector>

#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

struct HistoricalRootMerkleProofGadget {
  HashOutTarget root;
  HashOutTarget historical_root;
  HashOutTarget value;
  Target index;
  std::vector<HashOutTarget> siblings;

  // The historical tree keeps the leaf's value.
  static HistoricalRootMerkleProofGadget add_virtual_to_zero_gt(CircuitBuilder& builder, size_t height);
  // The historical tree holds the empty leaf at the index.
  static HistoricalRootMerkleProofGadget add_virtual_to_zero_gte(CircuitBuilder& builder, size_t height);
  // (historical root, current root).
  static std::pair<HashOutTarget, HashOutTarget> compute_root_historical_root_with_historical_state(
      CircuitBuilder& builder, Target index, const HashOutTarget& value, std::span<const HashOutTarget> siblings,
      const HashOutTarget& historical_state);

  GadgetWitnessResult set_witness_generic(WitnessWrite& witness, GoldilocksField index, const VHashOut& value,
                                          std::span<const VHashOut> siblings) const;
  // The proof's root is not read.
  GadgetWitnessResult set_witness_proof_core(WitnessWrite& witness,
                                             const vyn_core::MerkleProofCore<VHashOut>& proof) const;

  std::string debug_string() const;
};

}  // namespace vyn_common_circuit::hash::merkle::gadgets
