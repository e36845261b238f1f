#pragma once
// The coordinator processor role: start-up (stores, queues, genesis or resumption,
// backup hand-off), the loop that races the slot clock against block requests, and
// the commit or rollback of each block.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "kvv/cache/sync_cache.hpp"
#include "vyn_node/backup/marked_flush.hpp"
#include "vyn_node/backup/room.hpp"
#include "vyn_node/common/slot_clock.hpp"
#include "vyn_node/config/options.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_node/coordinator/state/processor.hpp"
#include "vyn_node/watcher_service/watcher.hpp"

namespace vyn_node::coordinator::processor {

using vyn_core::Task;

// Slots of the network's slot clock; the coordinator acts on even ones.
using vyn_node::DEFAULT_SLOT_MS;
using vyn_node::next_slot_start;
using vyn_node::SLOT_EPOCH_MS;
using vyn_node::slot_ms;
using vyn_node::slot_of;

inline constexpr auto DECLINED_REQUEST_PAUSE = std::chrono::seconds(3);
inline constexpr auto REQUEST_POLL = std::chrono::milliseconds(200);
// How long after a commit that realms took part in a block waits for their first notice:
// their sync, the processor's look at its queues and the notice's way through the realm edge.
inline constexpr uint64_t REALM_NOTICE_GRACE_MS = 3000;

// The state-store keys under which committed change sets are kept until the backup task
// reports them uploaded (the checkpoint in 20 digits, then ":0"), under the snapshot
// prefix, which the backends that route keys by their tree keep apart.
inline constexpr std::string_view BACKUP_OUTBOX_PREFIX = "CACHE_SNAPSHOT:BACKUP:";
// A checkpoint's commit event, kept in the state store with its change set (the checkpoint
// in 20 digits) until it is kept beside the queues for the watcher.
// The genesis's change set, kept while it is flushed (checkpoint 0, part 0).
inline constexpr std::string_view GENESIS_KEPT_PREFIX = "CACHE_SNAPSHOT:GENESIS:";
inline constexpr std::string_view COMMIT_EVENT_PREFIX = "CACHE_SNAPSHOT:COMMIT_EVENT:";

// One committed block's change set, for the backup task.
struct CoordinatorBackupRequest {
  uint64_t checkpoint_id = 0;
  std::vector<kvv::KVVPairBytes> pair_to_set;  // in the order the journal flush returned them
  std::vector<kvv::Bytes> removed_keys;
  friend bool operator==(const CoordinatorBackupRequest&, const CoordinatorBackupRequest&) = default;
};

// The channel to the backup task, bounded by the room it shares with the task: a request
// goes in once its bytes fit (NoRoom leaves it with the caller), and holds them until the
// task reports it uploaded. The receiving end takes requests in order; closing it makes
// later sends fail.
class CoordinatorBackupChannel {
 public:
  explicit CoordinatorBackupChannel(std::shared_ptr<backup::BackupRoom> room = std::make_shared<backup::BackupRoom>())
      : room_(std::move(room)) {}
  // Closed once the receiver has closed (the request is dropped).
  backup::HandOver try_send(CoordinatorBackupRequest& request);
  const std::shared_ptr<backup::BackupRoom>& room() const { return room_; }
  std::optional<CoordinatorBackupRequest> try_receive();
  void close();
  size_t size() const;
  // The backup task reports every request through `checkpoint_id` uploaded; never goes back.
  void acknowledge(uint64_t checkpoint_id);
  // The newest checkpoint reported uploaded, if any.
  std::optional<uint64_t> acknowledged() const;

