// The in-process pipeline behind this command is not part of this build yet: the command
// parses its options in full and says so.

#include "subcommand/bodies.hpp"

namespace vyn_dev_cli::subcommand::test_register_v2 {

Outcome run(TestRegisterV2Args) { return not_in_this_build("test-register-v2"); }

}  // namespace vyn_dev_cli::subcommand::test_register_v2
