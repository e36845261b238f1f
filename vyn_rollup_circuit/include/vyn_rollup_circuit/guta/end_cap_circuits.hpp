/*
 * Turns users' end-cap proofs into aggregation proofs, with one class for a pair and one for a
 * lone end cap. In both, the frame inherited from ProvableWithProofStore reads the job, fetches
 * its dependency proofs and then calls prove_job on the concrete class. The targets made at
 * creation stay as members, so a const prove_job can assign a new witness to them for each job
 * without building the circuit again.
 */
#pragma once
// The leaves of a realm's aggregation tree: one user's end cap as the change of the
// user's leaf (type 11), or two users' end caps joined at their nearest common ancestor
// (type 7).

#include "vyn_data/guta/proof_input.hpp"
#include "vyn_rollup_circuit/guta/circuit_common.hpp"
#include "vyn_rollup_circuit/guta/end_cap_verify.hpp"
#include "vyn_rollup_circuit/guta/frame.hpp"
#include "vyn_rollup_circuit/guta/nca.hpp"

namespace vyn_rollup_circuit::guta {

class GUTAVerifyTwoEndCapCircuit : public ProvableWithProofStore<GUTAVerifyTwoEndCapCircuit> {
 public:
  using Input = vyn_data::guta::proof_input::VerifyTwoEndCapCircuitInput;
  // The frame refuses a dependency list that is not exactly 2 long before it fetches a proof, so
  // prove_job can index proofs 0 and 1.
  static constexpr JobFrameParams FRAME{"GUTAVerifyTwoEndCapCircuitInput: ", 2,
                                        "invalid dependency count in two end cap input"};

  static GUTAVerifyTwoEndCapCircuit create(const CommonCircuitData& end_cap_common, uint64_t end_cap_cap_height,
                                           const VHashOut& end_cap_fingerprint);

  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const;

  // VerifyEndCapProofGadget::to_header takes the whitelist as an argument, so the circuit holds
  // its own target for it.
  HashOutTarget whitelist;
  VerifyEndCapProofGadget a_end_cap;
  VerifyEndCapProofGadget b_end_cap;
  TwoNCAStateTransitionGadget nca_join;
  HashOutTarget reward_leaf;
  std::array<Target, 3> jobs_completed;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

class GUTAVerifySingleEndCapCircuit : public ProvableWithProofStore<GUTAVerifySingleEndCapCircuit> {
 public:
  using Input = vyn_data::guta::proof_input::VerifySingleEndCapInput;
  static constexpr JobFrameParams FRAME{"GUTAVerifySingleEndCapCircuitInput: ", 1,
                                        "invalid dependency count in two end guta input"};

  static GUTAVerifySingleEndCapCircuit create(const CommonCircuitData& end_cap_common, uint64_t end_cap_cap_height,
                                              const VHashOut& end_cap_fingerprint);

  CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>& job) const;

  HashOutTarget whitelist;
  VerifyEndCapProofGadget end_cap;
  HashOutTarget reward_leaf;
  std::array<Target, 3> jobs_completed;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

}  // namespace vyn_rollup_circuit::guta
