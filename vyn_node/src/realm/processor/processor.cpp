#include "vyn_node/realm/processor/processor.hpp"

#include <signal.h>
#include <unistd.h>


#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

#include "common/freed_memory.hpp"
#include "kvv/base_types.hpp"
#include "vyn_node/backup/kept_sets.hpp"
#include "vyn_node/backup/marked_flush.hpp"
#include "vyn_node/common/outage.hpp"
#include "vyn_node/common/job_wait.hpp"
#include "vyn_node/realm/building_notice.hpp"
#include "vyn_core/data/genesis.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"
#include "watcher/commit_report.hpp"

namespace vyn_node::realm::processor {

using vyn_core::VHashOut;
using vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE;
using vyn_store::queue::PROVING_JOB_HISTORY_QUEUE;
using R = vyn_store::store::realm::VYNRealmStoreReaderAsync;
using W = vyn_store::store::realm::VYNRealmStoreWriterAsyncImm;
using vyn_node::detail::release_freed_memory;

void crash_point(std::string_view name) {
  static const char* const active = std::getenv(CRASH_POINT_ENV);
  if (active && name == active) {
    SPDLOG_WARN("crash point {} reached", name);
    spdlog::default_logger()->flush();
    ::kill(::getpid(), SIGKILL);
  }
}

bool fail_once(std::string_view name) {
  static const char* const active = std::getenv(FAIL_ONCE_ENV);
  static std::atomic<bool> spent{false};
  return active && name == active && !spent.exchange(true);
}

namespace {
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}
}  // namespace

std::string missing_sync_record_text(uint64_t checkpoint_id, uint32_t realm_id, std::chrono::milliseconds wait) {
  return "the sync record of checkpoint " + std::to_string(checkpoint_id) +
         " stayed missing from the checkpoint history queue for " + duration_text(wait) +
         "; the realm cannot apply the checkpoints after it without it. The realm edge of realm " +
         std::to_string(realm_id) +
         " publishes it again while it runs and reaches the coordinator: check that it does (its log and "
         "--coordinator-addr), then start the processor again";
}

bool same_hash(const VHashOut& a, const VHashOut& b) {
  for (size_t i = 0; i < 4; ++i)
    if (a.elements()[i].to_canonical_u64() != b.elements()[i].to_canonical_u64()) return false;
  return true;
}

namespace {

asio::awaitable<void> pause(const Clock& clock, std::chrono::milliseconds d) { co_await clock.sleep_for(d); }

asio::awaitable<void> real_pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Completes once `done()` holds, looked at every STOP_POLL: raced against a long wait, it
// ends that wait soon after a stop.
template <class Done>
asio::awaitable<void> until_true(Done done) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (!done()) {
    t.expires_after(STOP_POLL);
    co_await t.async_wait(asio::use_awaitable);
  }
}

// `op`'s result, or nothing when `done()` came to hold first (`op` is then cancelled).
template <class T, class Done>
asio::awaitable<std::optional<T>> unless(asio::awaitable<T> op, Done done) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (std::move(op) || until_true(std::move(done)));
  if (r.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(r));
}

}  // namespace

namespace {

// The change that marks a flushed part applied: the sync's state record (the local
// checkpoint is read from it), the removal of the block's snapshot (a start restores a
// block whose snapshot is left).
kvv::Bytes flush_marker_key(uint64_t checkpoint_id, int part) {
  if (part == 0) return kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, checkpoint_id}.to_bytes();
  return snapshot_key(checkpoint_id);
}

}  // namespace

// ---- construction -----------------------------------------------------------------------

RealmProcessor::RealmProcessor(Parts p)
    : queue_store(std::move(p.queue_store)),
      sync_queue(std::make_shared<vyn_store::queue::ProofStoreRedisAsync>(queue_store.biz_key(), queue_store.pool())),
      store(std::move(p.store)),
      verifier(std::move(p.verifier)),
      task_store(std::move(p.task_store)),
      clock(p.clock ? std::move(p.clock) : std::make_shared<LocalClock>()),
      config_path(std::move(p.config_path)),
      shutdown(p.shutdown ? std::move(p.shutdown) : std::make_shared<std::atomic<bool>>(false)),
      backup_sender(std::move(p.backup_sender)),
      max_processed_end_caps_per_block(p.max_processed_end_caps_per_block),
      config(RealmConfig::get_standard(p.realm_id)),
      sync_record_wait(p.sync_record_wait) {}

std::shared_ptr<RealmProcessor> RealmProcessor::from_parts(Parts parts) {
  return std::shared_ptr<RealmProcessor>(new RealmProcessor(std::move(parts)));
}

Async<std::shared_ptr<RealmProcessor>> RealmProcessor::create(const config::RealmNodeConfig& options,
                                                              ShutdownFlag shutdown, bool build_verifier) {
  SPDLOG_INFO("Realm Processor Config: {}", config::debug_text(options));
  // A limit below 1 would start blocks that never take an end cap.
  if (const auto& caps = options.realm.max_processed_end_caps_per_block; caps && *caps < 1)
    co_return std::unexpected(
        NodeError("--max-processed-end-caps-per-block must be at least 1, got " + std::to_string(*caps)));
  detail::return_freed_memory_promptly();
  const size_t pool_size = options.redis.pool_size_or_default();
  auto pool = co_await vyn_store::queue::new_redis_async_pool(options.redis.redis_uri, pool_size);
  if (!pool) co_return std::unexpected(NodeError("Redis pool cannot be opened", pool.error().message));
  auto tasks = co_await vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(options.redis.redis_uri, pool_size);
  if (!tasks) co_return std::unexpected(NodeError("task store cannot be opened", tasks.error().message));
  auto opened = co_await vyn_store::store::VYNStore::create(options.backend.to_backend());
  if (!opened) co_return std::unexpected(NodeError("state store cannot be opened", opened.error().message));
  // Taken once the store's folder exists.
  auto writer_lock = vyn_node::backup::StoreWriterLock::take(options.backend.to_backend());
  if (!writer_lock) co_return std::unexpected(NodeError("state store cannot be written", writer_lock.error().message));

  Parts parts{vyn_store::queue::ProofStoreRedisAsync(options.queue.queue_biz_key, std::move(*pool)),
              std::make_shared<vyn_store::store::VYNStore>(std::move(*opened)),
              std::move(*tasks),
              build_verifier ? std::make_shared<const vyn_crypto::common::GenericCircuitVerifier>(
                                   verifier::get_cached_generic_verifier())
                             : nullptr,
              std::make_shared<LocalClock>(),
              options.config_path,
              std::move(shutdown),
              std::nullopt,
              options.realm.max_processed_end_caps_per_block,
              options.realm.realm_id,
              std::chrono::seconds(options.sync_record_wait_secs)};
  auto made = from_parts(std::move(parts));
  made->writer_lock = std::move(*writer_lock);
  co_return made;
}

