#pragma once
// The one object through which a prover process proves any job of the rollup: the
// aggregation circuit manager of the global user tree, the coordinator circuits and the
// state-transition aggregation circuits, each built once, in dependency order, over the
// common data and fingerprints of the circuits it verifies. Immutable once built:
// proving is a const call that several threads may make at once.

#include <memory>

#include "vyn_common_circuit/treeprover/aggregation/prove_with_proof_store.hpp"
#include "vyn_rollup_circuit/coordinator/circuits.hpp"
#include "vyn_rollup_circuit/guta/manager.hpp"

namespace vyn_rollup_circuit::coordinator {

using common::CircuitTask;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VProvingJobDataID;
using vyn_crypto::common::SimpleCircuitLibrary;

// The cap height of a circuit's verifier data (its cap holds 2^height hashes).
uint64_t cap_height_of(const VerifierOnlyCircuitData& data);

class VYNCoordinatorCircuitManager {
 public:
  // The library must hold the end cap (type 6); a circuit that does not build stops the
  // process.
  static VYNCoordinatorCircuitManager new_with_library(const SimpleCircuitLibrary& library,
                                                       const VHashOut& worker_public_key);

  template <vyn_core::VProofStoreReaderAsync S>
  CircuitTask<ProofWithPublicInputs> worker_prove_mut_async(const S& store, const SimpleCircuitLibrary& library,
                                                            VProvingJobDataID job_id) const {
    using T = ProvingJobCircuitType;
    CircuitResult<ProofWithPublicInputs> out;
    switch (job_id.circuit_type) {
      case T::AppendUserRegistrationTree:
        out = co_await register_users->prove_with_proof_store_async(store, library, job_id, worker_public_key);
        break;
      case T::BatchDeployContracts:
        out = co_await deploy_contracts->prove_with_proof_store_async(store, library, job_id, worker_public_key);
        break;
      case T::AppendUserRegistrationTreeAggregate:
      case T::BatchDeployContractsAggregate: {
        auto r = co_await agg::prove_with_proof_store_async(*state_transition_agg, store, library, job_id,
                                                            worker_public_key);
        if (r) out = std::move(*r);
        else out = std::unexpected(CircuitError::from(r.error()));
        break;
      }
      case T::DummyAppendUserRegistrationTreeAggregate:
      case T::DummyBatchDeployContractsAggregate: {
        auto r = co_await agg::prove_with_proof_store_async(*state_transition_dummy, store, library, job_id,
                                                            worker_public_key);
        if (r) out = std::move(*r);
        else out = std::unexpected(CircuitError::from(r.error()));
        break;
      }
      case T::AggUserRegisterDeployContractsGUTA:
        out = co_await agg_register_deploy_guta->prove_with_proof_store_async(store, library, job_id, worker_public_key);
        break;
      case T::GenerateRollupStateTransitionProof:
        out = co_await checkpoint_state_transition->prove_with_proof_store_async(store, library, job_id,
                                                                                worker_public_key);
        break;
      default:
        out = co_await guta_manager->worker_prove_mut_async(store, library, job_id);
        break;
    }
    co_return out;
  }

  // The circuits of the types this manager serves directly; null for any other type.
  const void* circuit_instance_of(ProvingJobCircuitType t) const;
  // The verifier data and common data of the proofs a type's jobs yield (every type of
  // the built-in library but the end cap).
  const VerifierOnlyCircuitData& verifier_data_of(ProvingJobCircuitType t) const;
  const CommonCircuitData& common_data_of(ProvingJobCircuitType t) const;

  std::shared_ptr<const guta::VYNGUTACircuitManager> guta_manager;
  std::shared_ptr<const BatchAppendUserRegistrationTreeCircuit> register_users;
  std::shared_ptr<const BatchDeployContractsCircuit> deploy_contracts;
  std::shared_ptr<const agg::AggStateTransitionCircuit> state_transition_agg;
  std::shared_ptr<const agg::AggStateTransitionDummyCircuit> state_transition_dummy;
  std::shared_ptr<const VerifyAggUserRegistartionDeployContractsGUTACircuit> agg_register_deploy_guta;
  std::shared_ptr<const VYNCheckpointStateTransitionCircuit> checkpoint_state_transition;
  VHashOut worker_public_key;
};

}  // namespace vyn_rollup_circuit::coordinator
