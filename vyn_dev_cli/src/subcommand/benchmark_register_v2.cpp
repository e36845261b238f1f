// The in-process pipeline behind this command is not part of this build yet: the command
// parses its options in full and says so.

#include "subcommand/bodies.hpp"

namespace vyn_dev_cli::subcommand::benchmark_register_v2 {

Outcome run(BenchmarkRegisterV2Args) { return not_in_this_build("benchmark-register-v2"); }

}  // namespace vyn_dev_cli::subcommand::benchmark_register_v2
