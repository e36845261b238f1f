#pragma once
// The working set of one realm block: a journal over the realm's state store and the
// queue, proof-store and task-store roles. Generic over its six roles so that other
// tools run the same block steps over their own stores; the node's instantiation is
// `NodeRealmContext`.
//
// Every write of a block goes to the journal and reaches the base store only when the
// coordinator's checkpoint confirms it (commit) or is dropped (rollback). A flushed block
// is never rolled back.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "kvv/cache/sync_cache.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_core/job/drain_queue.hpp"
#include "vyn_core/job/graph.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/treeprover/job_inputs.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_data/guta/proof_input.hpp"
#include "vyn_data/vsync/coordinator.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_node/common/job_wait.hpp"
#include "vyn_node/coordinator/processor/config.hpp"
#include "vyn_node/realm/processor/config.hpp"
#include "vyn_node/realm/processor/errors.hpp"
#include "vyn_node/realm/processor/redis_extras.hpp"
#include "vyn_node/realm/processor/types.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/store/journal.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace vyn_node::realm::processor {

namespace asio = boost::asio;
using vyn_core::GlobalUserTreeAggregatorHeader;
using vyn_core::GUTAStats;
using vyn_core::ProvingJobCircuitType;
using vyn_core::ProvingJobDataType;
using vyn_core::VJobTopic;
using vyn_core::VProvingJobDataID;
using MerkleProof = vyn_core::MerkleProofCore<vyn_core::VHashOut>;
using DeltaMerkleProof = vyn_core::DeltaMerkleProofCore<vyn_core::VHashOut>;
using EndCapItem = vyn_core::WithDrainQueueMetadata<vyn_data::guta::end_cap_input::UserEndCapNonProofCoreInputQueueItem>;
using CstItem = vyn_core::WithDrainQueueMetadata<vyn_data::vstore::CSTUserUpdate>;
using JobLayers = std::vector<std::vector<VProvingJobDataID>>;

template <class T>
using Async = asio::awaitable<NodeResult<T>>;

// Every block keeps the proofs of this many checkpoints.
inline constexpr uint64_t PROOF_RETENTION_CHECKPOINTS = 256;
// The coordinator hands a realm no more per checkpoint than this.
inline constexpr uint64_t PENDING_USER_BATCH = coordinator::processor::REALM_BLOCK_USERS;
// The end caps a block takes when its setting names no number (the option's default).
inline constexpr uint64_t DEFAULT_END_CAPS_PER_BLOCK = 16;
// What one read of a queue returns past its first item, in bytes. An end cap is a few
// kilobytes; a contract-state update holds what its user's submission carried, up to the
// edge's body bound.
inline constexpr uint64_t DEFAULT_QUEUE_READ_BYTES = uint64_t{64} << 20;
// How long a block waits on its workers without one of its jobs completing, and the
// pieces the wait is made of.
using vyn_node::JOB_WAIT;
inline constexpr auto JOB_WAIT_PIECE = std::chrono::milliseconds(500);
// The base-store key of a built block's journal snapshot.
inline constexpr std::string_view SNAPSHOT_PREFIX = "CACHE_SNAPSHOT:";
inline kvv::Bytes snapshot_key(uint64_t checkpoint_id) {
  const std::string k = std::string(SNAPSHOT_PREFIX) + std::to_string(checkpoint_id);
  return kvv::Bytes(k.begin(), k.end());
}
// The base-store key of a change set kept for the backup task: the checkpoint (20
// digits, so that keys sort by it), then 0 for its sync or 1 for its block. Under the
// snapshot prefix, which the backends that route keys by their tree keep apart.
inline constexpr std::string_view BACKUP_OUTBOX_PREFIX = "CACHE_SNAPSHOT:BACKUP:";
inline kvv::Bytes backup_outbox_key(uint64_t checkpoint_id, int part) {
  const std::string k = fmt::format("{}{:020}:{}", BACKUP_OUTBOX_PREFIX, checkpoint_id, part);
  return kvv::Bytes(k.begin(), k.end());
}

// The id of a GUTA job of a realm block (input: InputWitness; output: OutputProof).
inline VProvingJobDataID guta_job_id(uint64_t checkpoint_id, ProvingJobCircuitType type, uint32_t realm_id,
                                     uint32_t sub_group_id, uint32_t task_index, ProvingJobDataType data_type) {
  VProvingJobDataID id;
  id.topic = VJobTopic::GenerateStandardProof;
  id.goal_id = checkpoint_id;
  id.circuit_type = type;
  id.group_id = realm_id;
  id.sub_group_id = sub_group_id;
  id.task_index = task_index;
  id.data_type = data_type;
  id.data_index = 0;
  return id;
}
inline VProvingJobDataID as_output(const VProvingJobDataID& id) { return id.with_data(ProvingJobDataType::OutputProof, 0); }

// The id whose notice ends a block's proof wait.
inline VProvingJobDataID completion_job_id(uint64_t checkpoint_id, uint32_t realm_id) {
  VProvingJobDataID id;
  id.topic = VJobTopic::NotifyRealmComplete;
  id.goal_id = checkpoint_id;
  id.circuit_type = ProvingJobCircuitType::Unknown;
  id.group_id = realm_id;
  id.data_type = ProvingJobDataType::InputWitness;
  return id;
}

// The leaf a registration gives a new user, as the register circuits build it.
inline vyn_data::vdata::VYNUserLeaf registered_user_leaf(const MerkleProof& registration, const RealmConfig& config) {
  vyn_data::vdata::VYNUserLeaf leaf{};
  leaf.public_key = registration.value;
  leaf.user_state_tree_root = config.registration_constant_hash;
  leaf.user_id = vyn_crypto::common::get_user_id_from_registration_id(registration.index);
  return leaf;
}

// Debug-level JSON payloads are built only when debug records are on.
inline bool debug_on() { return spdlog::should_log(spdlog::level::debug); }

template <class SR, class DQ, class HQ, class WQ, class PS, class TS>
class RealmProcessorContext {
 public:
  using R = vyn_store::store::realm::VYNRealmStoreReaderAsync;
  using W = vyn_store::store::realm::VYNRealmStoreWriterAsyncImm;

  std::shared_ptr<SR> store;
  std::shared_ptr<DQ> drain_queue;
  std::shared_ptr<HQ> history_queue;
  std::shared_ptr<WQ> worker_queue;
  std::shared_ptr<PS> proof_store;
  std::shared_ptr<TS> task_store;
  std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier> verifier;
  std::optional<int64_t> max_processed_end_caps_per_block;
  uint64_t max_queue_read_bytes = DEFAULT_QUEUE_READ_BYTES;
  std::chrono::nanoseconds job_wait = JOB_WAIT;
  RealmConfig config;

