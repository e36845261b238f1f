// The commands that run the compiler back end, which this build does not carry yet.
#include "commands.hpp"

namespace pelko {

namespace {
Outcome unavailable(const char* command) {
  return std::unexpected(CliError::generic(std::string(command) + " is not available in this build"));
}
}  // namespace

namespace compile_cmd {
Outcome run(CompileOptions, vyn_package::Workspace) { return unavailable("compile"); }
}  // namespace compile_cmd
namespace execute_cmd {
Outcome run(ExecuteCommand, vyn_package::Workspace) { return unavailable("execute"); }
}  // namespace execute_cmd
namespace test_cmd {
Outcome run(TestCommand) { return unavailable("test"); }
}  // namespace test_cmd

}  // namespace pelko
