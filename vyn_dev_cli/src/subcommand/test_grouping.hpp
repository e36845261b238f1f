#pragma once
// A coordinator, a realm and their workers held together so that one call carries the
// realm's queued work through a realm block, the coordinator's next block and back down
// to the realm. The type parameters name the roles' stores and queues; the parts are
// moved in once and released in declaration order.

#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "subcommand/pipeline.hpp"

namespace vyn_dev_cli::pipeline {

template <class CSR, class CDQ, class CPS, class CPSR, class CPDQ, class CPHQ, class CPPS, class CPWQ, class CPTS, class RSR,
          class RDQ, class RPS, class RPSR, class RPDQ, class RPHQ, class RPWQ, class RPPS, class RPTS>
class TestGrouping {
 public:
  using CoordinatorEdgeT = vyn_node::coordinator::edge::in_process::CoordinatorEdgeContext<CSR, CDQ, CPS>;
  using RealmProcessorT = vyn_node::realm::processor::RealmProcessorContext<RPSR, RPDQ, RPHQ, RPWQ, RPPS, RPTS>;
  // The node's coordinator processor and realm edge are built over the node store; the
  // grouping takes them as they are.
  using CoordinatorProcessorT = vyn_node::coordinator::processor::CoordinatorProcessNode;
  using RealmEdgeT = vyn_node::realm::edge::RealmEdgeContext;
  static_assert(std::is_base_of_v<vyn_store::queue::ProofStoreRedisAsync, CPDQ> &&
                std::is_base_of_v<vyn_store::queue::ProofStoreRedisAsync, RDQ>);

  std::shared_ptr<const CoordinatorCircuits> circuit_manager;
  std::shared_ptr<const CoordinatorEdgeT> coordinator_edge;
  std::shared_ptr<CoordinatorProcessorT> coordinator_processor;
  std::shared_ptr<const RealmEdgeT> realm_edge;
  std::shared_ptr<RealmProcessorT> realm_processor;
  std::shared_ptr<const PipelineStore> coordinator_worker_store;
  std::shared_ptr<const PipelineStore> realm_worker_store;
  std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier> verifier;
  // Where the state the hand-down reads lives, and how many worker loops a cycle runs.
  std::shared_ptr<const CSR> state;
  size_t num_workers = 1;
  std::ostream* out = &std::cout;

  // Hands the deployment to the coordinator edge; the contract back for the session.
  Async<test_helpers::contract::SimpleTestContract> deploy_contract(test_helpers::contract::BuiltTestContract built) const {
    auto done = co_await coordinator_edge->handle_deploy_contract(std::move(built.deploy));
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return std::move(built.contract);
  }

  // The realm block, its result to the coordinator unless it changed nothing, the
  // coordinator's block and its checkpoint down to the realm.
  Async<void> produce_block() const {
    using vyn_node::worker::SimpleWorkerRole;
    using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
    const auto& library = verifier->library();
    auto realm_done = co_await run_cycle<SimpleWorkerRole::Realm, VProvingJobDataID>(
        *realm_worker_store, *circuit_manager, library, num_workers, realm_processor->build_block());
    if (!realm_done) co_return fail_realm(realm_done.error());
    const VProvingJobDataID j = realm_done->second ? *realm_done->second : realm_done->first;
    auto bytes = co_await realm_worker_store->get_bytes_by_id(j);
    if (!bytes) co_return std::unexpected(NodeError(bytes.error().message));
    auto result = vyn_core::decode_record<GUTARealmCheckpointResult>(*bytes);
    if (!result) co_return std::unexpected(NodeError(result.error().what()));
    const VProvingJobDataID p = vyn_core::output_proof_id(result->proof_id);
    *out << "get realm_proof: " << p.debug_string() << "\n" << std::flush;
    if (p.circuit_type != vyn_core::ProvingJobCircuitType::GUTANoChange) {
      auto proof = co_await realm_worker_store->get_proof_by_id(p);
      if (!proof) co_return std::unexpected(NodeError(proof.error().message));
      *out << "got realm proof\n" << std::flush;
      vyn_core::SubmitGUTARealmResultAPINoProofInput input;
      input.realm_id = realm_processor->config.realm_id;
      input.checkpoint_id = result->checkpoint_id;
      input.guta_stats = result->guta_stats;
      input.top_line_proof = result->top_line_proof;
      input.checkpoint_tree_root = result->checkpoint_tree_root;
      input.circuit_type = p.circuit_type;
      if (auto r = co_await coordinator_edge->handle_recv_guta_from_realm(input, p.circuit_type, *proof); !r) co_return r;
    }
    auto latest = co_await CR::get_latest_l2_block_state(*coordinator_processor->journal);
    if (!latest) co_return std::unexpected(NodeError(latest.error().message));
    auto coordinator_done = co_await run_cycle<SimpleWorkerRole::Coordinator, uint64_t>(
        *coordinator_worker_store, *circuit_manager, library, num_workers, coordinator_block(latest->checkpoint_id + 1));
    if (!coordinator_done) co_return std::unexpected(std::move(coordinator_done.error()));
    const uint64_t checkpoint = coordinator_done->first;
    auto compact = co_await CR::get_checkpoint_sync_info_compact(*state, checkpoint);
    if (!compact) co_return std::unexpected(NodeError(compact.error().message));
    if (auto r = co_await realm_processor->handle_checkpoint_sync(std::move(*compact)); !r) co_return r;
    auto committed = co_await realm_processor->commit(checkpoint);
    if (!committed) co_return std::unexpected(std::move(committed.error()));
    co_return NodeResult<void>{};
  }

 private:
  Async<uint64_t> coordinator_block(uint64_t checkpoint_id) const {
    auto built = co_await coordinator_processor->build_block(checkpoint_id);
    if (!built) co_return std::unexpected(NodeError(built.error().message));
    co_return *built;
  }
  std::unexpected<NodeError> fail_realm(NodeError e) const {
    realm_processor->store->rollback();
    return std::unexpected(std::move(e));
  }
};

using BenchmarkGrouping =
    TestGrouping<StateStore, PipelineStore, PipelineStore, vyn_store::store::JournalStore, PipelineStore, PipelineStore,
                 PipelineStore, PipelineStore, CoordinatorReleasingTaskStore, StateStore, PipelineStore, PipelineStore,
                 vyn_store::store::JournalStore, PipelineStore, PipelineStore, PipelineStore, PipelineStore, RealmTaskStore>;

// A grouping of the roles a run has set up; they stay the run's.
inline BenchmarkGrouping group_roles(PipelineRun& run, std::ostream* out) {
  BenchmarkGrouping grouping;
  grouping.circuit_manager = run.circuits();
  grouping.coordinator_edge = run.coordinator_edge();
  grouping.coordinator_processor = run.coordinator();
  grouping.realm_edge = run.realm_edge();
  grouping.realm_processor = run.realm();
  grouping.coordinator_worker_store = run.coordinator_store();
  grouping.realm_worker_store = run.realm_store();
  grouping.verifier = run.verifier();
  grouping.state = run.state();
  grouping.num_workers = run.num_workers();
  grouping.out = out;
  return grouping;
}

}  // namespace vyn_dev_cli::pipeline
