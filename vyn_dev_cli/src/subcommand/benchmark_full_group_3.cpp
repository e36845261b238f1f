// Runs the in-process pipeline of this command; its first error is the command's.

#include "subcommand/bodies.hpp"
#include "subcommand/runs.hpp"

namespace vyn_dev_cli::subcommand::benchmark_full_group_3 {

Outcome run(BenchmarkFullGroup3Args args) {
  pipeline::RunOptions options;
  options.redis_url = args.redis_url;
  options.num_workers = args.num_workers;
  auto r = pipeline::run_blocking([options = std::move(options)]() { return pipeline::run_full_group_3(options); });
  if (!r) return ErrorReport{r.error().message, r.error().causes};
  return std::nullopt;
}

}  // namespace vyn_dev_cli::subcommand::benchmark_full_group_3
