/*
 * Supplies the pieces a coordinator test needs around a built manager: hashes made from plain
 * numbers, a store held in maps, and the library and verifier for checking proofs. The library is
 * assembled first from the circuits' verifier data, and the verifier is then built from that
 * library and the circuits' common data. The job helper writes encoded inputs straight into the
 * store's maps under fresh ids, from where the manager can read them through the store's coroutine
 * methods. Assembly failures stop the program through an assertion, while store misses come back
 * as error results.
 */
#pragma once
// What the coordinator tests and benchmarks share: an in-memory proof store, small native trees and the
// appends they make, the library and verifier assembled from a built manager, and a job
// helper that stores inputs, proves through the manager and checks natively.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/assert.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_rollup_circuit/coordinator/manager.hpp"
#include "vyn_rollup_circuit/verify_witness/verify_witness.hpp"
#include "checkpoint_flow.hpp"

namespace coordinator_fixture {

using namespace vyn_rollup_circuit::coordinator;
using F = field::GoldilocksField;
using T = vyn_core::ProvingJobCircuitType;
using Tree = vyn_crypto::hash::SimpleMerkleTree<>;
using H = vyn_crypto::hash::PoseidonHash;
using vyn_core::CoreError;
using vyn_core::CoreErrorKind;
using vyn_crypto::common::GenericCircuitVerifier;

inline VHashOut hash_of(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) {
  return VHashOut{varnak2::HashOut{{F{a}, F{b}, F{c}, F{d}}}};
}
// Gives repeatable values that differ by n: seeded(2) is {15839, 5, 9, 11}.
inline VHashOut seeded(uint64_t n) { return hash_of(n * 7919 + 1, n + 3, n * n + 5, 11); }

// Each call has a context of its own and returns once the task is done, so the task must not wait
// for work bound to another context.
template <class V>
V run(boost::asio::awaitable<V> op) {
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return fut.get();
}

// Counts reads, so tests can tell that a check never touched the store.
struct MemoryStore {
  // Keys are the fixed 24-byte form of the id. Inputs and proofs lie in separate maps, and a
  // second write under the same id replaces the first.
  std::map<std::array<uint8_t, 24>, vyn_core::JobBytes> bytes;
  std::map<std::array<uint8_t, 24>, ProofWithPublicInputs> proofs;
  // Mutable because the methods that count are const. A lookup that finds nothing still counts,
  // while contains_id does not.
  mutable size_t reads = 0;

  vyn_core::Task<ProofWithPublicInputs> get_proof_by_id(const VProvingJobDataID& id) const {
    ++reads;
    auto it = proofs.find(id.to_fixed_bytes());
    if (it == proofs.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "no proof stored"});
    co_return it->second;
  }
  vyn_core::Task<std::vector<F>> get_public_input_by_id(const VProvingJobDataID& id) const {
    ++reads;
    auto it = proofs.find(id.to_fixed_bytes());
    if (it == proofs.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "no proof stored"});
    co_return it->second.public_inputs;
  }
  vyn_core::Task<bool> contains_id(const VProvingJobDataID& id) const { co_return proofs.contains(id.to_fixed_bytes()); }
  // The coroutine body starts only when the task is run, and it holds id and b without copying
  // them, so the caller must keep both alive until it finishes. The bytes are copied into the map
  // at that point.
  vyn_core::Task<void> set_bytes_by_id(const VProvingJobDataID& id, std::span<const uint8_t> b) {
    bytes[id.to_fixed_bytes()] = vyn_core::JobBytes(b.begin(), b.end());
    co_return vyn_core::CoreResult<void>{};
  }
  vyn_core::Task<void> set_proof_by_id(const VProvingJobDataID& id, const ProofWithPublicInputs& p) {
    proofs[id.to_fixed_bytes()] = p;
    co_return vyn_core::CoreResult<void>{};
  }
  vyn_core::Task<vyn_core::JobBytes> get_bytes_by_id(const VProvingJobDataID& id) const {
    ++reads;
    auto it = bytes.find(id.to_fixed_bytes());
    if (it == bytes.end()) co_return std::unexpected(CoreError{CoreErrorKind::Store, "nothing stored"});
    co_return it->second;
  }
};

using checkpoint_flow::append_in_subtree;

