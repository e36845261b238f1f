/*
 * Uploads checkpoint change sets to S3 from one background thread, in the order the source
 * delivers them. The worker drains the source into queue_, folds neighbouring requests of one
 * checkpoint together, and keeps trying the head until it is stored or the task is stopped, so no
 * later checkpoint overtakes a failing one. mutex_ guards queue_, and cv_ serves both the worker's
 * pauses and callers waiting for done_. start_with settles the bucket and client before it creates
 * the task, because construction already starts the thread.
 */
#include "vyn_node/backup/task.hpp"

#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

namespace vyn_node::backup {
namespace {

// Texts with placeholders pass through fmt::runtime, unchecked by the compiler, so they must match
// the arguments in upload. The primary template has no body, so a Side without its own texts fails
// to compile.
template <class Side>
struct TaskTexts;
template <>
struct TaskTexts<CoordinatorSide> {
  static constexpr const char* started = "🚀 Coordinator backup task started";
  static constexpr const char* stopped = "🔚 Coordinator backup task stopped";
  static constexpr const char* succeeded = "✅ Coordinator checkpoint {} backup succeeded";
  static constexpr const char* retry = "⚠️ Coordinator backup retry {}/3 for checkpoint {}: {}";
  static constexpr const char* final_failure = "❌ Coordinator backup final failure for checkpoint {}: {}";
};
template <>
struct TaskTexts<RealmSide> {
  static constexpr const char* started = "🚀 Realm backup task started";
  static constexpr const char* stopped = "🔚 Realm backup task stopped";
  static constexpr const char* succeeded = "✅ Realm checkpoint {} backup succeeded";
  static constexpr const char* retry = "⚠️ Realm backup retry {}/3 for checkpoint {}: {}";
  static constexpr const char* final_failure = "❌ Realm backup final failure for checkpoint {}: {}";
};

// One first try plus the three retries named by "{}/3" in the texts; change them together.
constexpr int kAttempts = 4;

}  // namespace

// Gives one change set with the effect of both in turn. If earlier sets a=1 and b=2, and later
// removes a and sets c=3, the result sets b=2 and c=3 and removes a.
BackupItem fold(BackupItem earlier, const BackupItem& later) {
  // Final state per key: a value, or none for a removal.
  std::map<Bytes, std::optional<Bytes>> state;
  std::vector<Bytes> order;
  auto apply = [&](const BackupItem& item) {
    for (const auto& [k, v] : item.pair_to_set) {
      auto [it, fresh] = state.try_emplace(k);
      if (fresh) order.push_back(k);
      it->second = v;
    }
    // Removals come after sets, so a key that one item both sets and removes ends up removed. Its
    // entry stays, without a value, so that removed_keys still names it.
    for (const auto& k : item.removed_keys) {
      auto [it, fresh] = state.try_emplace(k);
      if (fresh) order.push_back(k);
      it->second.reset();
    }
  };
  apply(earlier);
  apply(later);
  BackupItem out;
  out.checkpoint_id = later.checkpoint_id;
  for (const auto& k : order) {
    const auto& v = state[k];
    if (v) out.pair_to_set.emplace_back(k, *v);
    else out.removed_keys.push_back(k);
  }
  return out;
}

// The thread starts in the body, once the members run() needs are initialised. It captures this,
// so the object must not change address.
template <class Side>
BackupTask<Side>::BackupTask(S3BackupClient<Side> client, BackupSource source, BackupTaskTimings timings)
    : client_(std::move(client)), source_(std::move(source)), timings_(timings) {
  thread_ = std::thread([this] { run(); });
}

// Requests still queued are not uploaded. An attempt already inside ctx.run() is not interrupted,
// so join waits for it to finish.
template <class Side>
BackupTask<Side>::~BackupTask() {
  stop_.store(true);
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The head counts as one however many requests were folded into it, and stays counted through
// failed rounds.
template <class Side>
size_t BackupTask<Side>::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + in_flight_.load();
}

template <class Side>
bool BackupTask<Side>::wait_until_done(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return done_.load(); });
}

// Returns true after the full pause, false once stop_ is set. The predicate ignores other
// notifications, such as the one after an upload.
template <class Side>
bool BackupTask<Side>::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_for(lock, d, [&] { return stop_.load(); });
}

