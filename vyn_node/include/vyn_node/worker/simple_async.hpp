#pragma once
// The in-process workers of a coordinator or a realm that runs inside one program: each
// pops job ids from the proof store's job list, proves the job, stores its proof and,
// through the group's completion counter, releases the jobs that wait on the group.
// Nothing lives in memory between jobs; several workers may share the queues, since the
// pop and the counter increment are single Redis commands.
//
// A group (every task index of one topic, checkpoint, circuit type, group and sub-group)
// carries its goal and its next-jobs list under the ids of `vyn_core::goal_counter_id`;
// `vyn_store::queue::publish_job_release` writes them for a block.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "vyn_core/job/id.hpp"
#include "vyn_core/job/proof_store.hpp"
#include "vyn_core/utils/trace_timer.hpp"
#include "vyn_node/common/error.hpp"

namespace vyn_node::worker {

using vyn_core::ProvingJobCircuitType;
using vyn_core::VJobTopic;
using vyn_core::VProvingJobDataID;

enum class SimpleWorkerRole { Coordinator, Realm };

// Job filters of `process_next_job`.
inline constexpr uint32_t TAKE_ALL_JOBS = 0;
inline constexpr uint32_t TAKE_ALL_BUT_BLS12381 = 1;
inline constexpr uint32_t TAKE_ONLY_BLS12381 = 2;  // any other value does the same
inline constexpr auto FILTERED_JOB_PAUSE = std::chrono::milliseconds(750);

inline bool filter_takes(uint32_t filter, ProvingJobCircuitType type) {
  const bool bls = type == ProvingJobCircuitType::WrapFinalSigHashProofBLS12381;
  if (filter == TAKE_ALL_JOBS) return true;
  if (filter == TAKE_ALL_BUT_BLS12381) return !bls;
  return bls;
}

inline std::string ids_debug(std::span<const VProvingJobDataID> ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + ids[i].debug_string();
  return out + "]";
}

template <SimpleWorkerRole Role>
struct SimpleAsyncWorker {
  template <class T>
  using Async = boost::asio::awaitable<NodeResult<T>>;

  static constexpr bool realm = Role == SimpleWorkerRole::Realm;

  // The job after which `run_worker_until_done` returns. The realm block's final job is
  // its NotifyRealmComplete notice (circuit type Unknown), so the topic ends the realm
  // loop as well as circuit type 192.
  static bool is_final_job(const VProvingJobDataID& id) {
    if constexpr (realm)
      return id.topic == VJobTopic::NotifyRealmComplete || id.circuit_type == ProvingJobCircuitType::NotifyRealmComplete;
    else
      return id.topic == VJobTopic::NotifyCoordinatorComplete ||
             id.circuit_type == ProvingJobCircuitType::GenerateRollupStateTransitionProof;
  }

  // Pops the next job and processes it, or hands it back when the filter refuses its
  // type. A job whose processing fails before its group was counted goes back to the
  // tail of the queue for another attempt; the error is returned either way.
  template <class PS, class WQ, class CM, class Lib>
  static Async<VProvingJobDataID> process_next_job(const PS& proof_store, const WQ& worker_queue, const CM& manager,
                                                   const Lib& library, uint32_t filter) {
    auto popped = co_await worker_queue.wait_for_next_job_imm();
    if (!popped) co_return std::unexpected(NodeError(popped.error().message));
    const VProvingJobDataID id = *popped;
    if (!filter_takes(filter, id.circuit_type)) {
      if (auto r = co_await requeue(worker_queue, id); !r) co_return std::unexpected(std::move(r.error()));
      boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
      pause.expires_after(FILTERED_JOB_PAUSE);
      co_await pause.async_wait(boost::asio::use_awaitable);
      co_return id;
    }
    SPDLOG_DEBUG("Processing job: {}", id.debug_string());
    bool counted = false;
    auto done = co_await process_job_counted(proof_store, worker_queue, manager, library, id, counted);
    if (done) co_return done;
    // Counted jobs stay out: a second increment would carry the group past its goal.
    if (!counted) {
      if (auto r = co_await requeue(worker_queue, id); !r)
        co_return std::unexpected(NodeError(done.error().message, "handing the job back failed: " + r.error().message));
      SPDLOG_WARN("job {} failed and went back to the queue: {}", id.debug_string(), done.error().message);
    }
    co_return done;
  }

