/*
 * Runs the two sync subcommands: each hands its options to the matching backup command, waits for
 * it to finish and converts the result into the program's outcome.
 */
#include "subcommand/sync.hpp"

#include "vyn_node/backup/recovery.hpp"

namespace vyn_rollup_cli::subcommand {
namespace {

// An empty outcome is success; an error keeps its message and its causes.
vyn_core::cli::Outcome outcome(const vyn_node::NodeResult<void>& r) {
  if (r) return std::nullopt;
  return vyn_core::cli::ErrorReport{r.error().message, r.error().causes};
}

}  // namespace

boost::asio::awaitable<vyn_core::cli::Outcome> coordinator_processor_sync(CoordinatorProcessorSyncOptions o) {
  // A checkpoint that was not given is passed on as an empty optional.
  auto r = co_await vyn_node::backup::run_sync_command(o.checkpoint, std::move(o.aws_bucket), std::move(o.backend),
                                                       std::move(o.config_path));
  co_return outcome(r);
}

boost::asio::awaitable<vyn_core::cli::Outcome> realm_processor_sync(RealmProcessorSyncOptions o) {
  auto r = co_await vyn_node::backup::run_realm_sync_command(o.realm_id, o.checkpoint, std::move(o.aws_bucket),
                                                             std::move(o.redis_uri), std::move(o.queue_biz_key),
                                                             std::move(o.backend), std::move(o.config_path));
  co_return outcome(r);
}

}  // namespace vyn_rollup_cli::subcommand
