// vyn_rollup_cli: one program for every role of the network; the subcommand picks the role.

#include <cstdio>
#include <string>
#include <variant>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>

#include "cli.hpp"
#include "subcommand/role_runner.hpp"
#include "subcommand/worker.hpp"
#include "vyn_node/realm/edge/mod.hpp"
#include "vyn_node/watcher/watcher_service.hpp"
#include "vyn_common/logging.hpp"
#include "vyn_core/cli/dotenv.hpp"
#include "vyn_core/cli/entry.hpp"

namespace asio = boost::asio;
using vyn_core::cli::ErrorReport;
using vyn_core::cli::Outcome;

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

asio::awaitable<Outcome> not_built(const char* name) {
  co_return ErrorReport{std::string(name) + " is not part of this build", {}};
}

asio::awaitable<Outcome> watcher(vyn_node::watcher::WatcherArgs args) {
  auto r = co_await vyn_node::watcher::run(std::move(args));
  if (!r) co_return ErrorReport{r.error().message, r.error().causes};
  co_return std::nullopt;
}

asio::awaitable<Outcome> dispatch(vyn_rollup_cli::Commands command) {
  using namespace vyn_rollup_cli;
  return std::visit(
      Overloaded{
          [](vyn_node::worker::WorkerOptions& o) { return subcommand::worker::run(std::move(o)); },
          [](vyn_node::config::CoordinatorEdgeArgs&) { return not_built("coordinator-edge"); },
          [](vyn_node::config::CoordinatorProcessorArgs&) { return not_built("coordinator-processor"); },
          [](vyn_node::config::RealmEdgeConfig& o) {
            return subcommand::run_role(vyn_node::realm::edge::run_realm_edge(std::move(o)), "Realm edge");
          },
          [](vyn_node::config::RealmNodeConfig&) { return not_built("realm-processor"); },
          [](ApiServicesOptions&) { return not_built("api-services"); },
          [](vyn_node::watcher::WatcherArgs& o) { return watcher(std::move(o)); },
          [](CoordinatorProcessorSyncOptions&) { return not_built("coordinator-processor-sync"); },
          [](RealmProcessorSyncOptions&) { return not_built("realm-processor-sync"); },
      },
      command);
}

}  // namespace

int main(int argc, char** argv) {
  vyn_core::cli::load_dotenv();
  auto app = vyn_rollup_cli::make_command();
  if (auto status = vyn_core::cli::parse_command_line(*app, argc, argv)) return *status;
  auto command = vyn_rollup_cli::commands_from(*app);
  if (!command) {
    std::fprintf(stderr, "error: %s\n", command.error().message.c_str());
    return 2;
  }
  logging::setup_logging();
  return vyn_core::cli::run_entry([&](asio::io_context&) { return dispatch(std::move(*command)); });
}