  // The most end caps, and contract-state updates, one block reads: a block never reads
  // a whole queue.
  uint64_t peek_limit() const {
    if (max_processed_end_caps_per_block && *max_processed_end_caps_per_block > 0)
      return static_cast<uint64_t>(*max_processed_end_caps_per_block);
    return DEFAULT_END_CAPS_PER_BLOCK;
  }

  // ---- pending work ------------------------------------------------------------------

  Async<bool> has_pending_tasks() const {
    auto n = co_await history_queue->pending_users().get_pending_users_count();
    if (!n) co_return fail(n.error());
    if (*n > 0) {
      SPDLOG_DEBUG("Found {} pending user registrations in Redis queue", *n);
      co_return true;
    }
    // Contract-state updates alone are no work: each is taken with its end cap.
    auto caps = co_await drain_queue->cdq_len_imm(config.guta_channel_id);
    if (!caps) co_return fail(caps.error());
    if (*caps > 0) {
      SPDLOG_DEBUG("Found {} pending GUTA queue items", *caps);
      co_return true;
    }
    co_return false;
  }

  // ---- the block step ----------------------------------------------------------------

  Async<std::pair<uint64_t, VProvingJobDataID>> build_block(uint64_t checkpoint_id) const {
    if (auto r = co_await task_store->clear_task_graph(); !r) co_return fail(r.error());
    auto latest = co_await R::get_latest_l2_block_state(*store);
    if (!latest) co_return fail(latest.error());
    const uint64_t bp = latest->checkpoint_id + 1;
    auto cleaned = co_await proof_store->cleanup_old_proofs(latest->checkpoint_id, PROOF_RETENTION_CHECKPOINTS);
    if (!cleaned) co_return fail(cleaned.error());
    SPDLOG_INFO("🔔 realm processor build block checkpoint_id: {}", bp);

    // Whatever an earlier attempt at this checkpoint left (a stop or a store failure
    // skips its roll-back) goes first: the proof store keeps an id's first write.
    if (auto r = co_await withdraw_checkpoint(bp); !r) co_return std::unexpected(std::move(r.error()));

    auto peeked = co_await history_queue->pending_users().template peek_with_position<MerkleProof>(PENDING_USER_BATCH, bp);
    if (!peeked) co_return fail(peeked.error());
    const size_t peeked_users = peeked->first.size();
    auto plan = co_await handle_guta_from_users_ensure_no_topline(std::move(peeked->first), bp);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    if (plan->job_layers.empty() || plan->job_layers.back().empty())
      co_return fail_msg("block plan for checkpoint " + std::to_string(bp) + " has no top job");
    if (debug_on()) SPDLOG_DEBUG("Generated GUTA jobs: {}", layers_text(plan->job_layers));

    const VProvingJobDataID completion = completion_job_id(bp, config.realm_id);
    vyn_data::guta::api::GUTARealmCheckpointResult result{bp, plan->final_header.stats, plan->top_line_proof,
                                                          plan->final_header.checkpoint_tree_root,
                                                          plan->job_layers.back().back()};
    const auto result_bytes = vyn_core::encode_record(result);
    if (auto r = co_await proof_store->set_bytes_by_id(completion, result_bytes); !r) co_return fail(r.error());
    vyn_core::JobGraph empty_a, empty_b;
    auto graph_set = co_await task_store->set_job_dependency_graph(std::move(empty_a), std::move(empty_b),
                                                                   std::move(plan->guta_graph));
    if (!graph_set) co_return fail(graph_set.error());
    // A notice left by an earlier attempt at this checkpoint would end the wait at once.
    if (auto r = co_await drop_completion_notices(*worker_queue); !r) co_return fail(r.error());
    if (auto r = co_await plan_jobs(bp, plan->job_layers, completion); !r) co_return std::unexpected(std::move(r.error()));
    crash_point("after_publication");
    SPDLOG_DEBUG("Processed {} pending users for checkpoint {}", peeked_users, bp);

    SPDLOG_INFO("🐶 Waiting for realm proving jobs");
    auto done = co_await vyn_node::wait_while_jobs_progress<VProvingJobDataID>(
        *task_store, job_wait, JOB_WAIT_PIECE,
        [this, bp](std::chrono::nanoseconds piece) { return worker_queue->wait_for_block_proving_jobs_imm(bp, piece); },
        [] { return std::optional<vyn_core::CoreError>{}; });
    if (!done) co_return fail(done.error());
    co_return std::pair{checkpoint_id, *done};
  }

  // The block of the checkpoint after the store's latest: the id whose completion ended it.
  Async<VProvingJobDataID> build_block() const {
    auto built = co_await build_block(0);
    if (!built) co_return std::unexpected(std::move(built.error()));
    co_return built->second;
  }

  Async<void> plan_jobs(uint64_t checkpoint_id, const JobLayers& layers, const VProvingJobDataID& completion) const {
    std::vector<vyn_core::VProvingTask> tasks;
    tasks.reserve(layers.size());
    for (const auto& layer : layers) tasks.push_back(vyn_core::VProvingTask::new_task(layer));
    const auto final_task = vyn_core::VProvingTask::new_task({completion});
    if (auto r = co_await task_store->write_multidimensional_tasks(tasks, final_task); !r) co_return fail(r.error());
    if (auto r = co_await task_store->finalize_and_save_topology(); !r) co_return fail(r.error());
    if (auto r = co_await task_store->save_job_dependency_graph(checkpoint_id); !r) co_return fail(r.error());
    co_return NodeResult<void>{};
  }

  // Drops a failed or stale block: its job graph, its published layers (an empty
  // publication), its proof-store entries (the proof store keeps an id's first write,
  // so a rebuild would otherwise prove the old inputs) and its snapshot; then the
  // journal's pending writes.
  Async<void> rollback(uint64_t checkpoint_id) const {
    if (auto r = co_await task_store->clear_job_dependency_graph(checkpoint_id); !r) co_return fail(r.error());
    if (auto r = co_await withdraw_checkpoint(checkpoint_id); !r) co_return std::unexpected(std::move(r.error()));
    if (auto r = store->store()->delete_(snapshot_key(checkpoint_id)); !r) co_return fail(r.error());
    store->rollback();
    co_return NodeResult<void>{};
  }

