#pragma once
// The circuits of a user proving session for one network, built in a fixed order so that
// every party that checks session proofs arrives at the same fingerprints and whitelist
// roots: start, standard and deferred steps, the height-8 step whitelist, the session
// tree's five recursion circuits with their height-3 whitelist, and the end cap.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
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
  // The tree-whitelist proof of one recursion circuit. The type may come from a remote
  // client, so None and Root are errors ("tried to get an inclusion proof for circuit
  // type 'None'" / "... 'Root'"), not broken invariants.
  std::expected<std::reference_wrapper<const vyn_core::MerkleProofCore<VHashOut>>, std::string> tree_whitelist_proof(
      vyn_common_circuit::treeprover::vrecursion::VStandardBinaryTreeCircuitType type) const;
  // What the end cap takes of a session tree's root aggregate; none for a root of type
  // None or Root.
  std::optional<UPSEndCapAggregateInput> end_cap_aggregate_input(
      const vyn_common_circuit::treeprover::vrecursion::AggProofRecord& root) const;
};

}  // namespace vyn_rollup_circuit::ups
