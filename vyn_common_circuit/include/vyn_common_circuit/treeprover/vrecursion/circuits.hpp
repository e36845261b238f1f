/*
 * Ties the layout of each node circuit to the data built from it, so that one instance can prove
 * many nodes. `create` or `new_multi` fixes the tree height, cap heights and child common data;
 * the const `prove_base` then takes the values for one node. A leaf child comes with the delta
 * proof of its append, an aggregate child with its header and a whitelist proof. The two-leaf
 * circuit has to exist before any circuit with an aggregate child, since its common data is what
 * `agg_common` describes.
 */
#pragma once
// The five node circuits of a recursion tree. Each verifies one or two children (leaf
// proofs or aggregates, left covering the earlier appends) and proves an aggregate whose
// four public inputs are the combined hash of the header of the span it covers. All five
// build to the two-leaf circuit's common data, so one verifier accepts any aggregate.

#include <cstdint>
#include <memory>

#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/gadgets.hpp"

namespace vyn_common_circuit::treeprover::vrecursion {

using varnak2::ProveResult;
using DeltaProof = vyn_core::DeltaMerkleProofCore<VHashOut>;
using MerkleProof = vyn_core::MerkleProofCore<VHashOut>;

// Rows the single-leaf circuit is padded to before its build, so it reaches the degree
// of the two-leaf circuit.
inline constexpr size_t SINGLE_LEAF_MIN_GATES = 4096;

class VRecursionStandardSingleLeafCircuit {
 public:
  // `leaf_common` must describe proofs with four public inputs, or the leaf gadget aborts. Every
  // delta proof given to `prove_base` later needs the same `tree_height`.
  static VRecursionStandardSingleLeafCircuit create(uint64_t tree_height, uint64_t leaf_cap_height,
                                                    const CommonCircuitData& leaf_common);
  // The whitelist root is passed on its own because a leaf proof has no aggregate header to take
  // it from. The root chosen here ends up in the header hash, so all nodes of one tree need the
  // same value.
  ProveResult prove_base(const VHashOut& agg_circuit_whitelist_root, const DeltaProof& single_insert_leaf_proof,
                         const ProofWithPublicInputs& single_proof, const VerifierOnlyCircuitData& single_verifier_data,
                         varnak2::RandomSource* rng = nullptr) const;

  // Targets are only meaningful for the circuit they were created in; do not combine them with the
  // `circuit_data` of another instance.
  HashOutTarget agg_circuit_whitelist_root;
  VerifyLeafProofGadget single;
  // Shared and const, so copying the class does not copy the built circuit.
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  // Hash of this circuit's verifier data, and the value its whitelist leaf holds. A change to the
  // circuit that alters the verifier data also alters the whitelist root, and aggregates made
  // under the old root no longer fit with new ones.
  VHashOut fingerprint;
};

class VRecursionStandardTwoLeafCircuit {
 public:
  static VRecursionStandardTwoLeafCircuit create(uint64_t tree_height, uint64_t leaf_cap_height,
                                                 const CommonCircuitData& leaf_common);
  // The two appends must be consecutive: if the left one moves the tree root from r0 to r1, the
  // right one has to start at r1. With r2 as its new root, the aggregate covers (r0, r2).
  ProveResult prove_base(const VHashOut& agg_circuit_whitelist_root, const DeltaProof& left_insert_leaf_proof,
                         const ProofWithPublicInputs& left_proof, const VerifierOnlyCircuitData& left_verifier_data,
                         const DeltaProof& right_insert_leaf_proof, const ProofWithPublicInputs& right_proof,
                         const VerifierOnlyCircuitData& right_verifier_data, varnak2::RandomSource* rng = nullptr) const;

  HashOutTarget agg_circuit_whitelist_root;
  VerifyLeafProofGadget left;
  VerifyLeafProofGadget right;
  VRecursionAggStandardHeaderGadget header;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

class VRecursionStandardTwoAggCircuit {
 public:
  static VRecursionStandardTwoAggCircuit create(uint64_t agg_cap_height, const CommonCircuitData& agg_common);
  // No whitelist root is passed, as both child headers carry one, and it has to be the same.
  // Children covering (r0, r2) and (r2, r4) give a node covering (r0, r4).
  ProveResult prove_base(const MerkleProof& left_agg_whitelist_merkle_proof,
                         const VRecursionAggStandardHeader& left_agg_proof_header, const ProofWithPublicInputs& left_proof,
                         const VerifierOnlyCircuitData& left_verifier_data,
                         const MerkleProof& right_agg_whitelist_merkle_proof,
                         const VRecursionAggStandardHeader& right_agg_proof_header,
                         const ProofWithPublicInputs& right_proof, const VerifierOnlyCircuitData& right_verifier_data,
                         varnak2::RandomSource* rng = nullptr) const;

  VerifyAggProofGadget left;
  VerifyAggProofGadget right;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

// Extends an aggregate by one later append, which lets an odd number of leaves be folded without
// wrapping the last one first.
class VRecursionStandardLeftAggRightLeafCircuit {
 public:
  // The leaf and aggregate children have separate common data and cap heights; swapping the pairs
  // gives gadgets of the wrong shape for their proofs.
  static VRecursionStandardLeftAggRightLeafCircuit new_multi(uint64_t tree_height, uint64_t leaf_cap_height,
                                                             const CommonCircuitData& leaf_common, uint64_t agg_cap_height,
                                                             const CommonCircuitData& agg_common);
  ProveResult prove_base(const MerkleProof& left_agg_whitelist_merkle_proof,
                         const VRecursionAggStandardHeader& left_agg_proof_header, const ProofWithPublicInputs& left_proof,
                         const VerifierOnlyCircuitData& left_verifier_data, const DeltaProof& right_insert_leaf_proof,
                         const ProofWithPublicInputs& right_proof, const VerifierOnlyCircuitData& right_verifier_data,
                         varnak2::RandomSource* rng = nullptr) const;

  VerifyAggProofGadget left;
  VerifyLeafProofGadget right;
  VRecursionAggStandardHeaderGadget header;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

// Mirror case: the single append comes first and the aggregate starts at the root that append
// produced.
class VRecursionStandardLeftLeafRightAggCircuit {
 public:
  static VRecursionStandardLeftLeafRightAggCircuit new_multi(uint64_t tree_height, uint64_t leaf_cap_height,
                                                             const CommonCircuitData& leaf_common, uint64_t agg_cap_height,
                                                             const CommonCircuitData& agg_common);
  ProveResult prove_base(const DeltaProof& left_insert_leaf_proof, const ProofWithPublicInputs& left_proof,
                         const VerifierOnlyCircuitData& left_verifier_data,
                         const MerkleProof& right_agg_whitelist_merkle_proof,
                         const VRecursionAggStandardHeader& right_agg_proof_header,
                         const ProofWithPublicInputs& right_proof, const VerifierOnlyCircuitData& right_verifier_data,
                         varnak2::RandomSource* rng = nullptr) const;

  VerifyLeafProofGadget left;
  VerifyAggProofGadget right;
  VRecursionAggStandardHeaderGadget header;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

// Native combined header hash: H(whitelist root, H(start, end)).
VHashOut combined_header_hash(const VRecursionAggStandardHeader& header);

}  // namespace vyn_common_circuit::treeprover::vrecursion