RealmProcessor::Context RealmProcessor::context() const {
  auto queues = std::make_shared<vyn_store::queue::ProofStoreRedisAsync>(queue_store);
  Context c;
  c.store = vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(store));
  c.drain_queue = queues;
  c.history_queue = queues;
  c.worker_queue = queues;
  c.proof_store = queues;
  c.task_store = task_store;
  c.verifier = verifier;
  c.max_processed_end_caps_per_block = max_processed_end_caps_per_block;
  c.job_wait = job_wait;
  c.config = config;
  return c;
}

Async<uint64_t> RealmProcessor::get_local_latest_checkpoint_id() const {
  auto state = co_await R::get_latest_l2_block_state(*store);
  if (!state) co_return std::unexpected(NodeError("Error getting latest l2 block state: " + state.error().message));
  co_return state->checkpoint_id;
}

Async<std::optional<uint64_t>> RealmProcessor::find_local_latest_checkpoint_id() const {
  auto state = co_await R::find_latest_l2_block_state(*store);
  if (!state) co_return std::unexpected(NodeError("Error getting latest l2 block state: " + state.error().message));
  if (!*state) co_return std::optional<uint64_t>{};
  co_return std::optional<uint64_t>((*state)->checkpoint_id);
}

asio::awaitable<vyn_node::backup::HandOver> RealmProcessor::send_backup(uint64_t checkpoint_id, int part,
                                                                       kvv::FlushResult& flushed) const {
  if (!backup_sender) co_return vyn_node::backup::HandOver::Closed;
  vyn_node::backup::HandOver out = vyn_node::backup::HandOver::Sent;
  if (backlog_) {
    // Behind sets that wait, the set goes in its turn from its kept copy.
    if (auto r = co_await send_backlog(); !r)
      SPDLOG_WARN("⚠️ Kept backup change sets not read: {}; tried again on the next pass", r.error().debug());
    out = backlog_ ? vyn_node::backup::HandOver::NoRoom : vyn_node::backup::HandOver::Sent;
  } else {
    RealmBackupRequest req{std::move(flushed.first), std::move(flushed.second), checkpoint_id};
    const size_t bytes = vyn_node::backup::change_set_bytes(req.pair_to_set, req.removed_keys);
    out = backup_sender->try_send(req, bytes);
    if (out == vyn_node::backup::HandOver::Closed) {
      SPDLOG_ERROR("❌ Failed to send realm backup request for checkpoint {}: channel closed", checkpoint_id);
    } else if (out == vyn_node::backup::HandOver::NoRoom) {
      SPDLOG_WARN("⏳ Backups not yet uploaded hold {} of their {} bytes: the change set of checkpoint {} waits, kept in "
                  "the store", backup_sender->room().held(), backup_sender->room().bound(), checkpoint_id);
      backlog_ = vyn_node::backup::kept_set_key(BACKUP_OUTBOX_PREFIX, checkpoint_id, part);
    }
  }
  prune_backup_outbox();
  co_return out;
}

Async<void> RealmProcessor::send_backlog() const {
  if (!backup_sender || !backlog_) co_return NodeResult<void>{};
  const auto& sender = *backup_sender;
  // A page at a time: a long outage's backlog never sits in memory whole.
  auto left = vyn_node::backup::hand_over_kept_from(
      *store, BACKUP_OUTBOX_PREFIX, *backlog_, [&](uint64_t checkpoint_id, kvv::FlushResult& changes) {
        RealmBackupRequest req{std::move(changes.first), std::move(changes.second), checkpoint_id};
        const size_t bytes = vyn_node::backup::change_set_bytes(req.pair_to_set, req.removed_keys);
        const auto out = sender.try_send(req, bytes);
        if (out == vyn_node::backup::HandOver::Sent)
          SPDLOG_INFO("Kept backup change set of checkpoint {} handed over", checkpoint_id);
        return out;
      });
  if (!left) co_return fail(left.error());
  backlog_ = std::move(*left);
  co_return NodeResult<void>{};
}

void RealmProcessor::prune_backup_outbox() const {
  // The newest uploaded checkpoint's change sets stay: one of its id sent after a
  // restart is uploaded folded with them.
  const auto uploaded = backup_sender ? backup_sender->acknowledged() : std::nullopt;
  if (!uploaded || *uploaded == 0 || *uploaded <= outbox_pruned_below_) return;
  bool deleted = true;
  auto walked = vyn_node::backup::for_each_kept_page(*store, BACKUP_OUTBOX_PREFIX, *uploaded - 1,
                                                     [&](std::vector<kvv::KVVPairBytes> page) {
                                                       if (!deleted) return;
                                                       std::vector<kvv::Bytes> keys;
                                                       keys.reserve(page.size());
                                                       for (auto& e : page) keys.push_back(std::move(e.key));
                                                       deleted = store->delete_many(keys).has_value();
                                                     });
  if (walked && deleted) {
    outbox_pruned_below_ = *uploaded;
    return;
  }
  // Kept change sets are only sent once more after a restart.
  SPDLOG_WARN("Uploaded change sets before checkpoint {} are still kept for backup", *uploaded);
}

Async<void> RealmProcessor::resend_kept_backups() const {
  if (!backup_sender) co_return NodeResult<void>{};
  backlog_ = vyn_node::backup::kept_set_key(BACKUP_OUTBOX_PREFIX, 0, 0);
  co_return co_await send_backlog();
}

// ---- block loop ------------------------------------------------------------------------

NodeResult<void> RealmProcessor::validate_slot() const {
  const uint64_t slot = slot_of(clock->get_current_timestamp());
  if (remote_latest_slot == 0) return {};
  const uint64_t again = slot_of(clock->get_current_timestamp());
  if (again < remote_latest_slot)
    return fail_msg("Not in current slot, slot: " + std::to_string(slot) +
                    ", remote latest slot: " + std::to_string(remote_latest_slot));
  return {};
}

