#pragma once
// Runs the built developer tool as a child process with its own environment and working
// directory, and reads both output streams to their end.

#include "../../vyn_core/tests/support/child_process.hpp"

namespace dev_cli_test {

namespace fs = std::filesystem;

using vyn_testing::Env;
using vyn_testing::read_file;
using vyn_testing::Result;
using vyn_testing::write_file;

class TempDir : public vyn_testing::TempDir {
 public:
  TempDir() : vyn_testing::TempDir("dev_cli_test") {}
};

// The variables the tool reads are removed unless a test sets them.
inline std::map<std::string, std::string> environment(const fs::path& cwd, const Env& env = {}) {
  return vyn_testing::child_environment(cwd,
                                        {"PRIVATE_JWT_KEY", "PRIVATE_KEY", "RPC_CONFIG", "USER_PER_BLOCK", "TOTAL_USER",
                                         "INTERVAL", "CONFIG", "SPDLOG_LEVEL"},
                                        env);
}

inline Result run(const std::vector<std::string>& args, const fs::path& cwd, const Env& env = {},
                  std::chrono::seconds timeout = std::chrono::seconds(120)) {
  return vyn_testing::run(VYN_DEV_CLI_BIN, args, cwd, environment(cwd, env), timeout);
}

}  // namespace dev_cli_test
