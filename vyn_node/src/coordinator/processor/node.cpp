#include "vyn_node/coordinator/processor/node.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <limits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

#include "common/clock.hpp"
#include "common/default_sinks_logger.hpp"
#include "common/freed_memory.hpp"
#include "vyn_node/backup/kept_sets.hpp"
#include "vyn_node/coordinator/edge/realm_aggregate.hpp"
#include "vyn_node/common/outage.hpp"
#include "vyn_node/watcher/kept_events.hpp"
#include "watcher/commit_report.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"
#include "vyn_rollup_circuit/coordinator/manager.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/store/vyn_store.hpp"

namespace vyn_node::coordinator::processor {

namespace {

using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using vyn_core::CoreError;
using vyn_core::CoreErrorKind;
using vyn_core::CoreResult;
using vyn_store::queue::CEQueueNotification;
using vyn_store::queue::ProofStoreRedisAsync;
namespace ws = vyn_node::watcher_service;

// Odd slots never act: the loop waits for the next even tick. A request poll that
// overruns a tick (a Redis check-out waiting out its time-out) must not make the loop
// see only odd slots from then on, which a wait for "the next slot" could do for ever.
uint64_t next_even_slot_start(uint64_t now_ms) {
  uint64_t start = next_slot_start(now_ms);
  if (slot_of(start) % 2 == 1) start += SLOT_MS;
  return start;
}

spdlog::logger& log() {
  static const auto l = vyn_node::detail::logger_on_default_sinks("vyn_node::coordinator::processor");
  return *l;
}

CoreError error(std::string m) { return CoreError{CoreErrorKind::Store, std::move(m)}; }

using vyn_node::detail::system_now_ms;

std::array<uint64_t, 3> work_channels(const CoordinatorConfig& c) {
  return {c.deploy_contract_channel_id, c.register_user_channel_id, c.guta_channel_id};
}

using vyn_node::detail::release_freed_memory;
using vyn_node::detail::sleep_for;

}  // namespace

// ---- backup hand-off ----------------------------------------------------------------------

backup::HandOver CoordinatorBackupChannel::try_send(CoordinatorBackupRequest& request) {
  std::lock_guard l(mutex_);
  if (closed_) return backup::HandOver::Closed;
  if (!room_->try_take(backup::change_set_bytes(request.pair_to_set, request.removed_keys))) return backup::HandOver::NoRoom;
  items_.push_back(std::move(request));
  return backup::HandOver::Sent;
}
std::optional<CoordinatorBackupRequest> CoordinatorBackupChannel::try_receive() {
  std::lock_guard l(mutex_);
  if (items_.empty()) return std::nullopt;
  auto r = std::move(items_.front());
  items_.pop_front();
  return r;
}
void CoordinatorBackupChannel::close() {
  std::lock_guard l(mutex_);
  closed_ = true;
  items_.clear();
}
size_t CoordinatorBackupChannel::size() const {
  std::lock_guard l(mutex_);
  return items_.size();
}
void CoordinatorBackupChannel::acknowledge(uint64_t checkpoint_id) {
  std::lock_guard l(mutex_);
  if (!acknowledged_ || *acknowledged_ < checkpoint_id) acknowledged_ = checkpoint_id;
}
std::optional<uint64_t> CoordinatorBackupChannel::acknowledged() const {
  std::lock_guard l(mutex_);
  return acknowledged_;
}

// ---- kept change sets -----------------------------------------------------------------------

Task<void> CoordinatorProcessNode::resend_kept_backups() {
  if (!backup_sender) co_return CoreResult<void>{};
  backlog_ = backup::kept_set_key(BACKUP_OUTBOX_PREFIX, 0, 0);
  co_return co_await send_backlog();
}

Task<void> CoordinatorProcessNode::send_backlog() {
  if (!backup_sender || !backlog_) co_return CoreResult<void>{};
  auto& channel = **backup_sender;
  // A page at a time: a long outage's backlog never sits in memory whole.
  auto left = backup::hand_over_kept_from(*journal->store(), BACKUP_OUTBOX_PREFIX, *backlog_,
                                          [&](uint64_t checkpoint_id, kvv::FlushResult& changes) {
                                            CoordinatorBackupRequest request{checkpoint_id, std::move(changes.first),
                                                                             std::move(changes.second)};
                                            const auto out = channel.try_send(request);
                                            if (out == backup::HandOver::Sent)
                                              SPDLOG_LOGGER_INFO(&log(), "Kept backup change set of checkpoint {} handed over",
                                                                 checkpoint_id);
                                            return out;
                                          });
  if (!left) co_return std::unexpected(CoreError::from(left.error()));
  backlog_ = std::move(*left);
  co_return CoreResult<void>{};
}

boost::asio::awaitable<backup::HandOver> CoordinatorProcessNode::hand_over_backup(CoordinatorBackupRequest& request) {
  if (!backup_sender) co_return backup::HandOver::Closed;
  const uint64_t checkpoint_id = request.checkpoint_id;
  // Behind sets that wait, the set goes in its turn from its kept copy.
  if (backlog_) {
    if (auto r = co_await send_backlog(); !r)
      SPDLOG_LOGGER_WARN(&log(), "⚠️ Kept backup change sets not read: {}; tried again on the next pass", r.error().message);
    co_return backlog_ ? backup::HandOver::NoRoom : backup::HandOver::Sent;
  }
  const auto out = (**backup_sender).try_send(request);
  if (out == backup::HandOver::Closed)
    SPDLOG_LOGGER_ERROR(&log(), "❌ Failed to send backup request for checkpoint {}: {}", checkpoint_id,
                        "the backup task has stopped");
  else if (out == backup::HandOver::NoRoom) {
    const auto& room = *(**backup_sender).room();
    SPDLOG_LOGGER_WARN(&log(), "⏳ Backups not yet uploaded hold {} of their {} bytes: the change set of checkpoint {} "
                       "waits, kept in the store", room.held(), room.bound(), checkpoint_id);
    backlog_ = backup::kept_set_key(BACKUP_OUTBOX_PREFIX, checkpoint_id, 0);
  }
  co_return out;
}

void CoordinatorProcessNode::prune_kept_backups() {
  const auto uploaded = backup_sender ? (*backup_sender)->acknowledged() : std::nullopt;
  if (!uploaded || *uploaded < kept_pruned_below_) return;
  // Straight on the base store: the journal would hand the deletions to the next backup.
  auto& base = *journal->store();
  bool deleted = true;
  auto walked = backup::for_each_kept_page(base, BACKUP_OUTBOX_PREFIX, *uploaded, [&](std::vector<kvv::KVVPairBytes> page) {
    if (!deleted) return;
    std::vector<kvv::Bytes> keys;
    keys.reserve(page.size());
    for (auto& e : page) keys.push_back(std::move(e.key));
    deleted = base.delete_many(keys).has_value();
  });
  if (walked && deleted) {
    kept_pruned_below_ = *uploaded + 1;
    return;
  }
  // Tried again after the next block; a restart sends what is left once more.
  SPDLOG_LOGGER_WARN(&log(), "⚠️ Uploaded change sets through checkpoint {} are still kept for backup", *uploaded);
}

// ---- the node ------------------------------------------------------------------------------

CoordinatorProcessNode::CoordinatorProcessNode(std::shared_ptr<vyn_store::store::JournalStore> j,
                                               state::CoordinatorProcessorContext c, ProofStoreRedisAsync events)
    : journal(std::move(j)), context(std::move(c)), event_receiver(std::move(events)), now_ms(system_now_ms) {}

Task<std::shared_ptr<CoordinatorProcessNode>> CoordinatorProcessNode::new_with_config(
    const config::CoordinatorProcessorArgs& args, const ProcessorSettings& settings) {
  // A block that may take nothing would start and never drain its queue.
  for (const auto& [name, value] : {std::pair{"--max-registrations-per-block", args.max_registrations_per_block},
                                    std::pair{"--max-deployments-per-block", args.max_deployments_per_block}})
    if (value < 1)
      co_return std::unexpected(CoreError{CoreErrorKind::InvalidValue,
                                          fmt::format("{} must be at least 1, got {}", name, value)});
  const size_t pool_size = std::max<size_t>(args.redis_pool_size, vyn_store::queue::task_queue::MIN_POOL_SIZE);
  auto pool_settings = vyn_store::queue::RedisPoolSettings::with_max_size(static_cast<uint32_t>(pool_size));
  if (settings.redis_connection_timeout) pool_settings.connection_timeout = *settings.redis_connection_timeout;
  auto pool = co_await vyn_store::queue::new_redis_async_pool(args.redis_uri, pool_size, pool_settings);
  if (!pool) co_return std::unexpected(error(pool.error().message));
  SPDLOG_LOGGER_INFO(&log(), "🐶 redis pool initialized");
  auto task_store =
      co_await vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(args.redis_uri, pool_size, pool_settings);
  if (!task_store) co_return std::unexpected(error(task_store.error().message));
  const ProofStoreRedisAsync queue(args.queue_args.queue_biz_key, *pool);
  auto opened = co_await vyn_store::store::VYNStore::create(args.backend.to_backend());
  if (!opened) co_return std::unexpected(CoreError::from(opened.error()));
  auto journal = vyn_store::store::JournalStore::create(std::move(*opened));

  auto genesis = vyn_core::GenesisConfig::from_path(args.config_path);
  if (!genesis) co_return std::unexpected(std::move(genesis.error()));

  std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier> verifier;
  if (settings.build_circuit_manager)
    verifier = std::make_shared<const vyn_crypto::common::GenericCircuitVerifier>(verifier::get_cached_generic_verifier());
  CoordinatorConfig config = CoordinatorConfig::get_standard();
  config.max_registrations_per_block = static_cast<uint64_t>(args.max_registrations_per_block);
  config.max_deployments_per_block = static_cast<uint64_t>(args.max_deployments_per_block);
  state::CoordinatorProcessorContext context(journal, queue, *task_store, verifier, std::move(config));
  if (settings.now_ms) context.now_ms = settings.now_ms;
  context.job_wait = settings.job_wait;
  context.stop = settings.stop;
  auto node = std::make_shared<CoordinatorProcessNode>(journal, std::move(context), queue);
  if (settings.now_ms) node->now_ms = settings.now_ms;
  node->declined_request_pause = settings.declined_request_pause;
  node->watcher = settings.watcher;

  // A store that cannot be initialised ends the start-up: running on would build blocks
  // on an unknown state.
  auto initialized = co_await node->initialize_store(std::move(*genesis));
  if (!initialized) {
    journal->rollback();
    co_return std::unexpected(std::move(initialized.error()));
  }
  if (*initialized != 0) {
    SPDLOG_LOGGER_INFO(&log(), "Store already initialized, current checkpoint {}", *initialized);
  } else {
    // Recorded once the genesis is in the store: readers of the store start on this record.
    auto flushed = journal->flush_simple();
    if (!flushed) co_return std::unexpected(CoreError::from(flushed.error()));
    SPDLOG_LOGGER_INFO(&log(), "Initialized store to genesis state");
  }
  auto swept = co_await node->commit_saved_reads();
  if (!swept) co_return std::unexpected(std::move(swept.error()));

  if (settings.build_circuit_manager) {
    // Every coordinator circuit, once; the loop itself proves nothing.
    static const auto manager = vyn_rollup_circuit::coordinator::VYNCoordinatorCircuitManager::new_with_library(
        vyn_crypto::common::get_cached_circuit_library(), vyn_core::VHashOut{});
    (void)manager;
  }
  if (settings.backup_sender) {
    node->backup_sender = settings.backup_sender;
    SPDLOG_LOGGER_INFO(&log(), "Started coordinator backup task");
    if (auto r = co_await node->resend_kept_backups(); !r) co_return std::unexpected(std::move(r.error()));
  } else {
    // The backup client comes with the backup task; until a sender is handed in the
    // processor runs without backups, as with the bucket unset.
    const char* bucket = std::getenv("VYN_BACKUP_BUCKET");
    SPDLOG_LOGGER_WARN(&log(), "⚠️ S3 backup client initialization failed: {}",
                       bucket ? "no backup client in this build" : "VYN_BACKUP_BUCKET environment variable not set");
  }
  co_return node;
}

Task<uint64_t> CoordinatorProcessNode::initialize_store(std::optional<vyn_core::GenesisConfig> genesis) {
  co_return co_await processor::initialize_store(*journal, std::move(genesis));
}

Task<std::optional<CEQueueNotification>> CoordinatorProcessNode::try_take_block_request() {
  using vyn_store::queue::RedisCommand;
  auto conn = co_await event_receiver.pool().get();
  if (!conn) co_return std::unexpected(error(conn.error().message));
  RedisCommand pop("LPOP");
  pop.arg(event_receiver.notification_key(MAKE_BLOCK_NOTIFICATION_CHANNEL));
  auto r = co_await (*conn)->command(pop);
  if (!r) co_return std::unexpected(error(r.error().message));
  if (r->is_nil()) co_return std::optional<CEQueueNotification>();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(r->str.data()), r->str.size());
  auto item = CEQueueNotification::from_bytes(bytes);
  if (!item)
    co_return std::unexpected(CoreError{CoreErrorKind::Decode, "Failed to parse item: " + item.error().message});
  co_return std::optional<CEQueueNotification>(*item);
}

