#include "subcommand/worker.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "subcommand/signals.hpp"
#include "subcommand/stoppable.hpp"
#include "vyn_node/worker/run.hpp"

namespace vyn_rollup_cli::subcommand::worker {
namespace {

namespace asio = boost::asio;

// A proof about to end is waited for (its task then hands it in); a longer one is
// dropped, and its job goes out again once its claim runs out.
constexpr std::chrono::seconds STOP_GRACE{5};

constexpr const char kBanner[] =
    "\n"
    " __      __ __     __  _   _ \n"
    " \\ \\    / / \\ \\   / / | \\ | |\n"
    "  \\ \\  / /   \\ \\_/ /  |  \\| |\n"
    "   \\ \\/ /     \\   /   | . ` |\n"
    "    \\  /       | |    | |\\  |\n"
    "     \\/        |_|    |_| \\_|   worker\n"
    "\n";

}  // namespace

asio::awaitable<vyn_core::cli::Outcome> run(vyn_node::worker::WorkerOptions options) {
  using namespace asio::experimental::awaitable_operators;
  using Result = vyn_node::NodeResult<void>;
  using Done = asio::experimental::channel<void(boost::system::error_code, Result)>;
  auto ex = co_await asio::this_coro::executor;
  auto signals = std::make_shared<ShutdownSignals>(ex);
  std::fwrite(kBanner, 1, sizeof(kBanner) - 1, stdout);
  std::fflush(stdout);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  vyn_node::worker::WorkerRunSettings settings;
  settings.stop = stop;
  settings.timings.cycle_pause = options.cycle_pause;
  settings.client_timings.no_job_pause = options.no_job_pause;

  // The role on a strand of its own: building the circuits holds its thread for minutes,
  // and the signal is taken meanwhile on another.
  auto role_strand = asio::make_strand(ex);
  auto done = std::make_shared<Done>(role_strand, 1);
  auto role = [options = std::move(options), settings = std::move(settings), done]() mutable -> asio::awaitable<void> {
    Result r = std::unexpected(vyn_node::NodeError("stopped"));
    try {
      r = co_await vyn_node::worker::run(std::move(options), std::move(settings));
    } catch (const boost::system::system_error&) {
      // A wait cancelled by the stop.
    }
    (void)done->try_send(boost::system::error_code{}, std::move(r));
  };
  // The signal cancels the role's waits; its tasks end at their next waiting point. It lives
  // as long as the role's own completion: the role's frame clears its slot after `done` has
  // already woken this coroutine, which may have returned by then.
  auto cancel = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(role_strand, std::move(role), asio::bind_cancellation_slot(cancel->slot(), [cancel](std::exception_ptr) {}));
  auto strand = asio::make_strand(ex);
  auto first = [done, signals]() -> asio::awaitable<std::variant<Result, int>> {
    co_return co_await (done->async_receive(asio::use_awaitable) || signals->wait());
  };
  auto outcome = co_await asio::co_spawn(strand, std::move(first), asio::use_awaitable);

  if (outcome.index() == 1) {
    spdlog::info("{}", shutdown_record(std::get<1>(outcome)));
    stop->store(true);
    asio::post(role_strand, [cancel] { cancel->emit(asio::cancellation_type::terminal); });
    const auto until = std::chrono::steady_clock::now() + STOP_GRACE;
    // A task proving hands its proof in first if the proof ends within the grace.
    auto rest = [done]() -> asio::awaitable<bool> {
      asio::steady_timer timer(co_await asio::this_coro::executor, STOP_GRACE);
      auto r = co_await (done->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
      co_return r.index() == 0;
    };
    const bool ended = co_await asio::co_spawn(strand, std::move(rest), asio::use_awaitable);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    co_await vyn_node::worker::wait_for_running_proofs(std::max(left, std::chrono::milliseconds(0)));
    spdlog::info("Worker exit.");
    if (const int running = vyn_node::worker::running_proof_count(); !ended || running > 0) {
      // A circuit build or a proving thread still uses what the exit would destroy, and
      // holds a thread the runtime would wait for: the process ends here.
      if (running > 0)
        spdlog::warn("{} proofs still running are dropped; their jobs go out again once their claims expire", running);
      end_process_now();
    }
    co_return std::nullopt;
  }
  auto& result = std::get<0>(outcome);
  if (!result) co_return vyn_core::cli::ErrorReport{result.error().message, result.error().causes};
  co_return std::nullopt;
}

}  // namespace vyn_rollup_cli::subcommand::worker
