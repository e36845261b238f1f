#pragma once
// The edge's check of a worker's proof before it stores the proof and acknowledges the
// job: the proof must verify against the library's verifier data for its circuit type,
// and the hashes among its public inputs must equal those recomputed natively from the
// job's stored input (and, for type 40, from its dependencies' public inputs). Nothing is
// written; an error refuses the submission.

#include <spdlog/spdlog.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "varnak2/plonk/proof.hpp"
#include "varnak2/util/timing.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_core/job/proof_store.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_rollup_circuit/common/error.hpp"

namespace vyn_rollup_circuit::verify_witness {

using common::CircuitError;
using common::CircuitResult;
using common::CircuitTask;
using field::GoldilocksField;
using varnak2::ProofWithPublicInputs;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VHashOut;
using vyn_core::VProvingJobDataID;
using vyn_crypto::common::GenericCircuitVerifier;
using vyn_crypto::common::SimpleCircuitLibrary;

inline constexpr std::string_view LOG_TARGET = "vyn_rollup_circuit::verify_witness";

// How one checked type is handled; nullopt for a type no arm handles.
struct ArmInfo {
  const char* log_text;
  size_t public_inputs;
  const char* count_text;  // the wrong-count refusal
};
std::optional<ArmInfo> arm_of(ProvingJobCircuitType t);

// Type 40 needs its dependencies' public inputs before it can compare.
struct DependencyCommitments {
  std::vector<VProvingJobDataID> dependencies;
  VHashOut combined_hash;
};

// The level of the user tree at which each realm's node lies, unless configured otherwise.
inline constexpr uint8_t STANDARD_TOP_TREE_HEIGHT = 4;

// Decodes the stored input of a checked type and runs its checks; for type 40 only up to
// the point where the dependency proofs are needed. `top_height` is the realms' level in
// the user tree, which a registration-only aggregate's header names.
CircuitResult<std::optional<DependencyCommitments>> check_stored_input(ProvingJobCircuitType t,
                                                                       std::span<const uint8_t> bytes,
                                                                       std::span<const GoldilocksField> public_inputs,
                                                                       const SimpleCircuitLibrary& library,
                                                                       uint8_t top_height = STANDARD_TOP_TREE_HEIGHT);
// Type 40's comparisons, given the dependency proofs' public inputs in list order.
CircuitResult<void> check_dependency_commitments(const DependencyCommitments& pending,
                                                 std::span<const GoldilocksField> public_inputs,
                                                 std::span<const std::vector<GoldilocksField>> dependency_public_inputs);
CircuitError unsupported_circuit(ProvingJobCircuitType t);
std::string public_inputs_text(std::span<const GoldilocksField> public_inputs);

template <vyn_core::VProofStoreReaderAsync S>
CircuitTask<void> verify_witness_and_proof(const GenericCircuitVerifier& verifier, const S& store,
                                           const ProofWithPublicInputs& proof, VProvingJobDataID job_id,
                                           uint8_t top_height = STANDARD_TOP_TREE_HEIGHT) {
  const ProvingJobCircuitType t = job_id.circuit_type;
  // The proof first: a proof that does not verify costs no store read.
  if (auto r = verifier.verify_proof_of_type(t, proof); !r) co_return common::circuit_error(std::move(r));
  const auto log = varnak2::target_logger(LOG_TARGET);
  const std::optional<ArmInfo> arm = arm_of(t);
  if (!arm) {
    log->warn("unsupported circuit: {}", vyn_core::name(t));
    co_return std::unexpected(unsupported_circuit(t));
  }
  if (log->should_log(spdlog::level::info)) log->info("{}{}", arm->log_text, public_inputs_text(proof.public_inputs));
  if (proof.public_inputs.size() != arm->public_inputs) co_return std::unexpected(CircuitError{arm->count_text});
  std::optional<DependencyCommitments> pending;
  {
    const VProvingJobDataID witness_id = job_id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0);
    auto bytes = co_await store.get_bytes_by_id(witness_id);
    if (!bytes) co_return common::circuit_error(std::move(bytes));
    auto checked = check_stored_input(t, *bytes, proof.public_inputs, verifier.library(), top_height);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    pending = std::move(*checked);
  }
  if (!pending) co_return CircuitResult<void>{};
  std::vector<std::vector<GoldilocksField>> dependency_inputs;
  dependency_inputs.reserve(pending->dependencies.size());
  for (const VProvingJobDataID& dep : pending->dependencies) {
    auto p = co_await store.get_proof_by_id(dep);
    if (!p) co_return common::circuit_error(std::move(p));
    dependency_inputs.push_back(std::move(p->public_inputs));
  }
  co_return check_dependency_commitments(*pending, proof.public_inputs, dependency_inputs);
}

}  // namespace vyn_rollup_circuit::verify_witness
