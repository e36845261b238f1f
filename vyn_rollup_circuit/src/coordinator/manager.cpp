/*
 * Builds the coordinator's circuits in dependency order and returns the verifier data or common
 * data for a circuit type. The user-tree manager, the registration and deployment leaves and their
 * aggregation circuits come first; one circuit then verifies the results of those branches, and
 * the checkpoint circuit verifies that one. Lookups go through a switch over the types held here,
 * and types it doesn't list are passed on to the user-tree manager.
 */
#include "vyn_rollup_circuit/coordinator/manager.hpp"

#include <bit>

#include "parallel/parallel.hpp"
#include "util/assert.hpp"

namespace vyn_rollup_circuit::coordinator {

using T = ProvingJobCircuitType;

// The height is the base-2 logarithm of the cap length: 16 hashes give 4 and a single hash gives
// 0, while 0 or 12 hashes fail the assertion.
uint64_t cap_height_of(const VerifierOnlyCircuitData& data) {
  const size_t n = data.constants_sigmas_cap.hashes.size();
  VYN_ASSERT(n > 0 && std::has_single_bit(n), "the verifier cap length must be a power of two");
  return static_cast<uint64_t>(std::countr_zero(n));
}

VYNCoordinatorCircuitManager VYNCoordinatorCircuitManager::new_with_library(const SimpleCircuitLibrary& library,
                                                                            const VHashOut& worker_public_key) {
  VYNCoordinatorCircuitManager m;
  m.worker_public_key = worker_public_key;
  // The user-tree circuits and the two tree leaves with their aggregation circuits depend
  // on nothing of each other: they build side by side.
  auto [guta_built, leaves_built] = parallel::join(
      [&] {
        // Each parallel closure writes its own members of m and reads none that another one
        // writes, so they need no lock. Code that combines the branches has to wait for the outer
        // join.
        m.guta_manager = std::make_shared<const guta::VYNGUTACircuitManager>(
            guta::VYNGUTACircuitManager::new_with_library(library, worker_public_key));
        return true;
      },
      [&] {
        auto [reg, dep] = parallel::join(
            [&] {
              // The leaf has to come before the aggregation circuit in this closure, since the
              // latter is built from the leaf's common data and cap height.
              m.register_users = std::make_shared<const BatchAppendUserRegistrationTreeCircuit>(
                  BatchAppendUserRegistrationTreeCircuit::create(USER_REGISTRATION_TREE_HEIGHT, APPEND_SUB_TREE_HEIGHT,
                                                                 REGISTRATION_APPENDS_PER_JOB));
              m.state_transition_agg = std::make_shared<const agg::AggStateTransitionCircuit>(
                  agg::AggStateTransitionCircuit::new_base(m.register_users->circuit_data->common_data,
                                                           cap_height_of(m.register_users->circuit_data->verifier_data)));
              return true;
            },
            [&] {
              m.deploy_contracts = std::make_shared<const BatchDeployContractsCircuit>(
                  BatchDeployContractsCircuit::create(CONTRACT_TREE_HEIGHT, APPEND_SUB_TREE_HEIGHT));
              m.state_transition_dummy =
                  std::make_shared<const agg::AggStateTransitionDummyCircuit>(agg::AggStateTransitionDummyCircuit::create());
              return true;
            });
        return reg && dep;
      });
  (void)guta_built;
  (void)leaves_built;
  // state_transition_agg was shaped by the registration circuit alone, yet it serves deployments
  // as well. Equal common data is what lets one circuit take proofs of both leaves.
  VYN_ASSERT(m.register_users->circuit_data->common_data == m.deploy_contracts->circuit_data->common_data,
             "the registration and deployment circuits must share their common data");

  const auto& reg = *m.register_users->circuit_data;
  const auto& dep = *m.deploy_contracts->circuit_data;
  // Both parameter sets name the same aggregation and dummy circuits; they differ in the leaf's
  // fingerprint and cap height.
  const StateTransitionVerifyParams reg_params{m.register_users->fingerprint, m.state_transition_agg->fingerprint,
                                               m.state_transition_dummy->fingerprint, cap_height_of(reg.verifier_data)};
  const StateTransitionVerifyParams dep_params{m.deploy_contracts->fingerprint, m.state_transition_agg->fingerprint,
                                               m.state_transition_dummy->fingerprint, cap_height_of(dep.verifier_data)};
  const auto& g = *m.guta_manager;
  m.agg_register_deploy_guta = std::make_shared<const VerifyAggUserRegistartionDeployContractsGUTACircuit>(
      VerifyAggUserRegistartionDeployContractsGUTACircuit::create(reg.common_data, reg_params, dep.common_data, dep_params,
                                                                  g.guta_common_data, g.guta_cap_height,
                                                                  g.guta_whitelist_root));
  // Type 32 verifies what type 40 hands out: its last minifier's proofs.
  const auto& last = m.agg_register_deploy_guta->final_circuit_data();
  // This circuit comes last because it takes in the fingerprint of agg_register_deploy_guta. Shape
  // and cap height are read from the final circuit data, the fingerprint from the circuit object
  // itself.
  m.checkpoint_state_transition = std::make_shared<const VYNCheckpointStateTransitionCircuit>(
      VYNCheckpointStateTransitionCircuit::create(last.common_data, cap_height_of(last.verifier_data),
                                                  m.agg_register_deploy_guta->fingerprint));
  return m;
}

// Null means that the type isn't held here, which the two lookups below take as the sign to ask
// guta_manager. Types that share a circuit get the same pointer. The circuits have different
// classes, so the untyped result suits comparisons and null checks, not access.
const void* VYNCoordinatorCircuitManager::circuit_instance_of(ProvingJobCircuitType t) const {
  switch (t) {
    case T::AppendUserRegistrationTree: return register_users.get();
    case T::BatchDeployContracts: return deploy_contracts.get();
    case T::AppendUserRegistrationTreeAggregate:
    case T::BatchDeployContractsAggregate: return state_transition_agg.get();
    case T::DummyAppendUserRegistrationTreeAggregate:
    case T::DummyBatchDeployContractsAggregate: return state_transition_dummy.get();
    case T::AggUserRegisterDeployContractsGUTA: return agg_register_deploy_guta.get();
    case T::GenerateRollupStateTransitionProof: return checkpoint_state_transition.get();
    default: return nullptr;
  }
}

namespace {
// This switch has to cover the same types as circuit_instance_of: a type added there alone would
// pass the null check in the lookups and end up in the assertion here.
const varnak2::CircuitData& data_of(const VYNCoordinatorCircuitManager& m, ProvingJobCircuitType t) {
  switch (t) {
    case T::AppendUserRegistrationTree: return *m.register_users->circuit_data;
    case T::BatchDeployContracts: return *m.deploy_contracts->circuit_data;
    case T::AppendUserRegistrationTreeAggregate:
    case T::BatchDeployContractsAggregate: return *m.state_transition_agg->circuit_data;
    case T::DummyAppendUserRegistrationTreeAggregate:
    case T::DummyBatchDeployContractsAggregate: return *m.state_transition_dummy->circuit_data;
    case T::AggUserRegisterDeployContractsGUTA: return m.agg_register_deploy_guta->final_circuit_data();
    case T::GenerateRollupStateTransitionProof: return *m.checkpoint_state_transition->circuit_data;
    default: VYN_ASSERT(false, "not a coordinator circuit type: " + std::string(vyn_core::name(t)));
  }
  __builtin_unreachable();
}
}  // namespace

// GUTATwoGUTA, for example, has no case in circuit_instance_of and goes to guta_manager, while
// BatchDeployContractsAggregate is answered from state_transition_agg. The reference points into a
// circuit held by this manager's shared pointers and depends on its lifetime.
const VerifierOnlyCircuitData& VYNCoordinatorCircuitManager::verifier_data_of(ProvingJobCircuitType t) const {
  if (circuit_instance_of(t) == nullptr) return guta_manager->verifier_data_of(t);
  return data_of(*this, t).verifier_data;
}

const CommonCircuitData& VYNCoordinatorCircuitManager::common_data_of(ProvingJobCircuitType t) const {
  if (circuit_instance_of(t) == nullptr) return guta_manager->common_data_of(t);
  return data_of(*this, t).common_data;
}

}  // namespace vyn_rollup_circuit::coordinator