Async<void> RealmProcessor::block_handle(const Context& ctx) {
  const uint64_t t1 = clock->get_current_timestamp();
  const uint64_t t2 = clock->get_current_timestamp();
  const uint64_t boundary = next_slot_start(t1);
  if (t2 < boundary) {
    using namespace asio::experimental::awaitable_operators;
    co_await (pause(*clock, std::chrono::milliseconds(boundary - t2)) || until_true([this] { return stopping(); }));
  }
  // A shutdown during the slot wait starts no new block: its jobs would wait for workers
  // that are stopping too.
  if (stopping()) co_return NodeResult<void>{};
  const uint64_t slot = slot_of(clock->get_current_timestamp());
  if (slot % 2 == 0) co_return NodeResult<void>{};
  SPDLOG_TRACE("Next slot: {}", slot);

  auto local = co_await get_local_latest_checkpoint_id();
  if (!local) co_return std::unexpected(std::move(local.error()));
  if (pending_checkpoint_id != 0) {
    SPDLOG_WARN("Pending checkpoint id: {}, local_latest_checkpoint_id: {}, continue", pending_checkpoint_id, *local);
    co_return NodeResult<void>{};
  }
  if (auto v = validate_slot(); !v) {
    SPDLOG_WARN("Error validating slot: {}", v.error().debug());
    co_return NodeResult<void>{};
  }
  if (!synced) {
    SPDLOG_WARN("Is syncing, continue");
    co_return NodeResult<void>{};
  }
  if (!ctx.store->is_committed()) {
    SPDLOG_WARN("Store is not committed, continue, pending_checkpoint_id: {}", pending_checkpoint_id);
    co_return NodeResult<void>{};
  }
  const uint64_t cp = *local + 1;
  auto pending = co_await ctx.has_pending_tasks();
  if (!pending) co_return std::unexpected(std::move(pending.error()));
  if (!*pending) {
    SPDLOG_TRACE("No pending tasks for checkpoint {}, skipping block construction", cp);
    co_return NodeResult<void>{};
  }
  const auto started = std::chrono::steady_clock::now();
  SPDLOG_INFO("Start building block checkpoint: {}, slot: {}", cp, slot);

  // A stop ends the build wherever it waits (its proofs above all, which stopping workers
  // may never bring): the block is rolled back, and built again after a restart, whose
  // build first withdraws whatever of it was published.
  building_checkpoint_id_ = cp;
  auto raced = co_await unless(ctx.build_block(cp), [this] { return stopping(); });
  building_checkpoint_id_ = 0;
  if (!raced || !*raced) {
    auto rolled = co_await ctx.rollback(cp);
    release_freed_memory();
    if (!rolled) co_return std::unexpected(std::move(rolled.error()));
    if (!raced)
      SPDLOG_INFO("Rollback: shutdown requested while building checkpoint {}; it is built again after a restart", cp);
    else
      SPDLOG_ERROR("Rollback: build block failed for checkpoint {}: {}", cp, raced->error().debug());
    co_return NodeResult<void>{};
  }
  const auto built = std::move(**raced);
  release_freed_memory();
  auto local2 = co_await get_local_latest_checkpoint_id();
  if (!local2) {
    // Built but not committed: nothing of it may stay for the next pass.
    auto rolled = co_await ctx.rollback(cp);
    if (!rolled) co_return std::unexpected(std::move(rolled.error()));
    co_return std::unexpected(std::move(local2.error()));
  }
  if (*local2 >= cp) {
    auto rolled = co_await ctx.rollback(cp);
    if (!rolled) co_return std::unexpected(std::move(rolled.error()));
    SPDLOG_WARN("Rollback: local latest checkpoint id: {}, next checkpoint id: {}", *local2, cp);
    co_return NodeResult<void>{};
  }
  // The sync loop may have applied checkpoint cp after that read came back: a block made
  // pending over it would wait for a confirmation no later pass brings. From here to the
  // pending id nothing waits, so the sync cannot slip in between.
  if (sync_applied_through_ >= cp) {
    auto rolled = co_await ctx.rollback(cp);
    if (!rolled) co_return std::unexpected(std::move(rolled.error()));
    SPDLOG_WARN("Rollback: checkpoint {} was applied by the sync while its block was built", cp);
    co_return NodeResult<void>{};
  }

  {
    // Snapshot, pending id, push: from the snapshot on, only the sync loop's
    // confirmation settles the block (a failed push leaves it pending).
    CommitSection section(commit_sections_);
    const kvv::Bytes snapshot = ctx.store->snapshot();
    if (auto w = ctx.store->store()->set(snapshot_key(cp), snapshot); !w) {
      auto rolled = co_await ctx.rollback(cp);
      if (!rolled) co_return std::unexpected(std::move(rolled.error()));
      co_return fail(w.error());
    }
    crash_point("after_snapshot");
    pending_checkpoint_id = cp;
    built_checkpoint_id_ = cp;
    unpushed_ = vyn_core::ProvingJobDataId{cp, built.second};
    if (auto pushed = co_await push_pending_history(); !pushed) co_return std::unexpected(std::move(pushed.error()));
    crash_point("after_push");
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  SPDLOG_INFO("build complete checkpoint: {}, slot: {}, cost time: {}ms", cp, slot, elapsed.count());
  co_return NodeResult<void>{};
}

// Pushed again after a failure or a restart: the push sets the block's own index, so a
// second push of the same item changes nothing.
Async<void> RealmProcessor::push_pending_history() {
  if (!unpushed_) co_return NodeResult<void>{};
  // Settled (committed or rolled back) before its push: nothing to forward any more.
  if (unpushed_->checkpoint_id != pending_checkpoint_id) {
    unpushed_.reset();
    co_return NodeResult<void>{};
  }
  const uint64_t cp = unpushed_->checkpoint_id;
  std::optional<std::string> failure;
  if (fail_once("history_push"))
    failure = "a failure injected for tests";
  else if (auto pushed = co_await queue_store.chq_push_imm(PROVING_JOB_HISTORY_QUEUE, *unpushed_); !pushed)
    failure = pushed.error().message;
  if (failure)
    co_return std::unexpected(NodeError(
        "history push failed, block " + std::to_string(cp) + " stays pending; pushed again on the next pass", *failure));
  unpushed_.reset();
  co_return NodeResult<void>{};
}

Async<uint64_t> RealmProcessor::block_to_build(const Context& ctx) {
  if (building_checkpoint_id_ != 0) co_return building_checkpoint_id_;
  if (!synced || pending_checkpoint_id != 0 || !ctx.store->is_committed()) co_return uint64_t{0};
  auto local = co_await get_local_latest_checkpoint_id();
  if (!local) co_return std::unexpected(std::move(local.error()));
  auto pending = co_await ctx.has_pending_tasks();
  if (!pending) co_return std::unexpected(std::move(pending.error()));
  // Read across waits: a block that started meanwhile is the one.
  if (building_checkpoint_id_ != 0) co_return building_checkpoint_id_;
  co_return *pending && pending_checkpoint_id == 0 ? *local + 1 : uint64_t{0};
}

Async<void> RealmProcessor::notice_loop(const Context& ctx) {
  Outage notices("Keeping the building notice");
  const std::string key = building_notice_key(queue_store.biz_key());
  while (!stopping()) {
    std::optional<std::string> failure;
    auto p = co_await block_to_build(ctx);
    if (!p) {
      failure = p.error().debug();
    } else if (*p != 0) {
      // A failed count still says the block is being built; progress is judged by the count.
      const uint64_t completed = (co_await vyn_node::completed_job_count(*ctx.task_store)).value_or(0);
      auto conn = co_await queue_store.pool().get();
      if (!conn) {
        failure = conn.error().message;
      } else {
        vyn_store::queue::RedisCommand set("SET");
        set.arg(key).arg(building_notice_text({*p, completed})).arg("PX").arg(uint64_t(BUILDING_NOTICE_LIFE.count()));
        if (auto r = co_await (*conn)->command(set); !r) failure = r.error().message;
      }
    }
    if (failure) (void)notices.failed(*failure);
    else notices.succeeded();
    co_await real_pause(BUILDING_NOTICE_EVERY);
  }
  co_return NodeResult<void>{};
}

Async<void> RealmProcessor::block_loop(const Context& ctx) {
  // A failing pass is tried again on the next slot; the log has the outage once.
  Outage blocks("Block handle");
  Outage history("Pushing the pending block's history item");
  for (;;) {
    if (stopping()) {
      SPDLOG_INFO("Shutdown requested, exiting");
      co_return NodeResult<void>{};
    }
    if (auto sent = co_await send_backlog(); !sent)
      SPDLOG_WARN("⚠️ Kept backup change sets not read: {}; tried again on the next pass", sent.error().debug());
    if (unpushed_) {
      if (auto pushed = co_await push_pending_history(); pushed)
        history.succeeded();
      else
        (void)history.failed(pushed.error().debug());
    }
    auto r = co_await block_handle(ctx);
    if (r) blocks.succeeded();
    if (!r) {
      (void)blocks.failed(fmt::format("{}, pending_checkpoint_id: {}", r.error().debug(), pending_checkpoint_id));
      // A pending block is settled by the sync loop only; otherwise nothing of the
      // failed pass stays in the journal.
      if (pending_checkpoint_id == 0) ctx.store->rollback();
    }
  }
}

// ---- checkpoint sync ---------------------------------------------------------------------

Async<vyn_core::CheckpointSyncInfo> RealmProcessor::sync_wait_expected_checkpoint(uint64_t expected) const {
  using namespace asio::experimental::awaitable_operators;
  // The wait for the coordinator's next checkpoint only reads, and may last as long as
  // the network is idle: a shutdown ends it (see `sync_may_stop`).
  auto idle_stop = [this]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (!sync_may_stop()) {
      t.expires_after(std::chrono::milliseconds(100));
      co_await t.async_wait(asio::use_awaitable);
    }
  };
  wait_ended_by_stop_ = false;
  auto raced = co_await (
      sync_queue->history_wait(CHECKPOINT_SYNC_HISTORY_QUEUE, static_cast<int64_t>(expected)) || idle_stop());
  if (raced.index() == 1) {
    wait_ended_by_stop_ = true;
    co_return fail_msg("shutdown requested while waiting for checkpoint " + std::to_string(expected));
  }
  if (auto& newest = std::get<0>(raced); !newest) co_return fail(newest.error());
  // The wait answers with the newest record. A realm that is behind applies every
  // checkpoint in turn, each from its own record: a skipped one would lose its
  // registrations for good.
  co_return co_await sync_record(expected);
}

