#include "vyn_store/queue/task_queue/task_store.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "varnak2/util/timing.hpp"

namespace vyn_store::queue::task_queue {

namespace {

spdlog::logger& task_log() {
  static auto logger = varnak2::target_logger(LOG_TARGET);
  return *logger;
}

std::unexpected<TaskStoreError> redis_fail(const RedisError& e) { return std::unexpected(TaskStoreError::from(e)); }

std::string opt_debug(const std::optional<std::string>& s) { return s ? "Some(\"" + *s + "\")" : "None"; }

std::string layers_debug(const std::vector<VProvingTaskLayer>& layers) {
  std::string out = "[";
  for (size_t i = 0; i < layers.size(); ++i) {
    if (i) out += ", ";
    const auto& l = layers[i];
    out += "VProvingTaskLayer { layer_id: " + TaskId{l.id}.debug_string() + ", task_ids: [";
    for (size_t k = 0; k < l.task_ids.size(); ++k) out += (k ? ", " : "") + l.task_ids[k].debug_string();
    out += "], job_ids: [";
    for (size_t k = 0; k < l.job_ids.size(); ++k) out += (k ? ", " : "") + l.job_ids[k].debug_string();
    out += "] }";
  }
  return out + "]";
}

// A layer queue's own keys in the RSMQ layout, for the reads and writes that ride along
// with the store's other commands in one round trip.
std::string rsmq_zset_key(const TaskId& layer) { return std::string(RSMQ_NAMESPACE) + ":" + layer_queue_name(layer); }
std::string rsmq_hash_key(const TaskId& layer) { return rsmq_zset_key(layer) + ":Q"; }

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TaskStoreResult<std::optional<TaskId>> head_from_reply(const RedisReply& r) {
  if (r.is_error()) return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, r.str});
  if (r.type != RedisReply::Type::Array)
    return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, "unexpected Redis reply to ZRANGE"});
  if (r.elements.empty()) return std::optional<TaskId>{};
  auto id = task_id_from_bytes(as_bytes(r.elements[0].str));
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<TaskId>(*id);
}

// Whether the message, if its body is still there, holds this job: a worker must not
// extend or delete another job's message with an id it was never given.
TaskStoreResult<void> message_holds(const VJob& job, const RedisReply& body) {
  if (body.is_error()) return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, body.str});
  if (body.is_nil()) return {};  // gone or never there: the usual checks decide
  auto held = VJob::from_bytes(as_bytes(body.str));
  if (held && held->job_id == job.job_id && held->layer_id == job.layer_id) return {};
  auto e = TaskStoreError{TaskStoreErrorKind::Ownership,
                          fmt::format("message {} does not hold job {}", job.msg_id, job.display())};
  SPDLOG_LOGGER_WARN(&task_log(), "{}", e.message);
  return std::unexpected(std::move(e));
}

TaskStoreResult<void> replies_ok(const std::vector<RedisReply>& replies) {
  for (const auto& r : replies)
    if (r.is_error()) return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, r.str});
  return {};
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------

TaskStoreTask<std::shared_ptr<VProvingTaskStoreImpl>> VProvingTaskStoreImpl::create(const std::string& redis_url,
                                                                                     size_t pool_size) {
  return create(redis_url, pool_size, RedisPoolSettings{});
}

TaskStoreTask<std::shared_ptr<VProvingTaskStoreImpl>> VProvingTaskStoreImpl::create(const std::string& redis_url,
                                                                                     size_t pool_size,
                                                                                     RedisPoolSettings settings) {
  SPDLOG_LOGGER_DEBUG(&task_log(), "Initializing JobTaskStore with pool size {}", pool_size);
  if (pool_size < MIN_POOL_SIZE)
    co_return std::unexpected(TaskStoreError::with_cause(
        TaskStoreErrorKind::Setup, "Failed to create Redis pool",
        fmt::format("pool size must be at least {}, got {}", MIN_POOL_SIZE, pool_size)));
  auto pool = co_await new_redis_async_pool(redis_url, pool_size, settings);
  if (!pool)
    co_return std::unexpected(
        TaskStoreError::with_cause(TaskStoreErrorKind::Setup, "Failed to create Redis pool", pool.error().message));
  auto queue = co_await RsmqQueue::create(redis_url, std::string(TASK_STORE_NAMESPACE), pool_size, settings);
  if (!queue)
    co_return std::unexpected(
        TaskStoreError::with_cause(TaskStoreErrorKind::Setup, "Failed to create RSMQ queue", queue.error().message));
  co_return std::shared_ptr<VProvingTaskStoreImpl>(new VProvingTaskStoreImpl(std::move(*pool), std::move(*queue)));
}

// ---- job status -------------------------------------------------------------------------------

