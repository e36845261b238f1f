/*
 * Builds and proves the coordinator's four circuits, each in two phases. A static create lays out
 * a gadget's targets once and keeps them beside the finished circuit data; prove_base then fills
 * those targets with set_witness_params and returns a proof or a CircuitError. prove_job is the
 * job-level entry and takes the input, child proofs and reward leaf from a JobContext. The
 * circuits nest: type 40 verifies three child proofs and type 32 verifies one, so children have to
 * be created first, because a parent's create takes their common data and fingerprints or
 * whitelist root.
 */
#pragma once
// The coordinator's circuits: registrations appended to the user registration tree
// (type 0), contracts appended to the contract tree (type 18), one proof over a
// checkpoint's registration, deployment and user-tree aggregates (type 40, ending in a
// chain of two minifiers) and the checkpoint state transition (type 32), which appends
// the new checkpoint leaf. Types 0, 18 and 32 publish the 19-element state-transition
// layout; type 40 its own.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vyn_common_circuit/hash/merkle/gadgets/subtree_append_proof.hpp"
#include "vyn_common_circuit/proof_minifier/minifier.hpp"
#include "vyn_common_circuit/treeprover/aggregation/state_transition.hpp"
#include "vyn_data/protocol/circuit_inputs.hpp"
#include "vyn_rollup_circuit/gadgets/vdata/records.hpp"
#include "vyn_rollup_circuit/guta/circuit_common.hpp"
#include "vyn_rollup_circuit/guta/frame.hpp"
#include "vyn_rollup_circuit/guta/verify.hpp"

namespace vyn_rollup_circuit::coordinator {

using common::CircuitError;
using common::CircuitResult;
using guta::BuiltCircuit;
using guta::JobContext;
using guta::JobFrameParams;
using guta::ProvableWithProofStore;
using varnak2::CircuitBuilder;
using varnak2::CommonCircuitData;
using varnak2::HashOutTarget;
using varnak2::ProofWithPublicInputs;
using varnak2::ProofWithPublicInputsTarget;
using varnak2::Target;
using varnak2::VerifierCircuitTarget;
using varnak2::VerifierOnlyCircuitData;
using vyn_core::DeltaMerkleProofCore;
using vyn_core::GlobalUserTreeAggregatorHeader;
using vyn_core::MerkleProofCore;
using vyn_core::VHashOut;
using vyn_crypto::hash::AggStateTransition;
namespace ci = vyn_data::protocol::circuit_inputs;
namespace mg = vyn_common_circuit::hash::merkle::gadgets;
namespace agg = vyn_common_circuit::treeprover::aggregation;

inline constexpr size_t USER_REGISTRATION_TREE_HEIGHT = 24;
// A height of 24 gives 2^24 = 16777216 leaf positions. With sub-trees of height 8 that is 2^16 =
// 65536 sub-tree positions, the upper 16 levels being what an append's path has to cover.
inline constexpr size_t CONTRACT_TREE_HEIGHT = 24;
// One append covers 2^8 = 256 leaves. Four appends, the count for a registration job, therefore
// span up to 1024 leaves.
inline constexpr size_t APPEND_SUB_TREE_HEIGHT = 8;
inline constexpr size_t REGISTRATION_APPENDS_PER_JOB = 4;
inline constexpr size_t CHECKPOINT_TREE_HEIGHT = 32;
// Also the least number of public inputs that type 32 accepts from its child; building it over a
// shorter child is fatal.
inline constexpr size_t STATE_TRANSITION_PUBLIC_INPUTS = 19;
// Deployment circuits hold at least this many gate instances, so that they share the
// registration circuit's shape.
inline constexpr size_t DEPLOY_GATE_FLOOR = 4096;

// ---- type 0 -------------------------------------------------------------------------

struct BatchAppendUserRegistrationTreeGadget {
  HashOutTarget old_root;
  HashOutTarget new_root;
  // The number of gadgets is fixed at build time, so a smaller job still has to fill all of them.
  // With four appends and two proofs, gadgets 2 and 3 take no-op copies of proof 1, which leave
  // the root where proof 1 put it.
  std::vector<mg::SubtreeAppendProofGadget> append_proofs;

