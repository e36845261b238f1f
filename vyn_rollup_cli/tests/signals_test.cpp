// A shutdown signal that comes as a role starts, before anything waits for it, stops the role
// as a later one does, instead of ending the process by the signal's default action.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "subcommand/signals.hpp"
#include "subcommand/stoppable.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using vyn_rollup_cli::subcommand::ShutdownSignals;
using vyn_rollup_cli::subcommand::Stopped;
using Result = std::expected<void, std::string>;

// Raises `sig` at its first step, then runs until its stop flag is set.
asio::awaitable<Result> signalling_role(int sig, std::shared_ptr<std::atomic<bool>> stop) {
  ::raise(sig);
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (!stop->load()) {
    t.expires_after(10ms);
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return Result{};
}

TEST(ShutdownSignals, ASignalAtTheRolesFirstStepStopsItCleanly) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // One thread: the role's first step runs before the runner's first wait.
    asio::io_context ioc;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::optional<Stopped> out;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          auto signals = std::make_shared<ShutdownSignals>(co_await asio::this_coro::executor);
          out = co_await vyn_rollup_cli::subcommand::run_stoppable(
              signals, signalling_role(sig, stop), stop, "Test role",
              [](const std::string& e) { return vyn_core::cli::ErrorReport{e, {}}; }, std::chrono::seconds(5));
        },
        asio::detached);
    ioc.run_for(30s);
    ASSERT_TRUE(out.has_value()) << "the signal was not seen";
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(out->left_running);
    EXPECT_FALSE(out->outcome.has_value());
  }
}

// A signal before the first wait is kept for it; each later wait takes the next signal.
TEST(ShutdownSignals, ASignalBeforeAnyWaitIsKeptForTheNextWait) {
  asio::io_context ioc;
  std::vector<int> seen;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        ShutdownSignals signals(co_await asio::this_coro::executor);
        ::raise(SIGINT);
        seen.push_back(co_await signals.wait());
        ::raise(SIGTERM);
        seen.push_back(co_await signals.wait());
      },
      asio::detached);
  ioc.run_for(30s);
  EXPECT_EQ(seen, (std::vector<int>{SIGINT, SIGTERM}));
}

}  // namespace