std::string VProvingTaskStoreImpl::job_status_key(const VProvingJobDataID& id) {
  return fmt::format("{}:{}", JOB_STATUS_PREFIX, id.to_hex_string());
}
std::string VProvingTaskStoreImpl::job_timeout_key(const VProvingJobDataID& id) {
  return fmt::format("{}:{}", JOB_TIMEOUT_PREFIX, id.to_hex_string());
}

TaskStoreTask<void> VProvingTaskStoreImpl::set_job_status(const VJobStatus& status) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  const std::string key = job_status_key(status.id);
  auto bytes = status.to_bytes();
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  SPDLOG_LOGGER_DEBUG(&task_log(), "Setting job status in Redis: key={}, status={}", key, status.debug_string());
  auto r = co_await (*conn)->command(std::move(RedisCommand("SET").arg(key).arg(std::span<const uint8_t>(*bytes))));
  if (!r) co_return redis_fail(r.error());
  co_return TaskStoreResult<void>{};
}

TaskStoreTask<std::optional<VJobStatus>> VProvingTaskStoreImpl::get_job_status(const VProvingJobDataID& id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(std::move(RedisCommand("GET").arg(job_status_key(id))));
  if (!r) co_return redis_fail(r.error());
  auto v = reply_optional_string(*r);
  if (!v) co_return redis_fail(v.error());
  if (!*v) co_return std::optional<VJobStatus>{};
  auto s = VJobStatus::from_bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>((*v)->data()), (*v)->size()));
  if (!s) co_return std::unexpected(std::move(s.error()));
  co_return std::optional<VJobStatus>(std::move(*s));
}

TaskStoreTask<void> VProvingTaskStoreImpl::schedule_status_cleanup(const VProvingJobDataID& id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(std::move(RedisCommand("EXPIRE").arg(job_status_key(id)).arg(STATUS_CLEANUP_SECONDS)));
  if (!r) co_return redis_fail(r.error());
  SPDLOG_LOGGER_INFO(&task_log(), "Scheduled cleanup for job-status: {}", id.to_display_string());
  co_return TaskStoreResult<void>{};
}

TaskStoreTask<void> VProvingTaskStoreImpl::set_job_timeout(const VProvingJobDataID& id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(
      std::move(RedisCommand("SETEX").arg(job_timeout_key(id)).arg(JOB_TIMEOUT_SECONDS).arg(std::string_view(""))));
  if (!r) co_return redis_fail(r.error());
  co_return TaskStoreResult<void>{};
}

// ---- task graph and publication ------------------------------------------------------------------

TaskStoreTask<void> VProvingTaskStoreImpl::write_next_tasks(const VProvingTask& task,
                                                            const VProvingTask& next_task) const {
  {
    std::lock_guard lock(task_graph_mutex_);
    task_graph_.add_dep(next_task, task);
  }
  co_return TaskStoreResult<void>{};
}

TaskStoreTask<void> VProvingTaskStoreImpl::write_multidimensional_tasks(std::span<const VProvingTask> tasks,
                                                                        const VProvingTask& next_task) const {
  {
    std::lock_guard lock(task_graph_mutex_);
    for (size_t i = 0; i < tasks.size(); ++i)
      task_graph_.add_dep(i + 1 < tasks.size() ? tasks[i + 1] : next_task, tasks[i]);
  }
  co_return TaskStoreResult<void>{};
}

TaskStoreTask<void> VProvingTaskStoreImpl::clear_task_graph() const {
  {
    std::lock_guard lock(task_graph_mutex_);
    task_graph_.clear();
  }
  co_return TaskStoreResult<void>{};
}

TaskStoreTask<VProvingTaskGraph> VProvingTaskStoreImpl::get_task_graph() const {
  VProvingTaskGraph copy;
  {
    std::lock_guard lock(task_graph_mutex_);
    copy = task_graph_;
  }
  co_return copy;
}

TaskStoreTask<void> VProvingTaskStoreImpl::finalize_and_save_topology() const {
  vyn_core::CoreResult<std::vector<VProvingTaskLayer>> layers;
  {
    std::lock_guard lock(task_graph_mutex_);
    layers = task_graph_.ts_layers();
  }
  // A cycle would leave tasks unpublished and their block unproven: publish nothing.
  if (!layers) co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Graph, layers.error().message});
  if (task_log().should_log(spdlog::level::debug))
    SPDLOG_LOGGER_DEBUG(&task_log(), "Task graph layers: {}", layers_debug(*layers));
  co_return co_await save_task_topology_with_layers(std::move(*layers));
}