Task<bool> CoordinatorProcessNode::judge_block_request(const CEQueueNotification& request) {
  auto latest = co_await R::get_latest_l2_block_state(*journal);
  if (!latest) co_return std::unexpected(std::move(latest.error()));
  const uint64_t requested = request.checkpoint_id, current = latest->checkpoint_id;
  SPDLOG_LOGGER_DEBUG(&log(), "coordinator: wait_for_produce_block: next_checkpoint: {}, latest_l2_block_state.checkpoint_id: {}",
                      requested, current);
  if (requested == current) {
    SPDLOG_LOGGER_INFO(&log(), "✅ Building new block for checkpoint {}", requested);
    co_return false;
  }
  if (requested < current) {
    SPDLOG_LOGGER_WARN(&log(), "⚠️ Outdated checkpoint {}, current {}", requested, current);
    co_return false;
  }
  if (requested == current + 1) co_return true;
  SPDLOG_LOGGER_WARN(&log(), "🚧 Future checkpoint {} too far ahead of {}", requested, current);
  co_return false;
}

Task<bool> CoordinatorProcessNode::wait_for_produce_block() {
  auto latest = co_await R::get_latest_l2_block_state(*journal);
  if (!latest) co_return std::unexpected(std::move(latest.error()));
  auto item = co_await event_receiver.consume_item<CEQueueNotification>();
  if (!item) co_return std::unexpected(std::move(item.error()));
  co_return co_await judge_block_request(*item);
}

