/*
 * Keeps scheduled tasks in a map in memory, with a copy of each in Redis so that a restarted node
 * can take them up again. Creating the manager first loads the node's stored tasks; later changes
 * go to the map first and then to Redis. Ready tasks are handed out as copies and stay scheduled
 * until they are removed or moved to a later trigger by a retry. The lock guards the map alone and
 * is released before a call to Redis. The text form is written by hand and read back with strict
 * checks.
 */
#include "vyn_node/watcher/schedule_tasks.hpp"

#include <mutex>

#include "log.hpp"
#include "redis_failure.hpp"
#include "vyn_node/watcher_service/watcher.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_node::watcher {

namespace q = vyn_store::queue;
using nlohmann::json;

namespace {

// Indexed by TaskType::Kind, and read_type casts an index back to a Kind, so both orders must
// agree. Custom must stay last, as the reader looks up just the first four as plain names.
constexpr const char* TYPE_NAMES[] = {"DeleteProof", "DeleteWitness", "CleanupJob", "CleanupJobStatus", "Custom"};

using detail::redis_failure;

std::string type_json(const TaskType& t) {
  // A custom task becomes an object such as {"Custom":"abc"}, the other kinds a bare string such
  // as "CleanupJob". Going through json escapes quotes in the custom text.
  if (t.kind == TaskType::Kind::Custom) return "{\"Custom\":" + json(t.custom).dump() + "}";
  return std::string("\"") + TYPE_NAMES[static_cast<size_t>(t.kind)] + "\"";
}

std::string trigger_json(const ExecutionTrigger& t) {
  if (auto* a = std::get_if<AtTimestamp>(&t)) return "{\"AtTimestamp\":" + std::to_string(a->seconds) + "}";
  // Whatever is not a timestamp is taken as AfterBlocks; with a third kind of trigger std::get
  // would throw here.
  return "{\"AfterBlocks\":{\"target_height\":" + std::to_string(std::get<AfterBlocks>(t).target_height) + "}}";
}

NodeResult<TaskType> read_type(const json& j) {
  const std::string expected =
      "expected one of `DeleteProof`, `DeleteWitness`, `CleanupJob`, `CleanupJobStatus`, `Custom`";
  auto plain = [&](const std::string& name) -> NodeResult<TaskType> {
    for (size_t i = 0; i < 4; ++i)
      if (name == TYPE_NAMES[i]) return TaskType{static_cast<TaskType::Kind>(i), {}};
    // A bare "Custom" is refused because its text would be missing; the object form below carries
    // it.
    if (name == "Custom") return std::unexpected(NodeError("invalid type: unit variant, expected newtype variant"));
    return std::unexpected(NodeError("unknown variant `" + name + "`, " + expected));
  };
  if (j.is_string()) return plain(j.get<std::string>());
  // An object with a single key is the other accepted form: {"Custom":"abc"}, or a plain kind with
  // null as its value, such as {"DeleteProof":null}.
  if (j.is_object() && j.size() == 1) {
    const auto it = j.begin();
    const std::string& name = it.key();
    const json& value = it.value();
    if (name == "Custom") {
      if (!value.is_string()) return std::unexpected(NodeError("invalid type: expected a string"));
      return TaskType::custom_task(value.get<std::string>());
    }
    if (!value.is_null()) return std::unexpected(NodeError("invalid type: expected unit"));
    return plain(name);
  }
  return std::unexpected(NodeError("invalid type: expected variant identifier"));
}

NodeResult<ExecutionTrigger> read_trigger(const json& j) {
  if (!j.is_object() || j.size() != 1) return std::unexpected(NodeError("invalid type: expected enum ExecutionTrigger"));
  const auto it = j.begin();
  const std::string& name = it.key();
  const json& value = it.value();
  if (name == "AtTimestamp") {
    // A negative number, a fraction or a number in quotes is refused here and not converted.
    if (!value.is_number_unsigned()) return std::unexpected(NodeError("invalid type: expected u64"));
    return ExecutionTrigger{AtTimestamp{value.get<uint64_t>()}};
  }
  if (name == "AfterBlocks") {
    if (!value.is_object() || !value.contains("target_height") || !value["target_height"].is_number_unsigned())
      return std::unexpected(NodeError("invalid type: expected struct variant ExecutionTrigger::AfterBlocks"));
    return ExecutionTrigger{AfterBlocks{value["target_height"].get<uint64_t>()}};
  }
  return std::unexpected(NodeError("unknown variant `" + name + "`, expected `AtTimestamp` or `AfterBlocks`"));
}

}  // namespace