TaskStoreTask<void> VProvingTaskStoreImpl::save_task_topology_with_layers(std::vector<VProvingTaskLayer> layers) const {
  SPDLOG_LOGGER_INFO(&task_log(), "Saving task topology with layer support");
  for (const auto& layer : layers) {
    const TaskId layer_id{layer.id};
    const QueueId qid = layer_queue_id(layer_id);
    auto created = co_await rsmq_queue_->create_queue_if_not_exists(qid);
    if (!created) co_return redis_fail(created.error());
    VJob job{{}, layer_id, std::nullopt, {}};
    for (const auto& id : layer.job_ids) {
      job.job_id = id;
      auto sent = co_await rsmq_queue_->send_message(qid, job.to_bytes());
      if (!sent) co_return redis_fail(sent.error());
    }
    SPDLOG_LOGGER_TRACE(&task_log(), "Sent {} jobs to layer {} queue", layer.job_ids.size(), layer_id.to_string());
  }

  std::vector<TaskId> replaced;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    // The layers being replaced, so that their queues go with them.
    auto old = co_await (*conn)->command(std::move(RedisCommand("ZRANGE").arg(layers_zset_key()).arg(0).arg(-1)));
    if (!old) co_return redis_fail(old.error());
    for (const auto& m : old->elements) {
      auto id = task_id_from_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m.str.data()), m.str.size()));
      // A foreign member has no queue of ours; a layer published again keeps its queue.
      if (id && std::none_of(layers.begin(), layers.end(), [&](const auto& l) { return l.id == id->uuid; }))
        replaced.push_back(*id);
    }
    auto del = co_await (*conn)->command(std::move(RedisCommand("DEL").arg(layers_zset_key())));
    if (!del) co_return redis_fail(del.error());
  }
  auto pushed = co_await push_layers(layers);
  if (!pushed) co_return std::unexpected(std::move(pushed.error()));
  if (!replaced.empty()) {
    auto dropped = co_await delete_layer_queues(replaced);
    if (!dropped) co_return std::unexpected(std::move(dropped.error()));
  }
  SPDLOG_LOGGER_TRACE(&task_log(), "Successfully saved {} layers", layers.size());
  co_return TaskStoreResult<void>{};
}

TaskStoreTask<void> VProvingTaskStoreImpl::push_layers(std::span<const VProvingTaskLayer> layers) const {
  if (layers.empty()) co_return TaskStoreResult<void>{};
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  const uint64_t t = current_timestamp_millis();
  const std::string key = layers_zset_key();
  std::vector<RedisCommand> cmds;
  cmds.reserve(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    auto member = task_id_bytes(TaskId{layers[i].id});
    cmds.push_back(std::move(RedisCommand("ZADD").arg(key).arg(fmt::format("{}", static_cast<double>(t + i))).arg(
        std::string(reinterpret_cast<const char*>(member.data()), member.size()))));
  }
  auto r = co_await (*conn)->transaction(cmds);
  if (!r) co_return redis_fail(r.error());
  for (const auto& reply : *r)
    if (reply.is_error()) co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, reply.str});
  SPDLOG_LOGGER_INFO(&task_log(), "Pushed {} layers to sorted set", layers.size());
  co_return TaskStoreResult<void>{};
}

TaskStoreTask<void> VProvingTaskStoreImpl::delete_layer_queues(std::span<const TaskId> layers) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  const std::string ns(RSMQ_NAMESPACE);
  std::vector<RedisCommand> cmds;
  cmds.reserve(layers.size() * 3);
  for (const auto& layer : layers) {
    const std::string name = layer_queue_name(layer);
    cmds.push_back(std::move(RedisCommand("DEL").arg(ns + ":" + name)));
    cmds.push_back(std::move(RedisCommand("DEL").arg(ns + ":" + name + ":Q")));
    cmds.push_back(std::move(RedisCommand("SREM").arg(ns + ":QUEUES").arg(std::string(name))));
  }
  auto r = co_await (*conn)->transaction(cmds);
  if (!r) co_return redis_fail(r.error());
  co_return TaskStoreResult<void>{};
}

// ---- inspection -------------------------------------------------------------------------------

TaskStoreTask<std::optional<TaskId>> VProvingTaskStoreImpl::peek_current_layer() const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(std::move(RedisCommand("ZRANGE").arg(layers_zset_key()).arg(0).arg(0)));
  if (!r) co_return redis_fail(r.error());
  co_return head_from_reply(*r);
}

TaskStoreTask<std::vector<TaskId>> VProvingTaskStoreImpl::get_all_layers() const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto r = co_await (*conn)->command(std::move(RedisCommand("ZRANGE").arg(layers_zset_key()).arg(0).arg(-1)));
  if (!r) co_return redis_fail(r.error());
  if (r->type != RedisReply::Type::Array)
    co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, "unexpected Redis reply to ZRANGE"});
  std::vector<TaskId> out;
  out.reserve(r->elements.size());
  for (const auto& e : r->elements) {
    auto id = task_id_from_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(e.str.data()), e.str.size()));
    if (!id) co_return std::unexpected(std::move(id.error()));
    out.push_back(*id);
  }
  co_return out;
}

