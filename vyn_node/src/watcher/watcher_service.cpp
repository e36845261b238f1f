/*
 * Runs a node's watcher: it receives events from the Redis queue, posts them to the API and later
 * deletes the job data they name. Five loops share one strand and stop together when the first
 * ends, while each message is handled in a task of its own on the executor beneath. The tasks
 * share the capacity counters, the block height, the task manager and the event order that keeps
 * newer checkpoints behind older paid-from events. A message leaves the queue once it is handled,
 * moved to the dead letter queue or found undecodable; otherwise it becomes visible again. create
 * must finish before run, because it fills what the loops use.
 */
#include "vyn_node/watcher/watcher_service.hpp"

#include "vyn_node/common/outage.hpp"

#include <charconv>
#include <memory>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/chrono.h>

#include "common/clock.hpp"
#include "event_order.hpp"
#include "log.hpp"
#include "redis_failure.hpp"
#include "vyn_node/watcher/events.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/store/realm/realm_store.hpp"
#include "vyn_store/store/vyn_store.hpp"

namespace vyn_node::watcher {

namespace asio = boost::asio;
namespace q = vyn_store::queue;
using namespace asio::experimental::awaitable_operators;
using namespace watcher_service;
using vyn_core::VProvingJobDataID;

namespace {

// Waits with this token hand back their error code as a value, so a cancelled timer wait need not
// be caught as an exception.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using detail::redis_failure;
using vyn_node::detail::sleep_for;

// A signed 64-bit decimal with an optional sign, as the realm id of a realm node.
NodeResult<int64_t> parse_i64(std::string_view text) {
  if (text.empty()) return std::unexpected(NodeError("cannot parse integer from empty string"));
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off so that the rest can be checked as plain digits; a sign alone is
  // refused.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(NodeError("invalid digit found in string"));
  }
  for (char c : digits)
    if (c < '0' || c > '9') return std::unexpected(NodeError("invalid digit found in string"));
  int64_t v = 0;
  // from_chars takes a minus but no plus, so "+5" is parsed as "5" and "-5" as it is. Keeping the
  // minus lets the smallest 64-bit value through, whose digits alone would overflow. The digits
  // were checked above, so the one failure left is a number out of range.
  const std::string signed_text = (negative ? "-" : "") + std::string(digits);
  auto [p, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  if (ec != std::errc{})
    return std::unexpected(NodeError(negative ? "number too small to fit in target type"
                                              : "number too large to fit in target type"));
  return v;
}

std::string outcome_text(const NodeResult<void>& r) { return r ? std::string("Ok(())") : r.error().debug(); }

// "1s", "2s", "250ms": a duration as its debug form writes it.
std::string duration_debug(std::chrono::milliseconds d) {
  // Whole seconds are written as seconds, anything else in milliseconds: 2000 gives "2s", 1500
  // gives "1500ms", 0 gives "0s".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

std::string worker_debug(const std::optional<std::string>& w) { return w ? "Some(\"" + *w + "\")" : "None"; }

// Reads the watched node's latest block height; blocking, run on the store's pool.
vyn_core::Task<vyn_core::VYNL2BlockState> latest_state(std::shared_ptr<const kvv::KVVBinaryStore> store,
                                                       NodeType type) {
  // The store pointer is held by value in this coroutine's frame, so a read that goes on after its
  // waiter timed out still has a live store.
  if (type == NodeType::Realm)
    co_return co_await vyn_store::store::realm::VYNRealmStoreReaderAsync::get_latest_l2_block_state(*store);
  co_return co_await vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync::get_latest_l2_block_state(*store);
}

// Where a blocking read leaves its result for the coroutine waiting on it.
struct FetchSlot {
  // Guards result, which the read's completion writes on one thread and the waiter reads on
  // another. It is empty until the read has ended.
  std::mutex mu;
  std::optional<NodeResult<uint64_t>> result;
};

// Gives back the per-message task's place however the task ends.
struct TaskPlace {
  // Takes nothing itself: the creator must have counted the task in running and taken a permit
  // beforehand, as the destructor gives both back.
  TaskPlace(std::shared_ptr<std::atomic<uint32_t>> r, std::shared_ptr<std::atomic<int64_t>> p)
      : running(std::move(r)), permits(std::move(p)) {}
  // A copy would give the same place back twice and let more tasks in than the capacity.
  TaskPlace(const TaskPlace&) = delete;
  TaskPlace& operator=(const TaskPlace&) = delete;
  std::shared_ptr<std::atomic<uint32_t>> running;
  std::shared_ptr<std::atomic<int64_t>> permits;
  ~TaskPlace() {
    running->fetch_sub(1);
    permits->fetch_add(1);
  }
};

}  // namespace

WatcherService::~WatcherService() = default;

// Passes no store, which makes create_with_store open the configured backend.
asio::awaitable<NodeResult<std::shared_ptr<WatcherService>>> WatcherService::create(WatcherConfig config,
                                                                                   WatcherTimings timings) {
  co_return co_await create_with_store(std::move(config), timings, nullptr);
}

// Builds everything that can fail and returns an error at the first that does, apart from the
// initial block height and the restored order, which the service can start without. A store handed
// in is used in place of the configured backend.
asio::awaitable<NodeResult<std::shared_ptr<WatcherService>>> WatcherService::create_with_store(
    WatcherConfig config, WatcherTimings timings, std::shared_ptr<const kvv::KVVBinaryStore> store) {
  WLOG(service_log, info, "Initializing watcher service");
  auto node = std::make_shared<const NodeIdentity>(NodeIdentity{config.node_id, config.node_type});

  if (!store) {
    auto opened = co_await vyn_store::store::VYNStore::from_backend(config.backend.to_backend());
    if (!opened) co_return std::unexpected(NodeError("Database initialization failed: " + opened.error().message));
    store = std::make_shared<const vyn_store::store::VYNStore>(std::move(*opened));
  }

  auto settings = q::RedisPoolSettings::with_max_size(1);
  if (timings.pool_connection_timeout) settings.connection_timeout = *timings.pool_connection_timeout;
  auto pool = co_await q::new_redis_async_pool(config.redis_url, config.redis_pool_size, settings);
  if (!pool) co_return std::unexpected(NodeError("Failed to create Redis pool: " + pool.error().message));
  {
    // An unreachable Redis fails here, not at the first message.
    auto probe = co_await pool->get();
    if (!probe) co_return std::unexpected(NodeError("Failed to create Redis pool: " + probe.error().message));
  }

  auto queue_settings = q::RedisPoolSettings{};
  if (timings.pool_connection_timeout) queue_settings.connection_timeout = *timings.pool_connection_timeout;
  auto queue = co_await q::RsmqQueue::create(config.redis_url, std::string(WATCHER_NAMESPACE), config.redis_pool_size,
                                             queue_settings);
  if (!queue) co_return std::unexpected(NodeError("Failed to create RSMQ queue: " + queue.error().message));

  const auto queue_id = q::QueueId::named(std::string(WATCHER_QUEUE_NAME));
  auto created = co_await (*queue)->create_queue_if_not_exists(queue_id);
  if (!created) co_return std::unexpected(redis_failure(created.error()));

  // Realm nodes alone need a numeric node id; for the other types the id is passed on as text and
  // not parsed.
  std::optional<int64_t> realm_id;
  if (config.node_type == NodeType::Realm) {
    auto id = parse_i64(config.node_id);
    if (!id) co_return std::unexpected(id.error());
    realm_id = *id;
  }

  auto api = ApiClient::create(config.api_endpoint, config.node_id, config.node_type, realm_id, config.telemetry_token,
                               timings.api_request_timeout);
  if (!api) co_return std::unexpected(api.error());

  // Owned by a shared_ptr from the start, since run and process_messages call shared_from_this.
  auto svc = std::shared_ptr<WatcherService>(new WatcherService());
  // store_ and the node type are set ahead of the rest because fetch_block_height_within reads
  // both. The whole config moves in further down, as its node id and Redis URL are still needed
  // here.
  svc->store_ = store;
  svc->config_.node_type = config.node_type;
  svc->height_ = std::make_shared<BlockHeightManager>();
  // No time limit: the start waits for the read however long it takes. A read that fails does not
  // stop the start, and sync_block_height brings the height up to date later.
  auto initial = co_await svc->fetch_block_height_within(std::nullopt);
  if (initial && *initial) {
    svc->height_->set_height(**initial);
    WLOG(service_log, info, "Block height initialized to {} from database", **initial);
  } else {
    const std::string why = initial ? initial->error().message : std::string("timed out");
    WLOG(service_log, warn, "Failed to fetch initial block height: {}. Continuing with height 0", why);
  }

  auto tasks = co_await ScheduledTaskManager::create(*pool, config.node_id);
  if (!tasks) co_return std::unexpected(tasks.error());

  // The time-out watcher gets copies of the pool and the queue handle, so it has to be built
  // before both are moved into the service.
  svc->timeout_ = std::make_shared<TimeoutWatcher>(*pool, config.redis_url, *queue, node,
                                                   std::string(WATCHER_QUEUE_NAME), timings.timeout_sweep_period);
  svc->config_ = std::move(config);
  svc->timings_ = timings;
  svc->queue_id_ = queue_id;
  svc->pool_ = std::move(*pool);
  svc->queue_ = std::move(*queue);
  svc->api_ = std::make_shared<ApiClient>(std::move(*api));
  svc->tasks_ = std::move(*tasks);
  svc->node_ = std::move(node);
  svc->permits_ = std::make_shared<std::atomic<int64_t>>(timings.capacity);
  svc->order_ = std::make_shared<EventOrder>();
  // Comes last because it uses pool_, queue_id_ and order_, and before any message is received, so
  // that the first new checkpoint already sees the older events waiting in the queue.
  co_await svc->restore_order();
  co_return svc;
}

q::QueueId WatcherService::dead_letter_queue_id() const {
  return q::QueueId::named(queue_id_.get_queue_id() + std::string(DEAD_LETTER_SUFFIX));
}

// ---- the run loop ---------------------------------------------------------------------------

asio::awaitable<NodeResult<void>> WatcherService::run() {
  WLOG(service_log, info, "Starting Watcher Service for node: {}", config_.node_id);
  // Keeps the service alive for as long as this coroutine runs, even if the caller lets go of its
  // pointer.
  auto self = shared_from_this();
  // The five loops share the caller's strand and interleave only where they wait.
  auto first = co_await (self->process_messages() || self->monitor_scheduled_tasks() || self->sync_block_height() ||
                         self->monitor_timeouts() || self->monitor_dead_letter_queue());
  // Looked up by the position of the loop that ended, so the texts must stay in the order of the
  // loops joined above.
  static constexpr const char* STOPPED[] = {"Message processor stopped: ", "Task monitor stopped: ",
                                            "Block sync stopped: ", "Timeout monitor stopped: ",
                                            "Dead letter monitor stopped: "};
  // The five alternatives have the same type, so the result is taken with a visitor; std::get by
  // type would not compile.
  NodeResult<void> outcome = std::visit([](auto& r) { return std::move(r); }, first);
  WLOG(service_log, err, "{}{}", STOPPED[first.index()], outcome_text(outcome));
  co_return outcome;
}

asio::awaitable<NodeResult<void>> WatcherService::process_messages() {
  WLOG(service_log, info, "Starting message processor");
  auto self = shared_from_this();
  // Per-message tasks run on the executor beneath the loops' strand, in parallel.
  auto here = co_await asio::this_coro::executor;
  // Left on the strand, the tasks would take turns with the loops and with one another. An
  // executor that is no strand of this type is used as it is.
  asio::any_io_executor workers = here;
  if (auto* s = here.target<asio::strand<asio::any_io_executor>>()) workers = s->get_inner_executor();
  for (;;) {
    // Tasks are counted before a message is asked for. A message received at full capacity would
    // use up its visibility while waiting for a place.
    const uint32_t n = running_->load();
    if (n >= timings_.capacity) {
      WLOG(service_log, debug, "At max capacity ({} tasks), waiting...", n);
      co_await sleep_for(timings_.at_capacity_wait);
      continue;
    }
    // Receiving hides the message for the visibility time without removing it. If its task neither
    // deletes nor delays it in that time, the queue hands it out again.
    auto received = co_await detail::shielded(queue_->receive_message_with_id(queue_id_, timings_.visibility));
    if (!received) {
      WLOG(service_log, err, "Failed to receive message: {}", received.error().message);
      co_await sleep_for(timings_.receive_error_wait);
      continue;
    }
    if (!*received) {
      co_await sleep_for(n > 0 ? timings_.idle_wait_busy : timings_.idle_wait);
      continue;
    }
    // The permit: the counter check above keeps this from waiting but for tasks just ending.
    while (permits_->fetch_sub(1) <= 0) {
      // Puts back the permit that was taken in vain. fetch_sub gives the value before the
      // subtraction: with 1 left it returns 1 and the task may start, with 0 left it returns 0 and
      // the counter stands at -1 until this line.
      permits_->fetch_add(1);
      co_await sleep_for(std::chrono::milliseconds(1));
    }
    // Counted here and not in the task, so the loop's next capacity check already includes it. The
    // place is made after both counters are taken, because it gives both back.
    running_->fetch_add(1);
    auto place = std::make_shared<TaskPlace>(running_, permits_);
    // The lambda keeps the service and the place alive until the task ends. detached drops an
    // exception that leaves the task; unless the message was deleted by then, it comes back when
    // its visibility ends.
    asio::co_spawn(
        workers,
        [self, message = std::move(**received), place]() mutable -> asio::awaitable<void> {
          co_await self->process_single_message(std::move(message));
        },
        asio::detached);
  }
}

asio::awaitable<NodeResult<void>> WatcherService::monitor_scheduled_tasks() {
  WLOG(service_log, info, "Starting scheduled task monitor");
  // One timer serves both the regular ticks and the pauses between tries at recording. A pause
  // does not disturb the schedule, as the next tick is set again from next.
  asio::steady_timer ticker(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  // A task's outcome is recorded before the next task runs: a failed removal or retry
  // record is tried again, with a growing pause, for as long as it fails.
  Outage records("Recording a scheduled task's outcome", {timings_.task_period, std::chrono::seconds(5)}, &detail::service_log());
  for (;;) {
    ticker.expires_at(next);
    co_await ticker.async_wait(use_tuple);
    // Ticks are fixed points in time: with a period of 1 s and a pass that took 3 s, the ticks
    // missed meanwhile fall due at once.
    next += timings_.task_period;
    const uint64_t height = height_->get_height();
    const uint64_t now = current_timestamp();
    // Tasks may be due by block height or by time, so both are passed. They are read once per tick
    // and apply to the whole batch.
    auto ready = tasks_->get_ready_tasks(height, now);
    for (auto& task : ready) {
      WLOG(service_log, info, "Processing scheduled task: {}", task.task_id);
      auto done = co_await detail::shielded(execute_scheduled_task(task));
      if (done) WLOG(service_log, info, "Successfully executed task: {}", task.task_id);
      else WLOG(service_log, err, "Failed to execute task {}: {}", task.task_id, done.error().message);
      // Repeats the recording, not the task. Going on with an unrecorded outcome would leave the
      // task due, and a later tick would run it again.
      for (;;) {
        NodeResult<void> recorded;
        if (done) recorded = co_await detail::shielded(tasks_->remove_task(task.task_id));
        else recorded = co_await detail::shielded(tasks_->retry_task(task));
        if (recorded) break;
        ticker.expires_after(records.failed(recorded.error().message));
        co_await ticker.async_wait(use_tuple);
        // Without this check a stop during an outage would be taken for the end of a pause, and
        // the loop would go on trying.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
          co_return std::unexpected(NodeError("cancelled"));
      }
      // Resets the pause, so the next failure to record starts again from the short one.
      records.succeeded();
    }
  }
}

asio::awaitable<NodeResult<void>> WatcherService::sync_block_height() {
  WLOG(service_log, info, "Starting block height synchronization");
  // A block period in the timings wins over the interval in the config, which is in whole seconds.
  const auto period = timings_.block_period.value_or(std::chrono::seconds(config_.block_sync_interval));
  asio::steady_timer ticker(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  int32_t failures = 0;
  for (;;) {
    ticker.expires_at(next);
    co_await ticker.async_wait(use_tuple);
    next += period;
    auto fetched = co_await fetch_block_height_within(timings_.fetch_timeout);
    // Two layers: the outer optional is empty after a time-out, the inner result holds a height or
    // the read's error. Both kinds of failure go into the same count.
    if (fetched && *fetched) {
      failures = 0;
      height_->update_height(**fetched);
    } else if (fetched) {
      ++failures;
      WLOG(service_log, err, "Failed to fetch block height (attempt {}): {}", failures, fetched->error().message);
    } else {
      ++failures;
      WLOG(service_log, err, "Timeout fetching block height (attempt {})", failures);
    }
    // Takes the longer pause after the 3rd, 6th, 9th failure in a row; one success starts the
    // count again.
    if (failures > 0 && failures % 3 == 0) {
      WLOG(service_log, debug, "Backing off for 30s due to failures");
      co_await sleep_for(timings_.fetch_backoff);
    }
  }
}

asio::awaitable<NodeResult<void>> WatcherService::monitor_dead_letter_queue() {
  asio::steady_timer ticker(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // Moved on before the wait, unlike in the other ticking loops, so the first reading comes
    // after one full period and not at the start.
    next += timings_.dead_letter_log_period;
    ticker.expires_at(next);
    co_await ticker.async_wait(use_tuple);
    // This loop reports and removes nothing. The queue is trimmed where entries are added, in
    // move_to_dead_letter_queue.
    auto length = co_await detail::shielded(queue_->get_queue_length(dead_letter_queue_id()));
    if (!length) WLOG(service_log, err, "Failed to read the dead letter queue's length: {}", length.error().message);
    else if (*length > 0)
      WLOG(service_log, warn, "Dead letter queue holds {} entries (at most {} kept)", *length, config_.dead_letter_limit);
  }
}

asio::awaitable<NodeResult<void>> WatcherService::monitor_timeouts() {
  WLOG(service_log, info, "Starting timeout monitor");
  co_return co_await timeout_->start_monitoring();
}

asio::awaitable<NodeResult<uint64_t>> WatcherService::fetch_block_height_from_db() {
  // Without a limit the wait ends when the read does.
  auto r = co_await fetch_block_height_within(std::nullopt);
  if (!r) co_return std::unexpected(NodeError("timed out"));
  co_return std::move(*r);
}

// Gives nothing after a time-out, otherwise the read's error or the latest checkpoint id. A
// time-out ends the wait but not the read, which goes on and leaves its result in a slot that
// nobody reads any more.
asio::awaitable<std::optional<NodeResult<uint64_t>>> WatcherService::fetch_block_height_within(
    std::optional<std::chrono::milliseconds> timeout) {
  auto slot = std::make_shared<FetchSlot>();
  // The completion holds the slot by shared pointer, so writing to it stays valid after the waiter
  // has returned. It runs off the waiter's strand, hence the lock.
  asio::co_spawn(blocking_->get_executor(), latest_state(store_, config_.node_type),
                 [slot](std::exception_ptr e, vyn_core::CoreResult<vyn_core::VYNL2BlockState> r) {
                   std::lock_guard lock(slot->mu);
                   if (e) slot->result = std::unexpected(NodeError("block state read failed"));
                   else if (!r) slot->result = std::unexpected(NodeError(r.error().message));
                   else slot->result = r->checkpoint_id;
                 });
  // The read runs on a thread of its own and may never return: the waiter polls its slot
  // (a few ms apart, no timer shared between threads) until the time-out.
  const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout : std::chrono::steady_clock::time_point::max();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    {
      std::lock_guard lock(slot->mu);
      // The slot is looked at before the deadline, so a result that arrives just in time is still
      // returned.
      if (slot->result) co_return std::move(*slot->result);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return std::nullopt;
    timer.expires_at(std::min(deadline, now + pause));
    co_await timer.async_wait(use_tuple);
    // The pause doubles up to a limit: 200 µs, 400, 800, 1600, 3200, then 5 ms. A quick read is
    // noticed early, and a slow one costs few wake-ups.
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

// ---- one message ----------------------------------------------------------------------------

asio::awaitable<NodeResult<void>> WatcherService::handle_guarded(const WatcherMessage& message,
                                                                  const std::string& event_id) {
  // The co_await has to stand inside the try: exceptions from handle_message surface when it is
  // awaited, not when it is called. The message is passed as a copy, so the caller still has the
  // original for the dead letter entry.
  try {
    co_return co_await handle_message(message, event_id);
  } catch (const std::exception& e) {
    // A record that cannot be written (text that is no UTF-8, say) fails for good:
    // counted, then dead-lettered, never retried for ever.
    co_return std::unexpected(NodeError(e.what(), std::string(PERMANENT_REFUSAL)));
  }
}

// Takes one received message to its end: deleted after success, delayed after a passing failure,
// left to reappear after a permanent refusal below the attempt limit, or moved to the dead letter
// queue. Any other return leaves the message in the queue. The message is taken by value because
// id refers into it across the waits.
asio::awaitable<void> WatcherService::process_single_message(q::RsmqMessage message) {
  const std::string& id = message.id;
  auto decoded = decode_watcher_message(message.message);
  // An undecodable message is deleted outright: it would fail at each receive, and without decoded
  // content no dead letter entry can be built.
  if (!decoded) {
    WLOG(service_log, err, "Failed to deserialize message {}: {}", id, decoded.error().debug());
    (void)co_await queue_->delete_message(queue_id_, id);
    co_return;
  }
  WLOG(service_log, debug, "Processing message {} in spawned task", id);
  // An event marked paid_from must have a checkpoint, as the code below reads it without asking.
  const EventPlace place = place_of(*decoded);
  // Entered before the check for older events, so that newer checkpoints handled side by side see
  // this one from now on.
  if (place.paid_from) order_->in_flight(id, *place.checkpoint);
  const FlightEnd flight(*order_, id, place.paid_from);
  if (place.checkpoint) {
    const bool held = co_await held_behind_older(id, *place.checkpoint, place.paid_from);
    // held_behind_older has already delayed the message, so it is neither deleted nor counted as
    // an attempt here.
    if (held) co_return;
  }
  // Until it is posted or given up, a paid-from event holds newer checkpoints back.
  const auto waits_until = [&](std::chrono::milliseconds delay) {
    if (place.paid_from)
      order_->waiting(id, *place.checkpoint, vyn_node::detail::system_now_ms() + static_cast<uint64_t>(delay.count()));
  };
  const auto settled = [&] {
    if (place.paid_from) order_->done(id);
  };
  auto attempts = co_await get_message_attempts(id);
  // An unreadable count is taken as 0, so a Redis outage does not bring a message closer to the
  // dead letter queue.
  const uint32_t count = attempts ? *attempts : 0;
  // Made from the node id and the message's bytes alone, so an event handled again after a lost
  // reply or a failed delete is posted with the same inputs to its id.
  const std::string event_id = watcher_event_id(config_.node_id, message.message);
  NodeResult<void> handled = co_await handle_guarded(*decoded, event_id);
  const auto window = static_cast<uint64_t>(timings_.transient_retry_window.count());
  const auto age = [&message] {
    const uint64_t now = vyn_node::detail::system_now_ms();
    // A clock behind the sender's gives age 0; the unsigned subtraction would otherwise wrap to a
    // huge age and end the retries at once.
    return now > message.sent ? now - message.sent : 0;
  };
  if (handled) {
    auto deleted = co_await queue_->delete_message(queue_id_, id);
    if (deleted) WLOG(service_log, debug, "Successfully processed and deleted message {}", id);
    else WLOG(service_log, err, "Failed to delete message {}: {}", id, deleted.error().message);
    // Released even if the delete failed: the event was accepted, so newer checkpoints have
    // nothing left to wait for.
    settled();
    (void)co_await clear_message_attempts(id);
    co_return;
  }
  // Two kinds of failure part here. Passing ones are limited by the message's age, permanent
  // refusals by a stored count of attempts.
  if (!is_permanent_refusal(handled.error())) {
    // An outage costs no attempt: the event is kept until the service takes it.
    if (age() < window) {
      // Grows with the queue's own receive count, so no state of the service is needed and the
      // pause keeps growing after a restart.
      const auto delay = transient_retry_delay(message.rc);
      WLOG(service_log, warn, "Failed to process message {} (receive {}), retrying in {}: {}", id, message.rc,
           duration_debug(delay), handled.error().message);
      // Set before the queue is told, so newer checkpoints see a due time at once and delay
      // themselves instead of polling an event in flight.
      waits_until(delay);
      auto later = co_await queue_->change_message_visibility(queue_id_, id, delay);
      if (!later) WLOG(service_log, err, "Failed to delay message {}: {}", id, later.error().message);
      co_return;
    }
    const std::string why = fmt::format("Still failing after {}: {}", duration_debug(timings_.transient_retry_window),
                                        handled.error().message);
    WLOG(service_log, err, "Message {}: {}; moving to dead letter queue", id, why);
    // The event is given up here, so it must stop holding newer checkpoints back.
    settled();
    co_await move_to_dead_letter_queue(id, std::move(*decoded), why);
    (void)co_await clear_message_attempts(id);
    co_return;
  }
  // The stored count covers earlier receives and this failure comes on top: with nothing stored
  // this is attempt 1. The message goes to the dead letter queue on reaching MAX_MESSAGE_ATTEMPTS.
  const uint32_t attempt = count + 1;
  WLOG(service_log, err, "Failed to process message {} (attempt {}): {}", id, attempt, handled.error().message);
  if (attempt < MAX_MESSAGE_ATTEMPTS) {
    // Visible again when its receive's visibility ends.
    waits_until(timings_.visibility);
    (void)co_await record_message_attempt(id);
    co_return;
  }
  WLOG(service_log, warn, "Message {} failed {} times, moving to dead letter queue", id, MAX_MESSAGE_ATTEMPTS);
  settled();
  co_await move_to_dead_letter_queue(id, std::move(*decoded), handled.error().message);
  (void)co_await clear_message_attempts(id);
}

// Fills the order from the queue's sorted set, where the score is the time in ms at which a
// message becomes visible and the bodies lie in a hash beside it. Paid-from events are entered
// alone, as no others hold newer checkpoints back.
asio::awaitable<void> WatcherService::restore_order() {
  // Messages not visible now were received by an earlier run: delayed after a failure, or
  // in its hands when it ended. Read in pages; a failure leaves the order to this run alone.
  const std::string key = std::string(q::RSMQ_NAMESPACE) + ":" + queue_id_.get_queue_id();
  constexpr uint64_t PAGE = 500;
  auto conn = co_await pool_.get();
  if (!conn) co_return;
  // The bracket makes the lower bound exclusive: a message due exactly now counts as visible and
  // is left out.
  const std::string after = "(" + std::to_string(vyn_node::detail::system_now_ms());
  uint64_t restored = 0;
  for (uint64_t offset = 0;; offset += PAGE) {
    auto page = co_await (*conn)->command(std::move(
        q::RedisCommand("ZRANGEBYSCORE").arg(key).arg(after).arg("+inf").arg("WITHSCORES").arg("LIMIT").arg(offset).arg(PAGE)));
    if (!page || page->type != q::RedisReply::Type::Array || page->elements.empty()) break;
    // WITHSCORES lists id and score in turn, so entry i has its id at 2i and its score at 2i + 1;
    // 1000 elements are 500 messages.
    const size_t n = page->elements.size() / 2;
    // HMGET answers in the order asked, with nil for a missing field. That is why a body is
    // matched to its id by position, the sizes must agree, and a reply that is no string is
    // skipped.
    q::RedisCommand bodies("HMGET");
    bodies.arg(key + ":Q");
    for (size_t i = 0; i < n; ++i) bodies.arg(page->elements[2 * i].str);
    auto got = co_await (*conn)->command(bodies);
    if (!got || got->type != q::RedisReply::Type::Array || got->elements.size() != n) break;
    for (size_t i = 0; i < n; ++i) {
      const auto& body = got->elements[i];
      if (body.type != q::RedisReply::Type::String) continue;
      auto decoded = decode_watcher_message(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.str.data()), body.str.size()));
      if (!decoded) continue;
      const EventPlace place = place_of(*decoded);
      uint64_t due = 0;
      const auto& score = page->elements[2 * i + 1].str;
      auto [p, ec] = std::from_chars(score.data(), score.data() + score.size(), due);
      if (!place.paid_from || ec != std::errc{}) continue;
      order_->waiting(page->elements[2 * i].str, *place.checkpoint, due);
      ++restored;
    }
    // A short page is the last one: 1200 messages come as 500, 500 and 200. If the total is a
    // multiple of 500, the empty page that follows ends the loop above.
    if (n < PAGE) break;
  }
  if (restored > 0) WLOG(service_log, info, "{} events of an earlier run wait in the queue; newer checkpoints wait behind them", restored);
}

// Gives false when nothing older stands in the way and the caller may post. Gives true once the
// message has been delayed in the queue, and the caller must then leave it alone. It loops because
// the older event may finish meanwhile and a further one may take its place.
asio::awaitable<bool> WatcherService::held_behind_older(const std::string& message_id, uint64_t checkpoint,
                                                        bool paid_from) {
  const std::string key = std::string(q::RSMQ_NAMESPACE) + ":" + queue_id_.get_queue_id();
  for (;;) {
    auto older = order_->older_than(checkpoint, message_id);
    if (!older) co_return false;
    // No due time means that the older event is being handled right now, so it is worth a short
    // wait here instead of a trip through the queue.
    if (!older->due_ms) {
      // Posting now: it ends within the API's time-out.
      co_await sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // Its due time as the queue holds it; a message gone from the queue holds nothing.
    auto conn = co_await pool_.get();
    std::optional<uint64_t> due;
    if (conn) {
      auto score = co_await (*conn)->command(std::move(q::RedisCommand("ZSCORE").arg(key).arg(older->id)));
      // A message that left the queue by another way would block newer checkpoints for good; it is
      // taken out of the order and the search starts again.
      if (score && score->type == q::RedisReply::Type::Nil) {
        order_->done(older->id);
        continue;
      }
      if (score && score->type == q::RedisReply::Type::String) {
        uint64_t v = 0;
        auto [p, ec] = std::from_chars(score->str.data(), score->str.data() + score->str.size(), v);
        if (ec == std::errc{}) due = v;
      }
    }
    // Unknown (Redis failing): as it was last seen.
    const uint64_t at = due.value_or(*older->due_ms);
    // The pause is measured from now: an older event due at 10400 with the clock at 10000 gives
    // 405 ms, one that is overdue gives 5 ms.
    const uint64_t now = vyn_node::detail::system_now_ms();
    // Due just after it, so that the queue hands the older event out first.
    const auto delay = std::chrono::milliseconds((at > now ? at - now : 0) + 5);
    WLOG(service_log, debug, "Message {} of checkpoint {} waits {} behind message {} of an older checkpoint",
         message_id, checkpoint, duration_debug(delay), older->id);
    // A held paid-from event is entered with its own new due time, so checkpoints newer than it
    // line up behind it in turn.
    if (paid_from) order_->waiting(message_id, checkpoint, now + static_cast<uint64_t>(delay.count()));
    auto later = co_await queue_->change_message_visibility(queue_id_, message_id, delay);
    if (!later) WLOG(service_log, err, "Failed to delay message {}: {}", message_id, later.error().message);
    // Also true if the delay could not be set; the message then reappears when the visibility of
    // its receive ends.
    co_return true;
  }
}

// Doubles the visibility time for each receive after the first, up to the maximum. With a
// visibility of 30 s and a maximum of 300 s, receives 1 to 5 give 30, 60, 120, 240 and 300 s.
std::chrono::milliseconds WatcherService::transient_retry_delay(uint64_t receive) const {
  auto delay = timings_.visibility;
  // The test for a positive delay stops a pointless loop, as doubling zero gets nowhere. The test
  // against the maximum ends the doubling before it could overflow at a high receive count.
  for (uint64_t i = 1; i < receive && delay.count() > 0 && delay < timings_.transient_backoff_max; ++i) delay *= 2;
  // If the visibility is longer than the maximum, the visibility wins, so a retry is not set
  // earlier than the message would reappear anyway.
  return std::min(delay, std::max(timings_.transient_backoff_max, timings_.visibility));
}

// An error means that no connection was to be had. A missing counter, a failed GET or a value that
// is no number gives 0.
asio::awaitable<NodeResult<uint32_t>> WatcherService::get_message_attempts(const std::string& message_id) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  auto r = co_await (*conn)->command(std::move(q::RedisCommand("GET").arg(std::string(ATTEMPTS_PREFIX) + message_id)));
  if (!r || r->type != q::RedisReply::Type::String) co_return 0u;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(r->str.data(), r->str.data() + r->str.size(), v);
  // Text with trailing characters, such as "3x", is refused as a whole and not read as 3.
  if (ec != std::errc{} || p != r->str.data() + r->str.size()) co_return 0u;
  co_return v;
}

// Adds one failed attempt and renews the counter's lifetime, so counters of messages that vanished
// clear themselves away. The count read first serves the fallback at the end; the normal path
// relies on INCR alone.
asio::awaitable<NodeResult<uint32_t>> WatcherService::record_message_attempt(const std::string& message_id) const {
  auto count = co_await get_message_attempts(message_id);
  if (!count) co_return count;
  const std::string key = std::string(ATTEMPTS_PREFIX) + message_id;
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  // INCR and EXPIRE in one step, so that two handlings of one message both count.
  q::RedisCommand cmds[] = {std::move(q::RedisCommand("INCR").arg(key)),
                            std::move(q::RedisCommand("EXPIRE").arg(key).arg(ATTEMPTS_TTL_SECONDS))};
  auto r = co_await (*conn)->transaction(cmds);
  // The first reply is INCR's new value. It is accepted if both replies came and the value fits
  // the return type; otherwise the code goes on to the plain SET.
  if (r && r->size() == 2 && (*r)[0].type == q::RedisReply::Type::Integer && (*r)[0].integer > 0 &&
      (*r)[0].integer <= static_cast<int64_t>(UINT32_MAX))
    co_return static_cast<uint32_t>((*r)[0].integer);
  // Errors the server itself reported go on to the overwrite, while a broken connection is
  // returned, since a further command on it would not help.
  if (!r && r.error().kind != q::RedisErrorKind::Server) co_return std::unexpected(redis_failure(r.error()));
  // A counter holding text counted as 0: it is overwritten.
  const uint32_t next = *count + 1;
  auto s = co_await (*conn)->command(
      std::move(q::RedisCommand("SET").arg(key).arg(static_cast<uint64_t>(next)).arg("EX").arg(ATTEMPTS_TTL_SECONDS)));
  if (!s) co_return std::unexpected(redis_failure(s.error()));
  co_return next;
}

asio::awaitable<NodeResult<void>> WatcherService::clear_message_attempts(const std::string& message_id) const {
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  // DEL on a key that is not there succeeds, so this may be called for messages that never failed.
  auto r = co_await (*conn)->command(std::move(q::RedisCommand("DEL").arg(std::string(ATTEMPTS_PREFIX) + message_id)));
  if (!r) co_return std::unexpected(redis_failure(r.error()));
  co_return NodeResult<void>{};
}

asio::awaitable<NodeResult<void>> WatcherService::ensure_dead_letter_queue() const {
  // Unlimited entries (maxsize -1): the JSON of a backup event is several times its
  // binary size and would never fit the default 64 KiB. An existing queue is kept as it is.
  const std::string name = dead_letter_queue_id().get_queue_id();
  const std::string hkey = std::string(q::RSMQ_NAMESPACE) + ":" + name + ":Q";
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  // The vt field marks a queue that is already set up; the steps after this one are skipped then.
  auto exists = co_await (*conn)->command(std::move(q::RedisCommand("HEXISTS").arg(hkey).arg("vt")));
  if (!exists) co_return std::unexpected(redis_failure(exists.error()));
  if (exists->type == q::RedisReply::Type::Integer && exists->integer == 1) co_return NodeResult<void>{};
  auto t = co_await (*conn)->command(q::RedisCommand("TIME"));
  if (!t) co_return std::unexpected(redis_failure(t.error()));
  if (t->type != q::RedisReply::Type::Array || t->elements.size() != 2)
    co_return std::unexpected(NodeError("unexpected Redis reply to TIME"));
  // TIME gives seconds first and microseconds second. Redis's clock is used, so watchers on
  // different machines stamp the queue alike.
  const std::string now = t->elements[0].str;
  // HSETNX writes a field only if it is missing, and SADD ignores a known name. Two watchers that
  // both found no queue can therefore both run this, and the first one's values stay.
  q::RedisCommand cmds[] = {
      std::move(q::RedisCommand("HSETNX").arg(hkey).arg("vt").arg(q::RSMQ_DEFAULT_VT_MS)),
      std::move(q::RedisCommand("HSETNX").arg(hkey).arg("delay").arg(q::RSMQ_DEFAULT_DELAY_MS)),
      std::move(q::RedisCommand("HSETNX").arg(hkey).arg("maxsize").arg(int64_t{-1})),
      std::move(q::RedisCommand("HSETNX").arg(hkey).arg("created").arg(now)),
      std::move(q::RedisCommand("HSETNX").arg(hkey).arg("modified").arg(now)),
      std::move(q::RedisCommand("HSETNX").arg(hkey).arg("totalrecv").arg(0)),
      std::move(q::RedisCommand("HSETNX").arg(hkey).arg("totalsent").arg(0)),
      std::move(q::RedisCommand("SADD").arg(std::string(q::RSMQ_NAMESPACE) + ":QUEUES").arg(name)),
  };
  auto r = co_await (*conn)->transaction(cmds);
  if (!r) co_return std::unexpected(redis_failure(r.error()));
  co_return NodeResult<void>{};
}

// Stores the entry first and deletes the message after it, so a stop in between leaves the message
// in both queues and not in neither. A failure to set up the queue is not returned here; it shows
// up, if at all, as a failed send.
asio::awaitable<void> WatcherService::move_to_dead_letter_queue(const std::string& message_id, WatcherMessage message,
                                                                const std::string& error) const {
  (void)co_await ensure_dead_letter_queue();
  const std::string entry = dead_letter_entry(message_id, message, error, current_timestamp(), config_.node_id);
  // The entry and the trim in one step: moves side by side, or a watcher stopped in
  // between, leave no entry outside the queue's byte count.
  auto sent = co_await queue_->send_message_bounded(dead_letter_queue_id(), kvv::Bytes(entry.begin(), entry.end()),
                                                    config_.dead_letter_limit, config_.dead_letter_bytes);
  if (!sent) {
    WLOG(service_log, err, "Failed to move message {} to DLQ: {}", message_id, sent.error().message);
    // Returns before the delete: the event is still in the main queue and will be received again.
    co_return;
  }
  WLOG(service_log, info, "Moved message {} to dead letter queue", message_id);
  if (sent->dropped > 0)
    WLOG(service_log, warn, "Dead letter queue over its bound of {} entries or {} bytes: dropped the {} oldest",
         config_.dead_letter_limit, config_.dead_letter_bytes, sent->dropped);
  (void)co_await queue_->delete_message(queue_id_, message_id);
}

// ---- handling -------------------------------------------------------------------------------

asio::awaitable<NodeResult<void>> WatcherService::handle_message(WatcherMessage message,
                                                                  std::optional<std::string> event_id) {
  // The case numbers are positions in the WatcherMessage variant and must follow its order. If
  // they drift apart, std::get throws, which handle_guarded turns into a permanent refusal.
  // Position 7, the witness backup, is handled by the default branch.
  switch (message.index()) {
    case 0: {
      auto& e = std::get<UserRegistrationEvent>(message);
      WLOG(service_log, info, "UserEvent: user registration with pk ({})", e.public_key);
      co_return co_await api_->send_user_registration(std::move(e), std::move(event_id));
    }
    case 1: {
      auto& e = std::get<UserDeployContractEvent>(message);
      WLOG(service_log, info, "UserEvent: contract deployment, deployer: {}", e.deployer);
      co_return co_await api_->send_contract_deployment(std::move(e), std::move(event_id));
    }
    case 2: {
      auto& e = std::get<UserGutaSubmissionEvent>(message);
      WLOG(service_log, info, "UserEvent: GUTA submission from realm: {}, circuit type {}", e.realm_id,
           vyn_core::name(static_cast<vyn_core::ProvingJobCircuitType>(e.metadata.circuit_type)));
      co_return co_await api_->send_guta_submission(std::move(e), std::move(event_id));
    }
    case 3: {
      auto& e = std::get<JobStartedEvent>(message);
      WLOG(service_log, info, "JobEvent: started: {} by worker {}", e.job_id.debug_string(), e.worker_id);
      co_return co_await api_->send_job_started(std::move(e), std::move(event_id));
    }
    case 4: {
      auto& e = std::get<JobCompletedEvent>(message);
      WLOG(service_log, info, "JobEvent: completed: {} by worker {}", e.job_id.debug_string(),
           worker_debug(e.worker_id));
      // The cleanup is scheduled before the completion is posted. If scheduling fails, its error
      // goes back and the whole event is handled again, so a posted completion has its cleanup on
      // record.
      const uint64_t h = height_->get_height();
      auto scheduled = co_await tasks_->schedule_job_status_cleanup(e.job_id, h, JOB_STATUS_CLEANUP_DELAY);
      if (!scheduled) co_return scheduled;
      co_return co_await api_->send_job_completed(std::move(e), std::move(event_id));
    }
    case 5: {
      auto& e = std::get<JobTimeoutEvent>(message);
      WLOG(service_log, warn, "JobEvent: timeout {}", e.job_id.debug_string());
      co_return co_await api_->send_job_timeout(std::move(e), std::move(event_id));
    }
    case 6: {
      // Moved into a local because op refers to it, and to event_id, in up to three posts. Both
      // outlive op, as report_with_retry is awaited in this frame.
      auto e = std::get<BackupProofEvent>(std::move(message));
      WLOG(service_log, info, "Processing proof backup: {}", e.job_id.debug_string());
      auto api = api_;
      std::function<asio::awaitable<NodeResult<void>>()> op = [api, &e, &event_id]() {
        return api->send_proof_backup(e, event_id);
      };
      auto reported = co_await report_with_retry(std::move(op));
      // The proof's deletion is scheduled after the backup was accepted, so a backup that keeps
      // failing does not cost the proof.
      if (!reported) co_return reported;
      TaskType type{TaskType::Kind::DeleteProof, {}};
      co_return co_await schedule_deletion(e.job_id, std::move(type), e.delete_after_blocks);
    }
    case 8: {
      auto& e = std::get<CheckpointCommittedEvent>(message);
      if (e.realm_id)
        WLOG(service_log, info, "CheckpointEvent: realm {} committed its block of {} with {} completed jobs", *e.realm_id,
             e.checkpoint_id, e.completed_jobs.size());
      else
        WLOG(service_log, info, "CheckpointEvent: committed {} with {} completed jobs, {} aggregates of {} realms",
             e.checkpoint_id, e.completed_jobs.size(), e.aggregates, e.realms.size());
      // A checkpoint commit schedules nothing; the post's result decides alone whether the message
      // is done.
      co_return co_await api_->send_checkpoint_commit(std::move(e), std::move(event_id));
    }
    default: {
      auto e = std::get<BackupWitnessEvent>(std::move(message));
      WLOG(service_log, info, "Processing witness backup: {}", e.job_id.debug_string());
      auto api = api_;
      std::function<asio::awaitable<NodeResult<void>>()> op = [api, &e, &event_id]() {
        return api->send_witness_backup(e, event_id);
      };
      auto reported = co_await report_with_retry(std::move(op));
      // The same rule as for proofs: without an accepted backup no deletion of the witness is
      // scheduled.
      if (!reported) co_return reported;
      TaskType type{TaskType::Kind::DeleteWitness, {}};
      co_return co_await schedule_deletion(e.job_id, std::move(type), e.delete_after_blocks);
    }
  }
}

// Tries op up to three times within one receive of the message, whatever the error is, and gives
// back the last one. To the caller a whole round counts as a single failed handling. op is called
// anew for each try, so it must not use up its data.
asio::awaitable<NodeResult<void>> WatcherService::report_with_retry(
    std::function<asio::awaitable<NodeResult<void>>()> op) const {
  constexpr uint32_t MAX = 3;
  for (uint32_t attempt = 1;; ++attempt) {
    auto r = co_await op();
    if (r) {
      if (attempt >= 2) WLOG(service_log, info, "Successfully reported after {} attempts", attempt);
      co_return r;
    }
    if (attempt >= MAX) {
      WLOG(service_log, err, "Failed after {} attempts: {}", MAX, r.error().message);
      co_return r;
    }
    // The pause grows by one base per try: with a base of 1 s, the second try follows after 1 s
    // and the third after 2 s more.
    const auto delay = timings_.backup_retry_base * attempt;
    WLOG(service_log, warn, "Attempt {} failed: {}, retrying in {}", attempt, r.error().message, duration_debug(delay));
    co_await sleep_for(delay);
  }
}

// ---- scheduled tasks ------------------------------------------------------------------------

asio::awaitable<NodeResult<void>> WatcherService::execute_scheduled_task(const ScheduledTask& task) {
  WLOG(service_log, info, "Executing scheduled task: {} ({})", task.task_id, debug_string(task.task_type));
  // Asked of each task before its kind is looked at, so custom tasks need a job_id in their
  // payload as well.
  if (!task.payload.is_object() || !task.payload.contains("job_id"))
    co_return std::unexpected(NodeError("Missing job_id in task payload"));
  VProvingJobDataID id;
  // A job_id of the wrong form makes the JSON conversion throw. It is turned into an error here,
  // so the monitor loop records a retry and is not ended by the exception.
  try {
    id = task.payload.at("job_id").get<VProvingJobDataID>();
  } catch (const std::exception& e) {
    co_return std::unexpected(NodeError(e.what()));
  }
  switch (task.task_type.kind) {
    case TaskType::Kind::DeleteProof: co_return co_await delete_proof(id);
    case TaskType::Kind::DeleteWitness: co_return co_await delete_witness(id);
    case TaskType::Kind::CleanupJob: co_return co_await cleanup_job_data(id);
    case TaskType::Kind::CleanupJobStatus: co_return co_await cleanup_job_status(id);
    case TaskType::Kind::Custom: break;
  }
  if (task.task_type.custom == "health_check") co_return co_await perform_health_check();
  if (task.task_type.custom == "sync_data") co_return co_await sync_data_with_datacenter();
  WLOG(service_log, warn, "Unknown custom task: {}", task.task_type.custom);
  // An unknown custom task counts as done, so the monitor removes it instead of retrying it for
  // ever.
  co_return NodeResult<void>{};
}

namespace {
// Deletes the keys with a single command and gives the number that existed. The list must not be
// empty, as DEL needs at least one key.
asio::awaitable<NodeResult<int64_t>> delete_keys(const q::RedisPool& pool, std::vector<std::string> keys) {
  auto conn = co_await pool.get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  q::RedisCommand del("DEL");
  for (auto& k : keys) del.arg(std::move(k));
  auto r = co_await (*conn)->command(del);
  if (!r) co_return std::unexpected(redis_failure(r.error()));
  auto n = q::reply_integer(*r);
  if (!n) co_return std::unexpected(redis_failure(n.error()));
  co_return *n;
}
}  // namespace

asio::awaitable<NodeResult<void>> WatcherService::delete_proof(const VProvingJobDataID& id) const {
  const std::string text = id.to_display_string();
  std::vector<std::string> keys = {"proof:" + text};
  auto n = co_await delete_keys(pool_, std::move(keys));
  if (!n) co_return std::unexpected(n.error());
  // A missing proof is success with a warning. The task may run a second time when its removal was
  // not recorded, and must not fail then.
  if (*n < 1) WLOG(service_log, warn, "Proof not found for job: {}", text);
  else WLOG(service_log, info, "Deleted proof for job: {}", text);
  co_return NodeResult<void>{};
}

asio::awaitable<NodeResult<void>> WatcherService::delete_witness(const VProvingJobDataID& id) const {
  const std::string text = id.to_display_string();
  std::vector<std::string> keys = {"witness:" + text};
  auto n = co_await delete_keys(pool_, std::move(keys));
  if (!n) co_return std::unexpected(n.error());
  // As with proofs, a witness that is already gone counts as deleted.
  if (*n < 1) WLOG(service_log, warn, "Witness not found for job: {}", text);
  else WLOG(service_log, info, "Deleted witness for job: {}", text);
  co_return NodeResult<void>{};
}

asio::awaitable<NodeResult<void>> WatcherService::cleanup_job_data(const VProvingJobDataID& id) const {
  const std::string text = id.to_display_string();
  // Built from the display form of the id, while cleanup_job_status uses the hex form; the two
  // forms are not interchangeable. The count logged below lies between 0 and 4.
  std::vector<std::string> keys = {"job:proof:" + text, "job:witness:" + text, "job:metadata:" + text,
                                   "job:timeout:" + text};
  auto n = co_await delete_keys(pool_, std::move(keys));
  if (!n) co_return std::unexpected(n.error());
  WLOG(service_log, info, "Cleaned up {} keys for job: {}", *n, text);
  co_return NodeResult<void>{};
}

asio::awaitable<NodeResult<void>> WatcherService::cleanup_job_status(const VProvingJobDataID& id) const {
  WLOG(service_log, info, "Cleaning up job {}", id.to_display_string());
  const std::string hex = id.to_hex_string();
  // The status record and the plain time-out key are deleted together. DEL raises no expired
  // event, so the removal is not taken for a time-out by the watcher.
  std::vector<std::string> keys = {"job-status::" + hex, "job-timeout::" + hex};
  auto n = co_await delete_keys(pool_, std::move(keys));
  if (!n) co_return std::unexpected(n.error());
  if (*n < 1) WLOG(service_log, info, "No job status found to clean up for {}", id.debug_string());
  else WLOG(service_log, info, "Cleaned up job status for {} ({} keys deleted)", id.debug_string(), *n);
  co_return NodeResult<void>{};
}

asio::awaitable<NodeResult<void>> WatcherService::perform_health_check() const {
  // A Redis that answers wrongly is logged as false and the task still succeeds; an error, which
  // leads to a retry, means that it could not be asked.
  auto ok = co_await timeout_->check_redis_health();
  if (!ok) co_return std::unexpected(ok.error());
  WLOG(service_log, info, "Health check: Redis={}, BlockHeight={}", *ok, height_->get_height());
  co_return NodeResult<void>{};
}

asio::awaitable<NodeResult<void>> WatcherService::sync_data_with_datacenter() const {
  WLOG(service_log, info, "Syncing data with datacenter");
  co_return NodeResult<void>{};
}

asio::awaitable<NodeResult<void>> WatcherService::schedule_deletion(VProvingJobDataID id, TaskType type,
                                                                    uint64_t delete_after_blocks) {
  // The delay counts from the height known when the event is handled: at height 100 with a delay
  // of 50 blocks the deletion is due at 150.
  const uint64_t target = delete_after_blocks + height_->get_height();
  const char* prefix = type.kind == TaskType::Kind::DeleteProof     ? "delete_proof"
                       : type.kind == TaskType::Kind::DeleteWitness ? "delete_witness"
                                                                    : "delete_";
  ScheduledTask task;
  // Made from the kind and the job, so scheduling the same event a second time uses the same task
  // id, and a job's proof and witness do not collide.
  task.task_id = std::string(prefix) + "_" + id.to_display_string();
  task.task_type = std::move(type);
  task.execute_at = AfterBlocks{target};
  nlohmann::json payload = nlohmann::json::object();
  // execute_scheduled_task reads the id back under this name; the two must be changed together.
  payload["job_id"] = id;
  task.payload = std::move(payload);
  task.created_at = current_timestamp();
  auto r = co_await tasks_->schedule_task(std::move(task));
  if (!r) co_return r;
  WLOG(service_log, info, "Scheduled deletion at block height {}", target);
  co_return NodeResult<void>{};
}

// ---- the runner -----------------------------------------------------------------------------

namespace {
// Ends on a signal, or without a log line when the race is over and the wait is cancelled. The
// shared pointer keeps the signal set alive for the wait.
asio::awaitable<void> stop_signal(std::shared_ptr<asio::signal_set> signals) {
  auto [ec, sig] = co_await signals->async_wait(use_tuple);
  if (!ec) WLOG(runner_log, info, "Received {}, stopping the watcher", sig == SIGTERM ? "SIGTERM" : "Ctrl-C");
}
}  // namespace

asio::awaitable<NodeResult<void>> run(WatcherArgs args, WatcherTimings timings) {
  // Listening before anything starts: a signal during the start is kept for the race below
  // instead of ending the process by its default action.
  auto signals = std::make_shared<asio::signal_set>(co_await asio::this_coro::executor, SIGINT, SIGTERM);
  WLOG(runner_log, info, "Starting watcher service");
  auto config = WatcherConfig::from_args(std::move(args));
  if (!config) co_return std::unexpected(config.error());
  WLOG(runner_log, info, "Configuration: {}", pretty_debug(*config));
  // A signal during this step does not cut it short; it is seen once the race begins.
  auto service = co_await WatcherService::create(std::move(*config), timings);
  if (!service) co_return std::unexpected(service.error());
  auto svc = std::move(*service);
  // A signal stops the loops as the first of them ending would, with success. The
  // race runs on a strand of its own: the loops never run at once.
  auto race = [svc, signals]() -> asio::awaitable<std::variant<NodeResult<void>, std::monostate>> {
    co_return co_await (svc->run() || stop_signal(signals));
  };
  // process_messages recognises this strand by its type and takes the executor beneath it for the
  // per-message tasks. Another type of strand would pass unnoticed there, and the tasks would run
  // one at a time.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto outcome = co_await asio::co_spawn(strand, race, asio::use_awaitable);
  // Index 1 is the signal: a requested stop is success. Otherwise a loop ended by itself, and its
  // result goes to the caller.
  if (outcome.index() == 1) co_return NodeResult<void>{};
  co_return std::get<0>(std::move(outcome));
}

}  // namespace vyn_node::watcher