  // Withdraws the published layers (an empty publication) and this realm's proof-store
  // entries of the checkpoint (end-cap proofs stay).
  Async<void> withdraw_checkpoint(uint64_t checkpoint_id) const {
    if (auto r = co_await task_store->save_task_topology_with_layers({}); !r) co_return fail(r.error());
    auto removed = co_await remove_checkpoint_proofs(*proof_store, checkpoint_id, config.realm_id);
    if (!removed) co_return fail(removed.error());
    co_return NodeResult<void>{};
  }

  // ---- planning ----------------------------------------------------------------------

  // The contract-state updates of the end caps just read, one per end cap (none when
  // the end cap has none queued), each with the update queue's length up to it. The edge
  // queues each end cap and its update in one step, so both queues run in step: each end
  // cap takes the first update of its user and checkpoint not yet taken, and a block
  // that consumes the first n end caps consumes the updates up to the last one they took
  // (`save_reads`). Those after it belong to end caps still queued (among them any queued
  // since the end caps were read); those before it that no end cap took belong to end
  // caps consumed earlier. The read is a bounded slice: when it stops short of the queue's
  // end, an end cap whose update it did not reach (its update may lie past the slice)
  // waits for the next block with everything queued from it on (`judged`); the first is
  // judged all the same, so that every block moves the queue.
  struct StateUpdates {
    std::vector<std::optional<vyn_data::vstore::CSTUserUpdate>> updates;
    std::vector<uint64_t> ends;
    size_t judged = 0;
  };
  template <class Cap>
  Async<StateUpdates> take_state_updates(const std::vector<Cap>& end_caps) const {
    StateUpdates out{std::vector<std::optional<vyn_data::vstore::CSTUserUpdate>>(end_caps.size()),
                     std::vector<uint64_t>(end_caps.size(), 0), end_caps.size()};
    if (end_caps.empty()) co_return out;
    auto slice =
        co_await drain_queue->template peek_slice<CstItem>(peek_limit(), max_queue_read_bytes, STATE_UPDATE_CHANNEL_ID);
    if (!slice) co_return fail(slice.error());
    auto& queued = slice->items;
    std::map<std::pair<uint64_t, uint64_t>, std::vector<size_t>> by_owner;
    for (size_t j = queued.size(); j-- > 0;) by_owner[{queued[j].data.user_id, queued[j].data.checkpoint_id}].push_back(j);
    for (size_t k = 0; k < end_caps.size(); ++k) {
      const auto& cap = end_caps[k].data;
      auto it = by_owner.find({cap.input.new_user_leaf.user_id, cap.checkpoint_id});
      if (it == by_owner.end() || it->second.empty()) {
        if (slice->more && k > 0 && out.judged == end_caps.size()) out.judged = k;
        continue;
      }
      const size_t j = it->second.back();
      it->second.pop_back();
      out.ends[k] = j + 1;
      out.updates[k] = std::move(queued[j].data);
    }
    co_return out;
  }

  // Saves the reads the block commits: the first `taken` of the `read` end caps (the
  // rest stay queued for the next block), and the updates up to the last one they took.
  Async<void> save_reads(uint64_t checkpoint_id, uint64_t taken, uint64_t read, const std::vector<uint64_t>& ends) const {
    using vyn_store::queue::QueueOffsetState;
    if (taken < read)
      if (auto r = co_await drain_queue->save_drain_read(QueueOffsetState::of_read(taken, checkpoint_id, config.guta_channel_id));
          !r)
        co_return fail(r.error());
    uint64_t consumed = 0;
    for (uint64_t k = 0; k < taken && k < ends.size(); ++k) consumed = std::max(consumed, ends[k]);
    const auto updates = QueueOffsetState::of_read(consumed, checkpoint_id, STATE_UPDATE_CHANNEL_ID);
    if (auto r = co_await drain_queue->save_drain_read(updates); !r) co_return fail(r.error());
    SPDLOG_DEBUG("Checkpoint updates checkpoint_id={} updates_count={}", checkpoint_id, consumed);
    co_return NodeResult<void>{};
  }

  // Whether the block can take an end cap by its contract-state update: its own update
  // leads to its root, or it leaves the user's contract tree as it is (`root_before`, the
  // stored leaf's root). An update of an end cap that is not taken would overwrite the
  // nodes of the one that is, and the user's stored trees would no longer hash to the
  // root in its leaf: one that does not fit is dropped.
  template <class Item>
  static bool fits_state_update(const Item& cap, const vyn_core::VHashOut& root_before,
                                std::optional<vyn_data::vstore::CSTUserUpdate>& update) {
    const auto& leaf = cap.input.new_user_leaf;
    if (update && updates_end_cap(*update, leaf.user_id, cap.checkpoint_id, leaf.user_state_tree_root)) return true;
    if (update) {
      SPDLOG_WARN("Contract state update of user {} discarded: it does not lead to its end cap's root", leaf.user_id);
      update.reset();
    }
    if (leaf.user_state_tree_root == root_before) return true;
    SPDLOG_WARN("No contract state update queued for the end cap of user {} (nonce {}), skipped", leaf.user_id, leaf.nonce);
    return false;
  }

  // Whether `update` is the contract-state update queued with an end cap of user
  // `user_id` taken in at `checkpoint_id` that leaves the user's contract tree at `root`.
  static bool updates_end_cap(const vyn_data::vstore::CSTUserUpdate& update, uint64_t user_id, uint64_t checkpoint_id,
                              const vyn_core::VHashOut& root) {
    if (update.user_id != user_id || update.checkpoint_id != checkpoint_id) return false;
    for (const auto& [key, value] : update.uct_updates)
      if (key.level == 0 && key.index == 0) return value == root;
    return false;
  }