Task<void> CoordinatorProcessNode::publish_committed(uint64_t latest) const {
  const auto& q = context.drain_queue;
  co_return co_await q.publish_committed(edge::aggregate_base(q.biz_key(), latest), latest,
                                         edge::realm_aggregates_key(q.biz_key(), latest));
}

Task<void> CoordinatorProcessNode::commit_saved_reads() {
  auto latest = co_await R::get_latest_l2_block_state(*journal);
  if (!latest) co_return std::unexpected(std::move(latest.error()));
  // The edges queue realm aggregates only on the checkpoint published here.
  auto published = co_await publish_committed(latest->checkpoint_id);
  if (!published) co_return std::unexpected(std::move(published.error()));
  const auto channels = work_channels(context.config);
  for (uint64_t channel : channels) {
    auto saved = co_await context.drain_queue.get_last_peek_offset(channel);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    // A read recorded for a checkpoint that is stored belongs to a committed block.
    if (!*saved || (*saved)->checkpoint_id > latest->checkpoint_id) continue;
    co_await forget_marks(**saved);
    auto committed = co_await context.drain_queue.commit_offset(**saved);
    if (!committed) co_return std::unexpected(std::move(committed.error()));
    SPDLOG_LOGGER_INFO(&log(), "Consumed {} queue items of committed checkpoint {} on channel {}", (*saved)->consumed_count,
                       (*saved)->checkpoint_id, channel);
  }
  co_return CoreResult<void>{};
}