TaskStoreTask<void> VProvingTaskStoreImpl::debug_print_all_layers() const {
  auto& log = task_log();
  SPDLOG_LOGGER_INFO(&log, "=== Layer System Debug Report ===");
  auto layers = co_await get_all_layers();
  if (!layers) co_return std::unexpected(std::move(layers.error()));
  SPDLOG_LOGGER_TRACE(&log, "Total layers in list: {}", layers->size());
  auto head = co_await peek_current_layer();
  if (!head) co_return std::unexpected(std::move(head.error()));
  if (*head)
    SPDLOG_LOGGER_INFO(&log, "Current layer (head): {}", (*head)->to_string());
  else
    SPDLOG_LOGGER_INFO(&log, "No current layer (list is empty)");
  for (size_t i = 0; i < layers->size(); ++i) {
    const TaskId& layer = (*layers)[i];
    auto stats = co_await rsmq_queue_->get_queue_stats(layer_queue_id(layer));
    if (!stats) co_return redis_fail(stats.error());
    const std::string id = layer.to_string();
    SPDLOG_LOGGER_INFO(&log, "Layer[{}]: {} {}", i, id, *head && **head == layer ? ">>> CURRENT <<<" : "");
    SPDLOG_LOGGER_INFO(&log, "  ID: {}", id);
    SPDLOG_LOGGER_INFO(&log, "  Queue statistics:");
    SPDLOG_LOGGER_INFO(&log, "    - Total messages: {}", stats->total_messages);
    SPDLOG_LOGGER_INFO(&log, "    - Visible messages: {}", stats->total_messages - stats->hidden_messages);
    SPDLOG_LOGGER_INFO(&log, "    - Hidden messages: {}", stats->hidden_messages);
    SPDLOG_LOGGER_INFO(&log, "    - Total sent: {}", stats->total_sent);
    SPDLOG_LOGGER_INFO(&log, "    - Total received: {}", stats->total_received);
  }
  SPDLOG_LOGGER_INFO(&log, "=== End Debug Report ===");
  co_return TaskStoreResult<void>{};
}

// ---- layers ------------------------------------------------------------------------------------

TaskStoreTask<bool> VProvingTaskStoreImpl::is_layer_complete(const TaskId& layer) const {
  auto stats = co_await rsmq_queue_->get_queue_stats(layer_queue_id(layer));
  if (!stats) co_return redis_fail(stats.error());
  co_return stats->total_messages == 0 && stats->hidden_messages == 0;
}

TaskStoreTask<std::optional<int64_t>> VProvingTaskStoreImpl::get_layer_rank(const TaskId& layer) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto member = task_id_bytes(layer);
  auto r = co_await (*conn)->command(std::move(RedisCommand("ZRANK").arg(layers_zset_key()).arg(std::span<const uint8_t>(member))));
  if (!r) co_return redis_fail(r.error());
  if (r->is_nil()) co_return std::optional<int64_t>{};
  auto rank = reply_integer(*r);
  if (!rank) co_return redis_fail(rank.error());
  co_return std::optional<int64_t>(*rank);
}

TaskStoreTask<std::optional<TaskId>> VProvingTaskStoreImpl::pop_current_layer(const TaskId& layer) const {
  int64_t removed = 0;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    auto rank = co_await get_layer_rank(layer);
    if (!rank) co_return std::unexpected(std::move(rank.error()));
    if (!*rank) {
      SPDLOG_LOGGER_INFO(&task_log(), "Layer {} not found in sorted set", layer.debug_string());
      conn->release();
      // A claim racing the pop may have made the queue again: a layer off the list needs none.
      const TaskId gone[] = {layer};
      auto dropped = co_await delete_layer_queues(gone);
      if (!dropped) co_return std::unexpected(std::move(dropped.error()));
      co_return std::optional<TaskId>{};
    }
    if (**rank != 0) {
      SPDLOG_LOGGER_WARN(&task_log(), "⚠️ Layer {} is at position {}, not at head", layer.debug_string(), **rank);
      co_return std::optional<TaskId>{};
    }
    auto member = task_id_bytes(layer);
    auto r = co_await (*conn)->command(
        std::move(RedisCommand("ZREM").arg(layers_zset_key()).arg(std::span<const uint8_t>(member))));
    if (!r) co_return redis_fail(r.error());
    auto n = reply_integer(*r);
    if (!n) co_return redis_fail(n.error());
    removed = *n;
  }
  if (removed <= 0) {
    SPDLOG_LOGGER_WARN(&task_log(), "Layer was at rank 0 but couldn't be removed");
    co_return std::optional<TaskId>{};
  }
  SPDLOG_LOGGER_TRACE(&task_log(), "Successfully popped layer {} from head", layer.debug_string());
  // The layer has left the list for good; its queue would only take up memory.
  const TaskId gone[] = {layer};
  auto dropped = co_await delete_layer_queues(gone);
  if (!dropped)
    SPDLOG_LOGGER_WARN(&task_log(), "Failed to delete the queue of popped layer {}: {}", layer.to_string(),
                       dropped.error().message);
  co_return std::optional<TaskId>(layer);
}

