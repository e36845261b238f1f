// The vynlang packages of examples/ that the local network compiles with the built pelko:
// each compiles to the functions the network calls, the fee contract's burn has the
// method id the session end cap requires, and a broken source fails with its location.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vyn_rollup_circuit/ups/end_cap_gadgets.hpp"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up only in the
// caller's checks or in the JSON parse.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and reopens it. For example, it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Run {
  int status = -1;
  std::string out, err;
};

// The redirections apply after the cd, so both output files land in `dir`, which must exist and be
// writable. The next run in the same folder overwrites them, hence both are read before returning.
Run pelko(const fs::path& dir, const std::vector<std::string>& args) {
  std::string cmd = "cd " + quoted(dir.string()) + " && " + quoted(VYN_PELKO_BIN);
  for (const auto& a : args) cmd += " " + quoted(a);
  cmd += " > out.txt 2> err.txt < /dev/null";
  const int ws = std::system(cmd.c_str());
  Run r;
  // std::system returns a wait status, not an exit code; -1 stands for a shell that did not exit
  // normally.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  r.out = read(dir / "out.txt");
  r.err = read(dir / "err.txt");
  return r;
}

class Examples : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vyn-examples-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own mutable
    // buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(root_, ec);
  }

  // As the network does it: a new package, the repository's source, compiled.
  fs::path package(const std::string& name) {
    auto made = pelko(root_, {"new", (root_ / name).string(), "--name", name});
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    fs::copy_file(fs::path(VYN_EXAMPLES_DIR) / name / "src" / "main.vyn", root_ / name / "src" / "main.vyn",
                  fs::copy_options::overwrite_existing);
    return root_ / name;
  }

  fs::path root_;
};

struct Case {
  // The order of `methods` matters: it is the order of the -m options and the order expected in
  // the artifact.
  std::string package;
  std::vector<std::string> methods;
};

TEST_F(Examples, EachPackageCompilesToTheFunctionsTheNetworkCalls) {
  for (const Case& c : {Case{"token", {"mint", "transfer", "claim"}}, Case{"fee", {"simple_burn"}}}) {
    SCOPED_TRACE(c.package);
    const fs::path dir = package(c.package);
    std::vector<std::string> args = {"compile"};
    for (const auto& m : c.methods) args.insert(args.end(), {"-m", m});
    auto r = pelko(dir, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto artifact = nlohmann::json::parse(read(dir / "target" / (c.package + ".json")));
    ASSERT_TRUE(artifact.is_array());
    // Fatal, because the indexing below must not run past the array.
    ASSERT_EQ(artifact.size(), c.methods.size());
    for (size_t i = 0; i < c.methods.size(); ++i) EXPECT_EQ(artifact[i].at("name"), c.methods[i]);
    if (c.package == "fee")
      EXPECT_EQ(artifact[0].at("method_id").get<uint64_t>(), vyn_rollup_circuit::ups::FEE_BURN_METHOD_ID)
          << "every session ends with this call; the end cap pins its method id";
    if (c.package == "token") {
      EXPECT_EQ(artifact[0].at("circuit_inputs").size(), 1u);   // amount
      EXPECT_EQ(artifact[1].at("circuit_inputs").size(), 2u);   // recipient, amount
      EXPECT_EQ(artifact[2].at("circuit_inputs").size(), 1u);   // sender
    }
  }
}

TEST_F(Examples, ABrokenSourceFailsWithItsLocationAndWritesNoArtifact) {
  const fs::path dir = package("fee");
  std::string source = read(dir / "src" / "main.vyn");
  const std::string good = "own[0] + amount;";
  const size_t at = source.find(good);
  ASSERT_NE(at, std::string::npos);
  source.replace(at, good.size(), "own[0] + amout;");
  // The temporary stream closes at the end of this statement, so the whole source is on disk
  // before pelko reads it.
  std::ofstream(dir / "src" / "main.vyn", std::ios::trunc) << source;
  auto r = pelko(dir, {"compile", "-m", "simple_burn"});
  // Exactly 1, so that a shell's 127 for a command not found does not pass as a compile error.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("main.vyn:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("amout"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "target" / "fee.json"));
}

}  // namespace
