// The in-process pipeline behind this command is not part of this build yet: the command
// parses its options in full and says so.

#include "subcommand/bodies.hpp"

namespace vyn_dev_cli::subcommand::test_full_group_1 {

Outcome run(TestFullGroup1Args) { return not_in_this_build("test-full-group1"); }

}  // namespace vyn_dev_cli::subcommand::test_full_group_1
