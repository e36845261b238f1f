#pragma once
// The watcher service: built once from its configuration, it drains the event queue
// into telemetry, runs the job time-out monitor, executes scheduled clean-up by block
// height, follows the watched node's height and reports a filling dead-letter queue.
// `run` races its five loops; the first to end ends it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "kvv/traits.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_node/watcher/api_client.hpp"
#include "vyn_node/watcher/block_height.hpp"
#include "vyn_node/watcher/config.hpp"
#include "vyn_node/watcher/schedule_tasks.hpp"
#include "vyn_node/watcher/watcher.hpp"
#include "vyn_node/watcher_service/watcher.hpp"
#include "vyn_store/queue/pool.hpp"
#include "vyn_store/queue/rsmq_queue.hpp"

namespace vyn_node::watcher {

using namespace std::chrono_literals;

class EventOrder;

// The periods and waits of the loops; tests shorten them.
struct WatcherTimings {
  uint32_t capacity = 100;
  std::chrono::milliseconds at_capacity_wait = 10ms;
  std::chrono::milliseconds idle_wait_busy = 10ms;
  std::chrono::milliseconds idle_wait = 100ms;
  std::chrono::milliseconds receive_error_wait = 1000ms;
  std::chrono::milliseconds visibility = 30000ms;
  std::chrono::milliseconds task_period = 5000ms;
  // The block-height period; none: `block_sync_interval` seconds.
  std::optional<std::chrono::milliseconds> block_period;
  std::chrono::milliseconds fetch_timeout = 10000ms;
  std::chrono::milliseconds fetch_backoff = 30000ms;
  std::chrono::milliseconds backup_retry_base = 1000ms;
  // How often claims left past their time-out unannounced are looked for, beside each
  // subscription of the time-out monitor.
  std::chrono::milliseconds timeout_sweep_period = 30000ms;
  // How often a dead-letter queue that holds entries says how many.
  std::chrono::milliseconds dead_letter_log_period = 60000ms;
  // Pool waits for a connection (the pool's own default otherwise).
  std::optional<std::chrono::milliseconds> pool_connection_timeout;
  // How long one telemetry post may take.
  std::chrono::milliseconds api_request_timeout = API_REQUEST_TIMEOUT;
  // A handling that failed for a reason that may pass (the API service or the database
  // down, overloaded, behind) counts no attempt: the message comes back after the
  // visibility, then twice as long each time up to this bound...
  std::chrono::milliseconds transient_backoff_max = 300000ms;
  // ...for as long as it is younger than this; only then, or on a refusal for good, does it
  // go to the dead-letter queue. A day outlasts any checkpoint's payment.
  std::chrono::milliseconds transient_retry_window = std::chrono::hours(24);
};

inline constexpr std::string_view WATCHER_QUEUE_NAME = "watcher_rsmq";
inline constexpr std::string_view DEAD_LETTER_SUFFIX = "_dlq";
inline constexpr std::string_view ATTEMPTS_PREFIX = "watcher:msg_attempts:";
inline constexpr uint32_t MAX_MESSAGE_ATTEMPTS = 3;
inline constexpr uint64_t ATTEMPTS_TTL_SECONDS = 3600;
inline constexpr uint64_t JOB_STATUS_CLEANUP_DELAY = 128;

class WatcherService : public std::enable_shared_from_this<WatcherService> {
 public:
  static boost::asio::awaitable<NodeResult<std::shared_ptr<WatcherService>>> create(WatcherConfig config,
                                                                                    WatcherTimings timings = {});
  // The same over a state store the caller opened.
  static boost::asio::awaitable<NodeResult<std::shared_ptr<WatcherService>>> create_with_store(
      WatcherConfig config, WatcherTimings timings, std::shared_ptr<const kvv::KVVBinaryStore> store);
  ~WatcherService();

  // Runs the five loops on the caller's executor, which must be a strand (or run on one
  // thread): they share the service without locks.
  boost::asio::awaitable<NodeResult<void>> run();
  boost::asio::awaitable<NodeResult<void>> process_messages();
  boost::asio::awaitable<NodeResult<void>> monitor_scheduled_tasks();
  boost::asio::awaitable<NodeResult<void>> sync_block_height();
  boost::asio::awaitable<NodeResult<void>> monitor_timeouts();
  // Logs the dead-letter queue's length every period while it holds entries; never ends.
  boost::asio::awaitable<NodeResult<void>> monitor_dead_letter_queue();
  // The latest block state's checkpoint id, read off the loops' thread under the fetch time-out.
  boost::asio::awaitable<NodeResult<uint64_t>> fetch_block_height_from_db();