  Async<BlockPlan> handle_guta_from_users_ensure_no_topline(std::vector<MerkleProof> pending_users,
                                                            uint64_t checkpoint_id) const {
    namespace pi = vyn_data::guta::proof_input;
    using vyn_crypto::hash::CircuitInputWithDependencies;
    const uint64_t cp = checkpoint_id;
    auto agg = co_await handle_guta_from_users(cp);
    if (!agg) co_return std::unexpected(std::move(agg.error()));
    BlockPlan plan{std::move(agg->job_levels), std::move(agg->job_graph), agg->guta_header, agg->link_proof};
    const GlobalUserTreeAggregatorHeader header = agg->guta_header;
    if (debug_on())
      SPDLOG_DEBUG("Processing GUTA and jobs guta={} guta_hash={} jobs={}", json_text(header),
                   header.vfhash().to_string(), layers_text(plan.job_layers));

    const uint64_t h = header.state_transition.node_level.to_canonical_u64();
    const uint64_t i = header.state_transition.node_index.to_canonical_u64();
    if (h < config.realm_level || h > USER_TREE_HEIGHT)
      co_return fail_msg("GUTA header at level " + std::to_string(h) + " is outside levels " +
                         std::to_string(config.realm_level) + " to 24");
    std::vector<vyn_core::VHashOut> top_line_siblings;
    if (h > config.realm_level) {
      const uint64_t first_leaf = h >= 64 + 24 ? 0 : i << (USER_TREE_HEIGHT - h);
      auto p = co_await R::get_user_bottom_tree_merkle_proof(*store, cp, config.realm_level, first_leaf);
      if (!p) co_return fail(p.error());
      const size_t k = h - config.realm_level;
      if (p->siblings.size() < k)
        co_return fail_msg("user bottom tree proof has " + std::to_string(p->siblings.size()) + " siblings, " +
                           std::to_string(k) + " needed");
      top_line_siblings.assign(p->siblings.end() - static_cast<std::ptrdiff_t>(k), p->siblings.end());
    }

    // New users, in queue order. A user whose leaf already exists (stored, or earlier in
    // this batch) was registered by an earlier block; registering it again could never
    // be proven.
    std::vector<vyn_data::vdata::VYNUserLeaf> leaves;
    std::vector<MerkleProof> registrations;
    for (auto& u : pending_users) {
      auto leaf = registered_user_leaf(u, config);
      const bool repeated = std::any_of(leaves.begin(), leaves.end(), [&](const auto& l) { return l.user_id == leaf.user_id; });
      bool stored = false;
      if (!repeated) {
        auto existing = co_await R::get_user_leaf_data(*store, cp, leaf.user_id);
        stored = existing.has_value();
        if (!existing && existing.error().message != "User not found") co_return fail(existing.error());
      }
      if (repeated || stored) {
        SPDLOG_WARN("Pending user {} is already registered, skipped", leaf.user_id);
        continue;
      }
      leaves.push_back(leaf);
      registrations.push_back(std::move(u));
    }
    std::vector<pi::GUTARegisterUserFullInput> register_inputs;
    // The registrations are proven against the latest checkpoint's registration tree,
    // whose leaf the circuits prove under the header's checkpoint tree root: a user queued
    // at an earlier checkpoint gets its proof anew.
    const uint64_t last_checkpoint = cp == 0 ? 0 : cp - 1;
    MerkleProof registration_checkpoint_proof;
    vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots registration_checkpoint_leaf;
    if (!leaves.empty()) {
      auto roots = co_await R::get_checkpoint_global_state_roots(*store, last_checkpoint);
      if (!roots) co_return fail(roots.error());
      auto tree_proof = co_await R::get_checkpoint_tree_merkle_proof(*store, last_checkpoint, last_checkpoint);
      if (!tree_proof) co_return fail(tree_proof.error());
      // The circuits prove the leaf under the header's root: a plan naming another could
      // never be proven.
      if (!(tree_proof->root == header.checkpoint_tree_root))
        co_return fail_msg("checkpoint " + std::to_string(last_checkpoint) + " is not the one the aggregate's header names");
      auto leaf = co_await R::get_checkpoint_leaf_data(*store, last_checkpoint);
      if (!leaf) co_return fail(leaf.error());
      registration_checkpoint_proof = std::move(*tree_proof);
      registration_checkpoint_leaf = {leaf->to_compact(), *roots};
      for (auto& r : registrations) {
        auto fresh = co_await R::get_user_registration_tree_merkle_proof(*store, last_checkpoint, r.index);
        if (!fresh) co_return fail(fresh.error());
        if (!(fresh->value == r.value) || !(fresh->root == roots->user_registration_tree_root))
          co_return fail_msg("registration " + std::to_string(r.index) + " is not in the registration tree of checkpoint " +
                             std::to_string(last_checkpoint));
        r = std::move(*fresh);
      }
    }
    if (!leaves.empty()) {
      auto proofs = co_await W::injest_user_leaves_imm(*store, cp, config.realm_level, leaves);
      if (!proofs) co_return fail(proofs.error());
      if (proofs->size() != registrations.size()) co_return fail_msg("user leaf writes returned too few proofs");
      for (size_t k = 0; k < registrations.size(); ++k)
        register_inputs.push_back({std::move(registrations[k]), std::move((*proofs)[k])});
    }
    const bool has_jobs = !plan.job_layers.empty();
    const bool has_users = !register_inputs.empty();

    auto single_node_proof = [&](const GlobalUserTreeAggregatorHeader& g) {
      DeltaMerkleProof p;
      p.old_root = g.state_transition.old_node_value;
      p.old_value = g.state_transition.old_node_value;
      p.new_root = g.state_transition.new_node_value;
      p.new_value = g.state_transition.new_node_value;
      p.index = config.realm_id;
      return p;
    };
    auto id_of = [&](ProvingJobCircuitType t) {
      return guta_job_id(cp, t, config.realm_id, 0, 0, ProvingJobDataType::InputWitness);
    };

    if (!has_jobs && !has_users) {
      SPDLOG_DEBUG("Processing empty jobs and users");
      const uint64_t last = cp == 0 ? 0 : cp - 1;
      SPDLOG_DEBUG("Checkpoint IDs checkpoint_id={} last_checkpoint_id={}", cp, last);
      auto roots = co_await R::get_checkpoint_global_state_roots(*store, last);
      if (!roots) co_return fail(roots.error());
      auto tree_proof = co_await R::get_checkpoint_tree_merkle_proof(*store, last, last);
      if (!tree_proof) co_return fail(tree_proof.error());
      auto leaf = co_await R::get_checkpoint_leaf_data(*store, last);
      if (!leaf) co_return fail(leaf.error());
      pi::GUTANoChangeFullInput input{std::move(*tree_proof), {leaf->to_compact(), *roots}};
      if (debug_on()) SPDLOG_DEBUG("GUTA no change input input={}", json_text(input));
      const auto id = id_of(ProvingJobCircuitType::GUTANoChange);
      if (auto r = co_await proof_store->set_bytes_by_id(id, vyn_core::encode_record(input)); !r) co_return fail(r.error());
      plan.guta_graph.add_node(as_output(id));
      plan.job_layers = {{id}};
    } else if (!has_jobs) {
      SPDLOG_DEBUG("No jobs to process");
      pi::GUTAOnlyRegisterUsersInput input{header.checkpoint_tree_root, register_inputs, registration_checkpoint_proof,
                                           registration_checkpoint_leaf};
      GlobalUserTreeAggregatorHeader g = header;
      g.state_transition.old_node_value = register_inputs.front().global_user_tree_update_proof.old_root;
      g.state_transition.new_node_value = register_inputs.back().global_user_tree_update_proof.new_root;
      g.state_transition.node_index = field::GoldilocksField{config.realm_id};
      g.state_transition.node_level = field::GoldilocksField{config.realm_level};
      if (debug_on()) SPDLOG_DEBUG("New GUTA after user registration guta_new={} guta_new_hash={}", json_text(g), g.vfhash().to_string());
      const auto id = id_of(ProvingJobCircuitType::GUTAOnlyRegisterUsers);
      if (auto r = co_await proof_store->set_bytes_by_id(id, vyn_core::encode_record(input)); !r) co_return fail(r.error());
      plan.guta_graph.add_node(as_output(id));
      plan.job_layers = {{id}};
      plan.final_header = g;
      plan.top_line_proof = single_node_proof(g);
    } else if (has_users) {
      const VProvingJobDataID top = as_output(plan.job_layers.back().back());
      const GlobalUserTreeAggregatorHeader lifted = pi::lift_guta_header(header, top_line_siblings);
      pi::VerifyGUTARegisterUsersCircuitInputSimple input{header, top_line_siblings, register_inputs,
                                                          registration_checkpoint_proof, registration_checkpoint_leaf};
      const auto id = id_of(ProvingJobCircuitType::GUTARegisterUsers);
      plan.guta_graph.add_edge(as_output(id), top);
      CircuitInputWithDependencies<pi::VerifyGUTARegisterUsersCircuitInputSimple> with{std::move(input), {top}};
      if (auto r = co_await proof_store->set_bytes_by_id(id, vyn_core::encode_record(with)); !r) co_return fail(r.error());
      GlobalUserTreeAggregatorHeader g = lifted;
      g.state_transition.new_node_value = register_inputs.back().global_user_tree_update_proof.new_root;
      if (debug_on()) SPDLOG_DEBUG("New GUTA after register users: {}", json_text(g));
      plan.job_layers.push_back({id});
      plan.final_header = g;
      plan.top_line_proof = single_node_proof(g);
    } else if (h == config.realm_level) {
      SPDLOG_DEBUG("Processing top level GUTA");
    } else {
      SPDLOG_DEBUG("Processing non-top level GUTA");
      pi::VerifyGUTAToCapCircuitInputSimple input{header, top_line_siblings};
      if (debug_on()) SPDLOG_DEBUG("GUTA to cap input input={}", json_text(input));
      const GlobalUserTreeAggregatorHeader g = input.get_new_guta_header();
      if (debug_on()) SPDLOG_DEBUG("New GUTA after to cap new_g={} new_g_hash={}", json_text(g), g.vfhash().to_string());
      const VProvingJobDataID top = as_output(plan.job_layers.back().back());
      const auto id = id_of(ProvingJobCircuitType::GUTAVerifyToCap);
      CircuitInputWithDependencies<pi::VerifyGUTAToCapCircuitInputSimple> with{std::move(input), {top}};
      if (auto r = co_await proof_store->set_bytes_by_id(id, vyn_core::encode_record(with)); !r) co_return fail(r.error());
      plan.job_layers.push_back({id});
      if (debug_on()) SPDLOG_DEBUG("New GUTA state n_guta={} n_guta_hash={}", json_text(g), g.vfhash().to_string());
      plan.guta_graph.add_edge(as_output(id), top);
      plan.final_header = g;
      plan.top_line_proof = single_node_proof(g);
    }
    co_return plan;
  }

