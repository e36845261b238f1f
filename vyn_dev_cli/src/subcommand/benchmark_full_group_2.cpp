// The in-process pipeline behind this command is not part of this build yet: the command
// parses its options in full and says so.

#include "subcommand/bodies.hpp"

namespace vyn_dev_cli::subcommand::benchmark_full_group_2 {

Outcome run(BenchmarkFullGroup2Args) { return not_in_this_build("benchmark-full-group2"); }

}  // namespace vyn_dev_cli::subcommand::benchmark_full_group_2