template <class Side>
bool BackupTask<Side>::take_available() {
  bool any = false;
  while (auto item = source_.try_next()) {
    // Measured before the item is moved into the queue; run() releases the same amount after the
    // upload. Without a room nothing is counted.
    const size_t bytes = source_.room ? change_set_bytes(item->pair_to_set, item->removed_keys) : 0;
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(*item), bytes});
    any = true;
  }
  return any;
}

template <class Side>
bool BackupTask<Side>::upload(BackupItem& item) {
  using T = TaskTexts<Side>;
  for (int attempt = 0; attempt < kAttempts && !stop_.load(); ++attempt) {
    auto backup = client_.create_backup(item.checkpoint_id, item.pair_to_set, item.removed_keys);
    // Each attempt drives its own io_context on this thread. run() returns when the coroutine has
    // finished, so the references it captures stay valid.
    boost::asio::io_context ctx;
    std::optional<BackupResult<void>> result;
    auto body = [&]() -> boost::asio::awaitable<void> {
      auto r = co_await client_.backup_checkpoint(backup);
      result.emplace(std::move(r));
    };
    // An exception counts as an ordinary failed attempt. Either body or this handler fills result,
    // which the dereference after run() relies on.
    boost::asio::co_spawn(ctx, body, [&](std::exception_ptr e) {
      if (e && !result) result.emplace(std::unexpected(BackupError{"backup attempt failed", {}, {}}));
    });
    ctx.run();
    if (*result) {
      spdlog::info(fmt::runtime(T::succeeded), item.checkpoint_id);
      uploads_.succeeded();
      return true;
    }
    const bool quiet = uploads_.ongoing();
    // Attempts 0 to 2 log as retry 1/3 to 3/3 and pause; attempt 3 logs the final failure, and the
    // longer pause follows in run().
    if (attempt + 1 < kAttempts) {
      if (!quiet) spdlog::warn(fmt::runtime(T::retry), attempt + 1, item.checkpoint_id, result->error().debug());
      if (!sleep_for(timings_.retry_pause)) return false;
    } else {
      if (!quiet) spdlog::error(fmt::runtime(T::final_failure), item.checkpoint_id, result->error().debug());
      (void)uploads_.failed(result->error().debug());
    }
  }
  return false;
}

template <class Side>
void BackupTask<Side>::run() {
  using T = TaskTexts<Side>;
  spdlog::info(T::started);
  while (!stop_.load()) {
    take_available();
    std::optional<BackupItem> head;
    size_t head_bytes = 0;
    // Consecutive requests of one checkpoint go up as one.
    const auto join_successors = [&] {
      while (!queue_.empty() && queue_.front().item.checkpoint_id == head->checkpoint_id) {
        head = fold(std::move(*head), queue_.front().item);
        head_bytes += queue_.front().bytes;
        queue_.pop_front();
      }
    };
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        head = std::move(queue_.front().item);
        head_bytes = queue_.front().bytes;
        queue_.pop_front();
        in_flight_.store(1);
        join_successors();
      }
    }
    if (!head) {
      // Something may have arrived between the drain above and the closing, so the source is
      // drained once more; anything found keeps the loop going.
      if (source_.closed() && !take_available()) break;
      sleep_for(timings_.poll);
      continue;
    }
    // The object is replaced whole: a successor of the uploaded checkpoint carries both.
    // (Beyond the room: one set, only until a request of another checkpoint comes.)
    if (last_uploaded_ && last_uploaded_->checkpoint_id == head->checkpoint_id)
      head = fold(*last_uploaded_, *head);
    else
      last_uploaded_.reset();
    while (!stop_.load()) {
      if (upload(*head)) {
        // checkpoint_id must be read before head is moved below. in_flight_ drops last, so whoever
        // sees pending() reach 0 knows the callback and the release are done.
        if (source_.uploaded) source_.uploaded(head->checkpoint_id);
        if (source_.room) source_.room->release(head_bytes);
        last_uploaded_ = std::move(head);
        in_flight_.store(0);
        cv_.notify_all();
        break;
      }
      // Given up for now: it stays first, and starts again after the pause or as soon as
      // another request arrives.
      const auto until = std::chrono::steady_clock::now() + timings_.give_up_pause;
      // Sleeping in slices lets new requests end the pause early: a poll of 250 ms means a look
      // about every second.
      while (!stop_.load() && std::chrono::steady_clock::now() < until && !take_available())
        sleep_for(std::min(timings_.poll * 4, timings_.give_up_pause));
      // Requests of its own checkpoint that arrived meanwhile join it.
      std::lock_guard lock(mutex_);
      join_successors();
    }
  }
  if (!stop_.load()) spdlog::warn(T::stopped);
  {
    // Set under the lock, or a waiter that has just tested done_ could miss the notification
    // before it starts to wait.
    std::lock_guard lock(mutex_);
    done_.store(true);
  }
  cv_.notify_all();
}