// Text for people and logs; from_stored_form does not read this form.
std::string debug_string(const TaskType& t) {
  if (t.kind == TaskType::Kind::Custom) return "Custom(" + json(t.custom).dump() + ")";
  return TYPE_NAMES[static_cast<size_t>(t.kind)];
}

std::string debug_string(const ExecutionTrigger& t) {
  if (auto* a = std::get_if<AtTimestamp>(&t)) return "AtTimestamp(" + std::to_string(a->seconds) + ")";
  return "AfterBlocks { target_height: " + std::to_string(std::get<AfterBlocks>(t).target_height) + " }";
}

// Joined by hand to keep this order of fields, since a json object would sort its keys. The keys
// inside the payload are still sorted.
std::string to_stored_form(const ScheduledTask& task) {
  std::string out = "{\"task_id\":" + json(task.task_id).dump();
  out += ",\"task_type\":" + type_json(task.task_type);
  out += ",\"execute_at\":" + trigger_json(task.execute_at);
  out += ",\"payload\":" + task.payload.dump();
  out += ",\"created_at\":" + std::to_string(task.created_at);
  out += ",\"retry_count\":" + std::to_string(task.retry_count) + "}";
  return out;
}

NodeResult<ScheduledTask> from_stored_form(std::string_view text) {
  auto parsed = vyn_rollup_utils::rpc::parse_json(text);
  if (!parsed) return std::unexpected(NodeError(parsed.error()));
  const json& j = *parsed;
  if (!j.is_object()) return std::unexpected(NodeError("invalid type: expected struct ScheduledTask"));
  // This check must come before the reads below: indexing a const json object with a missing key
  // is undefined behaviour. Unknown extra fields are ignored.
  for (const char* f : {"task_id", "task_type", "execute_at", "payload", "created_at", "retry_count"})
    if (!j.contains(f)) return std::unexpected(NodeError(std::string("missing field `") + f + "`"));
  ScheduledTask t;
  if (!j["task_id"].is_string()) return std::unexpected(NodeError("invalid type: `task_id` expected a string"));
  t.task_id = j["task_id"].get<std::string>();
  auto type = read_type(j["task_type"]);
  if (!type) return std::unexpected(type.error());
  t.task_type = std::move(*type);
  auto trigger = read_trigger(j["execute_at"]);
  if (!trigger) return std::unexpected(trigger.error());
  t.execute_at = *trigger;
  t.payload = j["payload"];
  if (!j["created_at"].is_number_unsigned()) return std::unexpected(NodeError("invalid type: `created_at` expected u64"));
  t.created_at = j["created_at"].get<uint64_t>();
  const auto& rc = j["retry_count"];
  // The range is tested on the 64-bit value before the cast, which would turn 4294967296 into 0
  // and give the task a fresh set of retries.
  if (!rc.is_number_unsigned() || rc.get<uint64_t>() > UINT32_MAX)
    return std::unexpected(NodeError("invalid type: `retry_count` expected u32"));
  t.retry_count = static_cast<uint32_t>(rc.get<uint64_t>());
  return t;
}

boost::asio::awaitable<NodeResult<std::shared_ptr<ScheduledTaskManager>>> ScheduledTaskManager::create(
    q::RedisPool pool, std::string node_id) {
  auto m = std::shared_ptr<ScheduledTaskManager>(new ScheduledTaskManager(std::move(pool), std::move(node_id)));
  // The manager is handed out after the load has ended, so a stored task cannot overwrite one
  // scheduled in the meantime. If the load fails, the caller gets the error and no manager.
  auto r = co_await m->restore_from_redis();
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return m;
}

std::string ScheduledTaskManager::redis_key(std::string_view task_id) const {
  // Node n1 and task t1 give watcher:scheduled:n1:t1. The scan pattern in restore_from_redis
  // repeats this prefix, so the two must change together.
  return "watcher:scheduled:" + node_id_ + ":" + std::string(task_id);
}

