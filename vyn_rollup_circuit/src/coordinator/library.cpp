/*
 * Builds the coordinator's circuits from a network id and a worker public key, and describes them
 * as a library of circuit types with their verifier data. The session comes first, because its end
 * cap has to be in the library that the manager is built with; the finished manager then supplies
 * the verifier data for the other entries. A fixed table groups circuit types by the shape of
 * their common data and yields one digest per shape, and a comparison lists what differs between
 * two libraries.
 */
#include "vyn_rollup_circuit/coordinator/library.hpp"

#include <map>
#include <set>

#include "util/assert.hpp"
#include "vyn_common_circuit/circuits/lookalike.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"

namespace vyn_rollup_circuit::coordinator {

using T = ProvingJobCircuitType;

BuiltinCircuits build_builtin_circuits(uint64_t network_id, const VHashOut& worker_public_key) {
  BuiltinCircuits c;
  c.session = std::make_shared<const ups::UPSSessionCircuitSet>(ups::UPSSessionCircuitSet::new_with_config(network_id));
  const auto& end_cap = c.session->end_cap_circuit.output_circuit_data().verifier_data;
  // The manager needs a library that holds the end cap, while the full library needs the manager.
  // A library with the end cap as its one entry breaks that circle.
  auto with_end_cap = vyn_crypto::common::assemble_circuit_library({{T::UserEndCap, end_cap}});
  VYN_ASSERT(with_end_cap.has_value(), "could not describe the end cap");
  const auto library = SimpleCircuitLibrary::from_serialized(*with_end_cap);
  c.manager = std::make_shared<const VYNCoordinatorCircuitManager>(
      VYNCoordinatorCircuitManager::new_with_library(library, worker_public_key));
  return c;
}

std::vector<std::pair<ProvingJobCircuitType, VerifierOnlyCircuitData>> builtin_library_entries(const BuiltinCircuits& c) {
  std::vector<std::pair<T, VerifierOnlyCircuitData>> out{
      {T::UserEndCap, c.session->end_cap_circuit.output_circuit_data().verifier_data}};
  for (T t : guta::GUTA_WHITELIST_ORDER) out.emplace_back(t, c.manager->verifier_data_of(t));
  // The two aggregate types share one circuit in the manager, and so do the two dummy types, so
  // each pair carries equal verifier data under different types.
  for (T t : {T::AppendUserRegistrationTree, T::AppendUserRegistrationTreeAggregate, T::BatchDeployContracts,
              T::BatchDeployContractsAggregate, T::GenerateRollupStateTransitionProof, T::AggUserRegisterDeployContractsGUTA,
              T::DummyAppendUserRegistrationTreeAggregate, T::DummyBatchDeployContractsAggregate})
    out.emplace_back(t, c.manager->verifier_data_of(t));
  return out;
}

vyn_crypto::CryptoResult<vyn_crypto::common::SerializableSimpleCircuitLibrary> build_builtin_circuit_library(
    const BuiltinCircuits& c) {
  return vyn_crypto::common::assemble_circuit_library(builtin_library_entries(c));
}

const std::array<ShapeGroup, 4>& builtin_shape_groups() {
  static const std::array<ShapeGroup, 4> groups{{
      {2, 13, 15, {T::GUTASingleEndCap, T::GUTAOnlyRegisterUsers, T::TypeC, T::GUTAVerifyToCapWithCheckpointUpgrade,
                   T::GUTALeftEndCapRightGUTA, T::GUTARegisterUsers, T::GUTATwoGUTA, T::GUTAVerifyToCap, T::GUTANoChange,
                   T::GUTATwoEndCap, T::GUTALeftGUTARightEndCap, T::GUTATwoGUTAWithCheckpointUpgrade}},
      {3, 13, 19, {T::AppendUserRegistrationTree, T::BatchDeployContracts, T::DummyBatchDeployContractsAggregate,
                   T::BatchDeployContractsAggregate, T::TypeD, T::DummyAppendUserRegistrationTreeAggregate,
                   T::GenerateRollupStateTransitionProof, T::AppendUserRegistrationTreeAggregate}},
      {4, 12, 4, {T::TypeE, T::UserEndCap}},
      {5, 12, 19, {T::AggUserRegisterDeployContractsGUTA, T::TypeF}},
  }};
  return groups;
}

std::vector<vyn_core::Hash256> builtin_common_data_digests() {
  std::vector<vyn_core::Hash256> out;
  // The digests follow the order of the table and are computed from its numbers, not from the
  // built circuits, so a circuit whose shape changes needs its row changed too.
  for (const auto& g : builtin_shape_groups())
    out.push_back(vyn_crypto::common::common_data_hash(
        vyn_common_circuit::circuits::get_lookalike_custom(g.kind, g.degree_bits, g.public_inputs).common_data));
  return out;
}

std::vector<std::string> library_differences(const vyn_crypto::common::SerializableSimpleCircuitLibrary& a,
                                             const vyn_crypto::common::SerializableSimpleCircuitLibrary& b) {
  // The pointers refer into a and b, so no entry is copied. If a type occurs twice in one library,
  // its last entry wins.
  std::map<uint8_t, const vyn_crypto::common::BasicCircuitInfo*> ea, eb;
  for (const auto& c : a.circuits) ea[static_cast<uint8_t>(c.circuit_type)] = &c;
  for (const auto& c : b.circuits) eb[static_cast<uint8_t>(c.circuit_type)] = &c;
  std::set<uint8_t> types;
  for (const auto& [t, _] : ea) types.insert(t);
  for (const auto& [t, _] : eb) types.insert(t);
  std::vector<std::string> out;
  for (uint8_t t : types) {
    const auto ia = ea.find(t), ib = eb.find(t);
    // A type missing on one side counts as a difference, and testing for that first keeps the end
    // iterators from being dereferenced. Types come out in ascending numeric order.
    if (ia == ea.end() || ib == eb.end() || !(*ia->second == *ib->second))
      out.push_back(std::to_string(t) + " " + std::string(vyn_core::name(static_cast<T>(t))));
  }
  if (!(a.inclusion_proofs == b.inclusion_proofs) || !(a.inclusion_proof_mapping == b.inclusion_proof_mapping))
    out.push_back("inclusion proofs");
  return out;
}

}  // namespace vyn_rollup_circuit::coordinator
