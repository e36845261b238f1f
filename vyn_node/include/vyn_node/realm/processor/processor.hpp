#pragma once
// The realm processor: one per realm process. It builds a block in every odd six-second
// slot while none is pending and the realm is in sync, keeps the built block pending in
// its journal (with a snapshot in the base store) until the coordinator's checkpoint
// confirms it, and applies every checkpoint to the realm's state.
//
// The block loop and the sync loop run joined on one strand: the cells
// `pending_checkpoint_id`, `synced` and `remote_latest_slot` need no lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vyn_node/config/options.hpp"
#include "vyn_node/backup/marked_flush.hpp"
#include "vyn_node/realm/processor/backup.hpp"
#include "vyn_node/realm/processor/context.hpp"
#include "vyn_node/watcher_service/watcher.hpp"
#include "vyn_store/store/vyn_store.hpp"

namespace vyn_node::realm::processor {

using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

// Failed sync attempts are followed by this pause.
inline constexpr auto SYNC_RETRY_PAUSE = std::chrono::milliseconds(100);
// A missing sync record is read again this often while it is waited for, and the wait
// is logged again this often.
inline constexpr auto SYNC_RECORD_POLL = std::chrono::milliseconds(100);
inline constexpr auto SYNC_RECORD_LOG_EVERY = std::chrono::seconds(10);
// The loops' long waits (a slot, a block's build, the coordinator's next checkpoint) look
// for a stop this often.
inline constexpr auto STOP_POLL = std::chrono::milliseconds(100);
// A stop with a block pending gives the block's checkpoint this long to come; then the
// block stays in its snapshot for the next start.
inline constexpr auto PENDING_STOP_WAIT = std::chrono::seconds(5);

class RealmProcessor {
 public:
  using Context = NodeRealmContext;

  // What `new` opens, given directly (tests, benchmarks).
  struct Parts {
    vyn_store::queue::ProofStoreRedisAsync queue_store;
    std::shared_ptr<vyn_store::store::VYNStore> store;
    std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> task_store;
    std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier> verifier;
    std::shared_ptr<const Clock> clock;
    std::string config_path;
    ShutdownFlag shutdown;
    std::optional<RealmBackupSender> backup_sender;
    std::optional<int64_t> max_processed_end_caps_per_block;
    uint32_t realm_id = 0;
    std::chrono::milliseconds sync_record_wait{std::chrono::seconds(120)};
  };

  // `new`: opens the Redis pool, the task store and the state store from the options.
  // The verifier data (which the processor carries but never reads) takes seconds to
  // build; `build_verifier` false leaves it out (test programs that restart often).
  static Async<std::shared_ptr<RealmProcessor>> create(const config::RealmNodeConfig& options, ShutdownFlag shutdown,
                                                       bool build_verifier = true);
  static std::shared_ptr<RealmProcessor> from_parts(Parts parts);

  Context context() const;
  Async<uint64_t> get_local_latest_checkpoint_id() const;
  // Nothing for a store that holds no checkpoint yet; a failed read is an error.
  Async<std::optional<uint64_t>> find_local_latest_checkpoint_id() const;

  // ---- block loop ----
  NodeResult<void> validate_slot() const;
  Async<void> block_handle(const Context& ctx);
  Async<void> block_loop(const Context& ctx);
  // Keeps the building notice in Redis while there is a block to build for the next
  // checkpoint, until a stop.
  Async<void> notice_loop(const Context& ctx);
  // The checkpoint this processor has a block to build for now (0: none).
  Async<uint64_t> block_to_build(const Context& ctx);

  // ---- checkpoint sync ----
  // The record of checkpoint `expected` once the realm edge has published it (or a later
  // one); a record that stays missing stops the processor (see `sync_record`).
  Async<vyn_core::CheckpointSyncInfo> sync_wait_expected_checkpoint(uint64_t expected) const;
  // The record stored under `checkpoint_id`, read exactly. A record that is missing is
  // waited for: the realm edge publishes the record of every checkpoint after the realm's
  // latest on each of its polls. One still missing after `sync_record_wait` stops the
  // processor (see `halted`).
  Async<vyn_core::CheckpointSyncInfo> sync_record(uint64_t checkpoint_id) const;
  Async<CheckpointSyncOutcome> sync_checkpoint(const Context& ctx, uint64_t expected, uint64_t local);
  Async<void> initialize_store() const;
  // After checkpoint 0 is applied in `ctx`'s journal: the genesis users' registrations in
  // the realm's registration tree, which must then have checkpoint 0's registration root.
  Async<void> initialize_registrations(const Context& ctx) const;

