// Runs the in-process pipeline of this command; its first error is the command's.

#include "subcommand/bodies.hpp"
#include "subcommand/runs.hpp"

namespace vyn_dev_cli::subcommand::benchmark_register_v2 {

Outcome run(BenchmarkRegisterV2Args args) {
  // --num-users stays unread: the run registers its two users.
  pipeline::RunOptions options;
  options.redis_url = args.redis_url;
  options.pool = pipeline::PoolKind::InPlace;
  auto r = pipeline::run_blocking([options = std::move(options)]() { return pipeline::run_register_v2(options); });
  if (!r) return ErrorReport{r.error().message, r.error().causes};
  return std::nullopt;
}

}  // namespace vyn_dev_cli::subcommand::benchmark_register_v2
