#pragma once
// The runners of the node roles: each starts its role from the parsed options and turns
// its end into the program's outcome.

#include <boost/asio/awaitable.hpp>

#include "cli.hpp"
#include "vyn_core/cli/entry.hpp"

namespace vyn_rollup_cli::subcommand {

boost::asio::awaitable<vyn_core::cli::Outcome> coordinator_edge(vyn_node::config::CoordinatorEdgeArgs args);
boost::asio::awaitable<vyn_core::cli::Outcome> coordinator_processor(vyn_node::config::CoordinatorProcessorArgs args);
boost::asio::awaitable<vyn_core::cli::Outcome> realm_edge(vyn_node::config::RealmEdgeConfig args);
boost::asio::awaitable<vyn_core::cli::Outcome> realm_processor(vyn_node::config::RealmNodeConfig args);
boost::asio::awaitable<vyn_core::cli::Outcome> api_services(ApiServicesOptions args);
boost::asio::awaitable<vyn_core::cli::Outcome> watcher(vyn_node::watcher::WatcherArgs args);

}  // namespace vyn_rollup_cli::subcommand