boost::asio::awaitable<NodeResult<void>> ScheduledTaskManager::persist_to_redis(const ScheduledTask& task) const {
  const std::string key = redis_key(task.task_id);
  std::string value = to_stored_form(task);
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  auto r = co_await (*conn)->command(
      std::move(q::RedisCommand("SETEX").arg(key).arg(SCHEDULED_TASK_TTL_SECONDS).arg(std::move(value))));
  if (!r) co_return std::unexpected(redis_failure(r.error()));
  co_return NodeResult<void>{};
}

boost::asio::awaitable<NodeResult<void>> ScheduledTaskManager::restore_from_redis() {
  // SCAN instead of KEYS: the node's Redis also serves its proof and task stores,
  // which one long KEYS would stall.
  const std::string pattern = "watcher:scheduled:" + node_id_ + ":*";
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  std::vector<ScheduledTask> found;
  std::string cursor = "0";
  do {
    auto r = co_await (*conn)->command(
        std::move(q::RedisCommand("SCAN").arg(cursor).arg("MATCH").arg(pattern).arg("COUNT").arg(uint64_t{1000})));
    if (!r) co_return std::unexpected(redis_failure(r.error()));
    if (r->type != q::RedisReply::Type::Array || r->elements.size() != 2 ||
        r->elements[1].type != q::RedisReply::Type::Array)
      co_return std::unexpected(NodeError("unexpected Redis reply to SCAN"));
    cursor = r->elements[0].str;
    auto& keys = r->elements[1].elements;
    // In a do-while loop, continue goes to the test of the cursor, so an empty page leads on to
    // the next one or ends the loop after the last.
    if (keys.empty()) continue;
    std::vector<q::RedisCommand> gets;
    gets.reserve(keys.size());
    for (const auto& k : keys) gets.push_back(std::move(q::RedisCommand("GET").arg(k.str)));
    // The values of a page are fetched in one round trip instead of one for each key.
    auto values = co_await (*conn)->pipeline(gets);
    if (!values) co_return std::unexpected(redis_failure(values.error()));
    for (const auto& v : *values) {
      if (v.type != q::RedisReply::Type::String) continue;  // expired meanwhile, or not text
      auto task = from_stored_form(v.str);
      // An entry that does not parse is passed over without an error, so it cannot keep the node
      // from starting.
      if (task) found.push_back(std::move(*task));
    }
  } while (cursor != "0");
  // The connection goes back to the pool here, as the rest of the work needs memory alone.
  conn->release();
  uint32_t count = 0;
  {
    std::unique_lock lock(mu_);
    for (auto& t : found) {
      // SCAN may return a key twice; the second copy replaces the first under the same id, though
      // the logged count includes both.
      tasks_.insert_or_assign(t.task_id, std::move(t));
      ++count;
    }
  }
  WLOG(tasks_log, debug, "Restored {} scheduled tasks from Redis", count);
  co_return NodeResult<void>{};
}

void ScheduledTaskManager::put(const ScheduledTask& task) {
  // Exclusive, while the readers below share the lock. It ends with this function, so callers do
  // not hold it while suspended, when they might resume on another thread.
  std::unique_lock lock(mu_);
  tasks_.insert_or_assign(task.task_id, task);
}

boost::asio::awaitable<NodeResult<void>> ScheduledTaskManager::schedule_task(ScheduledTask task) {
  // A task with the same id is replaced. If the write to Redis then fails, the caller gets the
  // error but the task remains in memory and still comes due in this process; it would not survive
  // a restart.
  put(task);
  auto r = co_await persist_to_redis(task);
  if (!r) co_return r;
  WLOG(tasks_log, debug, "Scheduled task {} with trigger {}", task.task_id, debug_string(task.execute_at));
  co_return NodeResult<void>{};
}