  // Fatal "must have at least one sub tree" for no appends.
  static BatchAppendUserRegistrationTreeGadget add_virtual_to(CircuitBuilder& builder, size_t tree_height,
                                                              size_t sub_tree_height, size_t num_appends);
  // Fewer proofs than appends: the rest are no-op copies of the last one.
  CircuitResult<void> set_witness_params(varnak2::WitnessWrite& witness,
                                         const std::vector<ci::SubtreeAppendProof>& proofs) const;
};

class BatchAppendUserRegistrationTreeCircuit : public ProvableWithProofStore<BatchAppendUserRegistrationTreeCircuit> {
 public:
  using Input = ci::VCAppendUserRegistrationTreeCircuitInput;
  // A type 0 job has no child proofs, hence a count of 0 and no message for a wrong count.
  static constexpr JobFrameParams FRAME{"VCAppendUserRegistrationTreeCircuitInput: ", 0, nullptr};

  // All three sizes are fixed into the circuit here. Changing one gives a different circuit, so
  // parents built against the old fingerprint have to be rebuilt too.
  static BatchAppendUserRegistrationTreeCircuit create(size_t tree_height, size_t sub_tree_height, size_t num_appends);
  // prove_job passes the job's reward_leaf as worker_public_key, so a direct caller has to give
  // that same value to prove the same statement.
  CircuitResult<ProofWithPublicInputs> prove_base(const Input& input, const VHashOut& worker_public_key) const;
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const {
    return prove_base(job.input, job.reward_leaf);
  }

  // These targets are handles to wires, not values. They have meaning only together with the
  // circuit_data made by the same create call, so never mix members of two instances.
  BatchAppendUserRegistrationTreeGadget gadget;
  HashOutTarget whitelist;
  HashOutTarget reward_leaf;
  HashOutTarget reward_branch;
  // Shared and const, so copies of this object use one circuit and proving cannot change it.
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

// ---- type 18 ------------------------------------------------------------------------

struct BatchDeployContractsGadget {
  // A single append carries the whole batch, unlike type 0 with its several appends; the batch
  // size therefore follows from the sub-tree height alone.
  mg::SubtreeAppendProofGadget append_proof;
  // The leaf gadgets stand for the slots of the sub-tree. At height 8, a job with 3 contracts
  // fills slots 0 to 2 and leaves slots 3 to 255 as zero leaves; a batch of more than 256 has to
  // be split into several jobs beforehand.
  std::vector<gadgets::vdata::VYNContractLeafGadget> contract_leaves;

  static BatchDeployContractsGadget add_virtual_to(CircuitBuilder& builder, size_t tree_height, size_t sub_tree_height);
  // Missing leaves are zero leaves; leaves past the sub-tree are not read.
  CircuitResult<void> set_witness_params(varnak2::WitnessWrite& witness, const ci::SubtreeAppendProof& proof,
                                         const std::vector<vyn_data::vdata::VYNContractLeaf>& leaves) const;
};

class BatchDeployContractsCircuit : public ProvableWithProofStore<BatchDeployContractsCircuit> {
 public:
  using Input = ci::VCBatchDeployContractsCircuitInput;
  static constexpr JobFrameParams FRAME{"VCBatchDeployContractsCircuitInput: ", 0, nullptr};

  // The gate floor keeps this circuit in the same shape as the registration circuit. Check that
  // the two shapes still match after changing either gadget or its sizes.
  static BatchDeployContractsCircuit create(size_t tree_height, size_t sub_tree_height);
  CircuitResult<ProofWithPublicInputs> prove_base(const Input& input, const VHashOut& worker_public_key) const;
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const {
    return prove_base(job.input, job.reward_leaf);
  }

