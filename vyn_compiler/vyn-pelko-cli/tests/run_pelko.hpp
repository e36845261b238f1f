#pragma once
// Runs the built pelko as a child process in a directory of the test's choosing, with
// HOME in a temporary directory, and collects its output and exit status.

#include "../../../vyn_core/tests/support/child_process.hpp"

namespace pelko_test {

namespace fs = std::filesystem;

using vyn_testing::Env;
using vyn_testing::read_file;
using vyn_testing::Result;
using vyn_testing::write_file;

class TempDir : public vyn_testing::TempDir {
 public:
  TempDir() : vyn_testing::TempDir("pelko_test") {}
};

// The standard library is found from the source tree unless a test says otherwise.
inline Result run(const std::vector<std::string>& args, const fs::path& cwd, const Env& env = {},
                  const std::string& program = PELKO_BIN) {
  Env changes{{"VYN_PARSER_MANIFEST_DIR", VYN_PARSER_SOURCE_DIR}};
  for (const auto& [k, v] : env) changes[k] = v;
  return vyn_testing::run(program, args, cwd,
                          vyn_testing::child_environment(cwd, {"PELKO_STD_PATH", "FILE", "VYN_BACKTRACE"}, changes));
}

}  // namespace pelko_test
