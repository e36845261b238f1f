/*
 * Builds the circuits of a user proving session in dependency order and hands out the whitelist
 * proofs that belong to them. The three step circuits come first, their fingerprints form the step
 * whitelist, the recursion circuits are shaped by a step circuit's common data, and the end cap is
 * built last because it takes both whitelist roots. The lookup methods then pair a finished
 * aggregation proof with the inclusion proof and verifier data of the circuit that made it.
 */
#include "vyn_rollup_circuit/ups/session_circuit_set.hpp"

#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_rollup_circuit::ups {

UPSSessionCircuitSet UPSSessionCircuitSet::new_with_config(uint64_t network_id) {
  const VHashOut empty_tree = vyn_crypto::hash::get_zero_hash<VHashOut>(UPS_PROOF_TREE_HEIGHT);
  // The three step circuits are independent: built side by side, each deterministically.
  auto [start, calls] = parallel::join(
      [&] { return UPSStartSessionCircuit::new_with_config(empty_tree); },
      [] {
        return parallel::join(
            [] { return UPSCFCStandardTransactionCircuit::new_with_config(UPS_PROOF_TREE_HEIGHT, UPS_STEP_WHITELIST_HEIGHT); },
            [] { return UPSCFCDeferredTransactionCircuit::new_with_config(UPS_PROOF_TREE_HEIGHT, UPS_STEP_WHITELIST_HEIGHT); });
      });
  auto& [standard, deferred] = calls;

  // The order fixes each circuit's place in the whitelist: start is leaf 0, standard leaf 1,
  // deferred leaf 2. Reordering them changes the root, and with it the end cap circuit.
  const std::vector<VHashOut> step_leaves{start.built.fingerprint, standard.built.fingerprint,
                                          deferred.built.fingerprint};
  auto proofs = vyn_crypto::hash::SimpleMerkleTree<>::gen_fast_tree_inclusion_proofs(UPS_STEP_WHITELIST_HEIGHT, step_leaves);
  VYN_ASSERT(proofs.has_value(), "the step whitelist holds the three step circuits");
  // Braced initialisation runs left to right, so the root is copied out before the proofs are
  // moved away.
  UPSStepWhitelist whitelist{proofs->front().root, std::move(*proofs)};

  const auto& leaf_common = deferred.built.circuit_data->common_data;
  auto recursion = vyn_common_circuit::treeprover::vrecursion::PortableVTreeRecursionCircuits::create(
      UPS_PROOF_TREE_HEIGHT, 1, leaf_common.config.fri_config.cap_height, leaf_common);

  // This refers into the recursion object, so the end cap must be built before that object is
  // moved into the result.
  const auto& agg_common = recursion.circuits().two_agg_circuit.circuit_data->common_data;
  auto end_cap = UPSStandardEndCapCircuit::new_with_config(
      agg_common, agg_common.degree_bits(), UPS_PROOF_TREE_HEIGHT, UPS_STEP_WHITELIST_HEIGHT, network_id,
      whitelist.root, recursion.circuit_inclusion_proofs().circuit_whitelist_tree_root, true);

  return UPSSessionCircuitSet{network_id,           std::move(start),     std::move(standard), std::move(deferred),
                              std::move(whitelist), std::move(recursion), std::move(end_cap)};
}

std::expected<std::reference_wrapper<const vyn_core::MerkleProofCore<VHashOut>>, std::string>
UPSSessionCircuitSet::tree_whitelist_proof(vyn_common_circuit::treeprover::vrecursion::VStandardBinaryTreeCircuitType type) const {
  using T = vyn_common_circuit::treeprover::vrecursion::VStandardBinaryTreeCircuitType;
  const auto& w = tree_whitelist();
  switch (type) {
    case T::SingleLeaf: return std::cref(w.single_leaf_circuit_merkle_proof);
    case T::TwoLeaf: return std::cref(w.two_leaf_circuit_merkle_proof);
    case T::TwoAgg: return std::cref(w.two_agg_circuit_merkle_proof);
    case T::LeftLeafRightAgg: return std::cref(w.left_leaf_right_agg_circuit_merkle_proof);
    case T::LeftAggRightLeaf: return std::cref(w.left_agg_right_leaf_circuit_merkle_proof);
    case T::None: return std::unexpected(std::string("tried to get an inclusion proof for circuit type 'None'"));
    // Root leaves the switch and gets the error below it.
    case T::Root: break;
  }
  return std::unexpected(std::string("tried to get an inclusion proof for circuit type 'Root'"));
}

std::optional<UPSEndCapAggregateInput> UPSSessionCircuitSet::end_cap_aggregate_input(
    const vyn_common_circuit::treeprover::vrecursion::AggProofRecord& root) const {
  // The error text is dropped here: a record of type None or Root simply yields no input, and
  // verifier data is not asked for.
  auto proof = tree_whitelist_proof(root.circuit_type);
  if (!proof) return std::nullopt;
  return UPSEndCapAggregateInput{proof->get(), root.agg_header, root.proof,
                                 recursion_circuits.get_verifier_data_by_type(root.circuit_type)};
}

}  // namespace vyn_rollup_circuit::ups