  // ---- end-cap aggregation -----------------------------------------------------------

  Async<EndCapAggregation> handle_guta_from_users(uint64_t checkpoint_id) const {
    namespace pi = vyn_data::guta::proof_input;
    using vyn_crypto::hash::CircuitInputWithDependencies;
    using Item = vyn_data::guta::end_cap_input::UserEndCapNonProofCoreInputQueueItem;
    const uint64_t cp = checkpoint_id;
    const RealmConfig& c = config;

    auto peeked = co_await drain_queue->template peek_slice_with_position<EndCapItem>(peek_limit(), max_queue_read_bytes,
                                                                                      c.guta_channel_id, cp);
    if (!peeked) co_return fail(peeked.error());
    auto updates = co_await take_state_updates(peeked->first);
    if (!updates) co_return std::unexpected(std::move(updates.error()));
    // Each end cap with its own update and queue position, through sorting and filtering.
    struct Queued {
      Item item;
      std::optional<vyn_data::vstore::CSTUserUpdate> update;
      size_t position;
    };
    const size_t read = peeked->first.size();
    std::vector<Queued> queued;
    queued.reserve(read);
    for (size_t k = 0; k < read; ++k)
      queued.push_back({std::move(peeked->first[k].data), std::move(updates->updates[k]), k});
    if (debug_on()) {
      std::vector<Item> items;
      for (const auto& q : queued) items.push_back(q.item);
      SPDLOG_DEBUG("GUTA queue items for aggregation guta_queue_items={}", json_text(items));
    }

    const uint64_t prev = cp == 0 ? 0 : cp - 1;
    auto current_root = co_await R::get_checkpoint_tree_root(*store, prev);
    if (!current_root) co_return fail(current_root.error());
    const vyn_core::VHashOut root = *current_root;

    // Each user's end caps in queue order.
    std::stable_sort(queued.begin(), queued.end(), [](const Queued& a, const Queued& b) {
      return a.item.input.new_user_leaf.user_id < b.item.input.new_user_leaf.user_id;
    });

    // Validity first: a stale end cap (one whose block is committed but still queued)
    // must not displace its user's next one. The block takes each user's first valid end
    // cap; a second valid one waits for the next block, and with it everything queued
    // from it on, since a read is committed as a count from the head.
    std::vector<Queued> takeable;
    size_t taken_count = updates->judged;
    for (auto& q : queued) {
      // Past what the updates' read reached it waits, and is judged by the block that takes it.
      if (q.position >= updates->judged) continue;
      auto& item = q.item;
      if (!(item.checkpoint_tree_proof.root == root)) {
        SPDLOG_WARN("Checkpoint tree root mismatch, checkpoint_id: {}, item_root: {}, store_root: {}", cp,
                    item.checkpoint_tree_proof.root.to_string(), root.to_string());
        auto proof = co_await R::get_checkpoint_tree_merkle_proof(*store, prev, item.input.checkpoint_id.to_canonical_u64());
        // A failed read is the store's, not the end cap's: the build is tried again rather
        // than drop an end cap its user was answered "ok" for.
        if (!proof) co_return fail(proof.error());
        const auto [historical, current] = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(*proof);
        if (!(current == root) || !(historical == item.input.state_transition.checkpoint_tree_root_hash)) {
          SPDLOG_WARN("⚠️ Invalid endcap checkpoint tree proof");
          continue;
        }
        item.checkpoint_tree_proof = std::move(*proof);
      }
      auto stored = co_await R::get_user_leaf_data(*store, prev, item.input.new_user_leaf.user_id);
      if (!stored) {
        if (!vyn_store::store::realm::is_user_not_found(stored.error())) co_return fail(stored.error());
        SPDLOG_WARN("End cap of user {}, whom the store does not hold, dropped", item.input.new_user_leaf.user_id);
        continue;
      }
      const auto stored_hash = stored->vfhash();
      if (!(stored_hash == item.input.state_transition.start_user_leaf_hash)) {
        SPDLOG_WARN("Invalid latest user leaf hash, stored: {}, expected: {}", stored_hash.to_string(),
                    item.input.state_transition.start_user_leaf_hash.to_string());
        // Past the stored nonce it was never taken: its proof goes, so that the user's next
        // end cap may take its nonce. A later proof under that id has other inputs and stays.
        // (Stores that refuse no second proof under an id have nothing to free.)
        if constexpr (requires(const PS& ps) { ps.forget_proof_if_inputs(VProvingJobDataID{}, std::vector<field::GoldilocksField>{}); })
          if (item.input.new_user_leaf.nonce > stored->nonce) {
            const auto inputs = item.input.get_proof_public_inputs_hash();
            const std::vector<field::GoldilocksField> expected(inputs.hash.elements.begin(), inputs.hash.elements.end());
            auto forgot =
                co_await proof_store->forget_proof_if_inputs(item.proof_id.with_data(ProvingJobDataType::OutputProof, 0), expected);
            if (!forgot) co_return fail(forgot.error());
          }
        continue;
      }
      if (!fits_state_update(item, stored->user_state_tree_root, q.update)) continue;
      if (!takeable.empty() &&
          takeable.back().item.input.new_user_leaf.user_id == item.input.new_user_leaf.user_id) {
        SPDLOG_WARN("Second end cap of user {} in one block (nonce {}) kept for the next block",
                    item.input.new_user_leaf.user_id, item.input.new_user_leaf.nonce);
        taken_count = std::min(taken_count, q.position);
        continue;
      }
      takeable.push_back(std::move(q));
    }
    std::vector<Item> valid;
    std::vector<vyn_data::vstore::CSTUserUpdate> writes;
    valid.reserve(takeable.size());
    for (auto& t : takeable) {
      if (t.position >= taken_count) continue;
      if (t.update) writes.push_back(std::move(*t.update));
      valid.push_back(std::move(t.item));
    }
    if (debug_on()) SPDLOG_DEBUG("sorted guta_queue_items: {}", json_text(valid));
    if (auto r = co_await W::injest_checked_cst_nodes_imm(*store, cp, std::move(writes)); !r) co_return fail(r.error());
    if (auto r = co_await save_reads(cp, taken_count, read, updates->ends); !r) co_return std::unexpected(std::move(r.error()));

    EndCapAggregation out;
    if (valid.empty()) {
      SPDLOG_DEBUG("No GUTA queue items to aggregate");
      auto p = co_await R::get_user_bottom_tree_merkle_proof(*store, cp, c.realm_level, c.first_user_id());
      if (!p) co_return fail(p.error());
      const vyn_core::VHashOut r = p->root;
      out.link_proof.old_root = out.link_proof.old_value = out.link_proof.new_root = out.link_proof.new_value = r;
      out.link_proof.index = c.realm_id;
      out.guta_header.guta_circuit_whitelist = c.guta_whitelist_root;
      out.guta_header.checkpoint_tree_root = root;
      out.guta_header.state_transition = {r, r, field::GoldilocksField{c.realm_id}, field::GoldilocksField{c.realm_level}};
      co_return out;
    }

    auto end_cap_dependency = [](const Item& it) { return it.proof_id.with_data(ProvingJobDataType::OutputProof, 0); };
    auto user_node = [](const Item& it) {
      return std::pair{vyn_crypto::hash::SimpleMerkleNodeKey{it.input.state_transition.user_id.to_canonical_u64(), USER_TREE_HEIGHT},
                       it.input.state_transition.end_user_leaf_hash};
    };

    if (valid.size() == 1) {
      SPDLOG_DEBUG("Single GUTA queue item");
      const Item& it = valid.front();
      const auto [historical, current] = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(it.checkpoint_tree_proof);
      if (!(current == it.checkpoint_tree_proof.root))
        co_return fail_msg("Condition failed: `current_root == guta_queue_items[0].checkpoint_tree_proof.root`");
      if (!(current == root)) co_return fail_msg("Condition failed: `current_root == checkpoint_tree_root`");
      if (!(historical == it.input.state_transition.checkpoint_tree_root_hash))
        co_return fail_msg(
            "Condition failed: `historical_root == guta_queue_items[0].input.state_transition.checkpoint_tree_root_hash`");
      pi::VerifySingleEndCapInput single{c.guta_whitelist_root, it.get_verify_end_cap_simple_input(),
                                         it.input.state_transition.start_user_leaf_hash,
                                         it.input.state_transition.end_user_leaf_hash, it.input.state_transition.user_id};
      if (auto w = single.check_witness(); !w) co_return fail(w.error());
      std::vector<vyn_data::vdata::VYNUserLeaf> leaves{it.input.new_user_leaf};
      if (auto r = co_await W::injest_user_leaves_batch_imm(*store, cp, std::move(leaves)); !r) co_return fail(r.error());
      std::vector<std::pair<vyn_crypto::hash::SimpleMerkleNodeKey, vyn_core::VHashOut>> nodes{user_node(it)};
      auto res = co_await W::injest_user_tree_nodes_imm(*store, cp, c.realm_level, std::move(nodes));
      if (!res) co_return fail(res.error());
      if (debug_on()) SPDLOG_DEBUG("Single GUTA processing r={} single={}", json_text(*res), json_text(single));
      const auto input_id = guta_job_id(cp, ProvingJobCircuitType::GUTASingleEndCap, c.realm_id, 0, 0, ProvingJobDataType::InputWitness);
      out.job_graph.add_node(as_output(input_id));
      CircuitInputWithDependencies<pi::VerifySingleEndCapInput> with{single, {end_cap_dependency(it)}};
      if (auto r = co_await proof_store->set_bytes_by_id(input_id, vyn_core::encode_record(with)); !r) co_return fail(r.error());
      out.job_levels = {{input_id}};
      out.link_proof = std::move(res->link_proof);
      out.guta_header.guta_circuit_whitelist = c.guta_whitelist_root;
      out.guta_header.checkpoint_tree_root = it.checkpoint_tree_proof.root;
      out.guta_header.state_transition = {it.input.state_transition.start_user_leaf_hash,
                                          it.input.state_transition.end_user_leaf_hash, it.input.state_transition.user_id,
                                          field::GoldilocksField{USER_TREE_HEIGHT}};
      out.guta_header.stats = it.input.stats;
      co_return out;
    }

    std::vector<std::pair<vyn_crypto::hash::SimpleMerkleNodeKey, vyn_core::VHashOut>> nodes;
    std::vector<vyn_data::vdata::VYNUserLeaf> leaves;
    nodes.reserve(valid.size());
    leaves.reserve(valid.size());
    for (const auto& it : valid) {
      nodes.push_back(user_node(it));
      leaves.push_back(it.input.new_user_leaf);
    }
    if (auto r = co_await W::injest_user_leaves_batch_imm(*store, cp, std::move(leaves)); !r) co_return fail(r.error());
    auto res = co_await W::injest_user_tree_nodes_imm(*store, cp, c.realm_level, std::move(nodes));
    if (!res) co_return fail(res.error());
    if (debug_on()) SPDLOG_DEBUG("GUTA aggregation result res={}", json_text(*res));
    const auto& nca = res->nca_proofs;
    if (res->dependencies.size() != nca.size() || res->root_proof_index >= nca.size())
      co_return fail_msg("the user tree writer returned an inconsistent join list");

    std::vector<std::pair<VProvingJobDataID, vyn_core::JobBytes>> batch;
    std::vector<std::pair<VProvingJobDataID, GUTAStats>> outputs;
    batch.reserve(nca.size());
    outputs.reserve(nca.size());
    auto end_cap_at = [&](int64_t d) -> const Item* {
      const int64_t k = -d - 1;
      return k >= 0 && static_cast<size_t>(k) < valid.size() ? &valid[static_cast<size_t>(k)] : nullptr;
    };
    for (size_t i = 0; i < nca.size(); ++i) {
      if (debug_on()) SPDLOG_DEBUG("NCA proof verification i={} verify_result={}", i, nca[i].verify());
      const auto [left, right] = res->dependencies[i];
      if ((left >= 0 && static_cast<size_t>(left) >= i) || (right >= 0 && static_cast<size_t>(right) >= i) ||
          (left < 0 && !end_cap_at(left)) || (right < 0 && !end_cap_at(right)))
        co_return fail_msg("join " + std::to_string(i) + " names a dependency that does not precede it");
      const auto partial = nca[i].to_partial();
      const uint32_t level = nca[i].nearest_common_ancestor_level;
      const uint32_t index = static_cast<uint32_t>(nca[i].nearest_common_ancestor_index);
      auto make_id = [&](ProvingJobCircuitType t) {
        return guta_job_id(cp, t, c.realm_id, level, index, ProvingJobDataType::InputWitness);
      };
      VProvingJobDataID input_id;
      GUTAStats stats;
      vyn_core::JobBytes bytes;
      if (left < 0 && right < 0) {
        SPDLOG_DEBUG("LeftRightEndCap");
        const Item& a = *end_cap_at(left);
        const Item& b = *end_cap_at(right);
        pi::VerifyTwoEndCapCircuitInput in{c.guta_whitelist_root, a.get_verify_end_cap_simple_input(),
                                           b.get_verify_end_cap_simple_input(), partial};
        if (auto w = in.check_witness(); !w) co_return fail(w.error());
        input_id = make_id(ProvingJobCircuitType::GUTATwoEndCap);
        stats = a.input.stats.combine_with(b.input.stats);
        out.job_graph.add_node(as_output(input_id));
        bytes = vyn_core::encode_record(CircuitInputWithDependencies<pi::VerifyTwoEndCapCircuitInput>{
            std::move(in), {end_cap_dependency(a), end_cap_dependency(b)}});
      } else if (left >= 0 && right >= 0) {
        SPDLOG_DEBUG("LeftRightGuta");
        const auto& ga = outputs[static_cast<size_t>(left)];
        const auto& gb = outputs[static_cast<size_t>(right)];
        pi::VerifyTwoGUTAProofGadgetStandardInputSimple in{root, root, ga.second, gb.second, partial};
        input_id = make_id(ProvingJobCircuitType::GUTATwoGUTA);
        stats = ga.second.combine_with(gb.second);
        out.job_graph.add_edge(as_output(input_id), ga.first);
        out.job_graph.add_edge(as_output(input_id), gb.first);
        bytes = vyn_core::encode_record(CircuitInputWithDependencies<pi::VerifyTwoGUTAProofGadgetStandardInputSimple>{
            std::move(in), {ga.first, gb.first}});
      } else if (left < 0) {
        SPDLOG_DEBUG("LeftEndCapRightGuta");
        const Item& a = *end_cap_at(left);
        const auto& gb = outputs[static_cast<size_t>(right)];
        pi::VerifyLeftEndCapRightGUTAInputSimple in{root, gb.second, a.get_verify_end_cap_simple_input(), partial};
        if (auto w = in.check_witness(); !w) co_return fail(w.error());
        input_id = make_id(ProvingJobCircuitType::GUTALeftEndCapRightGUTA);
        stats = gb.second.combine_with(a.input.stats);
        out.job_graph.add_edge(as_output(input_id), gb.first);
        bytes = vyn_core::encode_record(CircuitInputWithDependencies<pi::VerifyLeftEndCapRightGUTAInputSimple>{
            std::move(in), {end_cap_dependency(a), gb.first}});
      } else {
        SPDLOG_DEBUG("LeftGUTARightEndCap");
        const auto& ga = outputs[static_cast<size_t>(left)];
        const Item& b = *end_cap_at(right);
        pi::VerifyLeftGUTARightEndCapInputSimple in{root, ga.second, b.get_verify_end_cap_simple_input(), partial};
        if (auto w = in.check_witness(); !w) co_return fail(w.error());
        input_id = make_id(ProvingJobCircuitType::GUTALeftGUTARightEndCap);
        stats = ga.second.combine_with(b.input.stats);
        out.job_graph.add_edge(as_output(input_id), ga.first);
        bytes = vyn_core::encode_record(CircuitInputWithDependencies<pi::VerifyLeftGUTARightEndCapInputSimple>{
            std::move(in), {ga.first, end_cap_dependency(b)}});
      }
      outputs.emplace_back(as_output(input_id), stats);
      batch.emplace_back(input_id, std::move(bytes));
    }
    if (auto r = co_await proof_store->set_bytes_by_id_batch(batch); !r)
      co_return fail_msg("set_bytes_by_id_batch: " + r.error().message);

    auto levels = res->get_index_levels();
    if (!levels) co_return fail(levels.error());
    for (const auto& level : *levels) {
      std::vector<VProvingJobDataID> ids;
      ids.reserve(level.size());
      for (size_t k : level) ids.push_back(outputs[k].first);
      out.job_levels.push_back(std::move(ids));
    }
    const auto& top = nca[res->root_proof_index];
    out.guta_header.guta_circuit_whitelist = c.guta_whitelist_root;
    out.guta_header.checkpoint_tree_root = root;
    out.guta_header.state_transition = {top.old_nearest_common_ancestor_value, top.new_nearest_common_ancestor_value,
                                        field::GoldilocksField{top.nearest_common_ancestor_index},
                                        field::GoldilocksField{top.nearest_common_ancestor_level}};
    out.guta_header.stats = outputs[res->root_proof_index].second;
    if (debug_on())
      SPDLOG_DEBUG("Final aggregated GUTA guta={} guta_hash={}", json_text(out.guta_header),
                   out.guta_header.vfhash().to_string());
    out.link_proof = std::move(res->link_proof);
    co_return out;
  }

