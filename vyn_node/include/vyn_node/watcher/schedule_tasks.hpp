#pragma once
// The watcher's deferred clean-up work: tasks due at a block height or a Unix time,
// kept in memory ordered by id and mirrored into Redis under
// "watcher:scheduled:<node id>:<task id>" (7 days), so that a restarted watcher
// picks up what it had not done.

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "vyn_core/job/id.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_store/queue/pool.hpp"

namespace vyn_node::watcher {

struct TaskType {
  enum class Kind : uint8_t { DeleteProof, DeleteWitness, CleanupJob, CleanupJobStatus, Custom };
  Kind kind = Kind::DeleteProof;
  std::string custom;  // the name of a Custom task

  static TaskType custom_task(std::string name) { return {Kind::Custom, std::move(name)}; }
  friend bool operator==(const TaskType&, const TaskType&) = default;
};

struct AfterBlocks {
  uint64_t target_height = 0;
  friend bool operator==(const AfterBlocks&, const AfterBlocks&) = default;
};
struct AtTimestamp {
  uint64_t seconds = 0;
  friend bool operator==(const AtTimestamp&, const AtTimestamp&) = default;
};
using ExecutionTrigger = std::variant<AtTimestamp, AfterBlocks>;

struct ScheduledTask {
  std::string task_id;
  TaskType task_type;
  ExecutionTrigger execute_at;
  nlohmann::json payload;  // objects keep their keys in byte order
  uint64_t created_at = 0;
  uint32_t retry_count = 0;
  friend bool operator==(const ScheduledTask&, const ScheduledTask&) = default;
};

// Debug forms: "DeleteProof", "Custom(\"name\")"; "AtTimestamp(N)", "AfterBlocks { target_height: N }".
std::string debug_string(const TaskType& t);
std::string debug_string(const ExecutionTrigger& t);

// The stored form: compact JSON, the six fields in declaration order.
std::string to_stored_form(const ScheduledTask& task);
// Fields in any order, unknown keys ignored, each of the six required.
NodeResult<ScheduledTask> from_stored_form(std::string_view text);

inline constexpr uint64_t SCHEDULED_TASK_TTL_SECONDS = 604800;
inline constexpr uint32_t SCHEDULED_TASK_MAX_RETRIES = 3;
inline constexpr uint64_t RETRY_DELAY_BLOCKS = 5;
inline constexpr uint64_t RETRY_DELAY_SECONDS = 60;

class ScheduledTaskManager {
 public:
  // Builds the manager and restores the node's stored tasks.
  static boost::asio::awaitable<NodeResult<std::shared_ptr<ScheduledTaskManager>>> create(
      vyn_store::queue::RedisPool pool, std::string node_id);

  std::string redis_key(std::string_view task_id) const;
  boost::asio::awaitable<NodeResult<void>> persist_to_redis(const ScheduledTask& task) const;
  // SCAN MATCH over the node's keys, the values read with pipelined GETs; unreadable
  // entries are skipped.
  boost::asio::awaitable<NodeResult<void>> restore_from_redis();
  boost::asio::awaitable<NodeResult<void>> schedule_task(ScheduledTask task);
  boost::asio::awaitable<NodeResult<void>> schedule_job_status_cleanup(const vyn_core::VProvingJobDataID& job_id,
                                                                       uint64_t current_height, uint64_t delay);
  // Copies of the due tasks in id order.
  std::vector<ScheduledTask> get_ready_tasks(uint64_t height, uint64_t now_seconds) const;
  boost::asio::awaitable<NodeResult<void>> update_task(ScheduledTask task);
  boost::asio::awaitable<NodeResult<void>> retry_task(ScheduledTask task);
  boost::asio::awaitable<NodeResult<void>> remove_task(std::string task_id);

  size_t size() const;
  std::optional<ScheduledTask> find(const std::string& task_id) const;
  const std::string& node_id() const { return node_id_; }

 private:
  ScheduledTaskManager(vyn_store::queue::RedisPool pool, std::string node_id)
      : pool_(std::move(pool)), node_id_(std::move(node_id)) {}
  void put(const ScheduledTask& task);

  vyn_store::queue::RedisPool pool_;
  std::string node_id_;
  mutable std::shared_mutex mu_;  // never held across a wait
  std::map<std::string, ScheduledTask> tasks_;
};

}  // namespace vyn_node::watcher