boost::asio::awaitable<NodeResult<void>> ScheduledTaskManager::schedule_job_status_cleanup(
    const vyn_core::VProvingJobDataID& job_id, uint64_t current_height, uint64_t delay) {
  // At height 100 with a delay of 20 the task is due at height 120.
  const uint64_t target = current_height + delay;
  ScheduledTask task;
  // The id comes from the job alone, so scheduling the cleanup again moves the existing task
  // instead of adding a second one.
  task.task_id = "cleanup_job_status_" + job_id.to_hex_string();
  task.task_type = TaskType{TaskType::Kind::CleanupJobStatus, {}};
  task.execute_at = AfterBlocks{target};
  json payload = json::object();
  payload["job_id"] = job_id;
  payload["scheduled_at_height"] = current_height;
  payload["target_height"] = target;
  task.payload = std::move(payload);
  task.created_at = watcher_service::current_timestamp();
  task.retry_count = 0;
  auto r = co_await schedule_task(std::move(task));
  if (!r) co_return r;
  WLOG(tasks_log, debug, "Scheduled job status cleanup for job {} at block height {} (current: {})",
       job_id.debug_string(), target, current_height);
  co_return NodeResult<void>{};
}

std::vector<ScheduledTask> ScheduledTaskManager::get_ready_tasks(uint64_t height, uint64_t now_seconds) const {
  std::vector<ScheduledTask> out;
  std::shared_lock lock(mu_);
  for (const auto& [id, t] : tasks_) {
    // The bound is included: a target of 120 is not due at 119 and is due at 120. Both kinds of
    // trigger are tested in the same call, seconds against the clock and blocks against the
    // height.
    const bool due = std::visit(
        [&](const auto& trig) {
          if constexpr (std::is_same_v<std::decay_t<decltype(trig)>, AtTimestamp>) return now_seconds >= trig.seconds;
          else return height >= trig.target_height;
        },
        t.execute_at);
    // A copy goes out and the task stays in the map, so the next call returns it again unless it
    // was removed or moved in between.
    if (due) out.push_back(t);
  }
  return out;
}

boost::asio::awaitable<NodeResult<void>> ScheduledTaskManager::update_task(ScheduledTask task) {
  put(task);
  co_return co_await persist_to_redis(task);
}

boost::asio::awaitable<NodeResult<void>> ScheduledTaskManager::retry_task(ScheduledTask task) {
  task.retry_count += 1;
  // The count is raised before the test: with a limit of 3, the first and second failure
  // reschedule the task and the third removes it. The result is then that of the removal, so
  // success does not mean another try is planned.
  if (task.retry_count >= SCHEDULED_TASK_MAX_RETRIES) {
    WLOG(tasks_log, err, "Task {} failed after {} retries, removing", task.task_id, SCHEDULED_TASK_MAX_RETRIES);
    co_return co_await remove_task(task.task_id);
  }
  // The delay is added to the trigger's own value, not to the current time or height: with a delay
  // of 10 blocks, a target of 120 becomes 130.
  if (auto* a = std::get_if<AtTimestamp>(&task.execute_at)) a->seconds += RETRY_DELAY_SECONDS;
  else std::get<AfterBlocks>(task.execute_at).target_height += RETRY_DELAY_BLOCKS;
  co_return co_await update_task(std::move(task));
}

boost::asio::awaitable<NodeResult<void>> ScheduledTaskManager::remove_task(std::string task_id) {
  {
    std::unique_lock lock(mu_);
    // Memory comes first, so the task stops coming due at once. If the delete in Redis fails, the
    // stored copy lives on until its TTL ends and a restart before then loads it again. An unknown
    // id is no error, as erase and DEL both accept a missing key.
    tasks_.erase(task_id);
  }
  const std::string key = redis_key(task_id);
  auto conn = co_await pool_.get();
  if (!conn) co_return std::unexpected(redis_failure(conn.error()));
  auto r = co_await (*conn)->command(std::move(q::RedisCommand("DEL").arg(key)));
  if (!r) co_return std::unexpected(redis_failure(r.error()));
  co_return NodeResult<void>{};
}

size_t ScheduledTaskManager::size() const {
  std::shared_lock lock(mu_);
  return tasks_.size();
}

std::optional<ScheduledTask> ScheduledTaskManager::find(const std::string& task_id) const {
  std::shared_lock lock(mu_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return std::nullopt;
  // A copy, so the caller can use it after the lock is gone; changes to it reach the map through
  // update_task.
  return it->second;
}

}  // namespace vyn_node::watcher