boost::asio::awaitable<void> CoordinatorProcessNode::forget_marks(const vyn_store::queue::QueueOffsetState& read) {
  if (read.channel_id != context.config.register_user_channel_id) co_return;
  // A mark left behind names no queued item and is overwritten by the key's next push.
  auto forgotten = co_await state::forget_registration_marks(context.drain_queue, read);
  if (!forgotten)
    SPDLOG_LOGGER_WARN(&log(), "⚠️ Registration marks of checkpoint {} left in Redis: {}", read.checkpoint_id,
                       forgotten.error().message);
}

Task<kvv::FlushResult> CoordinatorProcessNode::commit(uint64_t checkpoint_id) {
  // The graph first: once the flush has succeeded the block is committed and nothing may
  // fail it any more.
  auto saved = co_await context.task_store->save_job_dependency_graph(checkpoint_id);
  if (!saved)
    co_return std::unexpected(
        error(fmt::format("Failed to save job dependency graph for checkpoint {}: {}", checkpoint_id, saved.error().message)));
  // With backups, the change set is kept in the store in the very write that commits the
  // block, until the backup task reports it uploaded: a kill before the upload loses nothing.
  const kvv::Bytes kept = backup::kept_set_key(BACKUP_OUTBOX_PREFIX, checkpoint_id, 0);
  if (backup_sender) {
    auto changes = kvv::decode_cache_map(journal->snapshot());
    if (!changes)
      co_return std::unexpected(error("the journal's change set cannot be read back: " + changes.error().what()));
    // A copy staged by an earlier failed flush is no part of the change set.
    changes->erase(kept);
    if (auto w = journal->set(kept, kvv::encode_cache_map(*changes)); !w)
      co_return std::unexpected(CoreError::from(w.error()));
  }
  // From here until the block is published, realm aggregates checked against the
  // checkpoint before it are refused: they could be queued after it is committed.
  const auto& q = context.drain_queue;
  auto committing = co_await q.mark_committing(edge::aggregate_base(q.biz_key(), checkpoint_id), checkpoint_id);
  if (!committing) co_return std::unexpected(std::move(committing.error()));
  auto flushed = journal->flush_simple();
  if (!flushed) {
    // A write whose answer was lost may have landed: then the block is committed, and
    // rolling it back (its job graph above all) would undo a stored checkpoint.
    auto stored = co_await R::get_latest_l2_block_state(*journal->store());
    if (!stored || stored->checkpoint_id < checkpoint_id) {
      if (auto back = co_await publish_committed(checkpoint_id - 1); !back)
        SPDLOG_LOGGER_ERROR(&log(), "❌ Checkpoint {} not published again after a failed commit: {}", checkpoint_id - 1,
                            back.error().message);
      co_return std::unexpected(CoreError::from(flushed.error()));
    }
    SPDLOG_LOGGER_WARN(&log(), "⚠️ The flush of checkpoint {} failed ({}), yet the block is stored: committed",
                       checkpoint_id, flushed.error().message);
    // A backend that writes pair by pair may hold part of it: the same writes again make it
    // whole. Failing again, the stored block is what a whole write left.
    if (auto again = journal->flush_simple(); again) {
      flushed = std::move(again);
    } else {
      auto changes = kvv::decode_cache_map(journal->snapshot());
      if (!changes)
        co_return std::unexpected(error("the journal's change set cannot be read back: " + changes.error().what()));
      journal->rollback();
      flushed = backup::changes_of(std::move(*changes));
    }
  }
  if (backup_sender) std::erase_if(flushed->first, [&](const kvv::KVVPairBytes& p) { return p.key == kept; });
  // Left unpublished, the commit still holds: the checkpoint being committed is taken as the
  // base, and the next block publishes it.
  if (auto published = co_await publish_committed(checkpoint_id); !published)
    SPDLOG_LOGGER_ERROR(&log(), "❌ Checkpoint {} committed but not published to the edges: {}", checkpoint_id,
                        published.error().message);
  const auto channels = work_channels(context.config);
  for (uint64_t channel : channels) {
    auto offset = co_await context.drain_queue.get_last_peek_offset(channel);
    if (!offset) {
      SPDLOG_LOGGER_ERROR(&log(), "❌ Queue position of checkpoint {} left for the next block: {}", checkpoint_id,
                          offset.error().message);
      continue;
    }
    if (!*offset) continue;
    co_await forget_marks(**offset);
    auto committed = co_await context.drain_queue.commit_offset(**offset);
    if (!committed)
      SPDLOG_LOGGER_ERROR(&log(), "❌ Queue position of checkpoint {} left for the next block: {}", checkpoint_id,
                          committed.error().message);
  }
  co_return std::move(*flushed);
}

