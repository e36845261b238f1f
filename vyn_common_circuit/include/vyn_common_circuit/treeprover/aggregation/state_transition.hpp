#pragma once
// State-transition aggregation: every proof of the family carries 19 public inputs
// (job commitment 0-3, worker key 4-7, three job counters 8-10, allowed circuit hashes
// root 11-14, state transition hash 15-18). The aggregation circuit folds two chained
// children of one tree; the dummy proves an unchanged tree.

#include <cstdint>
#include <memory>
#include <expected>
#include <span>
#include <string>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "varnak2/plonk/proof_targets.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_crypto/hash/merkle/treeprover/job_inputs.hpp"

namespace vyn_common_circuit::treeprover::aggregation {

using varnak2::CircuitBuilder;
using varnak2::CommonCircuitData;
using varnak2::HashOutTarget;
using varnak2::ProofWithPublicInputs;
using varnak2::ProofWithPublicInputsTarget;
using varnak2::ProveResult;
using varnak2::Target;
using varnak2::VerifierCircuitTarget;
using varnak2::VerifierOnlyCircuitData;
using vyn_core::VHashOut;

inline constexpr size_t AGG_STATE_TRANSITION_PUBLIC_INPUTS = 19;

struct AggStateTransitionProofPublicInputsGadget {
  HashOutTarget job_commitment;
  HashOutTarget worker_public_key;
  Target deploy_contracts_completed;
  Target register_users_completed;
  Target gutas_completed;
  HashOutTarget allowed_circuit_hashes_root;
  HashOutTarget state_transition_hash;

  // Fatal "AggStateTransitionProof should have 19 public inputs" for another count.
  static AggStateTransitionProofPublicInputsGadget from_public_inputs(std::span<const Target> public_inputs);
};

// The known circuits of one tree.
struct AggKnownHashes {
  VHashOut leaf_fingerprint;
  VHashOut agg_fingerprint;
  VHashOut dummy_fingerprint;
  VHashOut whitelist_root;
};

// Checks that a (separately verified) child comes from one of the tree's three circuits
// and carries its whitelist root.
struct AggStateTransitionProofValidityGadget {
  HashOutTarget state_transition_hash;

  static AggStateTransitionProofValidityGadget add_virtual_to(CircuitBuilder& builder, const ProofWithPublicInputsTarget& proof,
                                                              const VerifierCircuitTarget& verifier_data,
                                                              const AggKnownHashes& known);
};

struct VerifyStateTransitionProofGadget {
  HashOutTarget state_transition_start;
  HashOutTarget state_transition_end;
  VerifierCircuitTarget verifier_data;
  ProofWithPublicInputsTarget proof;

  // Fatal "agg proofs should have 19 public inputs" for other common data.
  static VerifyStateTransitionProofGadget add_virtual_to(CircuitBuilder& builder, const CommonCircuitData& common,
                                                         uint64_t cap_height, const VHashOut& leaf_fingerprint,
                                                         const VHashOut& agg_fingerprint,
                                                         const VHashOut& dummy_fingerprint);
  std::expected<void, std::string> set_witness(varnak2::WitnessWrite& witness,
                                              const vyn_crypto::hash::AggStateTransition& transition,
                                              const ProofWithPublicInputs& proof,
                                              const VerifierOnlyCircuitData& verifier_data) const;
};

class AggStateTransitionCircuit {
 public:
  static AggStateTransitionCircuit new_base(const CommonCircuitData& child_common, uint64_t cap_height);

  ProveResult prove_base(const VHashOut& agg_fingerprint, const VerifierOnlyCircuitData& agg_verifier_data,
                         const VHashOut& leaf_fingerprint, const VerifierOnlyCircuitData& leaf_verifier_data,
                         const VHashOut& worker_public_key, const ProofWithPublicInputs& left_proof,
                         const ProofWithPublicInputs& right_proof, const vyn_crypto::hash::AggStateTransitionInput& input,
                         varnak2::RandomSource* rng = nullptr) const;

  HashOutTarget left_start, left_end, right_start, right_end, leaf_fingerprint_target, agg_fingerprint_target;
  HashOutTarget left_transition_hash, right_transition_hash, allowed_circuit_hashes_root, combined_transition_hash;
  HashOutTarget worker_public_key;
  HashOutTarget job_commitment;
  Target counters[3];
  ProofWithPublicInputsTarget left_proof;
  VerifierCircuitTarget left_verifier_data;
  ProofWithPublicInputsTarget right_proof;
  VerifierCircuitTarget right_verifier_data;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

class AggStateTransitionDummyCircuit {
 public:
  static AggStateTransitionDummyCircuit create();

  ProveResult prove(const vyn_crypto::hash::DummyAggStateTransition& input, const VHashOut& worker_public_key,
                    varnak2::RandomSource* rng = nullptr) const;
  // Raw flag values, for callers that plan other circuit types; each must be 0 or 1.
  ProveResult prove_flags(const VHashOut& state_root, const VHashOut& allowed_root, const VHashOut& worker_public_key,
                          field::GoldilocksField deploy_flag, field::GoldilocksField register_flag,
                          varnak2::RandomSource* rng = nullptr) const;

  HashOutTarget state_root;
  HashOutTarget allowed_circuit_hashes_root;
  HashOutTarget worker_public_key;
  Target deploy_flag;
  Target register_flag;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
};

}  // namespace vyn_common_circuit::treeprover::aggregation
