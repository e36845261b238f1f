// The deployment generator, the launcher and the stress tests are not part of this build:
// their commands parse in full and say so, rather than pretend to start anything.

#include "subcommand/bodies.hpp"

namespace vyn_dev_cli::subcommand {

ErrorReport not_in_this_build(std::string_view command) { return ErrorReport{std::string(command) + " is not part of this build", {}}; }

namespace generate {
Outcome run(GenerateArgs) { return not_in_this_build("generate"); }
}  // namespace generate

namespace launch {
Outcome run(LaunchArgs) { return not_in_this_build("launch"); }
}  // namespace launch

namespace stress_test {
Outcome run(StressTestArgs) { return not_in_this_build("stress-test"); }
}  // namespace stress_test

}  // namespace vyn_dev_cli::subcommand
