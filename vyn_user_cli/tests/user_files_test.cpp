// Files a user holds, against the built tool: every command that writes one, run twice,
// leaves the first run's file as it was and says which file and which option.

#include <gtest/gtest.h>

#include <set>

#include "run_cli.hpp"
#include "subcommand/cli.hpp"

namespace {

using namespace user_cli_test;

struct Writer {
  std::string name;                // as the tables spell it; a wallet command after "wallet "
  std::vector<std::string> args;   // both runs
  fs::path file;                   // what the first run writes, under the working folder
  std::string option;              // the option that names it
};

// Commands that write nothing a user holds (output goes to the terminal, or to a network).
const std::set<std::string> WRITES_NO_FILE = {
    "get-public-key", "random-wallet", "register-user", "deploy-contract", "submit-end-caproof", "wallet-session",
    "local-prover", "prove-proxy", "claim-rewards", "wallet load", "wallet list"};

std::vector<Writer> writers() {
  return {{"wallet create", {"wallet", "create", "--output", "ks.json", "--password", "p"}, "ks.json", "--output"},
          {"wallet create", {"wallet", "create", "--output", "deep/er/ks.json", "--password", "p"}, "deep/er/ks.json",
           "--output"}};
}

std::vector<std::string> every_command() {
  std::vector<std::string> names;
  for (const auto& c : vyn_user_cli::command_table())
    if (c.name != "wallet") names.push_back(c.name);
  for (const auto& [c, about] : vyn_user_cli::wallet_commands()) names.push_back("wallet " + c.name);
  return names;
}

// The tables name each command once here: a command added later must say what it writes.
TEST(UserFiles, EveryCommandOfTheTablesIsAWriterOrWritesNoFile) {
  std::set<std::string> writer_names;
  for (const auto& w : writers()) writer_names.insert(w.name);
  for (const auto& name : every_command()) {
    if (name.starts_with("get-")) continue;  // the state queries print what the network says
    EXPECT_TRUE(writer_names.contains(name) != WRITES_NO_FILE.contains(name)) << name;
  }
}

TEST(UserFiles, ASecondRunKeepsTheFirstRunsFile) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.file.string());
    TempDir dir;
    const auto first = run(w.args, dir.path());
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string held = vyn_testing::read_file(dir / w.file);
    ASSERT_FALSE(held.empty());
    auto second_args = w.args;
    second_args.back() = "another password";
    const auto second = run(second_args, dir.path());
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_EQ(vyn_testing::read_file(dir / w.file), held);
    EXPECT_NE(second.err.find("Refusing to replace " + w.file.string()), std::string::npos) << second.err;
    EXPECT_NE(second.err.find(w.option), std::string::npos) << second.err;
    // Nothing of the refused run is shown or left beside the file.
    EXPECT_EQ(second.out.find("Private Key"), std::string::npos) << second.out;
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator((dir / w.file).parent_path())) entries += e.path() != dir / w.file;
    EXPECT_EQ(entries, 0u);
  }
}

// Into a folder each run writes a file of its own name: both are kept.
TEST(UserFiles, AFolderReceivesOneFilePerRun) {
  TempDir dir;
  fs::create_directories(dir / "ks");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run({"wallet", "create", "--output", "ks", "--password", "p"}, dir.path()).status, 0);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "ks")) ++files;
  EXPECT_EQ(files, 2u);
}

// A dangling link at the path is kept too: what it points at is not written.
TEST(UserFiles, ALinkAtThePathIsKept) {
  TempDir dir;
  fs::create_symlink(dir / "nowhere", dir / "ks.json");
  const auto r = run({"wallet", "create", "--output", "ks.json", "--password", "p"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "ks.json"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

}  // namespace