  // ---- checkpoint sync ---------------------------------------------------------------

  Async<void> handle_checkpoint_sync(vyn_core::VYNCheckpointSyncInfoCompact compact) const {
    auto proofs = vyn_data::vsync::coordinator::get_registered_user_merkle_proofs(compact);
    if (!proofs) co_return fail(proofs.error());
    auto info = vyn_data::vsync::coordinator::to_sync_info(std::move(compact));
    if (auto r = co_await W::injest_checkpoint_sync_data_imm(*store, std::move(info)); !r) co_return fail(r.error());
    std::vector<MerkleProof> ours;
    for (auto& p : *proofs)
      if (config.holds_user(vyn_crypto::common::get_user_id_from_registration_id(p.index))) ours.push_back(std::move(p));
    if (!ours.empty()) {
      SPDLOG_INFO("Adding {} new pending users to Redis queue", ours.size());
      auto pushed = co_await history_queue->pending_users().template push_pending_users<MerkleProof>(ours);
      if (!pushed) co_return fail(pushed.error());
      crash_point("after_pending_users_push");
    }
    co_return NodeResult<void>{};
  }

  // ---- confirmation ------------------------------------------------------------------

  // Flushes the block, then commits its queue reads and job graph (`finish_commit`). A
  // caller whose flush held but whose later steps failed calls `finish_commit` again
  // rather than rolling anything back.
  Async<kvv::FlushResult> commit(uint64_t checkpoint_id) const {
    auto flushed = store->flush_simple();
    if (!flushed) co_return fail(flushed.error());
    crash_point("after_commit_flush");
    if (auto r = co_await finish_commit(checkpoint_id, true); !r) co_return std::unexpected(std::move(r.error()));
    co_return std::move(*flushed);
  }

