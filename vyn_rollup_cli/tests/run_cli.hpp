#pragma once
// Runs the built node program as a child process with its own environment and working
// directory, reads both output streams as they come, and can signal it mid-run.

#include "../../vyn_core/tests/support/child_process.hpp"

namespace rollup_cli_test {

namespace fs = std::filesystem;

using vyn_testing::Env;
using vyn_testing::Result;
using vyn_testing::write_file;

class TempDir : public vyn_testing::TempDir {
 public:
  TempDir() : vyn_testing::TempDir("rollup_cli_test") {}
};

// The variables the program reads, removed unless a test sets them.
inline std::map<std::string, std::string> program_environment(const fs::path& cwd, const Env& env) {
  return vyn_testing::child_environment(cwd,
                                        {"PRIVATE_KEY", "KEYSTORE_PATH", "WALLET_PASSWORD", "SPDLOG_LEVEL", "REALM_REALM_ID",
                                         "REALM_REDIS_URI", "REALM_QUEUE_BIZ_KEY", "API_ADMIN_TOKEN",
                                         "TELEMETRY_TOKEN"},
                                        env);
}

class Child : public vyn_testing::Child {
 public:
  Child(const std::vector<std::string>& args, const fs::path& cwd, const Env& env = {},
        vyn_testing::ChildOptions options = {})
      : vyn_testing::Child(VYN_ROLLUP_CLI_BIN, args, cwd, program_environment(cwd, env), options) {}
};

inline Result run(const std::vector<std::string>& args, const fs::path& cwd, const Env& env = {}) {
  return vyn_testing::run(VYN_ROLLUP_CLI_BIN, args, cwd, program_environment(cwd, env));
}

}  // namespace rollup_cli_test