Async<vyn_core::CheckpointSyncInfo> RealmProcessor::sync_record(uint64_t checkpoint_id) const {
  using SteadyClock = std::chrono::steady_clock;
  const auto started = SteadyClock::now();
  auto next_log = started + SYNC_RECORD_LOG_EVERY;
  for (bool missed = false;; missed = true) {
    auto record = co_await read_sync_history_item(*sync_queue, checkpoint_id);
    if (!record) co_return fail(record.error());
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
    if (*record && (*record)->compact.l2_block_state.checkpoint_id == checkpoint_id) {
      if (missed) SPDLOG_INFO("The sync record of checkpoint {} is back after {}", checkpoint_id, duration_text(waited));
      co_return std::move(**record);
    }
    if (!missed)
      SPDLOG_WARN("The sync record of checkpoint {} is missing from the checkpoint history queue; waiting up to {} "
                  "for the realm edge to publish it again",
                  checkpoint_id, duration_text(sync_record_wait));
    if (waited >= sync_record_wait) {
      // Nothing after this checkpoint can be applied without it, and it does not come back.
      halt_ = NodeError(missing_sync_record_text(checkpoint_id, config.realm_id, sync_record_wait));
      co_return std::unexpected(*halt_);
    }
    if (sync_may_stop()) {
      wait_ended_by_stop_ = true;
      co_return fail_msg("shutdown requested while waiting for the sync record of checkpoint " +
                         std::to_string(checkpoint_id));
    }
    if (SteadyClock::now() >= next_log) {
      SPDLOG_WARN("Still waiting for the sync record of checkpoint {} ({} of {})", checkpoint_id, duration_text(waited),
                  duration_text(sync_record_wait));
      next_log += SYNC_RECORD_LOG_EVERY;
    }
    co_await real_pause(std::min(SYNC_RECORD_POLL, sync_record_wait - waited));
  }
}