  // ---- recovery, confirmation, loops ----
  // Recovers a pending block, then runs both loops until shutdown: a block being built is
  // rolled back at once, one pending waits up to PENDING_STOP_WAIT for its checkpoint.
  Async<void> start();
  // Start-up before the loops: restores a block left pending (its snapshot under the
  // latest checkpoint + 1, or under the latest when its checkpoint was applied but the
  // block not yet committed) and confirms it if it can.
  Async<void> recover(const Context& ctx);
  // Start-up before anything else: a flush cut by a kill after its kept change set was
  // written (its marking change missing) is written again from that set. Flushes run one
  // after another, so only the newest kept set can be cut.
  NodeResult<void> finish_cut_flush() const;
  Async<CheckpointSyncOutcome> ensure_checkpoint_sync();
  // The outcome of a pass that applied `local` when it is the coordinator's latest
  // checkpoint as the realm edge last published it; none otherwise.
  Async<std::optional<CheckpointSyncOutcome>> caught_up_outcome(uint64_t local) const;
  Async<void> sync_handle(const Context& ctx);
  Async<void> sync_loop(const Context& ctx);
  Async<void> confirm_pending_checkpoint(const Context& ctx, const CheckpointSyncOutcome& outcome);
  // Hands the kept change sets that wait for room over, oldest first, while there is
  // room; the block loop calls it on every pass.
  Async<void> send_backlog() const;

  // Sections that must not be cut by a stop: a role ending the process waits until
  // none is open.
  int open_commit_sections() const { return commit_sections_.load(); }
  // Why the processor stopped by itself: a checkpoint it cannot apply. Both loops end and
  // `start` returns this error.
  const std::optional<NodeError>& halted() const { return halt_; }

  // ---- the record ----
  vyn_store::queue::ProofStoreRedisAsync queue_store;
  std::shared_ptr<vyn_store::queue::ProofStoreRedisAsync> sync_queue;
  std::shared_ptr<vyn_store::store::VYNStore> store;
  std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier> verifier;
  std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> task_store;
  std::shared_ptr<const Clock> clock;
  std::string config_path;
  ShutdownFlag shutdown;
  std::optional<RealmBackupSender> backup_sender;
  // Held while the processor writes its store.
  std::shared_ptr<const vyn_node::backup::StoreWriterLock> writer_lock;
  // Told each block the coordinator's checkpoint took, with the block's jobs, for their
  // rewards, when set (the realm edge's watcher queue, on the same Redis).
  std::optional<watcher_service::WatcherClient> watcher;
  std::optional<int64_t> max_processed_end_caps_per_block;
  // How long a block waits on its workers without one of its jobs completing.
  std::chrono::nanoseconds job_wait = JOB_WAIT;
  RealmConfig config;
  std::chrono::milliseconds sync_record_wait;
  uint64_t remote_latest_slot = 0;
  uint64_t pending_checkpoint_id = 0;
  bool synced = false;

 private:
  explicit RealmProcessor(Parts parts);
  // Hands a committed change set (kept in the store as `part` of its checkpoint) to the
  // backup task when there is room and no earlier set waits; else it waits with them in
  // the store. Never waits itself: a full room stops no block.
  boost::asio::awaitable<vyn_node::backup::HandOver> send_backup(uint64_t checkpoint_id, int part,
                                                                 kvv::FlushResult& flushed) const;