  BatchDeployContractsGadget gadget;
  HashOutTarget whitelist;
  HashOutTarget reward_leaf;
  HashOutTarget reward_branch;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

// ---- type 40 ------------------------------------------------------------------------

// What a state-transition child is checked against.
struct StateTransitionVerifyParams {
  // The child may come from a leaf circuit, an aggregation circuit or a dummy circuit, so a
  // fingerprint is kept for each.
  VHashOut leaf_fingerprint;
  VHashOut agg_fingerprint;
  VHashOut dummy_fingerprint;
  // A Merkle cap of height n holds 2^n hashes: the default 0 means a single root, and 4 would mean
  // 16 hashes. It has to agree with the child circuit's own configuration.
  uint64_t cap_height = 0;
};

// Used twice: as the header of type 40 and as input_copy in type 32. A change to the fields or to
// the hash nesting alters both circuits and has to reach them together.
struct VerifyAggUserRegistartionDeployContractsGUTAHeaderGadget {
  // The fields are grouped by tree, but the combined hash pairs them by time: the two old roots
  // together, then the two new ones. Hashing in field order would give a different value.
  HashOutTarget register_users_old_root;
  HashOutTarget register_users_new_root;
  HashOutTarget deploy_contracts_old_root;
  HashOutTarget deploy_contracts_new_root;
  guta::GlobalUserTreeAggregatorHeaderGadget guta_header;

  // H(H(H(reg old, dep old), H(reg new, dep new)), guta header hash).
  HashOutTarget get_combined_hash(CircuitBuilder& builder) const;
  // The four roots in field order, then the GUTA header; the first failing write ends it.
  CircuitResult<void> set_witness_params(varnak2::WitnessWrite& witness, const AggStateTransition& register_users_state_transition,
                                         const AggStateTransition& deploy_contracts_state_transition,
                                         const GlobalUserTreeAggregatorHeader& guta_proof_header) const;
};

struct VerifyAggUserRegistartionDeployContractsGUTAGadget {
  agg::VerifyStateTransitionProofGadget register_users;
  agg::VerifyStateTransitionProofGadget deploy_contracts;
  // The GUTA child is not held to a fixed set of fingerprints like the other two. It is accepted
  // through an inclusion proof against a whitelist root that is a plain value given at build time,
  // so a new whitelist needs a new circuit.
  guta::VerifyGUTAProofGadget guta;
  VerifyAggUserRegistartionDeployContractsGUTAHeaderGadget header;
  std::array<Target, 3> jobs_completed;
  // set_witness_params is not given any common data, so the gadget keeps that of these two
  // children itself, alive for as long as a copy of the gadget exists.
  std::shared_ptr<const CommonCircuitData> register_users_common;
  std::shared_ptr<const CommonCircuitData> deploy_contracts_common;

