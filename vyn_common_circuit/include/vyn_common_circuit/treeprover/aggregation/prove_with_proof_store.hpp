/*
 * Two coroutine overloads turn a job id and a worker key into a proof, and the circuit type passed
 * in picks the overload. Both load bytes from the store, decode them into the input record, and
 * hand it to the circuit's prover; the aggregation overload also awaits two child proofs and looks
 * up leaf verifier data in between. Each stage ends the task with a CoreError on failure, so later
 * reads and the proving step never run on partial input. Circuit, store and library are taken by
 * reference and must outlive the task, while job id and key are copied into it.
 */
#pragma once
// Proving aggregation jobs from the proof store: the job's input is read by its id, the
// children's proofs by the ids it depends on, and the leaf circuit from the library.

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "vyn_common_circuit/treeprover/aggregation/state_transition.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/job/proof_store.hpp"
#include "vyn_core/job/traits.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"

namespace vyn_common_circuit::treeprover::aggregation {

using vyn_core::CoreError;
using vyn_core::CoreErrorKind;
using vyn_core::Task;
using vyn_core::VProvingJobDataID;

inline constexpr const char* INVALID_DEPENDENCY_COUNT = "invalid dependency count in two end guta input";

namespace detail {
// Keeps just the prover's message, filed under the Prove kind so callers can tell it from store
// and decode failures.
inline CoreError prove_error(const varnak2::ProverError& e) { return CoreError{CoreErrorKind::Prove, e.message}; }
// Both overloads derive the input's id here, so whoever stores a job's input must file it under
// this same id.
inline VProvingJobDataID input_id(const VProvingJobDataID& job) {
  return job.with_data(vyn_core::ProvingJobDataType::InputWitness, 0);
}
}  // namespace detail

// Job types 1 and 19: the two children named by the input's dependencies.
template <vyn_core::VProofStoreReaderAsync Store>
Task<ProofWithPublicInputs> prove_with_proof_store_async(const AggStateTransitionCircuit& circuit, const Store& store,
                                                         const vyn_crypto::common::SimpleCircuitLibrary& library,
                                                         VProvingJobDataID job_id, VHashOut worker_public_key) {
  using Input = vyn_crypto::hash::CircuitInputWithDependencies<vyn_crypto::hash::AggStateTransitionInput>;
  auto bytes = co_await store.get_bytes_by_id(detail::input_id(job_id));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  auto input = vyn_core::decode_record<Input>(*bytes);
  if (!input) co_return std::unexpected(CoreError::from(input.error()));
  // Must come before the indexing below: a list of 0 or 1 ids would be read out of bounds, and a
  // third id would be silently ignored.
  if (input->dependencies.size() != 2)
    co_return std::unexpected(CoreError{CoreErrorKind::InvalidLength, INVALID_DEPENDENCY_COUNT});
  // Order matters: dependency 0 becomes the left child and dependency 1 the right. The reads run
  // one after the other, so a failed left read skips the right.
  auto left = co_await store.get_proof_by_id(input->dependencies[0]);
  if (!left) co_return std::unexpected(std::move(left.error()));
  auto right = co_await store.get_proof_by_id(input->dependencies[1]);
  if (!right) co_return std::unexpected(std::move(right.error()));
  // The leaf type follows from the job's own circuit type, so a type without a leaf mapping ends
  // here with an error.
  auto leaf_type = vyn_core::get_agg_leaf_circuit_type_or_err(job_id.circuit_type);
  if (!leaf_type) co_return std::unexpected(std::move(leaf_type.error()));
  auto info = library.internal_get_basic_info(*leaf_type);
  if (!info) co_return std::unexpected(CoreError{CoreErrorKind::InvalidValue, info.error().message});
  const VerifierOnlyCircuitData leaf_vd = info->get().verifier_data.to_verifier_data();
  const VHashOut leaf_fp = info->get().fingerprint;
  // The aggregation fingerprint and verifier data are this circuit's own, since a child may itself
  // be an aggregate; the leaf pair covers children from the leaf circuit.
  auto proof = circuit.prove_base(circuit.fingerprint, circuit.circuit_data->verifier_data, leaf_fp, leaf_vd,
                                  worker_public_key, *left, *right, input->input);
  if (!proof) co_return std::unexpected(detail::prove_error(proof.error()));
  co_return std::move(*proof);
}

// Job types 48 and 54: the library is not read.
template <vyn_core::VProofStoreReaderAsync Store>
Task<ProofWithPublicInputs> prove_with_proof_store_async(const AggStateTransitionDummyCircuit& circuit,
                                                         const Store& store,
                                                         const vyn_crypto::common::SimpleCircuitLibrary&,
                                                         VProvingJobDataID job_id, VHashOut worker_public_key) {
  auto bytes = co_await store.get_bytes_by_id(detail::input_id(job_id));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  auto input = vyn_core::decode_record<vyn_crypto::hash::DummyAggStateTransition>(*bytes);
  if (!input) co_return std::unexpected(CoreError::from(input.error()));
  auto proof = circuit.prove(*input, worker_public_key);
  if (!proof) co_return std::unexpected(detail::prove_error(proof.error()));
  co_return std::move(*proof);
}

}  // namespace vyn_common_circuit::treeprover::aggregation