// ---- claim ---------------------------------------------------------------------------------------

TaskStoreTask<std::optional<VJob>> VProvingTaskStoreImpl::claim_job_from_current_layer(std::string_view worker_id) const {
  const std::string worker(worker_id);
  bool popped_any = false;
  int races = 0;
  for (;;) {
    auto head = co_await peek_current_layer();
    if (!head) co_return std::unexpected(std::move(head.error()));
    if (!*head) {
      if (popped_any) SPDLOG_LOGGER_INFO(&task_log(), "All layers completed!");
      SPDLOG_LOGGER_TRACE(&task_log(), "No layers available");
      co_return std::optional<VJob>{};
    }
    const TaskId layer = **head;
    const QueueId qid = layer_queue_id(layer);
    auto msg = co_await rsmq_queue_->receive_message_with_id(qid, CLAIM_VISIBILITY);
    if (!msg) {
      // A receive that raced the pop of its layer (whose queue goes with it) fails on the
      // vanished queue: once the layer is off the list, look at the new head instead.
      auto now = co_await peek_current_layer();
      if (now && (!*now || **now != layer) && races++ < 3) {
        const TaskId gone[] = {layer};
        auto dropped = co_await delete_layer_queues(gone);
        if (!dropped) co_return std::unexpected(std::move(dropped.error()));
        continue;
      }
      co_return redis_fail(msg.error());
    }
    if (!*msg) {
      // A head that holds nothing at all (published empty, or its last acknowledgement
      // failed after its message went) would never be popped: pop it here.
      auto complete = co_await is_layer_complete(layer);
      if (!complete) co_return std::unexpected(std::move(complete.error()));
      if (!*complete) co_return std::optional<VJob>{};
      auto popped = co_await pop_current_layer(layer);
      if (!popped) co_return std::unexpected(std::move(popped.error()));
      if (!*popped) {
        if (races++ < 3) continue;  // another claim or acknowledgement popped it first
        co_return std::optional<VJob>{};
      }
      SPDLOG_LOGGER_INFO(&task_log(), "Removed completed layer {} from list", layer.to_string());
      popped_any = true;
      continue;
    }
    auto job = VJob::from_bytes((*msg)->message);
    if (!job) co_return std::unexpected(std::move(job.error()));
    job->msg_id = std::move((*msg)->id);

    auto old = co_await get_job_status(job->job_id);
    if (!old) co_return std::unexpected(std::move(old.error()));
    VJobStatus status;
    if (!*old) {
      status = VJobStatus::new_processing(job->job_id, worker);
    } else {
      SPDLOG_LOGGER_INFO(&task_log(), "Reclaiming job {} (was worker: {})", job->job_id.to_display_string(),
                         opt_debug((*old)->worker_id));
      status = std::move(**old);
      status.reset_for_reclaim(worker);
    }
    auto bytes = status.to_bytes();
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    {
      auto conn = co_await redis_pool_.get();
      if (!conn) co_return redis_fail(conn.error());
      const std::string key = job_status_key(job->job_id);
      SPDLOG_LOGGER_DEBUG(&task_log(), "Setting job status in Redis: key={}, status={}", key, status.debug_string());
      // The record first, then the time-out, in one round trip.
      RedisCommand cmds[] = {
          std::move(RedisCommand("SET").arg(key).arg(std::span<const uint8_t>(*bytes))),
          std::move(RedisCommand("SETEX").arg(job_timeout_key(job->job_id)).arg(JOB_TIMEOUT_SECONDS).arg(std::string_view(""))),
      };
      auto r = co_await (*conn)->pipeline(cmds);
      if (!r) co_return redis_fail(r.error());
      if (auto ok = replies_ok(*r); !ok) co_return std::unexpected(std::move(ok.error()));
    }
    SPDLOG_LOGGER_INFO(&task_log(), "Claimed {} from layer {} with status tracking", job->display(), layer.to_string());
    co_return std::optional<VJob>(std::move(*job));
  }
}

// ---- validation --------------------------------------------------------------------------------

