// vyn_rollup_cli: one program for every role of the network; the subcommand picks the role.

#include <cstdio>
#include <string>
#include <variant>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>

#include "cli.hpp"
#include "subcommand/roles.hpp"
#include "subcommand/sync.hpp"
#include "subcommand/worker.hpp"
#include "vyn_common/logging.hpp"
#include "vyn_core/cli/dotenv.hpp"
#include "vyn_core/cli/entry.hpp"

namespace asio = boost::asio;
using vyn_core::cli::ErrorReport;
using vyn_core::cli::Outcome;

namespace {

// Inherits the call operator of each lambda given to it, so std::visit can pick one by the type
// the variant holds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the braces in dispatch deduce the base types from the lambdas.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

asio::awaitable<Outcome> dispatch(vyn_rollup_cli::Commands command) {
  using namespace vyn_rollup_cli;
  // dispatch is a plain function, so command is gone once it returns. Each lambda therefore moves
  // the options out, and the runners in roles.hpp take them by value into their own frame. An
  // alternative of Commands without a matching lambda does not compile.
  return std::visit(
      Overloaded{
          [](vyn_node::worker::WorkerOptions& o) { return subcommand::worker::run(std::move(o)); },
          [](vyn_node::config::CoordinatorEdgeArgs& o) { return subcommand::coordinator_edge(std::move(o)); },
          [](vyn_node::config::CoordinatorProcessorArgs& o) { return subcommand::coordinator_processor(std::move(o)); },
          [](vyn_node::config::RealmEdgeConfig& o) { return subcommand::realm_edge(std::move(o)); },
          [](vyn_node::config::RealmNodeConfig& o) { return subcommand::realm_processor(std::move(o)); },
          [](ApiServicesOptions& o) { return subcommand::api_services(std::move(o)); },
          [](vyn_node::watcher::WatcherArgs& o) { return subcommand::watcher(std::move(o)); },
          [](CoordinatorProcessorSyncOptions& o) { return subcommand::coordinator_processor_sync(std::move(o)); },
          [](RealmProcessorSyncOptions& o) { return subcommand::realm_processor_sync(std::move(o)); },
      },
      command);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs first, so that building and parsing the command see the environment it leaves.
  vyn_core::cli::load_dotenv();
  auto app = vyn_rollup_cli::make_command();
  if (auto status = vyn_core::cli::parse_command_line(*app, argc, argv)) return *status;
  auto command = vyn_rollup_cli::commands_from(*app);
  // Logging is not set up yet, so a usage error goes straight to stderr, with status 2.
  if (!command) {
    std::fprintf(stderr, "error: %s\n", command.error().message.c_str());
    return 2;
  }
  logging::setup_logging();
  // The options are moved out of command, so this callable works for one call only.
  return vyn_core::cli::run_entry([&](asio::io_context&) { return dispatch(std::move(*command)); });
}
