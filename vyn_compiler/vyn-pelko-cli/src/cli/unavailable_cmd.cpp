// The command that proves on the simulated chain, which this build does not carry yet.
#include "commands.hpp"

namespace pelko {

namespace {
Outcome unavailable(const char* command) {
  return std::unexpected(CliError::generic(std::string(command) + " is not available in this build"));
}
}  // namespace

namespace execute_cmd {
Outcome run(ExecuteCommand, vyn_package::Workspace) { return unavailable("execute"); }
}  // namespace execute_cmd

}  // namespace pelko