namespace {

// Each failure is logged and gives nullptr, so callers must cope without a task. env is held by
// reference and must outlive the await.
template <class Side>
boost::asio::awaitable<std::unique_ptr<BackupTask<Side>>> start_with(std::optional<S3Client> client, BackupSource source,
                                                                    uint32_t realm_id, const EnvLookup& env,
                                                                    BackupTaskTimings timings) {
  auto warn = [](const std::string& why) { spdlog::warn("⚠️ S3 backup client initialization failed: {}", why); };
  auto bucket = env("VYN_BACKUP_BUCKET");
  if (!bucket || bucket->empty()) {
    warn("VYN_BACKUP_BUCKET environment variable not set");
    co_return nullptr;
  }
  if (!client) {
    auto made = S3Client::from_environment(env);
    if (!made) {
      spdlog::error("❌ S3 connection failed: {}", made.error().display());
      warn(made.error().display());
      co_return nullptr;
    }
    client.emplace(std::move(*made));
  }
  auto backup_client = co_await S3BackupClient<Side>::create(*bucket, std::move(*client), realm_id);
  if (!backup_client) {
    warn(backup_client.error().display());
    co_return nullptr;
  }
  spdlog::info("✅ S3 backup client initialized");
  auto task = std::make_unique<BackupTask<Side>>(std::move(*backup_client), std::move(source), timings);
  spdlog::info(std::is_same_v<Side, RealmSide> ? "Started realm backup task" : "Started coordinator backup task");
  co_return task;
}

}  // namespace

template <class Side>
boost::asio::awaitable<std::unique_ptr<BackupTask<Side>>> start_backup_task(BackupSource source, uint32_t realm_id,
                                                                           const EnvLookup& env,
                                                                           BackupTaskTimings timings) {
  auto task = co_await start_with<Side>(std::nullopt, std::move(source), realm_id, env, timings);
  co_return task;
}

template <class Side>
boost::asio::awaitable<std::unique_ptr<BackupTask<Side>>> start_backup_task_with(S3Client client, BackupSource source,
                                                                                uint32_t realm_id, const EnvLookup& env,
                                                                                BackupTaskTimings timings) {
  auto task = co_await start_with<Side>(std::move(client), std::move(source), realm_id, env, timings);
  co_return task;
}

// The template bodies are in this source file, so other files can link only to the sides
// instantiated here. A new side needs its own TaskTexts and these lines.
template class BackupTask<CoordinatorSide>;
template class BackupTask<RealmSide>;
template boost::asio::awaitable<std::unique_ptr<BackupTask<CoordinatorSide>>> start_backup_task<CoordinatorSide>(
    BackupSource, uint32_t, const EnvLookup&, BackupTaskTimings);
template boost::asio::awaitable<std::unique_ptr<BackupTask<RealmSide>>> start_backup_task<RealmSide>(
    BackupSource, uint32_t, const EnvLookup&, BackupTaskTimings);
template boost::asio::awaitable<std::unique_ptr<BackupTask<CoordinatorSide>>> start_backup_task_with<CoordinatorSide>(
    S3Client, BackupSource, uint32_t, const EnvLookup&, BackupTaskTimings);
template boost::asio::awaitable<std::unique_ptr<BackupTask<RealmSide>>> start_backup_task_with<RealmSide>(
    S3Client, BackupSource, uint32_t, const EnvLookup&, BackupTaskTimings);

}  // namespace vyn_node::backup