Async<CheckpointSyncOutcome> RealmProcessor::sync_checkpoint(const Context& ctx, uint64_t expected, uint64_t local) {
  SPDLOG_TRACE("local_checkpoint_id {}, expected_checkpoint {}", local, expected);
  auto info = co_await sync_wait_expected_checkpoint(expected);
  if (!info) {
    if (wait_ended_by_stop_)
      SPDLOG_INFO("Checkpoint sync stopped: {} local_checkpoint_id={}", info.error().message, local);
    else
      SPDLOG_ERROR("Error getting checkpoint sync info: {} local_checkpoint_id={}", info.error().debug(), local);
    co_return std::unexpected(std::move(info.error()));
  }
  const uint64_t received = info->compact.l2_block_state.checkpoint_id;
  const uint64_t latest = info->latest_checkpoint_id;
  CheckpointSyncOutcome outcome{received, latest, info->compact.slot, info->realm_root, false};
  SPDLOG_INFO("Checkpoint received checkpoint_id: {},latest_checkpoint_id: {} ,local_checkpoint_id: {}", received, latest,
              local);
  if (local != 0 && local >= latest) {
    SPDLOG_INFO("Local checkpoint is latest");
    remote_latest_slot = info->compact.slot;
    outcome.up_to_date = true;
    co_return outcome;
  }
  if (local != 0 && local >= received) {
    SPDLOG_INFO("Local checkpoint is up to date");
    co_return outcome;
  }
  const size_t registered = info->compact.registered_users.size();
  auto applied = co_await ctx.handle_checkpoint_sync(info->compact);
  if (!applied) {
    SPDLOG_ERROR("Error sync checkpoint checkpoint_id={} err={}", received, applied.error().debug());
    ctx.store->rollback();
    co_return std::unexpected(std::move(applied.error()));
  }
  SPDLOG_INFO("Checkpoint {} sync reg users len: {}", received, registered);
  if (received == 0) {
    auto genesis = co_await initialize_store();
    if (!genesis) co_return std::unexpected(std::move(genesis.error()));
    auto registrations = co_await initialize_registrations(ctx);
    if (!registrations) {
      ctx.store->rollback();
      co_return std::unexpected(std::move(registrations.error()));
    }
  }
  CheckpointSyncOutcome applied_outcome = outcome;
  applied_outcome.up_to_date =
      (local + 1 == received && local + 1 == latest) || (local == 0 && received == 0 && latest == 0);
  {
    std::optional<kvv::FlushResult> flushed;
    {
      CommitSection section(commit_sections_);
      auto f = flush_keeping_backup(*ctx.store, received, 0);
      if (!f) {
        unflushed_sync_ = UnflushedSync{ctx.store, applied_outcome};
        // No block is built on a store holding part of a checkpoint.
        synced = false;
        co_return std::unexpected(std::move(f.error()));
      }
      crash_point("after_sync_flush");
      sync_applied_through_ = std::max(sync_applied_through_, received);
      flushed = std::move(*f);
    }
    (void)co_await send_backup(received, 0, *flushed);
  }
  auto count = co_await ctx.history_queue->pending_users().get_pending_users_count();
  if (!count) co_return fail(count.error());
  SPDLOG_TRACE("Pending users count after checkpoint sync: {}", *count);
  if (applied_outcome.up_to_date) {
    SPDLOG_INFO("Local checkpoint is latest: {}", received);
    remote_latest_slot = applied_outcome.remote_latest_slot;
  }
  co_return applied_outcome;
}

Async<void> RealmProcessor::initialize_store() const {
  auto genesis = vyn_core::GenesisConfig::from_path(config_path);
  if (!genesis) co_return std::unexpected(NodeError("genesis configuration: " + genesis.error().message));
  if (!*genesis) co_return NodeResult<void>{};
  const vyn_core::GenesisConfig& g = **genesis;
  const uint32_t realm_id = config.realm_id;
  SPDLOG_INFO("Processing genesis state for realm {}", realm_id);
  const uint64_t lo = uint64_t{realm_id} * USERS_PER_REALM;
  const uint64_t hi = uint64_t{static_cast<uint32_t>(realm_id + 1)} * USERS_PER_REALM;

  struct UserGenesis {
    uint64_t registration_id = 0;
    std::vector<std::pair<uint64_t, const vyn_core::GenesisUserContractState*>> contracts;
  };
  // Every genesis user of this realm has its leaf, state or not, as the coordinator's
  // genesis gives it.
  std::map<uint64_t, UserGenesis> users;
  for (size_t i = 0; i < g.users.size(); ++i) {
    const uint64_t user_id = vyn_crypto::common::get_user_id_from_registration_id(i);
    if (user_id >= lo && user_id < hi) users[user_id].registration_id = i;
  }
  for (const auto& [contract_key, per_user] : g.contracts.entries) {
    for (const auto& [registration_id, state] : per_user.entries) {
      const uint64_t user_id = vyn_crypto::common::get_user_id_from_registration_id(registration_id);
      if (user_id < lo || user_id >= hi) continue;
      if (registration_id >= g.users.size())
        co_return fail_msg("genesis state names registration id " + std::to_string(registration_id) + ", but only " +
                           std::to_string(g.users.size()) + " genesis users are listed");
      auto& u = users[user_id];
      u.registration_id = registration_id;
      u.contracts.emplace_back(contract_key, &state);
    }
  }
  using vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
  kvv::KVVBinaryStore& base = *store;
  std::vector<std::pair<vyn_crypto::hash::SimpleMerkleNodeKey, VHashOut>> updates;
  for (const auto& [user_id, u] : users) {
    VHashOut uct_root = vyn_crypto::hash::get_zero_hash<VHashOut>(24);
    for (const auto& [contract_key, state] : u.contracts) {
      const auto contract_id = static_cast<uint32_t>(contract_key);
      VHashOut state_root = vyn_crypto::hash::get_zero_hash<VHashOut>(32);
      for (const auto& [slot, value] : state->slots.entries) {
        auto d = KVVMerkleTreeModelCore::set_leaf(base, {9, 8, user_id, contract_id, 32, slot, 0}, value);
        if (!d) co_return fail(d.error());
        state_root = d->new_root;
      }
      auto d = KVVMerkleTreeModelCore::set_leaf(base, {8, 7, user_id, 0, 24, contract_id, 0}, state_root);
      if (!d) co_return fail(d.error());
      uct_root = d->new_root;
    }
    vyn_data::vdata::VYNUserLeaf leaf{};
    leaf.public_key = vyn_core::VBCRegisterUser::from_info(g.users[u.registration_id]).get_public_key();
    leaf.user_state_tree_root = uct_root;
    leaf.user_id = user_id;
    const uint64_t key_id = field::GoldilocksField{user_id}.to_canonical_u64();
    if (auto w = base.set(vyn_data::vdata::VYNUserLeaf::store_key(key_id, 0).to_bytes(), vyn_core::encode_record(leaf)); !w)
      co_return std::unexpected(NodeError("Failed to set user leaf data for user " + std::to_string(user_id) + ": " +
                                          w.error().message));
    updates.emplace_back(vyn_crypto::hash::SimpleMerkleNodeKey{user_id, USER_TREE_HEIGHT}, leaf.vfhash());
    SPDLOG_INFO("✅ Genesis state set for user {} with UCT root {} (realm {})", user_id, uct_root.to_string(), realm_id);
  }
  // A realm without genesis users has no user-tree write to make (the writer refuses an
  // empty list, which would fail genesis on every retry).
  if (!updates.empty()) {
    auto written = co_await W::injest_user_tree_nodes_imm(base, 0, REALM_LEVEL, std::move(updates));
    if (!written) co_return fail(written.error());
  }
  SPDLOG_INFO("Genesis state initialization completed for realm {}", realm_id);
  co_return NodeResult<void>{};
}