 private:
  std::shared_ptr<backup::BackupRoom> room_;
  mutable std::mutex mutex_;
  std::deque<CoordinatorBackupRequest> items_;
  bool closed_ = false;
  std::optional<uint64_t> acknowledged_;
};
using CoordinatorBackupSender = std::shared_ptr<CoordinatorBackupChannel>;

// What the role takes beyond its options; tests shorten the waits and set the clock.
struct ProcessorSettings {
  // Set to stop the loop at its next waiting point; a commit in progress finishes first.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::function<uint64_t()> now_ms;  // system clock when empty
  std::chrono::nanoseconds job_wait = state::JOB_WAIT;
  std::chrono::milliseconds declined_request_pause = DECLINED_REQUEST_PAUSE;
  // Every coordinator circuit, built once at start-up; the loop itself proves nothing.
  bool build_circuit_manager = true;
  // Handed every committed change set when set (the backup task's channel).
  std::optional<CoordinatorBackupSender> backup_sender;
  // How long a Redis check-out may wait (the pools' standard 30 s when unset).
  std::optional<std::chrono::milliseconds> redis_connection_timeout;
  // Called after each committed block (tests count them).
  std::function<void(uint64_t)> on_committed;
  // Called with the checkpoint of each block rolled back.
  std::function<void(uint64_t)> on_rolled_back;
  // Told each committed checkpoint, for its rewards, when set.
  std::optional<watcher_service::WatcherClient> watcher;
};

class CoordinatorProcessNode {
 public:
  std::shared_ptr<vyn_store::store::JournalStore> journal;
  state::CoordinatorProcessorContext context;
  vyn_store::queue::ProofStoreRedisAsync event_receiver;
  std::optional<CoordinatorBackupSender> backup_sender;
  std::optional<watcher_service::WatcherClient> watcher;
  // Held while the node writes its store.
  std::shared_ptr<const backup::StoreWriterLock> writer_lock;
  std::function<uint64_t()> now_ms;
  std::chrono::milliseconds declined_request_pause = DECLINED_REQUEST_PAUSE;
  // The slot of the last tick or block attempt.
  uint64_t current_slot = 0;

  CoordinatorProcessNode(std::shared_ptr<vyn_store::store::JournalStore> journal, state::CoordinatorProcessorContext context,
                         vyn_store::queue::ProofStoreRedisAsync event_receiver);

  // Start-up: pools, task store, state store, genesis or resumption, handles.
  static Task<std::shared_ptr<CoordinatorProcessNode>> new_with_config(const config::CoordinatorProcessorArgs& args,
                                                                       const ProcessorSettings& settings);

  Task<uint64_t> initialize_store(std::optional<vyn_core::GenesisConfig> genesis);
  // The rest of a start, on an initialised store: the saved reads of committed blocks, the
  // commit event a cut flush left, and the kept change sets (sent again with backups,
  // dropped without).
  Task<void> resume();

  // One block request from the notification list, judged against the latest checkpoint.
  Task<bool> wait_for_produce_block();
  // The same from an item already taken off the list.
  Task<bool> judge_block_request(const vyn_store::queue::CEQueueNotification& request);
  // One try at the notification list; none when it is empty.
  Task<std::optional<vyn_store::queue::CEQueueNotification>> try_take_block_request();

