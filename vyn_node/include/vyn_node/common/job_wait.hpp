#pragma once
// The one wait rule of every block, the coordinator's and a realm's: a block waits on its
// workers for as long as its jobs keep completing, and gives up only once `quiet` has
// passed with none completed. A lapsed claim costs its job one claim period, and the job
// goes out again at once, so a wait of several claim periods outlasts it.

#include <algorithm>
#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "vyn_core/error.hpp"
#include "vyn_core/job/proof_store.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace vyn_node {

// How long a block waits on its workers without one of its jobs completing.
inline constexpr std::chrono::nanoseconds JOB_WAIT = 4 * vyn_store::queue::task_queue::CLAIM_VISIBILITY;

// The store's count of acknowledged jobs; nothing for a store that keeps none or a read
// that failed (which extends nothing: the wait itself goes on).
template <class Tasks>
boost::asio::awaitable<std::optional<uint64_t>> completed_job_count(const Tasks& tasks) {
  if constexpr (requires { tasks.completed_jobs(); }) {
    auto n = co_await tasks.completed_jobs();
    co_return n ? std::optional<uint64_t>(*n) : std::nullopt;
  } else {
    co_return std::nullopt;
  }
}

// `wait(piece)` until it answers anything but a time-out, in pieces of at most `piece`;
// after each piece `stopped()` may end the wait with its error.
template <class T, class Tasks, class Wait, class Stopped>
vyn_core::Task<T> wait_while_jobs_progress(const Tasks& tasks, std::chrono::nanoseconds quiet,
                                           std::chrono::nanoseconds piece, Wait wait, Stopped stopped) {
  auto until = std::chrono::steady_clock::now() + quiet;
  auto seen = co_await completed_job_count(tasks);
  for (;;) {
    const auto left = std::max<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now(), std::chrono::nanoseconds{0});
    auto r = co_await wait(std::min<std::chrono::nanoseconds>(left, piece));
    if (r || r.error().kind != vyn_core::CoreErrorKind::Timeout) co_return r;
    if (std::optional<vyn_core::CoreError> e = stopped()) co_return std::unexpected(std::move(*e));
    if (auto now = co_await completed_job_count(tasks); now && (!seen || *now != *seen)) {
      if (seen) until = std::chrono::steady_clock::now() + quiet;
      seen = now;
    }
    if (std::chrono::steady_clock::now() >= until) co_return r;
  }
}

}  // namespace vyn_node
