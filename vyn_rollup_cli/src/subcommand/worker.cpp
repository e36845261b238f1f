#include "subcommand/worker.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <variant>

#include <spdlog/spdlog.h>

#include "subcommand/role_runner.hpp"

namespace vyn_rollup_cli::subcommand::worker {
namespace {

namespace asio = boost::asio;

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
  std::fwrite(kBanner, 1, sizeof(kBanner) - 1, stdout);
  std::fflush(stdout);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  vyn_node::worker::WorkerRunSettings settings;
  settings.stop = stop;
  settings.timings.cycle_pause = options.cycle_pause;
  settings.client_timings.no_job_pause = options.no_job_pause;

  auto outcome = co_await race_with_shutdown(vyn_node::worker::run(std::move(options), std::move(settings)));

  if (outcome.index() == 1) {
    spdlog::info("{}", shutdown_record(std::get<1>(outcome)));
    stop->store(true);
    // A proof still running would be cut by the exit; it gets the role's grace to end.
    co_await vyn_node::worker::wait_for_running_proofs(std::chrono::seconds(30));
    spdlog::info("Worker exit.");
    co_return std::nullopt;
  }
  auto& result = std::get<0>(outcome);
  if (!result) co_return vyn_core::cli::ErrorReport{result.error().message, result.error().causes};
  co_return std::nullopt;
}

}  // namespace vyn_rollup_cli::subcommand::worker
