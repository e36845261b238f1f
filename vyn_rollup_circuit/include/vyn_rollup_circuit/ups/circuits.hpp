#pragma once
// The circuits of a user proving session: the start step, the standard and deferred
// contract-call steps and the end cap. The three steps share one proof shape (type-B
// gates, at least 2048 rows, four public inputs H(session tree root, new header hash))
// so the session's recursion tree verifies any of them; the end cap's proof leaves the
// user's machine through a two-step minifier chain.
//
// `define` adds a circuit's logic and public inputs to a builder (tests complete
// witnesses on it without building); `new_with_config` builds the circuit.

#include <cstdint>
#include <memory>
#include <optional>

#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_common_circuit/proof_minifier/minifier.hpp"
#include "vyn_rollup_circuit/ups/end_cap_gadgets.hpp"

namespace vyn_rollup_circuit::ups {

using varnak2::ProofWithPublicInputs;
using varnak2::ProveResult;
using varnak2::VerifierOnlyCircuitData;

// Rows the step circuits are padded to before they are built.
inline constexpr size_t UPS_STEP_MIN_GATES = 2048;

// Registers the step shape's gate set and pads with no-op rows to the floor.
void pad_to_step_shape(CircuitBuilder& builder);

// A built circuit and its fingerprint.
struct BuiltCircuit {
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  VHashOut fingerprint;
  size_t gates_before_build = 0;
};
// Fatal "Failed to build circuit" when the build fails.
BuiltCircuit build_circuit(CircuitBuilder&& builder);

class UPSStartSessionCircuit {
 public:
  static UPSStartSessionCircuit define(CircuitBuilder& builder, const VHashOut& empty_proof_tree_root);
  static UPSStartSessionCircuit new_with_config(const VHashOut& empty_proof_tree_root);

  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::ups::UPSStartStepInput& input) const;
  ProveResult prove_base_inner(const vyn_data::ups::UPSStartStepInput& input, varnak2::RandomSource* rng = nullptr) const;

  UPSStartStepGadget start_step;
  BuiltCircuit built;
};

class UPSCFCStandardTransactionCircuit {
 public:
  static UPSCFCStandardTransactionCircuit define(CircuitBuilder& builder, size_t proof_tree_height,
                                                 size_t step_whitelist_height);
  static UPSCFCStandardTransactionCircuit new_with_config(size_t proof_tree_height, size_t step_whitelist_height);

  RollupWitnessResult set_witness(WitnessWrite& witness,
                                  const vyn_data::ups::UPSCFCStandardTransactionCircuitInput& input) const;
  ProveResult prove_base_inner(const vyn_data::ups::UPSCFCStandardTransactionCircuitInput& input,
                               varnak2::RandomSource* rng = nullptr) const;

  VerifyPreviousUPSStepProofInProofTreeGadget verify_previous_step;
  UPSVerifyCFCStandardStepGadget standard_cfc_step;
  BuiltCircuit built;
};

class UPSCFCDeferredTransactionCircuit {
 public:
  static UPSCFCDeferredTransactionCircuit define(CircuitBuilder& builder, size_t proof_tree_height,
                                                 size_t step_whitelist_height);
  static UPSCFCDeferredTransactionCircuit new_with_config(size_t proof_tree_height, size_t step_whitelist_height);

  RollupWitnessResult set_witness(WitnessWrite& witness,
                                  const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput& input) const;
  ProveResult prove_base_inner(const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput& input,
                               varnak2::RandomSource* rng = nullptr) const;

  VerifyPreviousUPSStepProofInProofTreeGadget verify_previous_step;
  UPSVerifyPopDeferredTxStepGadget deferred_tx_cfc_step;
  BuiltCircuit built;
};

// What the end cap needs of the session tree's root aggregate.
struct UPSEndCapAggregateInput {
  vyn_core::MerkleProofCore<VHashOut> agg_whitelist_proof;
  vyn_crypto::common::VRecursionAggStandardHeader agg_header;
  ProofWithPublicInputs agg_proof;
  VerifierOnlyCircuitData agg_verifier_data;
};

class UPSStandardEndCapCircuit {
 public:
  static UPSStandardEndCapCircuit define(CircuitBuilder& builder, const varnak2::CommonCircuitData& aggregation_common_data,
                                         uint64_t aggregation_degree_bits, size_t proof_tree_height,
                                         size_t step_whitelist_height, uint64_t network_id,
                                         const VHashOut& step_whitelist_root, const VHashOut& aggregation_whitelist_root);
  static UPSStandardEndCapCircuit new_with_config(const varnak2::CommonCircuitData& aggregation_common_data,
                                                  uint64_t aggregation_degree_bits, size_t proof_tree_height,
                                                  size_t step_whitelist_height, uint64_t network_id,
                                                  const VHashOut& step_whitelist_root,
                                                  const VHashOut& aggregation_whitelist_root, bool with_minifier);

  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
                                  const vyn_core::MerkleProofCore<VHashOut>& agg_whitelist_proof,
                                  const vyn_crypto::common::VRecursionAggStandardHeader& agg_header,
                                  const ProofWithPublicInputs& agg_proof,
                                  const VerifierOnlyCircuitData& agg_verifier_data) const;
  // The base circuit's proof.
  ProveResult prove_base_inner(const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
                               const vyn_core::MerkleProofCore<VHashOut>& agg_whitelist_proof,
                               const vyn_crypto::common::VRecursionAggStandardHeader& agg_header,
                               const ProofWithPublicInputs& agg_proof, const VerifierOnlyCircuitData& agg_verifier_data,
                               varnak2::RandomSource* rng = nullptr) const;
  // The proof that leaves the user's machine: the chain's last proof when minifying.
  ProveResult prove_base(const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
                         const vyn_core::MerkleProofCore<VHashOut>& agg_whitelist_proof,
                         const vyn_crypto::common::VRecursionAggStandardHeader& agg_header,
                         const ProofWithPublicInputs& agg_proof, const VerifierOnlyCircuitData& agg_verifier_data,
                         varnak2::RandomSource* rng = nullptr) const;

  // The data that verifiers of the proofs `prove_base` returns use.
  const varnak2::CircuitData& output_circuit_data() const;
  const VHashOut& output_fingerprint() const;

  UPSEndCapFromProofTreeGadget end_cap;
  vyn_common_circuit::treeprover::vrecursion::VerifyAggProofGadget verify_agg_proof;
  BuiltCircuit built;
  std::optional<vyn_common_circuit::proof_minifier::VYNProofMinifierDynamicChain> minifier_chain;
  VHashOut minifier_fingerprint;
  bool minify = false;
};

}  // namespace vyn_rollup_circuit::ups