  template <class PS, class WQ, class CM, class Lib>
  static Async<VProvingJobDataID> process_job(const PS& proof_store, const WQ& worker_queue, const CM& manager,
                                              const Lib& library, VProvingJobDataID id) {
    bool counted = false;
    co_return co_await process_job_counted(proof_store, worker_queue, manager, library, id, counted);
  }

  template <class PS, class WQ, class CM, class Lib>
  static Async<VProvingJobDataID> run_worker_until_done(const PS& proof_store, const WQ& worker_queue, const CM& manager,
                                                        const Lib& library) {
    while (true) {
      auto r = co_await process_next_job(proof_store, worker_queue, manager, library, TAKE_ALL_JOBS);
      if (!r) co_return r;
      if (is_final_job(*r)) co_return r;
    }
  }

 private:
  template <class WQ>
  static Async<void> requeue(const WQ& worker_queue, const VProvingJobDataID& id) {
    const VProvingJobDataID one[1] = {id};
    auto r = co_await worker_queue.enqueue_jobs_imm(std::span<const VProvingJobDataID>(one));
    if (!r) co_return std::unexpected(NodeError(r.error().message));
    co_return NodeResult<void>{};
  }

  // `counted` turns true once the group's counter took this job.
  template <class PS, class WQ, class CM, class Lib>
  static Async<VProvingJobDataID> process_job_counted(const PS& proof_store, const WQ& worker_queue, const CM& manager,
                                                      const Lib& library, VProvingJobDataID id, bool& counted) {
    const std::string tag = id.to_hex_string() + " (" + id.debug_string() + ")";
    vyn_core::TraceTimer timer("process_job");
    timer.event("STARTED job " + tag);
    if constexpr (realm) SPDLOG_INFO("job started job_id={}", id.debug_string());

    switch (id.topic) {
      case VJobTopic::NotifyCoordinatorComplete:
      case VJobTopic::NotifyRealmComplete: {
        auto n = co_await worker_queue.notify_core_goal_completed_imm(id);
        if (!n) co_return std::unexpected(NodeError(n.error().message));
        co_return id;
      }
      case VJobTopic::GenerateStandardProof: {
        if (id.circuit_type == ProvingJobCircuitType::WrapFinalSigHashProofBLS12381) {
          if constexpr (realm) SPDLOG_INFO("WrapFinalSigHashProofBLS12381");
          co_return std::unexpected(NodeError("not yet implemented: impl bls12381"));
        }
        auto proof = co_await manager.worker_prove_mut_async(proof_store, library, id);
        if (!proof) co_return std::unexpected(NodeError(std::string(proof.error().what())));
        const VProvingJobDataID proof_id = vyn_core::output_proof_id(id);
        if constexpr (realm) SPDLOG_INFO("set proof id: {}", proof_id.debug_string());
        auto stored = co_await proof_store.set_proof_by_id(proof_id, *proof);
        if (!stored) co_return std::unexpected(NodeError(stored.error().message));
        break;
      }
      default:  // Groth16, user signatures and aggregation barriers: nothing to prove
        break;
    }

    auto goal = co_await vyn_core::get_goal_by_job_id(proof_store, id);
    if (!goal) co_return std::unexpected(NodeError(goal.error().message));
    SPDLOG_DEBUG("Goal counter: {}", *goal);
    if (*goal != 0) {
      auto count = co_await proof_store.inc_counter_by_id(vyn_core::goal_counter_id(id, 0));
      if (!count) co_return std::unexpected(NodeError(count.error().message));
      counted = true;
      if (*count == *goal) {
        auto next = co_await vyn_core::get_next_jobs_by_job_id(proof_store, id);
        if (!next) co_return std::unexpected(NodeError(next.error().message));
        if constexpr (realm)
          SPDLOG_DEBUG("Enqueuing jobs for {}: {}", id.debug_string(), ids_debug(*next));
        else
          SPDLOG_DEBUG("[{}] enqueuing_jobs: {}", id.debug_string(), ids_debug(*next));
        auto queued = co_await worker_queue.enqueue_jobs_imm(std::span<const VProvingJobDataID>(*next));
        if (!queued) co_return std::unexpected(NodeError(queued.error().message));
      }
    }
    timer.event("FINISHED job " + tag);
    co_return id;
  }
};

using SimpleAsyncCoordinatorWorker = SimpleAsyncWorker<SimpleWorkerRole::Coordinator>;
using SimpleAsyncRealmWorker = SimpleAsyncWorker<SimpleWorkerRole::Realm>;

}  // namespace vyn_node::worker