  boost::asio::awaitable<void> process_single_message(vyn_store::queue::RsmqMessage message);
  // When a message received for the `receive`th time is due again after a failure that
  // may pass.
  std::chrono::milliseconds transient_retry_delay(uint64_t receive) const;
  boost::asio::awaitable<NodeResult<uint32_t>> get_message_attempts(const std::string& message_id) const;
  boost::asio::awaitable<NodeResult<uint32_t>> record_message_attempt(const std::string& message_id) const;
  boost::asio::awaitable<NodeResult<void>> clear_message_attempts(const std::string& message_id) const;
  boost::asio::awaitable<void> move_to_dead_letter_queue(const std::string& message_id,
                                                         watcher_service::WatcherMessage message,
                                                         const std::string& error) const;

  // `event_id` is the identity its telemetry carries (`watcher_event_id`), the same on
  // every attempt and every push of the same event.
  boost::asio::awaitable<NodeResult<void>> handle_message(watcher_service::WatcherMessage message,
                                                          std::optional<std::string> event_id = std::nullopt);
  // Up to three attempts, pausing base x attempt between them.
  boost::asio::awaitable<NodeResult<void>> report_with_retry(
      std::function<boost::asio::awaitable<NodeResult<void>>()> op) const;

  boost::asio::awaitable<NodeResult<void>> execute_scheduled_task(const ScheduledTask& task);
  boost::asio::awaitable<NodeResult<void>> delete_proof(const vyn_core::VProvingJobDataID& id) const;
  boost::asio::awaitable<NodeResult<void>> delete_witness(const vyn_core::VProvingJobDataID& id) const;
  boost::asio::awaitable<NodeResult<void>> cleanup_job_data(const vyn_core::VProvingJobDataID& id) const;
  boost::asio::awaitable<NodeResult<void>> cleanup_job_status(const vyn_core::VProvingJobDataID& id) const;
  boost::asio::awaitable<NodeResult<void>> perform_health_check() const;
  boost::asio::awaitable<NodeResult<void>> sync_data_with_datacenter() const;
  boost::asio::awaitable<NodeResult<void>> schedule_deletion(vyn_core::VProvingJobDataID id, TaskType type,
                                                             uint64_t delete_after_blocks);

  const WatcherConfig& config() const { return config_; }
  const vyn_store::queue::QueueId& queue_id() const { return queue_id_; }
  vyn_store::queue::QueueId dead_letter_queue_id() const;
  const vyn_store::queue::RedisPool& redis_pool() const { return pool_; }
  const std::shared_ptr<vyn_store::queue::RsmqQueue>& queue() const { return queue_; }
  const std::shared_ptr<ApiClient>& api_client() const { return api_; }
  const std::shared_ptr<BlockHeightManager>& block_height() const { return height_; }
  const std::shared_ptr<ScheduledTaskManager>& tasks() const { return tasks_; }
  const std::shared_ptr<TimeoutWatcher>& timeout_watcher() const { return timeout_; }
  // Per-message tasks alive now.
  uint32_t running_tasks() const { return running_->load(); }

 private:
  WatcherService() = default;
  boost::asio::awaitable<NodeResult<void>> ensure_dead_letter_queue() const;
  // handle_message with a throw as a refusal for good.
  boost::asio::awaitable<NodeResult<void>> handle_guarded(const watcher_service::WatcherMessage& message,
                                                          const std::string& event_id);
  // The fetch under the time-out; nothing when it ran out.
  boost::asio::awaitable<std::optional<NodeResult<uint64_t>>> fetch_block_height_within(
      std::optional<std::chrono::milliseconds> timeout);
  // Puts the message back behind the paid-from events of older checkpoints still waiting,
  // or waits for those in flight; true when it was put back.
  boost::asio::awaitable<bool> held_behind_older(const std::string& message_id, uint64_t checkpoint, bool paid_from);
  // The paid-from events an earlier run left waiting (or in flight) in the queue.
  boost::asio::awaitable<void> restore_order();

  WatcherConfig config_;
  WatcherTimings timings_;
  vyn_store::queue::QueueId queue_id_;
  vyn_store::queue::RedisPool pool_;
  std::shared_ptr<vyn_store::queue::RsmqQueue> queue_;
  std::shared_ptr<ApiClient> api_;
  std::shared_ptr<BlockHeightManager> height_;
  std::shared_ptr<ScheduledTaskManager> tasks_;
  std::shared_ptr<TimeoutWatcher> timeout_;
  std::shared_ptr<const NodeIdentity> node_;
  std::shared_ptr<const kvv::KVVBinaryStore> store_;
  std::shared_ptr<std::atomic<uint32_t>> running_ = std::make_shared<std::atomic<uint32_t>>(0);
  std::shared_ptr<std::atomic<int64_t>> permits_;
  std::shared_ptr<EventOrder> order_;
  // Store reads block their thread: they run here, so that a hung store stalls no loop.
  std::shared_ptr<boost::asio::thread_pool> blocking_ = std::make_shared<boost::asio::thread_pool>(1);
};

// The "watcher" subcommand: options to configuration, service, run. Ctrl-C or SIGTERM
// stops the loops as when the first ends, with success.
boost::asio::awaitable<NodeResult<void>> run(WatcherArgs args, WatcherTimings timings = {});

}  // namespace vyn_node::watcher