Async<void> RealmProcessor::initialize_registrations(const Context& ctx) const {
  auto genesis = vyn_core::GenesisConfig::from_path(config_path);
  if (!genesis) co_return std::unexpected(NodeError("genesis configuration: " + genesis.error().message));
  std::vector<VHashOut> keys;
  if (*genesis)
    for (const auto& user : (*genesis)->users) keys.push_back(vyn_core::VBCRegisterUser::from_info(user).get_public_key());
  if (auto r = co_await W::injest_genesis_registrations_imm(*ctx.store, std::move(keys)); !r)
    co_return std::unexpected(NodeError("genesis registrations: " + r.error().message));
  co_return NodeResult<void>{};
}

// ---- confirmation --------------------------------------------------------------------------

Async<void> RealmProcessor::confirm_pending_checkpoint(const Context& ctx, const CheckpointSyncOutcome& outcome) {
  const uint64_t p = pending_checkpoint_id;
  if (p == 0) co_return NodeResult<void>{};
  // Once the coordinator's checkpoint has taken the block, no later outcome undoes it.
  if (confirmed_checkpoint_id_ == p) co_return co_await finish_pending_block(ctx);
  // The block is judged by its own checkpoint's record, whichever checkpoint this pass
  // reached: a pass that failed after applying checkpoint p leaves the next one at p + 1.
  CheckpointSyncOutcome own = outcome;
  if (outcome.checkpoint_id > p) {
    auto record = co_await sync_record(p);
    if (!record) co_return std::unexpected(std::move(record.error()));
    own = {p, std::max(record->latest_checkpoint_id, outcome.latest_checkpoint_id), record->compact.slot,
           record->realm_root, false};
  }
  auto proof = co_await R::get_user_sub_tree_merkle_proof(*ctx.store, p, 0, config.realm_level, config.realm_id);
  if (!proof) co_return fail(proof.error());
  const VHashOut realm_root = proof->value;
  SPDLOG_TRACE("pending checkpoint id: {}, latest checkpoint id: {}, realm_root: {}, expected realm_root: {}", p,
               own.latest_checkpoint_id, realm_root.to_string(), own.expected_realm_root.to_string());
  if (own.checkpoint_id == p && same_hash(realm_root, own.expected_realm_root)) {
    confirmed_checkpoint_id_ = p;
    confirmed_latest_id_ = own.latest_checkpoint_id;
    co_return co_await finish_pending_block(ctx);
  }
  // Its own checkpoint closed without it (the coordinator takes a realm's aggregate only
  // for its next checkpoint): the block can never be taken, and waiting for a later
  // checkpoint would leave the realm without blocks while nothing else asks for one.
  if (own.latest_checkpoint_id < p || own.checkpoint_id == p) {
    SPDLOG_WARN("Rollback: invalid checkpoint sync result, latest_checkpoint_id: {}, checkpoint: {}",
                own.latest_checkpoint_id, p);
    auto rolled = co_await ctx.rollback(p);
    if (!rolled) co_return std::unexpected(std::move(rolled.error()));
    pending_checkpoint_id = 0;
  }
  co_return NodeResult<void>{};
}

std::string RealmProcessor::kept_block_commit_key(uint64_t checkpoint_id) const {
  return vyn_node::watcher::kept_realm_commit_event_key(queue_store.biz_key(), config.realm_id, checkpoint_id);
}

asio::awaitable<void> RealmProcessor::keep_block_commit(const Context& ctx, uint64_t p) {
  if (!watcher || (block_commit_ && block_commit_->checkpoint_id == p)) co_return;
  // A block restored from its snapshot has the graph its build saved, as one built here.
  auto graph = co_await ctx.task_store->load_job_dependency_graph(p);
  if (!graph) {
    SPDLOG_ERROR("❌ The commit of realm {}'s block of checkpoint {} is not reported: its job graph cannot be read: {}",
                 config.realm_id, p, graph.error().message);
    co_return;
  }
  std::set<VProvingJobDataID> jobs;
  const auto take = [&](const auto& map) {
    for (const auto& [id, _] : map)
      if (id.topic == vyn_core::VJobTopic::GenerateStandardProof && id.goal_id == p && id.group_id == config.realm_id)
        jobs.insert(id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0));
  };
  take(graph->guta_graph.dependencies());
  take(graph->guta_graph.dependents());
  watcher_service::CheckpointCommittedEvent event;
  event.checkpoint_id = p;
  event.completed_jobs.assign(jobs.begin(), jobs.end());
  event.timestamp = std::chrono::time_point_cast<watcher_service::UtcTime::duration>(std::chrono::system_clock::now());
  event.realm_id = config.realm_id;
  auto kept = co_await vyn_node::watcher::keep_commit_event(queue_store.pool(), kept_block_commit_key(p), event);
  if (!kept)
    SPDLOG_ERROR("❌ The commit of realm {}'s block of checkpoint {} could not be kept for the watcher: {}",
                 config.realm_id, p, kept.error().message);
  block_commit_ = std::move(event);
}

asio::awaitable<void> RealmProcessor::push_block_commit() {
  if (!watcher || !block_commit_) co_return;
  const uint64_t p = block_commit_->checkpoint_id;
  const watcher_service::WatcherMessage event = *block_commit_;
  block_commit_.reset();
  std::string why;
  switch (co_await vyn_node::watcher::push_commit_event(queue_store.pool(), *watcher, kept_block_commit_key(p), event,
                                                        why)) {
    case vyn_node::watcher::CommitPush::Pushed: break;
    case vyn_node::watcher::CommitPush::NotPushed:
      SPDLOG_ERROR("❌ The commit of realm {}'s block of checkpoint {} could not be reported to the watcher, left to be "
                   "sent again: {}",
                   config.realm_id, p, why);
      break;
    case vyn_node::watcher::CommitPush::KeptCopyLeft:
      SPDLOG_WARN("⚠️ The kept commit event of realm {}'s block of checkpoint {} was not dropped: {}", config.realm_id, p,
                  why);
      break;
  }
}

Async<void> RealmProcessor::finish_pending_block(const Context& ctx) {
  const uint64_t p = pending_checkpoint_id;
  co_await keep_block_commit(ctx, p);
  CommitSection section(commit_sections_);
  // The block is final from here, whatever fails. Every step before the flush can be
  // done again (a committed read is deleted with its trim, the graph is saved whole) and
  // the snapshot, removed by the flush, keeps the block for a restart; after the flush
  // nothing can fail.
  if (auto r = co_await ctx.finish_commit(p, built_checkpoint_id_ == p); !r) {
    SPDLOG_ERROR("The queue trims or job graph of confirmed checkpoint {} failed, tried again: {}", p, r.error().debug());
    co_return std::unexpected(std::move(r.error()));
  }
  if (auto d = ctx.store->delete_(snapshot_key(p)); !d) co_return fail(d.error());
  auto flushed = flush_keeping_backup(*ctx.store, p, 1);
  if (!flushed) co_return std::unexpected(std::move(flushed.error()));
  crash_point("after_commit_flush");
  pending_checkpoint_id = 0;
  confirmed_checkpoint_id_ = 0;
  SPDLOG_INFO("Commit checkpoint {}, latest_checkpoint_id: {}", p, confirmed_latest_id_);
  co_await push_block_commit();
  (void)co_await send_backup(p, 1, *flushed);
  co_return NodeResult<void>{};
}