// The library of every type the manager proves, plus the end cap's entry.
inline SimpleCircuitLibrary library_of(const VYNCoordinatorCircuitManager& m, const VerifierOnlyCircuitData& end_cap) {
  // The end cap's verifier data is passed in because it does not come from the manager, unlike the
  // data for the types added below.
  std::vector<std::pair<T, VerifierOnlyCircuitData>> entries{{T::UserEndCap, end_cap}};
  for (T t : vyn_rollup_circuit::guta::GUTA_WHITELIST_ORDER) entries.emplace_back(t, m.verifier_data_of(t));
  for (T t : {T::AppendUserRegistrationTree, T::AppendUserRegistrationTreeAggregate, T::BatchDeployContracts,
              T::BatchDeployContractsAggregate, T::GenerateRollupStateTransitionProof,
              T::AggUserRegisterDeployContractsGUTA, T::DummyAppendUserRegistrationTreeAggregate,
              T::DummyBatchDeployContractsAggregate})
    entries.emplace_back(t, m.verifier_data_of(t));
  auto assembled = vyn_crypto::common::assemble_circuit_library(entries);
  VYN_ASSERT(assembled.has_value(), "could not assemble the library");
  return SimpleCircuitLibrary::from_serialized(*assembled);
}

// One common-data record per distinct shape of the given types.
inline GenericCircuitVerifier verifier_of(const SimpleCircuitLibrary& library,
                                          const std::vector<std::pair<T, const CommonCircuitData*>>& types) {
  // items, common_data_hashes and common_circuit_list run in parallel: index i means the same
  // shape in all three, so they must grow together.
  vyn_crypto::common::SerializedGenericCircuitCommonDataLibraryInfo info;
  std::vector<CommonCircuitData> items;
  for (const auto& [t, common] : types) {
    // Finds the first stored shape equal to this one, or ends at items.size() and adds it. If the
    // first and third of three types share a shape, i is 0, 1, 0: two items are kept, and list 0
    // names the first and third types.
    size_t i = 0;
    while (i < items.size() && !(items[i] == *common)) ++i;
    if (i == items.size()) {
      items.push_back(*common);
      info.common_data_hashes.push_back(vyn_crypto::common::common_data_hash(*common));
      info.common_circuit_list.emplace_back();
    }
    info.common_circuit_list[i].push_back(t);
  }
  auto lib = vyn_crypto::common::GenericCircuitCommonDataLibrary::from_serialized(info, std::move(items));
  VYN_ASSERT(lib.has_value(), "could not build the common-data library");
  return GenericCircuitVerifier(library, std::move(*lib));
}

// Stores job inputs and proofs under fresh ids of one checkpoint.
template <class Store = MemoryStore>
struct Jobs {
  // Owned by value and written through its bytes and proofs maps directly, so another Store type
  // must expose both members as MemoryStore does.
  Store store;
  uint64_t goal = 1;
  uint32_t next_task = 1;

  VProvingJobDataID new_id(T t) {
    VProvingJobDataID id;
    id.goal_id = goal;
    id.circuit_type = t;
    id.task_index = next_task++;
    // The job's proof; its input lies under the same id with data type 0.
    id.data_type = vyn_core::ProvingJobDataType::OutputProof;
    return id;
  }
  static VProvingJobDataID input_id(const VProvingJobDataID& id) {
    return id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0);
  }
  // Only stores the input with its dependency ids; proofs for those ids must be added separately.
  // put_bare_job is for inputs without dependencies and encodes them unwrapped.
  template <class I>
  VProvingJobDataID put_job(T t, const I& input, std::vector<VProvingJobDataID> deps) {
    const VProvingJobDataID id = new_id(t);
    store.bytes[input_id(id).to_fixed_bytes()] =
        vyn_core::encode_record(vyn_crypto::hash::CircuitInputWithDependencies<I>{input, std::move(deps)});
    return id;
  }
  template <class I>
  VProvingJobDataID put_bare_job(T t, const I& input) {
    const VProvingJobDataID id = new_id(t);
    store.bytes[input_id(id).to_fixed_bytes()] = vyn_core::encode_record(input);
    return id;
  }
  // Keeps the id and swaps what lies under it, so a test can give an existing job a different
  // input. The record is encoded as given: for a job made by put_job, pass the input already
  // wrapped with its dependencies.
  template <class I>
  void replace_input(const VProvingJobDataID& id, const I& record) {
    store.bytes[input_id(id).to_fixed_bytes()] = vyn_core::encode_record(record);
  }
  // Stores the proof without checking it, so a test can place any proof under any id.
  void put_proof(const VProvingJobDataID& id, ProofWithPublicInputs p) { store.proofs[id.to_fixed_bytes()] = std::move(p); }
};

// Reduces a result to one string that a test can compare or print, with "ok" for success.
inline std::string error_text(const vyn_rollup_circuit::common::CircuitResult<void>& r) {
  return r ? std::string("ok") : r.error().message;
}

}  // namespace coordinator_fixture
