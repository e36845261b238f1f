/*
 * Queues leaf proofs in append order, records each append in a Merkle tree, and combines the queue
 * into one aggregate. `injest_single_leaf_proof` fills the tree and the leaf queue;
 * `finalize_tree` then consumes the queued records through the prover interface, which hides where
 * the circuits run. Leaf records bring their own verifier data, while aggregate records name a
 * circuit type through which verifier data and whitelist proof are looked up.
 */
#pragma once
// Circuit sets of recursion trees, the proving interface of tree nodes, and the manager
// that folds a session's proofs into one root aggregate.

#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

#include "vyn_common_circuit/treeprover/vrecursion/circuit_type.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/circuits.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"

namespace vyn_common_circuit::treeprover::vrecursion {

using vyn_crypto::common::SimpleVTreeRecursionManagerInclusionProofs;

// The cap heights are stored beside the circuits because verifier data targets are sized by them:
// one for the incoming leaf proofs, the other for the aggregates.
struct VStandardBinaryRecursionTreeCircuitSet {
  VRecursionStandardSingleLeafCircuit single_leaf_circuit;
  VRecursionStandardTwoLeafCircuit two_leaf_circuit;
  VRecursionStandardTwoAggCircuit two_agg_circuit;
  VRecursionStandardLeftLeafRightAggCircuit left_leaf_right_agg_circuit;
  VRecursionStandardLeftAggRightLeafCircuit left_agg_right_leaf_circuit;
  uint64_t leaf_circuit_config_id = 0;
  uint64_t leaf_verifier_data_cap_height = 0;
  uint64_t agg_verifier_data_cap_height = 0;

  // No aggregate common data is asked for; it comes from the two-leaf circuit, so that one has to
  // be built before the three circuits that verify aggregates.
  static VStandardBinaryRecursionTreeCircuitSet create(uint64_t tree_height, uint64_t leaf_circuit_config_id,
                                                       uint64_t leaf_cap_height, const CommonCircuitData& leaf_common);
};

// How the manager proves tree nodes: locally, or through a remote prover.
class PortableVTreeRecursionCircuitsProveTrait {
 public:
  virtual ~PortableVTreeRecursionCircuitsProveTrait() = default;

  // Fatal for None and Root.
  virtual VerifierOnlyCircuitData get_verifier_data_by_type(VStandardBinaryTreeCircuitType t) const = 0;
  // The only node with a single child, and so the one that can turn a session of one leaf into an
  // aggregate.
  virtual ProveResult prove_single_leaf_circuit(const VHashOut& agg_circuit_whitelist_root,
                                                const DeltaProof& single_insert_leaf_proof,
                                                const ProofWithPublicInputs& single_proof,
                                                const VerifierOnlyCircuitData& single_verifier_data) const = 0;
  virtual ProveResult prove_two_leaf_circuit(const VHashOut& agg_circuit_whitelist_root,
                                             const DeltaProof& left_insert_leaf_proof,
                                             const ProofWithPublicInputs& left_proof,
                                             const VerifierOnlyCircuitData& left_verifier_data,
                                             const DeltaProof& right_insert_leaf_proof,
                                             const ProofWithPublicInputs& right_proof,
                                             const VerifierOnlyCircuitData& right_verifier_data) const = 0;
  virtual ProveResult prove_two_agg_circuit(const MerkleProof& left_agg_whitelist_merkle_proof,
                                            const VRecursionAggStandardHeader& left_agg_proof_header,
                                            const ProofWithPublicInputs& left_proof,
                                            const VerifierOnlyCircuitData& left_verifier_data,
                                            const MerkleProof& right_agg_whitelist_merkle_proof,
                                            const VRecursionAggStandardHeader& right_agg_proof_header,
                                            const ProofWithPublicInputs& right_proof,
                                            const VerifierOnlyCircuitData& right_verifier_data) const = 0;
  // There is no call for a leaf on the left with an aggregate on the right. Code working through
  // this interface can join the two kinds only when the aggregate covers the earlier appends.
  virtual ProveResult prove_left_agg_right_leaf_circuit(const MerkleProof& left_agg_whitelist_merkle_proof,
                                                        const VRecursionAggStandardHeader& left_agg_proof_header,
                                                        const ProofWithPublicInputs& left_proof,
                                                        const VerifierOnlyCircuitData& left_verifier_data,
                                                        const DeltaProof& right_insert_leaf_proof,
                                                        const ProofWithPublicInputs& right_proof,
                                                        const VerifierOnlyCircuitData& right_verifier_data) const = 0;

