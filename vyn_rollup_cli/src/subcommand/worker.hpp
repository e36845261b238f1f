#pragma once

#include <boost/asio/awaitable.hpp>

#include "vyn_core/cli/entry.hpp"
#include "vyn_node/worker/run.hpp"

namespace vyn_rollup_cli::subcommand::worker {

// The worker role: start-up, then its tasks until they end or a shutdown signal arrives.
boost::asio::awaitable<vyn_core::cli::Outcome> run(vyn_node::worker::WorkerOptions options);

}  // namespace vyn_rollup_cli::subcommand::worker