  static VerifyAggUserRegistartionDeployContractsGUTAGadget add_virtual_to(
      CircuitBuilder& builder, const CommonCircuitData& register_users_common,
      const StateTransitionVerifyParams& register_users, const CommonCircuitData& deploy_contracts_common,
      const StateTransitionVerifyParams& deploy_contracts, const CommonCircuitData& guta_common, uint64_t guta_cap_height,
      const VHashOut& guta_whitelist_root);
  // Each child's transition, proof and verifier data have to belong together. The registration and
  // deployment arguments have identical types, so the compiler does not notice when they are
  // swapped.
  CircuitResult<void> set_witness_params(varnak2::WitnessWrite& witness, const AggStateTransition& register_users_transition,
                                         const ProofWithPublicInputs& register_users_proof,
                                         const VerifierOnlyCircuitData& register_users_verifier_data,
                                         const AggStateTransition& deploy_contracts_transition,
                                         const ProofWithPublicInputs& deploy_contracts_proof,
                                         const VerifierOnlyCircuitData& deploy_contracts_verifier_data,
                                         const MerkleProofCore<>& guta_inclusion_proof,
                                         const GlobalUserTreeAggregatorHeader& guta_header,
                                         const ProofWithPublicInputs& guta_proof,
                                         const VerifierOnlyCircuitData& guta_verifier_data) const;
};

class VerifyAggUserRegistartionDeployContractsGUTACircuit
    : public ProvableWithProofStore<VerifyAggUserRegistartionDeployContractsGUTACircuit> {
 public:
  using Input = ci::VCAggUserRegistartionDeployContractsGUTAInput;
  static constexpr JobFrameParams FRAME{"VCAggUserRegistartionDeployContractsGUTAInput: ", 3, "expected 3 dependencies"};

  // The registration and deployment parameters have the same types as well; keep each
  // StateTransitionVerifyParams next to the common data of its own circuit.
  static VerifyAggUserRegistartionDeployContractsGUTACircuit create(
      const CommonCircuitData& register_users_common, const StateTransitionVerifyParams& register_users,
      const CommonCircuitData& deploy_contracts_common, const StateTransitionVerifyParams& deploy_contracts,
      const CommonCircuitData& guta_common, uint64_t guta_cap_height, const VHashOut& guta_whitelist_root);

  // The last minifier's proof.
  CircuitResult<ProofWithPublicInputs> prove_base(const AggStateTransition& register_users_transition,
                                                  const ProofWithPublicInputs& register_users_proof,
                                                  const VerifierOnlyCircuitData& register_users_verifier_data,
                                                  const AggStateTransition& deploy_contracts_transition,
                                                  const ProofWithPublicInputs& deploy_contracts_proof,
                                                  const VerifierOnlyCircuitData& deploy_contracts_verifier_data,
                                                  const MerkleProofCore<>& guta_inclusion_proof,
                                                  const GlobalUserTreeAggregatorHeader& guta_header,
                                                  const ProofWithPublicInputs& guta_proof,
                                                  const VerifierOnlyCircuitData& guta_verifier_data) const;
  // Neither this nor prove_base takes a worker key, and the class has no reward_leaf target,
  // unlike the other three circuits.
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const;

  // The circuit whose proofs the job yields: the chain's last minifier.
  const varnak2::CircuitData& final_circuit_data() const { return minifier->steps().back().circuit_data(); }

  VerifyAggUserRegistartionDeployContractsGUTAGadget gadget;
  // The circuit that verifies the three children. Its proof is only an intermediate result: it
  // goes through the minifier chain, and the last step's proof is what callers receive.
  std::shared_ptr<const varnak2::CircuitData> base_circuit_data;
  // Identifies the inner circuit only. A parent has to be built with fingerprint and the common
  // data of final_circuit_data(), since those describe the proof it will be given.
  VHashOut base_fingerprint;
  // final_circuit_data() dereferences this pointer and takes the last step, so the chain has to be
  // set and hold at least one step. With two steps, the result is that of step 1.
  std::shared_ptr<const vyn_common_circuit::proof_minifier::VYNProofMinifierDynamicChain> minifier;
  // The last minifier's.
  VHashOut fingerprint;
};

// ---- type 32 ------------------------------------------------------------------------

struct CheckpointStateTransitionCoreGadget {
  // A delta proof links the old and new root through a change at one leaf with shared siblings,
  // while the plain Merkle proof below shows a leaf under one root and changes nothing.
  mg::DeltaMerkleProofGadget append_checkpoint_tree_proof;
  mg::MerkleProofGadget previous_checkpoint_proof;
  HashOutTarget old_checkpoint_tree_root;
  HashOutTarget new_checkpoint_tree_root;
  HashOutTarget old_checkpoint_leaf_hash;
  HashOutTarget new_checkpoint_leaf_hash;