  // The saved reads of committed blocks still on the queues: consumed now; and the latest
  // checkpoint published to the edges.
  Task<void> commit_saved_reads();
  // Tells the edges that `latest` is the checkpoint realm aggregates extend, and drops the
  // once-marks of the aggregates it took.
  Task<void> publish_committed(uint64_t latest) const;
  // Saves the job graph and flushes the journal: its change set kept first (with its commit
  // event), then every change but the block-state record, which makes the checkpoint the
  // latest and is written last; from the kept set on the block is committed. A flush that
  // fails twice is cut: the block is judged from the store before anything else
  // (`finish_cut_block`). Then the block is published and its queue items consumed.
  Task<kvv::FlushResult> commit(uint64_t checkpoint_id);
  // Start-up before anything else, and the loop after a cut flush: the newest kept change
  // set whose block-state record is missing is written again; the newest commit event left
  // in the state store is kept beside the queues (its checkpoint committed) or dropped.
  Task<std::optional<backup::FinishedFlush>> finish_cut_commit();
  // A cut commit finished: its block published, its event reported, its change set handed
  // over; rolled back when nothing of it landed. The checkpoint committed, 0 for none.
  Task<uint64_t> finish_cut_block();
  bool commit_cut() const { return cut_commit_.has_value(); }
  // The newest commit event left in the state store kept beside the queues (its checkpoint
  // committed) or dropped (its flush never began); then `report_kept_event` pushes it.
  Task<void> keep_stored_event();
  // A commit event kept neither beside the queues nor pushed, left in the state store.
  bool event_left() const { return event_left_; }
  // The state store's copy of a commit event kept beside the queues, when its drop failed.
  void drop_left_copy();
  // Empties the journal overlay, then drops the checkpoint's job graph.
  Task<void> rollback(uint64_t checkpoint_id);
  // Before a committed read of the registration channel is trimmed: its keys' marks go.
  boost::asio::awaitable<void> forget_marks(const vyn_store::queue::QueueOffsetState& read);
  // Whether block `checkpoint_id`, asked for off the slot clock, must not start yet because
  // a realm may still be building it: every realm is left the first odd slot after the
  // previous commit, which a realm with a session builds in, and the realms that checkpoint
  // registered users into hold work for it until their aggregates are queued or the wait
  // rule's quiet time has passed since the commit.
  Task<bool> realms_still_building(uint64_t checkpoint_id);
  // Whether block `checkpoint_id`, whatever starts it, waits for a realm that told the
  // coordinator it is building its block for it: while the realm's notices come and its jobs
  // keep completing within the wait rule's quiet time, until its aggregate is queued. Right
  // after a commit that realms took part in, it also waits the short time their first notice
  // takes to come.
  Task<bool> realms_announced_building(uint64_t checkpoint_id);
  // When this process last committed a checkpoint (0: none yet), milliseconds.
  uint64_t committed_at_ms = 0;
  // Each noticed realm's count of completed jobs, and since when it stands, for the
  // checkpoint in `notice_progress_checkpoint_`.
  std::map<std::string, std::pair<uint64_t, uint64_t>> notice_progress_;
  uint64_t notice_progress_checkpoint_ = 0;
  // Builds, commits (or rolls back) the next checkpoint; its id on success.
  Task<uint64_t> build_block(uint64_t checkpoint_id);
  // The committed checkpoint's event, kept beside the queues, pushed to the watcher.
  // True once pushed.
  boost::asio::awaitable<bool> report_commit(uint64_t checkpoint_id, const watcher_service::WatcherMessage& event) const;
  // The event a start found in the state store and kept beside the queues, pushed.
  boost::asio::awaitable<void> report_kept_event();
  // At start: every change set kept in the store waits for the backup task, oldest first,
  // and goes as room allows (`send_backlog`).
  Task<void> resend_kept_backups();
  // One committed change set to the backup task (moved there) when there is room and no
  // earlier set waits; else it waits with them, kept in the store. Never waits itself.
  boost::asio::awaitable<backup::HandOver> hand_over_backup(CoordinatorBackupRequest& request);
  // Hands the waiting kept change sets over, oldest first, while there is room; the loop
  // calls it on every pass.
  Task<void> send_backlog();
  // Drops the kept change sets of checkpoints the backup task reports uploaded (through
  // `through` when given: a processor without backups keeps them only for a cut flush).
  void prune_kept_backups(std::optional<uint64_t> through = std::nullopt);

 private:
  // The checkpoint's commit event, when there is a watcher to report it to.
  std::optional<watcher_service::WatcherMessage> commit_event(uint64_t checkpoint_id) const;
  // Keeps the event beside the queues, then drops the state store's copy; false when not kept.
  boost::asio::awaitable<bool> keep_event_beside_queues(uint64_t checkpoint_id, const watcher_service::WatcherMessage& event);
  // Publishes the committed block and consumes its queue items.
  boost::asio::awaitable<void> commit_published(uint64_t checkpoint_id);
  // The committed change set to backup (or its kept copy dropped without backups).
  boost::asio::awaitable<void> after_commit(uint64_t checkpoint_id, kvv::FlushResult committed);
  // A commit whose flush failed twice: judged from the store before the next block.
  std::optional<uint64_t> cut_commit_;
  bool event_left_ = false;
  std::optional<uint64_t> stored_copy_left_;
  // The commit event to push once the block is committed.
  std::optional<std::pair<uint64_t, watcher_service::WatcherMessage>> event_to_report_;
  // Every kept change set below this checkpoint is gone.
  uint64_t kept_pruned_below_ = 0;
  // The kept set from which change sets wait in the store for room, in key order.
  std::optional<kvv::Bytes> backlog_;
};

// The store initialised (the genesis when it holds no block state; a genesis flush cut by a
// kill finished first), its genesis kept, then flushed with the block-state record last;
// the latest checkpoint.
Task<uint64_t> initialize_and_flush(vyn_store::store::JournalStore& journal, std::optional<vyn_core::GenesisConfig> genesis);

// The role's task: returns on a start-up failure, a stored block state that cannot be
// decoded, or once `settings.stop` is set (success). A failed read of the stores between
// blocks is tried again with a growing pause.
Task<void> run_processor(config::CoordinatorProcessorArgs args, ProcessorSettings settings = {});

}  // namespace vyn_node::coordinator::processor