Task<void> CoordinatorProcessNode::rollback(uint64_t checkpoint_id) {
  // The overlay goes first, whatever else fails: the next block must never build on
  // this one's writes.
  journal->rollback();
  auto cleared = co_await context.task_store->clear_job_dependency_graph(checkpoint_id);
  if (!cleared) co_return std::unexpected(error(cleared.error().message));
  co_return CoreResult<void>{};
}

Task<uint64_t> CoordinatorProcessNode::build_block(uint64_t checkpoint_id) {
  current_slot = slot_of(now_ms());
  const uint64_t slot = current_slot;
  const auto started = std::chrono::steady_clock::now();
  auto swept = co_await commit_saved_reads();
  if (!swept) co_return std::unexpected(std::move(swept.error()));
  const state::CoordinatorProcessorContext ctx = context;
  auto built = co_await ctx.build_block(slot);
  if (!built) {
    auto rolled = co_await rollback(checkpoint_id);
    if (!rolled) co_return std::unexpected(std::move(rolled.error()));
    co_return std::unexpected(error("Rollback: Failed to build and prove block: " + built.error().message));
  }
  auto committed = co_await commit(checkpoint_id);
  if (!committed) {
    auto rolled = co_await rollback(checkpoint_id);
    if (!rolled) co_return std::unexpected(std::move(rolled.error()));
    co_return std::unexpected(error("Rollback: Failed to commit block: " + committed.error().message));
  }
  SPDLOG_LOGGER_INFO(&log(), "✅ Successfully built and committed block {}, slot {}, cost time: {}ms", checkpoint_id, slot,
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  co_await report_commit(checkpoint_id);
  if (backup_sender) {
    // The commit stands: its set goes to the backup task now or, with no room, later from
    // its kept copy; the block never waits for storage.
    CoordinatorBackupRequest request{checkpoint_id, std::move(committed->first), std::move(committed->second)};
    (void)co_await hand_over_backup(request);
    prune_kept_backups();
  }
  co_return checkpoint_id;
}

boost::asio::awaitable<void> CoordinatorProcessNode::report_commit(uint64_t checkpoint_id) const {
  const auto& note = *context.rewards_note;
  if (!watcher || note.checkpoint_id != checkpoint_id) co_return;
  const ws::WatcherMessage event = ws::CheckpointCommittedEvent{
      checkpoint_id, note.guta_jobs, note.aggregates,
      std::chrono::time_point_cast<ws::UtcTime::duration>(std::chrono::system_clock::now()), note.realms, std::nullopt};
  // Kept first: a push that fails past its retries is sent by the edge's kept-event sender.
  const std::string kept = vyn_node::watcher::kept_commit_event_key(context.drain_queue.biz_key(), checkpoint_id);
  const auto& pool = context.drain_queue.pool();
  auto keep = co_await vyn_node::watcher::keep_commit_event(pool, kept, event);
  if (!keep)
    SPDLOG_LOGGER_ERROR(&log(), "❌ The commit of checkpoint {} could not be kept for the watcher: {}", checkpoint_id,
                        keep.error().message);
  std::string why;
  switch (co_await vyn_node::watcher::push_commit_event(pool, *watcher, kept, event, why)) {
    case vyn_node::watcher::CommitPush::Pushed: break;
    case vyn_node::watcher::CommitPush::NotPushed:
      SPDLOG_LOGGER_ERROR(&log(), "❌ The commit of checkpoint {} could not be reported to the watcher, left to be sent again: {}",
                          checkpoint_id, why);
      break;
    case vyn_node::watcher::CommitPush::KeptCopyLeft:
      if (keep)
        SPDLOG_LOGGER_WARN(&log(), "⚠️ The kept commit event of checkpoint {} was not dropped: {}", checkpoint_id, why);
      break;
  }
}

// ---- the loop -----------------------------------------------------------------------------

Task<void> run_processor(config::CoordinatorProcessorArgs args, ProcessorSettings settings) {
  detail::return_freed_memory_promptly();
  auto made = co_await CoordinatorProcessNode::new_with_config(args, settings);
  if (!made) co_return std::unexpected(std::move(made.error()));
  auto& node = **made;
  const auto& stop = *settings.stop;
  // A checkpoint whose block was rolled back: built again on the next even slot, whether
  // anything is queued or its block had been asked for.
  std::optional<uint64_t> failed_block;
  // A failed read of the stores is waited out: the role ends only on a state no retry mends.
  Outage state_reads("Reading the latest block state", {}, &log());
  Outage queue_checks("Checking the work queues", {}, &log());
  Outage request_waits("Waiting for produce block", {}, &log());
  Outage publishes("Publishing the latest checkpoint", {}, &log());
  const auto pause = [&stop](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
    for (auto left = d; left.count() > 0 && !stop.load(); left -= std::min(left, REQUEST_POLL))
      co_await sleep_for(std::min(left, std::chrono::milliseconds(REQUEST_POLL)));
  };
  while (!stop.load()) {
    auto latest = co_await R::get_latest_l2_block_state(*node.journal);
    if (!latest) {
      if (latest.error().kind == CoreErrorKind::Decode) co_return std::unexpected(std::move(latest.error()));
      co_await pause(state_reads.failed(latest.error().message));
      continue;
    }
    state_reads.succeeded();
    const uint64_t next = latest->checkpoint_id + 1;
    // Published on every pass, not only by a commit: Redis may have lost the key (a restart
    // without persistence) or a commit's publish failed, and realm aggregates wait on it.
    if (auto published = co_await node.publish_committed(latest->checkpoint_id); published)
      publishes.succeeded();
    else
      (void)publishes.failed(published.error().message);
    if (auto sent = co_await node.send_backlog(); !sent)
      SPDLOG_LOGGER_WARN(&log(), "⚠️ Kept backup change sets not read: {}; tried again on the next pass", sent.error().message);

    // The slot clock and the block-request list, the slot looked at first.
    const uint64_t slot_start = next_even_slot_start(node.now_ms());
    uint64_t pause_until = 0;
    bool build = false;
    // A block request for `next` found nothing queued (or its queue check failed), or its
    // block was rolled back: it waits for the slot, so that requests never build
    // checkpoints faster than the slot clock.
    bool requested = failed_block == next;
    while (!stop.load()) {
      const uint64_t now = node.now_ms();
      if (now >= slot_start) {
        node.current_slot = slot_of(now);
        SPDLOG_LOGGER_TRACE(&log(), "✅ Successfully wait for next slot: {}", node.current_slot);
        auto pending = co_await node.context.has_pending_tasks(next);
        if (!pending) {
          co_await pause(queue_checks.failed(pending.error().message));
          continue;
        }
        queue_checks.succeeded();
        build = *pending || requested;
        if (!build) SPDLOG_LOGGER_TRACE(&log(), "⚠️ No pending tasks for checkpoint {}, waiting for next checkpoint", next);
        else if (!*pending) SPDLOG_LOGGER_DEBUG(&log(), "✅ make block, checkpoint {}", next);
        break;
      }
      if (now >= pause_until) {
        auto request = co_await node.try_take_block_request();
        std::optional<CoreError> failed;
        bool accepted = false;
        if (!request) {
          failed = std::move(request.error());
        } else if (*request) {
          auto judged = co_await node.judge_block_request(**request);
          if (!judged) failed = std::move(judged.error());
          else accepted = *judged;
          if (judged && !accepted) SPDLOG_LOGGER_INFO(&log(), "⚠️ No pending tasks, waiting for next checkpoint");
        }
        if (failed) (void)request_waits.failed(failed->message);
        else request_waits.succeeded();
        if (accepted) {
          SPDLOG_LOGGER_TRACE(&log(), "✅ Successfully wait for produce block");
          auto pending = co_await node.context.has_pending_tasks(next);
          if (pending) queue_checks.succeeded();
          // A failed check keeps the request: its block is built on the slot.
          else (void)queue_checks.failed(pending.error().message);
          if (pending && *pending) {
            SPDLOG_LOGGER_DEBUG(&log(), "✅ make block, checkpoint {}", next);
            build = true;
            break;
          }
          if (!requested && pending)
            SPDLOG_LOGGER_INFO(&log(), "⏳ Block request for checkpoint {} with nothing queued: built on the next even slot",
                               next);
          requested = true;
        }
        const bool declined = failed.has_value() || (request && *request && !accepted);
        // Any slot tick, odd ones too, ends the pause.
        if (declined) {
          const uint64_t wait = std::max<uint64_t>(node.declined_request_pause.count(), request_waits.pause().count());
          pause_until = std::min(now + wait, next_slot_start(now));
        }
      }
      const uint64_t wake = std::min<uint64_t>(slot_start, std::max(now + REQUEST_POLL.count(), pause_until));
      const uint64_t nap = std::min<uint64_t>(REQUEST_POLL.count(), wake > now ? wake - now : 1);
      co_await sleep_for(std::chrono::milliseconds(nap));
    }
    if (!build || stop.load()) continue;
    auto built = co_await node.build_block(next);
    // Everything the block held is gone by now, its change set too.
    release_freed_memory();
    if (built) {
      SPDLOG_LOGGER_INFO(&log(), "✅ Successfully built block for checkpoint {}, slot {}", next, node.current_slot);
      if (settings.on_committed) settings.on_committed(next);
      failed_block.reset();
    } else {
      SPDLOG_LOGGER_ERROR(&log(), "❌Failed to build block checkpoint: {}, error: {}, slot: {}", next, built.error().message,
                          node.current_slot);
      failed_block = next;
      if (settings.on_rolled_back) settings.on_rolled_back(next);
    }
  }
  SPDLOG_LOGGER_INFO(&log(), "Coordinator processor stopped");
  co_return CoreResult<void>{};
}

}  // namespace vyn_node::coordinator::processor
