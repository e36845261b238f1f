#pragma once
// The circuits of a user proving session for one network, built in a fixed order so that
// every party that checks session proofs arrives at the same fingerprints and whitelist
// roots: start, standard and deferred steps, the height-8 step whitelist, the session
// tree's five recursion circuits with their height-3 whitelist, and the end cap.

#include <cstdint>
#include <vector>

#include "vyn_common_circuit/treeprover/vrecursion/manager.hpp"
#include "vyn_rollup_circuit/ups/circuits.hpp"

namespace vyn_rollup_circuit::ups {

inline constexpr size_t UPS_PROOF_TREE_HEIGHT = 16;
inline constexpr size_t UPS_STEP_WHITELIST_HEIGHT = 8;

struct UPSStepWhitelist {
  VHashOut root;
  // Start, standard and deferred circuit at leaves 0, 1, 2.
  std::vector<vyn_core::MerkleProofCore<VHashOut>> inclusion_proofs;
};

class UPSSessionCircuitSet {
 public:
  static UPSSessionCircuitSet new_with_config(uint64_t network_id);

  uint64_t network_id = 0;
  UPSStartSessionCircuit start_circuit;
  UPSCFCStandardTransactionCircuit standard_circuit;
  UPSCFCDeferredTransactionCircuit deferred_circuit;
  UPSStepWhitelist step_whitelist;
  vyn_common_circuit::treeprover::vrecursion::PortableVTreeRecursionCircuits recursion_circuits;
  UPSStandardEndCapCircuit end_cap_circuit;

  const vyn_crypto::common::SimpleVTreeRecursionManagerInclusionProofs& tree_whitelist() const {
    return recursion_circuits.circuit_inclusion_proofs();
  }
  // The tree-whitelist proof of one recursion circuit; fatal for None and Root.
  const vyn_core::MerkleProofCore<VHashOut>& tree_whitelist_proof(
      vyn_common_circuit::treeprover::vrecursion::VStandardBinaryTreeCircuitType type) const;
  // What the end cap takes of a session tree's root aggregate.
  UPSEndCapAggregateInput end_cap_aggregate_input(
      const vyn_common_circuit::treeprover::vrecursion::AggProofRecord& root) const;
};

}  // namespace vyn_rollup_circuit::ups