NodeResult<kvv::FlushResult> RealmProcessor::flush_keeping_backup(vyn_store::store::JournalStore& journal,
                                                                  uint64_t checkpoint_id, int part) const {
  vyn_node::backup::MarkedFlush flush{flush_marker_key(checkpoint_id, part), std::nullopt, {}, {}};
  if (backup_sender) flush.kept = backup_outbox_key(checkpoint_id, part);
  flush.cut = [part] { crash_point(part == 0 ? "mid_sync_flush" : "mid_commit_flush"); };
  auto flushed = vyn_node::backup::flush_marked(journal, flush);
  if (!flushed) return fail(flushed.error());
  return std::move(*flushed);
}

NodeResult<void> RealmProcessor::finish_cut_flush() const {
  // Cut mid-checkpoint, a restore leaves later values under an earlier latest.
  auto cut = vyn_node::backup::cut_restore_in(*store);
  if (!cut) return fail(cut.error());
  if (*cut)
    return fail_msg("a restore of this store was cut while writing checkpoint " + std::to_string(**cut) +
                    "; run the restore again before starting the processor");
  const auto marker_of = [](uint64_t checkpoint_id, int part) -> std::optional<kvv::Bytes> {
    if (part != 0 && part != 1) return std::nullopt;
    return flush_marker_key(checkpoint_id, part);
  };
  auto finished = vyn_node::backup::finish_cut_flush(*store, BACKUP_OUTBOX_PREFIX, marker_of);
  if (!finished) return fail(finished.error());
  if (*finished)
    SPDLOG_WARN("The flush of checkpoint {}'s {} was cut; written again from its kept change set", (*finished)->checkpoint_id,
                (*finished)->part == 0 ? "sync" : "block");
  return {};
}

Async<CheckpointSyncOutcome> RealmProcessor::flush_unflushed_sync() {
  const CheckpointSyncOutcome outcome = unflushed_sync_->outcome;
  const uint64_t c = outcome.checkpoint_id;
  std::optional<kvv::FlushResult> flushed;
  {
    CommitSection section(commit_sections_);
    // The journal kept every change of the failed flush: the same writes again make the
    // store whole, whatever part of them landed.
    auto f = flush_keeping_backup(*unflushed_sync_->journal, c, 0);
    if (!f) co_return std::unexpected(std::move(f.error()));
    flushed = std::move(*f);
  }
  unflushed_sync_.reset();
  sync_applied_through_ = std::max(sync_applied_through_, c);
  SPDLOG_INFO("The sync of checkpoint {} is flushed after an earlier failed flush", c);
  (void)co_await send_backup(c, 0, *flushed);
  if (outcome.up_to_date) remote_latest_slot = outcome.remote_latest_slot;
  co_return outcome;
}

// ---- recovery and loops ----------------------------------------------------------------------

Async<std::optional<CheckpointSyncOutcome>> RealmProcessor::caught_up_outcome(uint64_t local) const {
  // The newest record the realm edge has published, and that record naming itself the latest.
  auto head = co_await sync_queue->history_head(CHECKPOINT_SYNC_HISTORY_QUEUE);
  if (!head) co_return fail(head.error());
  if (*head < 0 || static_cast<uint64_t>(*head) != local) co_return std::optional<CheckpointSyncOutcome>();
  auto record = co_await read_sync_history_item(*sync_queue, local);
  if (!record) co_return fail(record.error());
  if (!*record || (*record)->compact.l2_block_state.checkpoint_id != local || (*record)->latest_checkpoint_id != local)
    co_return std::optional<CheckpointSyncOutcome>();
  co_return CheckpointSyncOutcome{local, local, (*record)->compact.slot, (*record)->realm_root, true};
}

Async<CheckpointSyncOutcome> RealmProcessor::ensure_checkpoint_sync() {
  // The pass whose flush failed ends now, as it would have.
  if (unflushed_sync_) {
    auto r = co_await flush_unflushed_sync();
    if (!r) {
      if (!stopping()) co_await pause(*clock, SYNC_RETRY_PAUSE);
      co_return std::unexpected(NodeError("Checkpoint sync attempt failed: " + r.error().debug()));
    }
    co_return std::move(*r);
  }
  const Context fresh = context();
  auto local = co_await find_local_latest_checkpoint_id();
  // A failed read is no fresh store: checkpoint 0 applied again would replace its
  // uploaded change set and judge a pending block by it.
  if (!local) {
    if (!stopping()) co_await pause(*clock, SYNC_RETRY_PAUSE);
    co_return std::unexpected(NodeError("Checkpoint sync attempt failed: " + local.error().debug()));
  }
  const uint64_t l = local->value_or(0);
  // A start that finds its realm at the coordinator's latest checkpoint is synced at once:
  // waiting for the next checkpoint would wait for work that may come only through this
  // realm's own block.
  if (!synced && local->has_value() && pending_checkpoint_id == 0) {
    auto caught_up = co_await caught_up_outcome(l);
    if (caught_up && *caught_up) {
      SPDLOG_INFO("Local checkpoint {} is the coordinator's latest: synced", l);
      remote_latest_slot = (*caught_up)->remote_latest_slot;
      co_return std::move(**caught_up);
    }
    if (!caught_up) SPDLOG_WARN("Reading whether checkpoint {} is the latest failed: {}", l, caught_up.error().debug());
  }
  const uint64_t expected = local->has_value() ? l + 1 : 0;
  auto outcome = co_await sync_checkpoint(fresh, expected, l);
  if (!outcome) {
    if (!stopping()) co_await pause(*clock, SYNC_RETRY_PAUSE);
    co_return std::unexpected(NodeError("Checkpoint sync attempt failed: " + outcome.error().debug()));
  }
  co_return std::move(*outcome);
}

Async<void> RealmProcessor::sync_handle(const Context& ctx) {
  // A committed block whose later steps failed is finished before any further checkpoint.
  if (pending_checkpoint_id != 0 && confirmed_checkpoint_id_ == pending_checkpoint_id) {
    auto finished = co_await finish_pending_block(ctx);
    if (!finished) {
      if (!stopping()) co_await pause(*clock, SYNC_RETRY_PAUSE);
      co_return std::unexpected(std::move(finished.error()));
    }
  }
  auto outcome = co_await ensure_checkpoint_sync();
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  synced = outcome->up_to_date;
  auto confirmed = co_await confirm_pending_checkpoint(ctx, *outcome);
  if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
  SPDLOG_TRACE("Checkpoint sync completed");
  co_return NodeResult<void>{};
}