  // Commits the taken queue positions and saves the job graph. Safe to repeat: a
  // committed read is deleted with its trim, and the graph is saved whole. The task store
  // holds a block's graph in memory only in the process that built it: a block restored
  // from its snapshot keeps the graph its build saved (`graph_in_memory` false), which an
  // empty one must not overwrite.
  Async<void> finish_commit(uint64_t checkpoint_id, bool graph_in_memory) const {
    if (auto r = co_await commit_offset(); !r) co_return std::unexpected(std::move(r.error()));
    crash_point("after_offset_commits");
    if (graph_in_memory)
      if (auto r = co_await task_store->save_job_dependency_graph(checkpoint_id); !r) co_return fail(r.error());
    co_return NodeResult<void>{};
  }

  // The end caps and their contract-state updates are trimmed in one step: apart, a stop
  // between them would leave the queues out of step.
  Async<void> commit_offset() const {
    std::vector<vyn_store::queue::QueueOffsetState> reads;
    bool trims = false;
    for (uint64_t channel : {STATE_UPDATE_CHANNEL_ID, config.guta_channel_id}) {
      auto offset = co_await drain_queue->get_last_peek_offset(channel);
      if (!offset) co_return fail(offset.error());
      if (*offset) {
        trims |= (*offset)->consumed_count > 0;
        reads.push_back(**offset);
      }
    }
    if (auto r = co_await drain_queue->commit_offsets(reads); !r) co_return fail(r.error());
    if (trims) crash_point("after_drain_trim");
    const auto users = history_queue->pending_users();
    auto saved = co_await users.get_last_peek_offset();
    if (!saved) co_return fail(saved.error());
    if (*saved)
      if (auto r = co_await users.commit_offset(**saved); !r) co_return fail(r.error());
    co_return NodeResult<void>{};
  }

 private:
  template <class T>
  static std::string json_text(const T& v) {
    if constexpr (requires(vyn_core::record::Json& j) { vyn_core::record::Codec<T>::to_json(j, v); }) {
      vyn_core::record::Json j;
      vyn_core::record::Codec<T>::to_json(j, v);
      return j.dump(2, ' ', false, vyn_core::record::Json::error_handler_t::replace);
    } else {
      return "<record>";
    }
  }
  static std::string layers_text(const JobLayers& layers) {
    std::string out = "[";
    for (size_t i = 0; i < layers.size(); ++i) {
      out += i ? ", [" : "[";
      for (size_t j = 0; j < layers[i].size(); ++j) out += (j ? ", " : "") + layers[i][j].to_hex_string();
      out += "]";
    }
    return out + "]";
  }
};

using NodeRealmContext =
    RealmProcessorContext<vyn_store::store::JournalStore, vyn_store::queue::ProofStoreRedisAsync,
                          vyn_store::queue::ProofStoreRedisAsync, vyn_store::queue::ProofStoreRedisAsync,
                          vyn_store::queue::ProofStoreRedisAsync, vyn_store::queue::task_queue::VProvingTaskStoreImpl>;

}  // namespace vyn_node::realm::processor