  // Returned by reference, so an implementation has to keep the proofs as long as callers may use
  // them; a remote prover cannot return a temporary.
  virtual const SimpleVTreeRecursionManagerInclusionProofs& circuit_inclusion_proofs() const = 0;
  // Fatal for None and Root.
  virtual VHashOut fingerprint_by_type(VStandardBinaryTreeCircuitType t) const = 0;
};

// The whitelist inclusion proof of circuit type `t`. Fatal for None and Root.
const MerkleProof& inclusion_proof_by_type(const SimpleVTreeRecursionManagerInclusionProofs& proofs,
                                           VStandardBinaryTreeCircuitType t);

// The five circuits with the height-3 whitelist of their fingerprints (leaf t holds the
// fingerprint of type t).
class PortableVTreeRecursionCircuits final : public PortableVTreeRecursionCircuitsProveTrait {
 public:
  // The whitelist can be formed only after all five circuits are built, because its leaves are
  // their fingerprints. Height 3 gives 8 leaves, which leaves room for types that have no circuit.
  static PortableVTreeRecursionCircuits create(uint64_t tree_height, uint64_t leaf_circuit_config_id,
                                               uint64_t leaf_cap_height, const CommonCircuitData& leaf_common);

  VerifierOnlyCircuitData get_verifier_data_by_type(VStandardBinaryTreeCircuitType t) const override;
  ProveResult prove_single_leaf_circuit(const VHashOut&, const DeltaProof&, const ProofWithPublicInputs&,
                                        const VerifierOnlyCircuitData&) const override;
  ProveResult prove_two_leaf_circuit(const VHashOut&, const DeltaProof&, const ProofWithPublicInputs&,
                                     const VerifierOnlyCircuitData&, const DeltaProof&, const ProofWithPublicInputs&,
                                     const VerifierOnlyCircuitData&) const override;
  ProveResult prove_two_agg_circuit(const MerkleProof&, const VRecursionAggStandardHeader&, const ProofWithPublicInputs&,
                                    const VerifierOnlyCircuitData&, const MerkleProof&,
                                    const VRecursionAggStandardHeader&, const ProofWithPublicInputs&,
                                    const VerifierOnlyCircuitData&) const override;
  ProveResult prove_left_agg_right_leaf_circuit(const MerkleProof&, const VRecursionAggStandardHeader&,
                                                const ProofWithPublicInputs&, const VerifierOnlyCircuitData&,
                                                const DeltaProof&, const ProofWithPublicInputs&,
                                                const VerifierOnlyCircuitData&) const override;
  const SimpleVTreeRecursionManagerInclusionProofs& circuit_inclusion_proofs() const override { return inclusion_; }
  VHashOut fingerprint_by_type(VStandardBinaryTreeCircuitType t) const override;

  const VStandardBinaryRecursionTreeCircuitSet& circuits() const { return set_; }