TaskStoreTask<JobValidationOutcome> VProvingTaskStoreImpl::validate_job_ownership(
    const VJob& job, std::optional<std::string_view> claimant) const {
  std::vector<RedisReply> replies;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    RedisCommand cmds[] = {std::move(RedisCommand("ZRANGE").arg(layers_zset_key()).arg(0).arg(0)),
                           std::move(RedisCommand("HGET").arg(rsmq_hash_key(job.layer_id)).arg(job.msg_id)),
                           std::move(RedisCommand("GET").arg(job_status_key(job.job_id)))};
    auto r = co_await (*conn)->pipeline(cmds);
    if (!r) co_return redis_fail(r.error());
    replies = std::move(*r);
  }
  auto head = head_from_reply(replies[0]);
  if (!head) co_return std::unexpected(std::move(head.error()));
  if (!*head) {
    SPDLOG_LOGGER_WARN(&task_log(), "No active layer when validating job {}", job.display());
    co_return JobValidationOutcome::of(JobValidationOutcomeKind::NoActiveLayer);
  }
  if (**head != job.layer_id) {
    SPDLOG_LOGGER_WARN(&task_log(), "Job {} claims layer {} but current layer is {}", job.display(),
                       job.layer_id.to_string(), (*head)->to_string());
    co_return JobValidationOutcome{JobValidationOutcomeKind::LayerMismatch, **head, job.layer_id};
  }
  auto holds = message_holds(job, replies[1]);
  if (!holds) co_return std::unexpected(std::move(holds.error()));
  if (claimant) {
    auto stored = reply_optional_string(replies[2]);
    if (!stored) co_return redis_fail(stored.error());
    std::optional<std::string> holder;
    if (*stored) {
      auto status = VJobStatus::from_bytes(as_bytes(**stored));
      if (!status) co_return std::unexpected(std::move(status.error()));
      holder = status->worker_id;
    }
    if (holder != *claimant) {
      SPDLOG_LOGGER_WARN(&task_log(), "Job {} is claimed by {}, not by {}", job.display(), opt_debug(holder), *claimant);
      co_return JobValidationOutcome::of(JobValidationOutcomeKind::NotClaimant);
    }
  }
  auto changed = co_await rsmq_queue_->change_message_visibility(layer_queue_id(job.layer_id), job.msg_id,
                                                                 CLAIM_VISIBILITY);
  if (changed) {
    SPDLOG_LOGGER_DEBUG(&task_log(), "Job {} validated: message {} is hidden and visibility extended", job.display(),
                        job.msg_id);
    co_return JobValidationOutcome::of(JobValidationOutcomeKind::Valid);
  }
  std::string text = changed.error().message;
  std::string lower = text;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("not found") != std::string::npos || lower.find("does not exist") != std::string::npos) {
    SPDLOG_LOGGER_WARN(&task_log(), "Job {} validation failed: message {} not found in queue", job.display(), job.msg_id);
    co_return JobValidationOutcome::of(JobValidationOutcomeKind::MessageNotFound);
  }
  if (lower.find("visible") != std::string::npos || lower.find("not hidden") != std::string::npos) {
    SPDLOG_LOGGER_WARN(&task_log(), "Job {} validation failed: message {} is visible (not being processed)",
                       job.display(), job.msg_id);
    co_return JobValidationOutcome::of(JobValidationOutcomeKind::MessageVisible);
  }
  SPDLOG_LOGGER_ERROR(&task_log(), "Unexpected error validating job {}: {}", job.display(), text);
  co_return redis_fail(changed.error());
}

// ---- acknowledgement -------------------------------------------------------------------------------

