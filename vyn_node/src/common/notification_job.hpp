#pragma once
// The edges' end of a block's notification job, which the claiming worker leaves to the
// edge: the job acknowledged and the goal's notice pushed. Without the notice the block
// waits out its time-out and is built again, so each step is tried again over about a
// second, and an acknowledgement whose reply was lost is found in the job's record. A
// notice pushed twice is harmless: the processor takes its goal's first and drops the rest.

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/clock.hpp"
#include "vyn_store/queue/store_core.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace vyn_node::detail {

inline constexpr int NOTIFICATION_STEP_ATTEMPTS = 4;
inline constexpr std::chrono::milliseconds NOTIFICATION_STEP_FIRST_PAUSE{50};

// The job's Completed record, acknowledged now or by an earlier attempt of this worker.
inline boost::asio::awaitable<vyn_store::queue::task_queue::TaskStoreResult<vyn_store::queue::task_queue::VJobStatus>>
acknowledge_notification(const vyn_store::queue::task_queue::VProvingTaskStoreImpl& tasks, const vyn_store::queue::task_queue::VJob& job,
                         const std::string& worker) {
  auto pause = NOTIFICATION_STEP_FIRST_PAUSE;
  for (int attempt = 1;; ++attempt) {
    auto acked = co_await tasks.acknowledge_job_completion(job, worker);
    if (acked || attempt == NOTIFICATION_STEP_ATTEMPTS) co_return acked;
    // Refused as no longer Processing, it may be this worker's own acknowledgement.
    auto done = co_await tasks.stored_by(job, worker, vyn_store::queue::task_queue::ClaimedWrites{});
    if (done && *done) co_return std::move((*done)->status);
    co_await sleep_for(pause);
    pause *= 4;
  }
}

inline boost::asio::awaitable<vyn_core::CoreResult<void>> push_goal_notice(const vyn_store::queue::RedisStoreCore& notices,
                                                                           const vyn_core::VProvingJobDataID& id) {
  auto pause = NOTIFICATION_STEP_FIRST_PAUSE;
  for (int attempt = 1;; ++attempt) {
    auto pushed = co_await notices.notify_core_goal_completed_imm(id);
    if (pushed || attempt == NOTIFICATION_STEP_ATTEMPTS) co_return pushed;
    co_await sleep_for(pause);
    pause *= 4;
  }
}

}  // namespace vyn_node::detail
