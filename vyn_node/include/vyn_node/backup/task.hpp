#pragma once
// The backup task of a processor: it takes the committed change sets handed over to it, in
// order, and uploads each one with its index update, retrying, without ever making the
// processor wait. It runs on a thread of its own.
//
// Requests of one checkpoint that follow each other (a realm's sync, then its confirmed
// block) are uploaded as their fold, since each upload replaces the object. A request that
// fails all its attempts stays at the head and starts again later, so that no later
// checkpoint is uploaded and indexed past a hole.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "vyn_node/backup/clients.hpp"
#include "vyn_node/backup/room.hpp"
#include "vyn_node/common/outage.hpp"

namespace vyn_node::backup {

struct BackupItem {
  uint64_t checkpoint_id = 0;
  std::vector<Pair> pair_to_set;
  std::vector<Bytes> removed_keys;
  friend bool operator==(const BackupItem&, const BackupItem&) = default;
};

// `later` applied over `earlier`: per key the later write or deletion wins; writes keep the
// order of their keys' first appearance.
BackupItem fold(BackupItem earlier, const BackupItem& later);

struct BackupTaskTimings {
  std::chrono::milliseconds retry_pause{1000};     // between the four attempts
  std::chrono::milliseconds give_up_pause{30000};  // before a failed head starts again
  std::chrono::milliseconds poll{50};              // an idle source is asked this often
};

// Where the task takes its requests from: the next one if any, and whether the source has
// closed (every sender gone) with nothing left; optionally told, after each upload, the
// checkpoint through which everything taken is stored (so that a sender keeping copies
// can drop them). With a room, each request taken holds its bytes there (as the sender
// counted them) until it is uploaded.
struct BackupSource {
  std::function<std::optional<BackupItem>()> try_next;
  std::function<bool()> closed;
  std::function<void(uint64_t)> uploaded = {};
  std::shared_ptr<BackupRoom> room = {};
};

template <class Side>
class BackupTask {
 public:
  BackupTask(S3BackupClient<Side> client, BackupSource source, BackupTaskTimings timings = {});
  ~BackupTask();  // stops at the next waiting point; what is left is not uploaded
  BackupTask(const BackupTask&) = delete;
  BackupTask& operator=(const BackupTask&) = delete;

  // Requests taken from the source and not yet uploaded, the one in flight included (those
  // still at the source are the caller's to count).
  size_t pending() const;
  // Waits until the source is closed and drained and nothing is pending, or the time is up;
  // true when done.
  bool wait_until_done(std::chrono::milliseconds timeout);
  bool done() const { return done_.load(); }

 private:
  void run();
  bool take_available();
  bool upload(BackupItem& item);
  bool sleep_for(std::chrono::milliseconds d);

  S3BackupClient<Side> client_;
  BackupSource source_;
  BackupTaskTimings timings_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  struct Held {
    BackupItem item;
    size_t bytes = 0;  // its room, given back once uploaded
  };
  std::deque<Held> queue_;
  std::optional<BackupItem> last_uploaded_;  // for folding a successor with its id
  std::atomic<size_t> in_flight_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  // Rounds of tries that failed in a row: only the first round of an outage is logged try by try.
  Outage uploads_{"Uploading backups"};
  std::thread thread_;
};

// The processors' set-up: the bucket from VYN_BACKUP_BUCKET, its check, then the task. None,
// after a warning, when the variable is unset or the check fails: backups are optional.
template <class Side>
boost::asio::awaitable<std::unique_ptr<BackupTask<Side>>> start_backup_task(BackupSource source, uint32_t realm_id = 0,
                                                                           const EnvLookup& env = process_env,
                                                                           BackupTaskTimings timings = {});
// The same with a client of the caller's (tests).
template <class Side>
boost::asio::awaitable<std::unique_ptr<BackupTask<Side>>> start_backup_task_with(S3Client client, BackupSource source,
                                                                                uint32_t realm_id, const EnvLookup& env,
                                                                                BackupTaskTimings timings = {});

using CoordinatorBackupTask = BackupTask<CoordinatorSide>;
using RealmBackupTask = BackupTask<RealmSide>;

extern template class BackupTask<CoordinatorSide>;
extern template class BackupTask<RealmSide>;

}  // namespace vyn_node::backup
