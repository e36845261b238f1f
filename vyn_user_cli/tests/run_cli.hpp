#pragma once
// Runs the built user tool as a child process with its own environment and working
// directory, reads both output streams as they come, and can signal it mid-run.

#include "../../vyn_core/tests/support/child_process.hpp"

namespace user_cli_test {

namespace fs = std::filesystem;

using vyn_testing::Env;
using vyn_testing::Result;
using vyn_testing::write_file;

class TempDir : public vyn_testing::TempDir {
 public:
  TempDir() : vyn_testing::TempDir("user_cli_test") {}
};

// The variables the tool reads, removed unless a test sets them.
inline std::map<std::string, std::string> tool_environment(const fs::path& cwd, const Env& env) {
  return vyn_testing::child_environment(
      cwd,
      {"PRIVATE_KEY", "RPC_CONFIG", "CHECKPOINT_ID", "USER_ID", "PUB_KEY", "CONTRACT_ID", "HEIGHT", "LEAF_ID", "LEAF_INDEX",
       "ROOT_LEVEL", "LEAF_LEVEL", "FUNCTION_ID", "DEPOSIT_ID", "WITHDRAWAL_ID", "LEAF_CHECKPOINT_ID", "SIGN_TYPE",
       "SPDLOG_LEVEL", "METHOD_NAME", "INPUTS", "CONTRACT_CALLS", "PROVER_LISTEN_ADDR", "PROVE_PROXY_LISTEN_ADDR",
       "PROVER_MAX_CALLS", "PROVER_BLOCKING_THREADS", "PROVER_BLOCKING_QUEUE", "PROVER_MAX_CONTRACTS", "PROVER_MAX_TOTAL_ROWS",
       "PROVER_MAX_FUNCTIONS", "PROVER_MAX_OPERATIONS", "PROVER_MAX_FUNCTION_ROWS", "PROVER_MAX_CIRCUIT_BYTES",
       "PROVER_MAX_CONNECTIONS_PER_ADDRESS", "PROVE_PROXY_MAX_CONNECTIONS_PER_ADDRESS",
       "PROVE_PROXY_BLOCKING_THREADS", "PROVE_PROXY_BLOCKING_QUEUE", "PROVE_PROXY_MAX_CONTRACTS", "PROVE_PROXY_MAX_TOTAL_ROWS",
       "PROVE_PROXY_MAX_FUNCTIONS", "PROVE_PROXY_MAX_OPERATIONS", "PROVE_PROXY_MAX_FUNCTION_ROWS", "PROVE_PROXY_MAX_CIRCUIT_BYTES"},
      env);
}

// In a session of its own: with no controlling terminal a password prompt fails, never waits.
class Child : public vyn_testing::Child {
 public:
  Child(const std::vector<std::string>& args, const fs::path& cwd, const Env& env = {},
        const std::string& program = VYN_USER_CLI_BIN, vyn_testing::ChildOptions options = {})
      : vyn_testing::Child(program, args, cwd, tool_environment(cwd, env), session_of_its_own(options)) {}

 private:
  static vyn_testing::ChildOptions session_of_its_own(vyn_testing::ChildOptions o) {
    o.new_session = true;
    return o;
  }
};

inline Result run(const std::vector<std::string>& args, const fs::path& cwd, const Env& env = {}) {
  return vyn_testing::run(VYN_USER_CLI_BIN, args, cwd, tool_environment(cwd, env), std::chrono::seconds(120),
                          {.new_session = true});
}

}  // namespace user_cli_test