TaskStoreTask<VJobStatus> VProvingTaskStoreImpl::acknowledge_job_completion(const VJob& job,
                                                                            std::string_view worker_id) const {
  auto& log = task_log();
  SPDLOG_LOGGER_TRACE(&log, "Acknowledging job completion  {}", job.display());
  const QueueId qid = layer_queue_id(job.layer_id);
  const std::string job_text = job.job_id.to_display_string();
  const std::string layer_text = job.layer_id.to_string();

  std::vector<RedisReply> reads;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    RedisCommand cmds[] = {std::move(RedisCommand("GET").arg(job_status_key(job.job_id))),
                           std::move(RedisCommand("HGET").arg(rsmq_hash_key(job.layer_id)).arg(job.msg_id))};
    auto r = co_await (*conn)->pipeline(cmds);
    if (!r) co_return redis_fail(r.error());
    reads = std::move(*r);
  }
  auto stored = reply_optional_string(reads[0]);
  if (!stored) co_return redis_fail(stored.error());
  if (!*stored)
    co_return std::unexpected(
        TaskStoreError{TaskStoreErrorKind::NotFound, fmt::format("Job status not found for {}", job_text)});
  auto decoded = VJobStatus::from_bytes(as_bytes(**stored));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  VJobStatus status = std::move(*decoded);
  if (!status.worker_id) {
    SPDLOG_LOGGER_ERROR(&log, "Job {} has no worker ID in status", job_text);
    co_return std::unexpected(TaskStoreError{
        TaskStoreErrorKind::Ownership, fmt::format("Job {} has no worker ID - cannot verify completion authority", job_text)});
  }
  if (*status.worker_id != worker_id) {
    SPDLOG_LOGGER_ERROR(&log, "Worker {} attempted to complete job {} which was claimed by worker {}", worker_id,
                        job_text, *status.worker_id);
    co_return std::unexpected(TaskStoreError{
        TaskStoreErrorKind::Ownership, fmt::format("Worker ID mismatch: job {} was claimed by {} but {} attempted to complete it",
                                                   job_text, *status.worker_id, worker_id)});
  }
  SPDLOG_LOGGER_INFO(&log, "Worker ID verified for job {}", job_text);
  if (status.status != Status::Processing) {
    SPDLOG_LOGGER_WARN(&log, "Attempted to complete job {} with status {} by worker {}", job_text,
                       status_name(status.status), worker_id);
    co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::State,
                                             fmt::format("Job {} is not in Processing state (current: {})", job_text,
                                                         status_name(status.status))});
  }
  // A message id taken from another job would delete that job's message unproven.
  if (auto holds = message_holds(job, reads[1]); !holds) co_return std::unexpected(std::move(holds.error()));

  status.mark_completed();
  auto bytes = status.to_bytes();
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  uint64_t length = 0;
  {
    auto conn = co_await redis_pool_.get();
    if (!conn) co_return redis_fail(conn.error());
    const std::string key = job_status_key(job.job_id);
    SPDLOG_LOGGER_DEBUG(&log, "Setting job status in Redis: key={}, status={}", key, status.debug_string());
    // Completed, the time-out gone, and (every acknowledgement) the record's expiry.
    RedisCommand cmds[] = {
        std::move(RedisCommand("SET").arg(key).arg(std::span<const uint8_t>(*bytes))),
        std::move(RedisCommand("DEL").arg(job_timeout_key(job.job_id))),
        std::move(RedisCommand("EXPIRE").arg(key).arg(STATUS_CLEANUP_SECONDS)),
    };
    auto r = co_await (*conn)->pipeline(cmds);
    if (!r) co_return redis_fail(r.error());
    if (auto ok = replies_ok(*r); !ok) co_return std::unexpected(std::move(ok.error()));
    SPDLOG_LOGGER_INFO(&log, "Scheduled cleanup for job-status: {}", job_text);

    auto deleted = co_await rsmq_queue_->delete_message(qid, job.msg_id);
    if (!deleted) co_return redis_fail(deleted.error());
    // Every message still held, visible or hidden; none for a queue that is gone.
    auto n = co_await (*conn)->command(std::move(RedisCommand("ZCARD").arg(rsmq_zset_key(job.layer_id))));
    if (!n) co_return redis_fail(n.error());
    auto count = reply_integer(*n);
    if (!count) co_return redis_fail(count.error());
    length = static_cast<uint64_t>(*count);
  }
  if (length > 0) {
    SPDLOG_LOGGER_DEBUG(&log, "Layer {} has {} remaining jobs", layer_text, length);
    SPDLOG_LOGGER_TRACE(&log, "Job completion acknowledged successfully");
    co_return status;
  }
  SPDLOG_LOGGER_TRACE(&log, "Layer {} has no more jobs", layer_text);

  auto head = co_await peek_current_layer();
  if (!head) co_return std::unexpected(std::move(head.error()));
  if (!*head || **head != job.layer_id) {
    SPDLOG_LOGGER_TRACE(&log, "Job completion acknowledged successfully");
    co_return status;
  }
  auto complete = co_await is_layer_complete(job.layer_id);
  if (!complete) co_return std::unexpected(std::move(complete.error()));
  if (!*complete) {
    SPDLOG_LOGGER_TRACE(&log, "Job completion acknowledged successfully");
    co_return status;
  }

  auto popped = co_await pop_current_layer(job.layer_id);
  if (popped) {
    if (*popped) {
      SPDLOG_LOGGER_TRACE(&log, "Successfully removed completed layer {} from list", (*popped)->to_string());
      auto next = co_await peek_current_layer();
      if (!next) co_return std::unexpected(std::move(next.error()));
      if (*next)
        SPDLOG_LOGGER_TRACE(&log, "Next layer is {}", (*next)->to_string());
      else
        SPDLOG_LOGGER_INFO(&log, "All layers completed!");
    } else {
      SPDLOG_LOGGER_WARN(&log,
                         "Layer {} is complete but couldn't be popped (not at top or already removed by another thread)",
                         layer_text);
      auto top = co_await peek_current_layer();
      if (!top) co_return std::unexpected(std::move(top.error()));
      if (*top) SPDLOG_LOGGER_WARN(&log, "Current top layer is actually: {}", (*top)->to_string());
      SPDLOG_LOGGER_INFO(&log, "⚠️ Layer pop returned None, debugging layers:");
      auto report = co_await debug_print_all_layers();
      if (!report) co_return std::unexpected(std::move(report.error()));
    }
    SPDLOG_LOGGER_INFO(&log, "Removed completed layer {} from list", layer_text);
    auto next = co_await peek_current_layer();
    if (!next) co_return std::unexpected(std::move(next.error()));
    if (*next)
      SPDLOG_LOGGER_INFO(&log, "Next layer is {}", (*next)->to_string());
    else
      SPDLOG_LOGGER_INFO(&log, "All layers completed (final check)!");
  } else {
    SPDLOG_LOGGER_ERROR(&log, "Failed to pop layer {}: {}. Layer will remain in list.", layer_text,
                        popped.error().message);
    SPDLOG_LOGGER_INFO(&log, "❌ Failed to pop layer, debug_print start ");
    auto report = co_await debug_print_all_layers();
    if (!report) co_return std::unexpected(std::move(report.error()));
    SPDLOG_LOGGER_INFO(&log, "❌ Failed to pop layer, debug_print end ");
  }
  SPDLOG_LOGGER_TRACE(&log, "Job completion acknowledged successfully");
  co_return status;
}