Async<void> RealmProcessor::sync_loop(const Context& ctx) {
  Outage syncs("Sync handle");
  for (;;) {
    const uint64_t pending_before = pending_checkpoint_id;
    auto r = co_await sync_handle(ctx);
    // A block committed or rolled back: its journal is freed.
    if (pending_before != 0 && pending_checkpoint_id == 0) release_freed_memory();
    if (halt_) {
      // A block still pending stays in its snapshot for the next start.
      SPDLOG_ERROR("❌ Realm processor stops: {}", halt_->message);
      co_return std::unexpected(*halt_);
    }
    if (!r) {
      if (wait_ended_by_stop_)
        SPDLOG_INFO("Sync handle stopped: {}", r.error().message);
      else
        (void)syncs.failed(r.error().debug());
    } else {
      syncs.succeeded();
    }
    if (sync_may_stop()) {
      if (pending_checkpoint_id != 0)
        SPDLOG_INFO("Shutdown requested, exiting; the pending block of checkpoint {} stays in its snapshot for the next start",
                    pending_checkpoint_id);
      else
        SPDLOG_INFO("Shutdown requested, exiting");
      co_return NodeResult<void>{};
    }
  }
}

bool RealmProcessor::sync_may_stop() const {
  if (!stopping()) {
    stop_seen_.reset();
    return false;
  }
  if (pending_checkpoint_id == 0 || halt_) return true;
  // The pending block's checkpoint usually comes within a slot or two; past this wait the
  // block stays in its snapshot, which the next start restores and confirms.
  const auto now = std::chrono::steady_clock::now();
  if (!stop_seen_) stop_seen_ = now;
  return now - *stop_seen_ >= PENDING_STOP_WAIT;
}

Async<void> RealmProcessor::start() {
  SPDLOG_INFO("Realm Processor starting");
  // The runner hands the backup task's sender in after `create`, when backups are set up.
  if (!backup_sender) SPDLOG_WARN("⚠️ Realm processor runs without backups: committed change sets are not uploaded");
  const Context ctx = context();
  if (auto r = finish_cut_flush(); !r) co_return std::unexpected(std::move(r.error()));
  // Change sets kept from before the stop go first, in checkpoint order.
  if (auto r = co_await resend_kept_backups(); !r) co_return std::unexpected(std::move(r.error()));
  auto recovered = co_await recover(ctx);
  if (!recovered) co_return std::unexpected(std::move(recovered.error()));
  {
    using namespace asio::experimental::awaitable_operators;
    auto both = co_await (sync_loop(ctx) && block_loop(ctx) && notice_loop(ctx));
    (void)both;
  }
  if (halt_) co_return std::unexpected(*halt_);
  co_return NodeResult<void>{};
}

Async<void> RealmProcessor::recover(const Context& ctx) {
  {
    auto saved = co_await queue_store.pending_users().get_last_peek_offset();
    if (saved && *saved)
      SPDLOG_INFO("🔄 Found incomplete consumption state for checkpoint {} on startup", (*saved)->checkpoint_id);
  }
  // Only a store with no checkpoint yet has nothing to recover: a failed read ends the
  // start, which would otherwise leave a pending block's snapshot behind.
  auto found = co_await R::find_latest_l2_block_state(*store);
  if (!found) co_return std::unexpected(NodeError("Error getting latest l2 block state: " + found.error().message));
  if (const auto& state = *found) {
    SPDLOG_INFO("local_latest_l2_block_state: checkpoint_id {}, next_user_id {}", state->checkpoint_id,
                state->next_user_id);
    const uint64_t latest = state->checkpoint_id;
    const uint64_t next = latest + 1;
    auto snapshot = store->get_exact_if_exists(snapshot_key(next));
    if (!snapshot) co_return fail(snapshot.error());
    if (*snapshot) {
      if (auto r = ctx.store->restore_snapshot(std::move(**snapshot)); !r) co_return fail(r.error());
      pending_checkpoint_id = next;
      SPDLOG_INFO("🔄 Restored the pending block of checkpoint {}", next);
      // A stop between the snapshot and the history push leaves the block unforwarded, and
      // the coordinator's checkpoint waited for below would come without it: pushed first.
      unpushed_ = vyn_core::ProvingJobDataId{next, completion_job_id(next, config.realm_id)};
      {
        Outage history("Pushing the restored block's history item");
        for (;;) {
          auto pushed = co_await push_pending_history();
          if (pushed) {
            history.succeeded();
            break;
          }
          const auto wait = history.failed(pushed.error().debug());
          if (stopping()) break;  // kept in `unpushed_`: the block loop's passes push it
          co_await pause(*clock, wait);
        }
      }
      Context second = context();
      auto outcome = co_await sync_checkpoint(second, next, latest);
      if (!outcome) co_return std::unexpected(std::move(outcome.error()));
      auto confirmed = co_await confirm_pending_checkpoint(ctx, *outcome);
      if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
    } else {
      // A stop between the sync flush of the latest checkpoint and its block's commit
      // leaves the block only in its snapshot: confirm it against that checkpoint's own
      // sync record.
      auto here = store->get_exact_if_exists(snapshot_key(latest));
      if (!here) co_return fail(here.error());
      if (*here && latest != 0) {
        if (auto r = ctx.store->restore_snapshot(std::move(**here)); !r) co_return fail(r.error());
        pending_checkpoint_id = latest;
        SPDLOG_INFO("🔄 Restored the pending block of checkpoint {} (its checkpoint is applied)", latest);
        auto record = co_await sync_record(latest);
        if (!record) co_return std::unexpected(std::move(record.error()));
        const CheckpointSyncOutcome outcome{latest, record->latest_checkpoint_id, record->compact.slot, record->realm_root,
                                            false};
        auto confirmed = co_await confirm_pending_checkpoint(ctx, outcome);
        if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
      }
    }
    auto count = co_await queue_store.pending_users().get_pending_users_count();
    if (!count) co_return fail(count.error());
    SPDLOG_INFO("Found {} pending users in Redis queue during recovery", *count);
  }
  co_return NodeResult<void>{};
}

Async<void> run_realm_processor(const config::RealmNodeConfig& options, ShutdownFlag shutdown) {
  auto processor = co_await RealmProcessor::create(options, std::move(shutdown));
  if (!processor) co_return std::unexpected(std::move(processor.error()));
  co_return co_await (*processor)->start();
}

}  // namespace vyn_node::realm::processor
