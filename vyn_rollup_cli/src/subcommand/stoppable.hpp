#pragma once
// Runners for the roles that stop themselves: a signal sets the role's stop flag and gives it
// time to leave at a waiting point outside its commit sections; a role still running after
// that ends with the process, which then reports a failure. A processor's backup task is
// given a few seconds to upload what is queued; what it has not uploaded by then is taken
// up by the next start.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "subcommand/signals.hpp"
#include "vyn_core/cli/entry.hpp"
#include "vyn_core/cli/report.hpp"

namespace vyn_rollup_cli::subcommand {

// A stopping role sees the stop within a block's waits, a fraction of a second; the grace
// bounds what holds it longer (a circuit build at start-up holds its thread for minutes).
inline constexpr std::chrono::seconds SHUTDOWN_GRACE{8};
// Uploads still queued when a processor has stopped are given this long: the stop as a
// whole stays within a few seconds of the signal, as a supervisor expects.
inline constexpr std::chrono::seconds BACKUP_DRAIN_LIMIT{3};

// Ends the process now, its records written: a role that outlived its grace, or an upload
// still in flight, may hold a thread that the runtime's end would wait for. Whatever it
// left is taken up by the next start, as after a kill.
[[noreturn]] inline void end_process_now(int status = 0) {
  spdlog::default_logger()->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

struct Stopped {
  vyn_core::cli::Outcome outcome;
  // The role was still running when its grace ran out (see end_process_now); `outcome`
  // then says so.
  bool left_running = false;
};

// The end of a runner whose role or uploads may still hold threads: the report, if any, as
// the program's entry would write it, and the status it would give.
[[noreturn]] inline void end_process_with(const vyn_core::cli::Outcome& outcome) {
  if (outcome) std::fprintf(stderr, "Error: %s\n", vyn_core::cli::format_report(*outcome).c_str());
  end_process_now(outcome ? 1 : 0);
}

// `role` completes with a result whose error `report` turns into the program's report.
// `signals` is made before the role starts (and before what the caller starts ahead of it).
template <class Role, class Report>
boost::asio::awaitable<Stopped> run_stoppable(std::shared_ptr<ShutdownSignals> signals, Role role,
                                              std::shared_ptr<std::atomic<bool>> stop, std::string name, Report report,
                                              std::chrono::seconds grace = SHUTDOWN_GRACE) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  using Result = typename Role::value_type;
  auto ex = co_await asio::this_coro::executor;
  // The role on a strand of its own, the signal and the grace on another: work that holds
  // the role's thread does not hold them back.
  auto role_strand = asio::make_strand(ex);
  auto strand = asio::make_strand(ex);
  using Done = asio::experimental::channel<void(boost::system::error_code, Result)>;
  auto done = std::make_shared<Done>(role_strand, 1);
  auto task = [role = std::move(role), done]() mutable -> asio::awaitable<void> {
    auto r = co_await std::move(role);
    co_await done->async_send(boost::system::error_code{}, std::move(r), asio::use_awaitable);
  };
  asio::co_spawn(role_strand, std::move(task), asio::detached);

  auto first = [done, signals]() -> asio::awaitable<std::variant<Result, int>> {
    co_return co_await (done->async_receive(asio::use_awaitable) || signals->wait());
  };
  auto outcome = co_await asio::co_spawn(strand, std::move(first), asio::use_awaitable);
  std::optional<Result> result;
  if (outcome.index() == 1) {
    spdlog::warn("{}", shutdown_record(std::get<1>(outcome)));
    stop->store(true);
    auto rest = [done, grace]() -> asio::awaitable<std::optional<Result>> {
      asio::steady_timer timer(co_await asio::this_coro::executor, grace);
      auto r = co_await (done->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
      if (r.index() == 0) co_return std::move(std::get<0>(r));
      co_return std::nullopt;
    };
    result = co_await asio::co_spawn(strand, std::move(rest), asio::use_awaitable);
    if (!result) {
      const std::string why = fmt::format("{} did not stop within {} s", name, grace.count());
      spdlog::warn("{}", why);
      co_return Stopped{vyn_core::cli::ErrorReport{why, {}}, true};
    }
    if (*result) co_return Stopped{};
  } else {
    result.emplace(std::move(std::get<0>(outcome)));
    if (*result) {
      spdlog::warn("{} exit.", name);
      co_return Stopped{};
    }
  }
  vyn_core::cli::ErrorReport r = report((*result).error());
  spdlog::error("{} exit error: {}", name, vyn_core::cli::format_report(r));
  co_return Stopped{std::move(r), false};
}

// Waits until `pending()` is 0, at most `limit`; a second signal ends the wait. `pending`
// is the caller's named local (see the runners). Returns what is left.
template <class Pending>
boost::asio::awaitable<size_t> drain_backups(const Pending& pending, std::shared_ptr<ShutdownSignals> signals,
                                           std::chrono::seconds limit = BACKUP_DRAIN_LIMIT) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  if (pending() == 0) co_return 0;
  spdlog::info("Waiting for {} backup requests", pending());
  auto ex = co_await asio::this_coro::executor;
  auto wait = [pending, limit]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (pending() > 0 && std::chrono::steady_clock::now() < until) {
      t.expires_after(std::chrono::milliseconds(100));
      co_await t.async_wait(asio::use_awaitable);
    }
  };
  auto race = [wait, signals]() -> asio::awaitable<void> {
    co_await (wait() || signals->wait());
  };
  co_await asio::co_spawn(asio::make_strand(ex), std::move(race), asio::use_awaitable);
  const size_t left = pending();
  if (left > 0) spdlog::warn("⚠️ {} checkpoints were not backed up; the next start takes them up", left);
  co_return left;
}

}  // namespace vyn_rollup_cli::subcommand
