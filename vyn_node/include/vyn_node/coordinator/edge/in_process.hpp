#pragma once
// The coordinator edge of a coordinator that runs inside another program (the developer
// tool's pipelines): deployments, registrations and realm aggregates arrive as values,
// are checked as the JSON-RPC edge checks them, and go onto the coordinator's drain
// queue. Generic over the coordinator store (anything read as a key-value store), the
// drain queue and the proof store; the proof store is the node's (`ProofStoreRedisAsync`
// or one made from it), whose one-step store-and-queue a realm's aggregate needs.

#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vyn_core/data/sync_records.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_core/job/drain_queue.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_data/vblock/deploy_contract.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_node/coordinator/edge/deploy_queue.hpp"
#include "vyn_node/coordinator/edge/realm_aggregate.hpp"
#include "vyn_node/coordinator/edge/top_line.hpp"
#include "vyn_node/coordinator/processor/config.hpp"
#include "vyn_node/coordinator/state/processor.hpp"
#include "vyn_store/queue/store_core.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace vyn_node::coordinator::edge::in_process {

using processor::CoordinatorConfig;
using processor::CONTRACT_TREE_LEAVES;
using processor::REGISTRATION_TREE_LEAVES;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VProvingJobDataID;
using vyn_crypto::common::GenericCircuitVerifier;

// Where a realm's aggregate proof is stored: its checkpoint, circuit type and realm.
inline VProvingJobDataID realm_proof_id(uint64_t checkpoint_id, ProvingJobCircuitType type, uint64_t realm_id) {
  return {vyn_core::VJobTopic::GenerateStandardProof, checkpoint_id, type, static_cast<uint32_t>(realm_id), 0, 0,
          vyn_core::ProvingJobDataType::OutputProof, 0};
}

template <class SR, class DQ, class PS>
class CoordinatorEdgeContext {
 public:
  template <class T>
  using Async = boost::asio::awaitable<NodeResult<T>>;
  using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;

  std::shared_ptr<const SR> store;
  std::shared_ptr<const DQ> drain_queue;
  std::shared_ptr<const PS> proof_store;
  std::shared_ptr<const GenericCircuitVerifier> verifier;
  CoordinatorConfig config;
  uint64_t latest_checkpoint_id = 0;

  // Reads the coordinator's latest block state once: every deployment queued through
  // this context is for the checkpoint after it.
  static Async<CoordinatorEdgeContext> create(std::shared_ptr<const SR> store, std::shared_ptr<const DQ> drain_queue,
                                              std::shared_ptr<const PS> proof_store,
                                              std::shared_ptr<const GenericCircuitVerifier> verifier,
                                              CoordinatorConfig config) {
    auto state = co_await R::get_latest_l2_block_state(*store);
    if (!state) co_return std::unexpected(NodeError(state.error().message));
    CoordinatorEdgeContext c;
    c.store = std::move(store);
    c.drain_queue = std::move(drain_queue);
    c.proof_store = std::move(proof_store);
    c.verifier = std::move(verifier);
    c.config = std::move(config);
    c.latest_checkpoint_id = state->checkpoint_id;
    co_return c;
  }

  Async<void> handle_deploy_contract(vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd) const {
    auto item = deploy_queue_item(std::move(cmd), config, latest_checkpoint_id + 1);
    if (!item) co_return std::unexpected(std::move(item.error()));
    auto bytes = vyn_store::queue::encode_item(*item);
    if (!bytes) co_return std::unexpected(NodeError(bytes.error().message));
    auto committed = co_await R::get_latest_l2_block_state(*store);
    if (!committed) co_return std::unexpected(NodeError(committed.error().message));
    // Handed over again, it is the same deployment: queued once, as the JSON-RPC edge does.
    auto pushed = co_await queue_deployment_once(*drain_queue, *item, *bytes, DEFAULT_MAX_QUEUED_DEPLOYMENTS,
                                                 DEFAULT_MAX_QUEUED_DEPLOYMENT_BYTES,
                                                 leaves_left(CONTRACT_TREE_LEAVES, committed->next_contract_id));
    if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    if (*pushed == QueuePush::TreeFull) co_return std::unexpected(NodeError("contract tree full"));
    if (*pushed == QueuePush::Full)
      co_return std::unexpected(NodeError(fmt::format("the deployment queue is full ({} items, {} bytes)",
                                                      DEFAULT_MAX_QUEUED_DEPLOYMENTS, DEFAULT_MAX_QUEUED_DEPLOYMENT_BYTES)));
    co_return NodeResult<void>{};
  }

  // Queued as the bare key information: the registration channel is the item type's.
  Async<void> handle_process_regsiter_user(vyn_core::ZKPublicKeyInfo info) const {
    // One process feeds this queue: the room is read and checked without a script.
    auto committed = co_await R::get_latest_l2_block_state(*store);
    if (!committed) co_return std::unexpected(NodeError(committed.error().message));
    auto queued = co_await drain_queue->cdq_len_imm(config.register_user_channel_id);
    if (!queued) co_return std::unexpected(NodeError(queued.error().message));
    if (*queued >= leaves_left(REGISTRATION_TREE_LEAVES, committed->next_user_id))
      co_return std::unexpected(NodeError("registration tree full"));
    auto pushed = co_await drain_queue->cdq_push_imm(std::move(info));
    if (!pushed) co_return std::unexpected(NodeError(pushed.error().message));
    co_return NodeResult<void>{};
  }

  // The JSON-RPC edge's checks, all against the latest committed checkpoint, then the proof
  // stored and the result queued in one step, once per realm and checkpoint and only while
  // that checkpoint is still the latest: a refused or failed result writes nothing, and the
  // stored proof is always the one the queued item names.
  Async<void> handle_recv_guta_from_realm(vyn_core::SubmitGUTARealmResultAPINoProofInput input, ProvingJobCircuitType type,
                                          varnak2::ProofWithPublicInputs proof) const {
    if (auto checked = check_realm_aggregate_type(type); !checked) co_return std::unexpected(std::move(checked.error()));
    if (auto in_tree = check_realm_in_tree(input.realm_id, config); !in_tree)
      co_return std::unexpected(std::move(in_tree.error()));
    auto checked = co_await check_realm_aggregate(*store, input, proof, config, *spdlog::default_logger());
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    if (checked->no_change) co_return NodeResult<void>{};
    if (auto v = verifier->verify_proof_of_type(type, proof); !v) co_return std::unexpected(NodeError(v.error().message));
    const VProvingJobDataID proof_id = realm_proof_id(input.checkpoint_id, type, input.realm_id);
    state::SubmitGUTARealmResultAPIQueueItem item{input.realm_id,   config.guta_channel_id, input.checkpoint_id,
                                                  input.guta_stats, input.top_line_proof,   input.checkpoint_tree_root,
                                                  proof_id};
    auto bytes = vyn_store::queue::encode_item(item);
    if (!bytes) co_return std::unexpected(NodeError(bytes.error().message));
    // No watcher to report to: the step's side record is the accepted item, kept a day.
    const std::string accepted_key =
        fmt::format("guta-accepted::{}-{}-{}", proof_store->biz_key(), input.checkpoint_id, input.realm_id);
    co_return co_await queue_realm_aggregate(*proof_store, checked->base, proof_id, proof, input.realm_id,
                                             config.guta_channel_id, *bytes, accepted_key, *bytes);
  }
};

}  // namespace vyn_node::coordinator::edge::in_process