  // Drops the kept change sets of checkpoints before the newest one the backup task
  // reports uploaded.
  void prune_backup_outbox() const;
  Async<void> resend_kept_backups() const;
  // The commit of a confirmed block: its queue trims, job graph, flush (with its snapshot
  // removed) and hand-over to backup. Called again after a failure until it is done; the
  // block stays pending until then.
  Async<void> finish_pending_block(const Context& ctx);
  // The commit event of the confirmed block of `checkpoint_id`, naming its jobs as the job
  // graph its build saved holds them, kept beside the queues (`keep_block_commit`) before
  // the block's flush and pushed after it (`push_block_commit`): the coordinator's
  // checkpoint took the block, whatever becomes of the flush.
  boost::asio::awaitable<void> keep_block_commit(const Context& ctx, uint64_t checkpoint_id);
  boost::asio::awaitable<void> push_block_commit();
  std::string kept_block_commit_key(uint64_t checkpoint_id) const;
  // Flushes the journal of checkpoint `checkpoint_id`'s sync (part 0) or block (part 1):
  // with backups, its change set is first kept under `backup_outbox_key` in a write of its
  // own; then every change but the one that marks the part applied (the sync's state
  // record, the removal of the block's snapshot), which is written last. A flush cut
  // anywhere is either redone whole by the pass that redoes its part, or written again from
  // its kept copy at the next start (`finish_cut_flush`).
  NodeResult<kvv::FlushResult> flush_keeping_backup(vyn_store::store::JournalStore& journal, uint64_t checkpoint_id,
                                                    int part) const;
  bool stopping() const { return (shutdown && shutdown->load()) || halt_.has_value(); }
  // The sync loop's waits end on a stop: at once with no block pending, else once the
  // block has had PENDING_STOP_WAIT from the stop to be confirmed.
  bool sync_may_stop() const;

  class CommitSection {
   public:
    explicit CommitSection(std::atomic<int>& n) : n_(n) { ++n_; }
    ~CommitSection() { --n_; }
    CommitSection(const CommitSection&) = delete;
    CommitSection& operator=(const CommitSection&) = delete;

   private:
    std::atomic<int>& n_;
  };
  mutable std::atomic<int> commit_sections_{0};
  // Written by the sync loop's reads; both loops run on one strand.
  mutable std::optional<NodeError> halt_;
  // The pending block the coordinator's checkpoint took (0: none), not yet committed.
  uint64_t confirmed_checkpoint_id_ = 0;
  // The pending block built by this process (0 for one restored from its snapshot): only
  // then does the task store hold its job graph.
  uint64_t built_checkpoint_id_ = 0;
  // The checkpoint of the block being built (0: none).
  uint64_t building_checkpoint_id_ = 0;
  uint64_t confirmed_latest_id_ = 0;
  // The pending block's history item while it is not pushed: the edge forwards the block
  // only from there, so it is pushed again at the start and on every pass until it is.
  std::optional<vyn_core::ProvingJobDataId> unpushed_;
  Async<void> push_pending_history();
  // The newest checkpoint the sync loop has flushed in this process.
  uint64_t sync_applied_through_ = 0;
  // A checkpoint's sync whose flush failed, with its journal: a backend that writes pair
  // by pair may hold part of it (a lost reply, all of it, its state record too). Its
  // flush is done again before anything else.
  struct UnflushedSync {
    std::shared_ptr<vyn_store::store::JournalStore> journal;
    CheckpointSyncOutcome outcome;  // the pass's, once flushed
  };
  std::optional<UnflushedSync> unflushed_sync_;
  // Flushes `unflushed_sync_` again; done, it is cleared and its pass's outcome returned.
  Async<CheckpointSyncOutcome> flush_unflushed_sync();
  // The commit event of the confirmed block, kept and not yet pushed.
  std::optional<watcher_service::CheckpointCommittedEvent> block_commit_;
  mutable uint64_t outbox_pruned_below_ = 0;
  // The kept set from which change sets wait in the store for room, in key order.
  mutable std::optional<kvv::Bytes> backlog_;
  // The last history wait ended because of a requested stop (an info record, no error).
  mutable bool wait_ended_by_stop_ = false;
  // When the sync loop first saw the stop with a block pending.
  mutable std::optional<std::chrono::steady_clock::time_point> stop_seen_;
};

// `new`, then `start`.
Async<void> run_realm_processor(const config::RealmNodeConfig& options, ShutdownFlag shutdown);

// The error that stops a processor whose next checkpoint's sync record stayed missing
// through its wait.
std::string missing_sync_record_text(uint64_t checkpoint_id, uint32_t realm_id, std::chrono::milliseconds wait);

// Field-element equality of two hashes, each word reduced first.
bool same_hash(const vyn_core::VHashOut& a, const vyn_core::VHashOut& b);

}  // namespace vyn_node::realm::processor
