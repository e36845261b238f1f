#pragma once
// The frame through which every aggregation circuit proves one job: the input is read
// under the job's id with data type InputWitness and index 0, decoded, logged (only with
// debug logging on), the dependency count checked, the dependency proofs fetched in
// order and the first dependency's verifier data looked up; the circuit then fills a
// fresh witness and proves. The first failing step ends the task with its error.

#include <spdlog/spdlog.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "varnak2/fri/validate_shape.hpp"
#include "varnak2/plonk/validate_shape.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_core/job/proof_store.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/merkle/treeprover/job_inputs.hpp"
#include "vyn_rollup_circuit/common/error.hpp"

namespace vyn_rollup_circuit::guta {

using common::CircuitError;
using common::CircuitResult;
using common::CircuitTask;
using varnak2::CommonCircuitData;
using varnak2::ProofWithPublicInputs;
using varnak2::VerifierOnlyCircuitData;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VProvingJobDataID;
using vyn_crypto::common::SimpleCircuitLibrary;

// What a circuit tells the frame. No dependencies: the input is stored bare.
struct JobFrameParams {
  const char* log_prefix = nullptr;
  size_t num_dependencies = 0;
  const char* count_error = nullptr;
};

// Everything the frame has gathered for the circuit's witness.
template <class Input>
struct JobContext {
  VProvingJobDataID job_id;
  Input input;
  std::vector<VProvingJobDataID> dependencies;
  std::vector<ProofWithPublicInputs> dependency_proofs;
  // The first dependency's, when there is one.
  std::optional<VerifierOnlyCircuitData> first_verifier_data;
  const SimpleCircuitLibrary* library = nullptr;
  vyn_core::VHashOut reward_leaf;
};

inline VProvingJobDataID job_input_id(const VProvingJobDataID& job) {
  return job.with_data(vyn_core::ProvingJobDataType::InputWitness, 0);
}

// A dependency proof must have exactly the shape the circuit verifies before any of it is
// assigned: a proof of another shape is refused.
inline CircuitResult<void> check_dependency_shape(const ProofWithPublicInputs& proof, const CommonCircuitData& common) {
  auto refuse = [](const varnak2::ProofShapeError& e) {
    return std::unexpected(
        CircuitError{"a dependency proof does not have the shape of the proofs this circuit verifies: " + e.what()});
  };
  if (auto r = varnak2::validate_proof_with_pis_shape(proof, common); !r) return refuse(r.error());
  // The instance's shape does not depend on the opening point.
  const varnak2::FriInstanceInfo instance = common.get_fri_instance(field::QuadraticExtension::ZERO);
  if (auto r = varnak2::validate_fri_proof_shape(proof.proof.opening_proof, instance, common.fri_params); !r)
    return refuse(r.error());
  return {};
}

inline CircuitResult<VerifierOnlyCircuitData> library_verifier_data(const SimpleCircuitLibrary& library,
                                                                    ProvingJobCircuitType t) {
  auto info = library.internal_get_basic_info(t);
  if (!info) return common::circuit_error(std::move(info));
  return info->get().verifier_data.to_verifier_data();
}

inline CircuitResult<vyn_core::MerkleProofCore<>> library_inclusion_proof(const SimpleCircuitLibrary& library,
                                                                          ProvingJobCircuitType parent,
                                                                          ProvingJobCircuitType child) {
  auto p = library.get_group_inclusion_proof(parent, child);
  if (!p) return common::circuit_error(std::move(p));
  return std::move(*p);
}

namespace detail {
template <class T>
CircuitResult<std::string> render_json(const T& record) {
  try {
    return vyn_core::to_json_value(record).dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(CircuitError{std::string("could not render the job input as JSON: ") + e.what()});
  }
}
}  // namespace detail

// Circuit: `using Input`, `static constexpr JobFrameParams FRAME`, and
// `CircuitResult<ProofWithPublicInputs> prove_job(const JobContext<Input>&) const`.
template <class Circuit, vyn_core::VProofStoreReaderAsync S>
CircuitTask<ProofWithPublicInputs> run_job_frame(const Circuit& circuit, const S& store,
                                                 const SimpleCircuitLibrary& library, VProvingJobDataID job_id,
                                                 vyn_core::VHashOut reward_leaf) {
  using Input = typename Circuit::Input;
  constexpr JobFrameParams params = Circuit::FRAME;
  JobContext<Input> job;
  job.job_id = job_id;
  job.library = &library;
  job.reward_leaf = reward_leaf;
  {
    const VProvingJobDataID input_id = job_input_id(job_id);
    auto bytes = co_await store.get_bytes_by_id(input_id);
    if (!bytes) co_return common::circuit_error(std::move(bytes));
    if constexpr (params.num_dependencies > 0) {
      auto decoded = vyn_core::decode_record<vyn_crypto::hash::CircuitInputWithDependencies<Input>>(*bytes);
      if (!decoded) co_return common::circuit_error(std::move(decoded));
      job.input = std::move(decoded->input);
      job.dependencies = std::move(decoded->dependencies);
    } else {
      auto decoded = vyn_core::decode_record<Input>(*bytes);
      if (!decoded) co_return common::circuit_error(std::move(decoded));
      job.input = std::move(*decoded);
    }
  }
  if (params.log_prefix != nullptr && spdlog::should_log(spdlog::level::debug)) {
    CircuitResult<std::string> text;
    if constexpr (params.num_dependencies > 0) {
      text = detail::render_json(vyn_crypto::hash::CircuitInputWithDependencies<Input>{job.input, job.dependencies});
    } else {
      text = detail::render_json(job.input);
    }
    if (!text) co_return std::unexpected(std::move(text.error()));
    spdlog::debug("{}{}", params.log_prefix, *text);
  }
  if constexpr (params.num_dependencies > 0) {
    if (job.dependencies.size() != params.num_dependencies)
      co_return std::unexpected(CircuitError{params.count_error});
    job.dependency_proofs.reserve(job.dependencies.size());
    for (const VProvingJobDataID& dep : job.dependencies) {
      auto proof = co_await store.get_proof_by_id(dep);
      if (!proof) co_return common::circuit_error(std::move(proof));
      job.dependency_proofs.push_back(std::move(*proof));
    }
    auto vd = library_verifier_data(library, job.dependencies[0].circuit_type);
    if (!vd) co_return std::unexpected(std::move(vd.error()));
    job.first_verifier_data = std::move(*vd);
  }
  co_return circuit.prove_job(job);
}

// The frame operation of a job circuit.
template <class Derived>
struct ProvableWithProofStore {
  template <vyn_core::VProofStoreReaderAsync S>
  CircuitTask<ProofWithPublicInputs> prove_with_proof_store_async(const S& store, const SimpleCircuitLibrary& library,
                                                                  VProvingJobDataID job_id,
                                                                  const vyn_core::VHashOut& reward_leaf) const {
    return run_job_frame(static_cast<const Derived&>(*this), store, library, job_id, reward_leaf);
  }
};

}  // namespace vyn_rollup_circuit::guta