// ---- job dependency graph ---------------------------------------------------------------------------

TaskStoreTask<void> VProvingTaskStoreImpl::set_job_dependency_graph(vyn_core::JobGraph deploy_contracts_graph,
                                                                    vyn_core::JobGraph user_registrations_graph,
                                                                    vyn_core::JobGraph guta_graph) const {
  {
    std::lock_guard lock(job_graph_mutex_);
    job_graph_.deploy_contracts_graph = std::move(deploy_contracts_graph);
  }
  {
    std::lock_guard lock(job_graph_mutex_);
    job_graph_.user_registrations_graph = std::move(user_registrations_graph);
  }
  {
    std::lock_guard lock(job_graph_mutex_);
    job_graph_.guta_graph = std::move(guta_graph);
  }
  co_return TaskStoreResult<void>{};
}

TaskStoreTask<void> VProvingTaskStoreImpl::save_job_dependency_graph(uint64_t checkpoint_id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  util::ByteWriter w;
  {
    std::lock_guard lock(job_graph_mutex_);
    job_graph_.encode(w);
  }
  const auto bytes = std::move(w).take();
  auto set = co_await (*conn)->command(
      std::move(RedisCommand("SET").arg(job_graph_key(checkpoint_id)).arg(std::span<const uint8_t>(bytes))));
  if (!set) co_return redis_fail(set.error());
  // The history keeps its newest entries only; nothing reads further back.
  RedisCommand history[] = {
      std::move(RedisCommand("LPUSH").arg(job_graph_history_key()).arg(checkpoint_id)),
      std::move(RedisCommand("LTRIM").arg(job_graph_history_key()).arg(0).arg(static_cast<int64_t>(JOB_GRAPH_HISTORY_KEPT) - 1)),
  };
  auto pushed = co_await (*conn)->pipeline(history);
  if (!pushed) co_return redis_fail(pushed.error());
  for (const auto& r : *pushed)
    if (r.is_error()) co_return std::unexpected(TaskStoreError{TaskStoreErrorKind::Redis, r.str});
  SPDLOG_LOGGER_DEBUG(&task_log(), "Job graph saved for checkpoint_id: {}", checkpoint_id);
  co_return TaskStoreResult<void>{};
}

TaskStoreTask<VProvingJobGraph> VProvingTaskStoreImpl::load_job_dependency_graph(uint64_t checkpoint_id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  const std::string key = job_graph_key(checkpoint_id);
  auto exists = co_await (*conn)->command(std::move(RedisCommand("EXISTS").arg(key)));
  if (!exists) co_return redis_fail(exists.error());
  auto n = reply_integer(*exists);
  if (!n) co_return redis_fail(n.error());
  if (*n == 0)
    co_return std::unexpected(TaskStoreError{
        TaskStoreErrorKind::NotFound,
        fmt::format("Job dependency graph for checkpoint_id {} has been removed from cache", checkpoint_id)});
  auto got = co_await (*conn)->command(std::move(RedisCommand("GET").arg(key)));
  if (!got) co_return redis_fail(got.error());
  auto value = reply_string_or_empty(*got);
  if (!value) co_return redis_fail(value.error());
  util::ByteReader r(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value->data()), value->size()));
  auto graph = VProvingJobGraph::decode(r);
  if (graph) {
    if (auto f = r.finish(); !f) graph = std::unexpected(f.error());
  }
  if (!graph)
    co_return std::unexpected(
        TaskStoreError::with_cause(TaskStoreErrorKind::Decode, "Failed to deserialize job graph", graph.error().what()));
  co_return std::move(*graph);
}

TaskStoreTask<void> VProvingTaskStoreImpl::clear_job_dependency_graph(uint64_t checkpoint_id) const {
  auto conn = co_await redis_pool_.get();
  if (!conn) co_return redis_fail(conn.error());
  auto del = co_await (*conn)->command(std::move(RedisCommand("DEL").arg(job_graph_key(checkpoint_id))));
  if (!del) co_return redis_fail(del.error());
  co_return TaskStoreResult<void>{};
}

}  // namespace vyn_store::queue::task_queue