 private:
  // `inclusion_` is derived from the fingerprints in this set; replacing a circuit without
  // rebuilding the proofs would leave them pointing to an old root.
  VStandardBinaryRecursionTreeCircuitSet set_;
  SimpleVTreeRecursionManagerInclusionProofs inclusion_;
};

// A queued leaf: the caller's input plus the delta proof of its append. That proof belongs to one
// position and one pair of roots, so records cannot be reordered without breaking the chain
// between neighbours.
struct LeafProofRecord {
  DeltaProof insert_leaf_proof;
  ProofWithPublicInputs proof;
  VerifierOnlyCircuitData verifier_data;
  uint64_t tag = 0;
  VHashOut fingerprint;
};

// What the caller supplies before a position is known; the delta proof is absent because only the
// append can produce it.
struct LeafProofInput {
  ProofWithPublicInputs proof;
  VerifierOnlyCircuitData verifier_data;
  uint64_t tag = 0;
  VHashOut fingerprint;
};

// Holds no verifier data: `circuit_type` selects it, together with the whitelist proof, when the
// record becomes a child. The default None is fatal in those lookups, so the type has to be set
// before the record is used.
struct AggProofRecord {
  ProofWithPublicInputs proof;
  VHashOut fingerprint;
  VRecursionAggStandardHeader agg_header;
  VStandardBinaryTreeCircuitType circuit_type = VStandardBinaryTreeCircuitType::None;
};

enum class TreeManagerErrorKind {
  // A leaf proof without exactly four public inputs.
  LeafPublicInputs,
  // The tree already holds 2^h - 1 proofs.
  Capacity,
  // A node proof failed; the manager is unchanged.
  Prove,
};

// `what()` refers to `message` inside this object and is valid only while the error lives.
struct TreeManagerError {
  TreeManagerErrorKind kind;
  std::string message;
  const std::string& what() const { return message; }
};

// Folding n leaves, for n of at least 2, can be done with n - 1 two-child nodes. For five leaves:
// (0,1), (2,3), then the two aggregates, then that result with leaf 4, four proofs in all.
// Children must cover adjacent spans, the left one ending at the root where the right one starts.
class PortableVTreeRecursionManager {
 public:
  explicit PortableVTreeRecursionManager(uint8_t height);

  // The position written. Errors leave the manager unchanged.
  std::expected<uint64_t, TreeManagerError> injest_single_leaf_proof(LeafProofInput leaf);
  // The proof of the position whose historical root is `root` (the next free position
  // for the current root), against the current root.
  std::optional<MerkleProof> find_zero_hash_proof_for_historical_root(const VHashOut& root) const;
  // Proves until one aggregate covers everything added. A failed node proof leaves its
  // children queued, so the call can be repeated.
  std::expected<void, TreeManagerError> finalize_tree(const PortableVTreeRecursionCircuitsProveTrait& prover);
  // Check for an error first, then read the bool with `*` or `value()`. Testing the returned
  // object itself, as in `if (step)`, only tells that no error occurred, even when the stored bool
  // is false.
  std::expected<bool, TreeManagerError> prove_one_step_simple_serial(
      const PortableVTreeRecursionCircuitsProveTrait& prover);

  // The three container accessors return references to live state, so later appends or proving
  // steps show through them, and references or iterators to elements may become invalid.
  const vyn_crypto::hash::SimpleMerkleTree<>& proof_tree() const { return proof_tree_; }
  const std::vector<AggProofRecord>& agg_proofs() const { return agg_proofs_; }
  const std::deque<LeafProofRecord>& leaf_proofs() const { return leaf_proofs_; }
  uint64_t next_index() const { return next_index_; }
  uint64_t capacity() const { return capacity_; }
  std::optional<uint64_t> leaf_index_by_hash(const VHashOut& h) const;

 private:
  vyn_crypto::hash::SimpleMerkleTree<> proof_tree_;
  std::vector<AggProofRecord> agg_proofs_;
  // A deque, so that the oldest leaves can be taken from the front while new ones join at the
  // back.
  std::deque<LeafProofRecord> leaf_proofs_;
  // Pairs each root with the position that was next to be written under it. Counting from 0, the
  // root after three appends belongs to position 3.
  std::vector<VHashOut> historical_roots_;
  // Holds one position per hash, so two equal leaf hashes cannot both be found through it.
  std::unordered_map<VHashOut, uint64_t> leaf_index_by_hash_;
  uint64_t next_index_ = 0;
  // 2^h - 1 rather than 2^h: at height 3 the limit is 7 of 8 positions, which keeps one position
  // free even when the manager is full.
  uint64_t capacity_ = 0;
  uint64_t height_ = 0;
};

}  // namespace vyn_common_circuit::treeprover::vrecursion
