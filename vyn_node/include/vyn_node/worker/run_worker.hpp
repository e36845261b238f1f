#pragma once
// The loop of one worker task: claim a job from its edge, prove it on a thread of its
// own under a time-out, return the proof, record the job. A task runs one proof at a
// time: a proof that outlives its time-out is waited for, and submitted, before the next
// claim.

#include <chrono>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/log_text.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_node/common/outage.hpp"
#include "vyn_node/common/signed_request.hpp"
#include "vyn_node/common/job_scheduler.hpp"
#include "vyn_core/network.hpp"
#include "vyn_node/worker/job_client.hpp"
#include "vyn_node/worker/job_tracker.hpp"

namespace vyn_node::worker {

struct WorkerTimings {
  std::chrono::milliseconds cycle_pause{200};
  std::chrono::milliseconds claim_error_pause{1000};
  std::chrono::milliseconds coordinator_timeout{12'000};
  std::chrono::milliseconds realm_timeout{6'000};
  // A proof's submission is sent this many times at most, `claim_error_pause` apart: an edge
  // that stored it and lost its answer says so to the same worker's next call.
  int submit_attempts = 3;
  std::chrono::milliseconds timeout(const JobLocation& l) const { return l.is_realm ? realm_timeout : coordinator_timeout; }
};

// The tracker shared by a worker's tasks; the lock is held across add and save.
struct SharedTracker {
  std::mutex mu;
  WorkerJobTracker tracker;
  std::filesystem::path dir = ".";
};

// Runs with locks taken in awaiting code; a mutex suffices since add and save never wait.

template <class Prover, class Library>
struct WorkerContext {
  JobLocation location;
  std::string rpc_url;
  std::shared_ptr<SharedTracker> tracker;
  std::shared_ptr<const Prover> prover;    // worker_prove_mut_async(store, library, job_id)
  std::shared_ptr<const Library> library;
  std::shared_ptr<const RequestSigner> signer;
  VHashOut public_key;
  uint64_t user_id = 0;
  WorkerTimings timings;
  // Set by the node program to stop: the task returns at its next waiting point.
  std::shared_ptr<const std::atomic<bool>> stop;
  bool stopping() const { return stop && stop->load(); }
};

namespace detail {

inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(boost::asio::use_awaitable);
}

inline std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// Proving threads of this process still running; a stopping worker waits for them.
inline std::atomic<int>& running_proofs() {
  static std::atomic<int> n{0};
  return n;
}

template <class T>
struct ProveSlot {
  std::mutex mu;
  std::optional<T> result;
  bool done = false;
  boost::asio::steady_timer* signal = nullptr;  // the waiting task's timer, while it waits
};

template <class T>
struct ProveOutcome {
  std::optional<T> result;                 // none: the time-out came first
  std::shared_ptr<ProveSlot<T>> running;   // the proof that lost the race, still running
};

// Proves on a thread of its own; the caller waits for the result or the time-out,
// whichever comes first. A proof that loses the race runs on; the caller waits for its
// end (`await_proof_end`) before it starts another.
template <class Prover, class Library, class Store>
auto prove_with_timeout(std::shared_ptr<const Prover> prover, std::shared_ptr<const Library> library, Store store,
                        vyn_core::VProvingJobDataID job_id, std::chrono::milliseconds timeout)
    -> boost::asio::awaitable<ProveOutcome<typename decltype(prover->worker_prove_mut_async(
           store, *library, job_id))::value_type>> {
  using Result = typename decltype(prover->worker_prove_mut_async(store, *library, job_id))::value_type;
  auto slot = std::make_shared<ProveSlot<Result>>();
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(ex);
  timer.expires_after(timeout);
  {
    std::lock_guard lock(slot->mu);
    slot->signal = &timer;
  }
  ++running_proofs();
  std::thread([slot, prover, library, store, job_id, ex]() mutable {
    {
      boost::asio::io_context ioc;
      auto body = [slot, prover, library, store, job_id, ex]() -> boost::asio::awaitable<void> {
        Result r = co_await prover->worker_prove_mut_async(store, *library, job_id);
        std::lock_guard lock(slot->mu);
        slot->result = std::move(r);
        slot->done = true;
        if (slot->signal) boost::asio::post(ex, [slot] {
          std::lock_guard l(slot->mu);
          if (slot->signal) slot->signal->cancel();
        });
      };
      boost::asio::co_spawn(ioc, body, boost::asio::detached);
      ioc.run();
    }
    --running_proofs();
  }).detach();
  struct Unregister {
    std::shared_ptr<ProveSlot<Result>> slot;
    ~Unregister() {
      std::lock_guard l(slot->mu);
      slot->signal = nullptr;
    }
  } unregister{slot};
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  std::lock_guard lock(slot->mu);
  slot->signal = nullptr;
  if (!slot->done) co_return ProveOutcome<Result>{std::nullopt, slot};
  co_return ProveOutcome<Result>{std::move(slot->result), nullptr};
}

// Waits until the proof of `slot` has ended (true) or `stopping()` holds (false).
template <class T, class Stopping>
boost::asio::awaitable<bool> await_proof_end(std::shared_ptr<ProveSlot<T>> slot, Stopping stopping) {
  for (;;) {
    {
      std::lock_guard lock(slot->mu);
      if (slot->done) co_return true;
    }
    if (stopping()) co_return false;
    co_await sleep_for(std::chrono::milliseconds(20));
  }
}

template <class E>
std::string debug_text(const E& e) {
  if constexpr (requires { e.debug(); }) return e.debug();
  else return std::string(e.what());
}

}  // namespace detail

// `Client` offers get_next_job, submit_job_proof and the proof-store reads (JobClient, or
// a test's stand-in); it is copied into every proving attempt.
template <class Prover, class Library, class Client>
boost::asio::awaitable<NodeResult<void>> run_worker_with(WorkerContext<Prover, Library> ctx, Client client) {
  const std::string pk_text = ctx.public_key.to_string();
  spdlog::info("⭐ worker public key = {}, user id = {}", pk_text, ctx.user_id);
  const std::string node = ctx.location.debug();
  // An edge that fails every claim is logged once per outage, with its length at the end.
  util::Outage claim_outage;
  // So is an edge that takes no submission, whatever the job.
  Outage submissions("Submitting a job's result to the edge");
  ClaimTrail trail;
  for (;;) {
    co_await detail::sleep_for(ctx.timings.cycle_pause);
    if (ctx.stopping()) co_return NodeResult<void>{};
    auto claimed = co_await client.get_next_job(*ctx.signer, pk_text, ctx.stop.get(), &trail);
    if (ctx.stopping()) co_return NodeResult<void>{};
    if (!claimed) {
      if (claim_outage.failed()) spdlog::warn("Error getting next ready job: {}", util::log_text(claimed.error().debug()));
      co_await detail::sleep_for(ctx.timings.claim_error_pause);
      continue;
    }
    if (const uint64_t failures = claim_outage.recovered(); failures > 1)
      spdlog::info("Getting the next ready job succeeded again after {} failed attempts", failures);
    const VJob job = std::move(*claimed);
    const auto id = job.job_id;
    if (id.topic != vyn_core::VJobTopic::GenerateStandardProof) {
      spdlog::trace("skipping job proving: {}", id.debug_string());
      auto sent = co_await client.submit_job_proof(job, std::nullopt, *ctx.signer, pk_text);
      // A refused submission ends nothing: the job goes out again, and the task keeps
      // serving its edge.
      if (!sent) {
        (void)submissions.failed(
            fmt::format("{} (job without proof {}, node: {})", sent.error().debug(), id.debug_string(), node));
        co_await detail::sleep_for(ctx.timings.claim_error_pause);
      } else {
        submissions.succeeded();
      }
      continue;
    }
    const auto timeout = ctx.timings.timeout(ctx.location);
    auto outcome = co_await detail::prove_with_timeout(ctx.prover, ctx.library, client, id, timeout);
    if (!outcome.result) {
      spdlog::error("Job proving timed out after {}: job_id={}, node: {}", detail::duration_text(timeout),
                    id.debug_string(), node);
      // The claim outlasts the time-out: the proof is waited for (one per task at a time,
      // or slow machines would pile them up) and submitted like any other. The edge checks
      // the claim with the store, so a proof whose claim went to another worker is refused.
      spdlog::info("Waiting for the proof of job {} past its time-out; it is submitted if it succeeds", id.debug_string());
      if (!co_await detail::await_proof_end(outcome.running, [&ctx] { return ctx.stopping(); }))
        co_return NodeResult<void>{};
      std::lock_guard lock(outcome.running->mu);
      outcome.result = std::move(outcome.running->result);
    }
    auto& proved = *outcome.result;
    if (!proved) {
      spdlog::error("Failed to prove job: err={}, job_id={}, node: {}", detail::debug_text(proved.error()),
                    id.debug_string(), node);
      continue;
    }
    spdlog::info("Proved job: job_id={}", id.debug_string());
    std::optional<Proof> proof(std::move(*proved));
    auto sent = co_await client.submit_job_proof(job, proof, *ctx.signer, pk_text);
    for (int attempt = 1; !sent && attempt < ctx.timings.submit_attempts && !ctx.stopping(); ++attempt) {
      (void)submissions.failed(fmt::format("{} (proof of job {}, node: {})", sent.error().debug(), id.debug_string(), node));
      co_await detail::sleep_for(ctx.timings.claim_error_pause);
      sent = co_await client.submit_job_proof(job, proof, *ctx.signer, pk_text);
    }
    if (!sent) {
      (void)submissions.failed(fmt::format("{} (proof of job {}, node: {}; given up)", sent.error().debug(),
                                           id.debug_string(), node));
      continue;
    }
    submissions.succeeded();
    spdlog::info("Successfully submitted proof for job: {}, node: {}", id.debug_string(), node);
    std::lock_guard lock(ctx.tracker->mu);
    ctx.tracker->tracker.add_completed_job(id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0), ctx.location);
    if (auto saved = ctx.tracker->tracker.save_to_file(pk_text, ctx.tracker->dir); !saved)
      spdlog::error("Failed to save job tracker: {}", saved.error().message);
  }
}

// Proofs this process's tasks still run.
inline int running_proof_count() { return detail::running_proofs().load(); }

// A stopping worker's wait for the proofs its tasks still run, at most `limit`.
inline boost::asio::awaitable<void> wait_for_running_proofs(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  if (detail::running_proofs().load() > 0) spdlog::info("Waiting for {} running proofs", detail::running_proofs().load());
  while (detail::running_proofs().load() > 0 && std::chrono::steady_clock::now() < until)
    co_await detail::sleep_for(std::chrono::milliseconds(50));
}

// One task of the worker: a job client for the context's edge, then the loop.
template <class Prover, class Library>
boost::asio::awaitable<NodeResult<void>> run_worker(WorkerContext<Prover, Library> ctx,
                                                    uint64_t chain_id = vyn_core::VYN_NETWORK_ID,
                                                    JobClientTimings client_timings = {}) {
  spdlog::info("Running worker for edge: {}", ctx.rpc_url);
  const std::string edge = ctx.location.is_realm ? realm_edge_name(ctx.location.realm_id) : std::string(COORDINATOR_EDGE);
  auto client = JobClient::create(ctx.rpc_url, chain_id, edge, client_timings);
  if (!client) co_return std::unexpected(client.error());
  JobClient c = std::move(*client);
  auto r = co_await run_worker_with(std::move(ctx), std::move(c));
  co_return r;
}

}  // namespace vyn_node::worker
