/*
 * Proves the aggregation steps that go beyond plain joins, each through the same job frame. Two of
 * the circuits take no child proof and work from their input alone; the other three verify one or
 * two earlier aggregation proofs. The upgrade circuits pair each child with a historical root
 * proof, which links the child's older checkpoint root to the current one. Four circuits yield a
 * proof of their own circuit data, while the two-child upgrade passes its base proof through a
 * minifier and yields that result.
 */
#pragma once
// The aggregation circuits that register users (types 12 and 14), state an unchanged
// block (type 15) and carry proofs made against an older checkpoint to the current one
// (types 55 and 56).

#include <cstdint>
#include <memory>

#include "vyn_common_circuit/proof_minifier/minifier.hpp"
#include "vyn_rollup_circuit/guta/circuit_common.hpp"
#include "vyn_rollup_circuit/guta/end_cap_verify.hpp"
#include "vyn_rollup_circuit/guta/join_circuits.hpp"
#include "vyn_rollup_circuit/guta/register.hpp"

namespace vyn_rollup_circuit::guta {

// The user state tree root of a new user: the empty tree of height 24.
VHashOut default_user_state_root();

class GUTAVerifyGUTARegisterUsersCircuit : public ProvableWithProofStore<GUTAVerifyGUTARegisterUsersCircuit> {
 public:
  using Input = pi::VerifyGUTARegisterUsersCircuitInputSimple;
  static constexpr JobFrameParams FRAME{"GUTAVerifyGUTARegisterUsersInput: ", 1,
                                        "invalid dependency count in two end guta input"};

  // Both sizes are fixed when the circuit is built, so a different batch size or realm height
  // means a different circuit with another fingerprint, and with it another whitelist root.
  static GUTAVerifyGUTARegisterUsersCircuit create(const CommonCircuitData& guta_common, uint64_t guta_cap_height,
                                                   size_t num_users, size_t realm_height);
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const;

  GUTARegisterUsersBatchGadget register_batch;
  HashOutTarget reward_leaf;
  std::array<Target, 3> jobs_completed;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

class GUTAOnlyRegisterUsersCircuit : public ProvableWithProofStore<GUTAOnlyRegisterUsersCircuit> {
 public:
  using Input = pi::GUTAOnlyRegisterUsersInput;
  // With a count of 0 the frame decodes the bare Input, without the dependency wrapper, and skips
  // the count check, so the null error text is never read. A nonzero count would need both a
  // message and inputs stored in the wrapped form. In prove_job, dependency_proofs and
  // first_verifier_data are empty.
  static constexpr JobFrameParams FRAME{"GUTAOnlyRegisterUsersInput: ", 0, nullptr};

  static GUTAOnlyRegisterUsersCircuit create(size_t num_users, size_t realm_height);
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const;

  GUTAOnlyRegisterUsersGadget register_users;
  // With no child proof to take them from, the whitelist and the checkpoint root are targets of
  // this circuit itself.
  HashOutTarget whitelist;
  HashOutTarget checkpoint_tree_root;
  HashOutTarget reward_leaf;
  std::array<Target, 3> jobs_completed;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

class GUTANoChangeCircuit : public ProvableWithProofStore<GUTANoChangeCircuit> {
 public:
  using Input = pi::GUTANoChangeFullInput;
  // The null prefix makes the frame skip rendering the input as JSON even with debug logging on,
  // so a rendering error cannot end this job.
  static constexpr JobFrameParams FRAME{nullptr, 0, nullptr};

  static GUTANoChangeCircuit create(size_t checkpoint_tree_height);
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const;

  HashOutTarget whitelist;
  GUTANoChangeGadget no_change;
  HashOutTarget reward_leaf;
  std::array<Target, 3> jobs_completed;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

class GUTAVerifyTwoGUTAUpgradeCheckpointCircuit
    : public ProvableWithProofStore<GUTAVerifyTwoGUTAUpgradeCheckpointCircuit> {
 public:
  using Input = pi::VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple;
  static constexpr JobFrameParams FRAME{"GUTAVerifyTwoGUTAUpgradeCheckpointCircuitInput: ", 2,
                                        "invalid dependency count in two end guta input"};

  static GUTAVerifyTwoGUTAUpgradeCheckpointCircuit create(const CommonCircuitData& guta_common, uint64_t guta_cap_height);

  // The minified proof.
  CircuitResult<ProofWithPublicInputs> prove_base(const VHashOut& reward_leaf,
                                                  const pi::VerifyTwoGUTAProofUpgradeCheckpointStandardInput& input,
                                                  const ProofWithPublicInputs& a_proof,
                                                  const VerifierOnlyCircuitData& a_verifier_data,
                                                  const ProofWithPublicInputs& b_proof,
                                                  const VerifierOnlyCircuitData& b_verifier_data) const;
  // The frame supplies verifier data for dependency 0 only; prove_base also needs that of
  // dependency 1, which has to be looked up through job.library.
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const;

  // The circuit whose proofs the job yields: the minifier.
  const varnak2::CircuitData& final_circuit_data() const { return minifier->steps().back().circuit_data(); }

  VerifyGUTAProofGadget a_guta;
  VerifyGUTAProofGadget b_guta;
  // One historical proof per child lets a and b come from different older checkpoints. The joined
  // header has a single checkpoint root, so both proofs have to end at the same current root:
  // children made under roots 3 and 5 can meet under root 7.
  HistoricalRootMerkleProofGadget a_checkpoint_proof;
  HistoricalRootMerkleProofGadget b_checkpoint_proof;
  TwoNCAStateTransitionGadget nca_join;
  HashOutTarget reward_leaf;
  HashOutTarget reward_branch;
  std::array<Target, 3> jobs_completed;
  // Describes the inner circuit, whose proof is only the minifier's input. Proofs returned by a
  // job must be checked against final_circuit_data() instead.
  std::shared_ptr<const varnak2::CircuitData> base_circuit_data;
  VHashOut base_fingerprint;
  // Must be set and hold at least one step, since final_circuit_data() dereferences it and takes
  // the last step unchecked.
  std::shared_ptr<const vyn_common_circuit::proof_minifier::VYNProofMinifierDynamicChain> minifier;
  // The minifier's: the type's whitelist leaf.
  VHashOut fingerprint;
};

class GUTAVerifyGUTAToCapUpgradeCheckpointCircuit
    : public ProvableWithProofStore<GUTAVerifyGUTAToCapUpgradeCheckpointCircuit> {
 public:
  using Input = pi::VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple;
  static constexpr JobFrameParams FRAME{"GUTAVerifyGUTAToCapUpgradeCheckpointCircuitInput: ", 1,
                                        "invalid dependency count in guta to cap input"};

  static GUTAVerifyGUTAToCapUpgradeCheckpointCircuit create(const CommonCircuitData& guta_common,
                                                            uint64_t guta_cap_height);
  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const;

  VerifyGUTAProofToLineGadget to_line;
  HistoricalRootMerkleProofGadget checkpoint_proof;
  HashOutTarget reward_leaf;
  std::array<Target, 3> jobs_completed;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

}  // namespace vyn_rollup_circuit::guta