  static CheckpointStateTransitionCoreGadget add_virtual_to(CircuitBuilder& builder, size_t tree_height);
  CircuitResult<void> set_witness_params(varnak2::WitnessWrite& witness, const DeltaMerkleProofCore<>& append_proof,
                                         const MerkleProofCore<>& previous_proof) const;
};

struct CheckpointStateTransitionChildProofsGadget {
  ProofWithPublicInputsTarget child_proof;
  VerifierCircuitTarget child_verifier_data;
  std::shared_ptr<const CommonCircuitData> child_common;
  // The child's header as targets of this circuit, so that its roots and GUTA header can be used
  // one by one. The combined hash is the single value by which such a copy can be matched to a
  // child.
  VerifyAggUserRegistartionDeployContractsGUTAHeaderGadget input_copy;
  // The header copy names only the registration and contract roots and the GUTA header. These
  // records cover more, the deposit and withdrawal roots among them.
  gadgets::vdata::VYNCheckpointGlobalStateRootsGadget old_state_roots;
  gadgets::vdata::VYNCheckpointGlobalStateRootsGadget new_state_roots;
  gadgets::vdata::VYNCheckpointLeafStatsGadget old_stats;
  gadgets::vdata::VYNCheckpointLeafStatsGadget new_stats;
  // The chain root stored in a checkpoint leaf is the hash of that checkpoint's state roots, so
  // this value and old_state_roots have to describe the same checkpoint.
  HashOutTarget old_global_chain_root;
  HashOutTarget new_global_chain_root;
  Target new_block_time;
  HashOutTarget random_seed_contribution;
  gadgets::vdata::PMRewardCommitmentGadget new_rewards_commitment;
  std::array<Target, 3> jobs_completed;
  // The core gadget has its own old_checkpoint_tree_root. Neither gadget's add_virtual_to receives
  // the other, so the link between the two values belongs in the code that builds both.
  HashOutTarget expected_old_checkpoint_tree_root;

  // Fatal when the child has fewer than 19 public inputs.
  static CheckpointStateTransitionChildProofsGadget add_virtual_to(CircuitBuilder& builder,
                                                                   const CommonCircuitData& child_common,
                                                                   uint64_t child_cap_height,
                                                                   const VHashOut& child_fingerprint);
  // Takes only the partial input; the two Merkle proofs go to the core gadget through its own
  // set_witness_params.
  CircuitResult<void> set_witness_params(varnak2::WitnessWrite& witness, const ci::VCVYNCheckpointStateTransitionInputPartial& partial,
                                         const ProofWithPublicInputs& child_proof,
                                         const VerifierOnlyCircuitData& child_verifier_data) const;
};

class VYNCheckpointStateTransitionCircuit : public ProvableWithProofStore<VYNCheckpointStateTransitionCircuit> {
 public:
  using Input = ci::VCVYNCheckpointStateTransitionInput;
  static constexpr JobFrameParams FRAME{"VCVYNCheckpointStateTransitionInput: ", 1, "expected 1 dependency"};

  // For a type 40 child, pass its fingerprint and the common data of its last minifier, not those
  // of the base circuit.
  static VYNCheckpointStateTransitionCircuit create(const CommonCircuitData& child_common, uint64_t child_cap_height,
                                                    const VHashOut& child_fingerprint);
  CircuitResult<ProofWithPublicInputs> prove_base(const Input& input, const ProofWithPublicInputs& child_proof,
                                                  const VerifierOnlyCircuitData& child_verifier_data,
                                                  const VHashOut& worker_public_key) const;
  // Reads the first dependency proof and dereferences first_verifier_data without a check of its
  // own, so the job has to carry both, and they have to come from the same child circuit.
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const {
    return prove_base(job.input, job.dependency_proofs[0], *job.first_verifier_data, job.reward_leaf);
  }

  // Both gadgets need their witness before proving: child for the verified proof and state
  // records, core for the checkpoint tree paths.
  CheckpointStateTransitionChildProofsGadget child;
  CheckpointStateTransitionCoreGadget core;
  HashOutTarget reward_leaf;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

}  // namespace vyn_rollup_circuit::coordinator
