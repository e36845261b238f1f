#pragma once
// The two one-shot commands that rebuild a processor's store from its backups.

#include <boost/asio/awaitable.hpp>

#include "cli.hpp"
#include "vyn_core/cli/entry.hpp"

namespace vyn_rollup_cli::subcommand {

boost::asio::awaitable<vyn_core::cli::Outcome> coordinator_processor_sync(CoordinatorProcessorSyncOptions options);
boost::asio::awaitable<vyn_core::cli::Outcome> realm_processor_sync(RealmProcessorSyncOptions options);

}  // namespace vyn_rollup_cli::subcommand
