// The first run of a new user: new, compile and test on the bin template.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_pelko.hpp"
#include "vyn_parser/error.hpp"

using namespace pelko_test;

namespace {

// Each test starts from a freshly created bin package named foo, and pelko runs inside that
// package rather than beside it.
class NewUser : public ::testing::Test {
 protected:
  TempDir dir;
  // A fatal failure here makes googletest skip the test body, so the tests can rely on foo being
  // in place.
  void SetUp() override {
    auto created = run({"new", "foo"}, dir.path());
    ASSERT_EQ(created.status, 0) << created.err;
    ASSERT_EQ(created.out, "Project successfully created! It is located at ./foo\n");
  }
  Result pelko(const std::vector<std::string>& args) { return run(args, dir / "foo"); }
  fs::path foo(const fs::path& p) const { return dir / "foo" / p; }
};

// Together with status 101 this line marks a crash report; ordinary errors end with status 1.
const char* const kPanicSection = "Program panic. This is a bug to be fixed.";

}  // namespace

TEST_F(NewUser, CompileWritesTheArtifact) {
  auto r = pelko({"compile"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can only match at the start, so this is a prefix check that leaves the
  // rest of the output open.
  EXPECT_EQ(r.out.rfind("formatted:\npub mod foo {\n    fn main(x: Felt, y: Felt) {\n", 0), 0u) << r.out;
  const std::string text = read_file(foo("target/foo.json"));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), ']');  // compact, no final newline
  // If the opening quote of "x != y" is at index i, x is at i + 1 and the first space at i + 2. No
  // space or newline may come earlier.
  EXPECT_EQ(text.find_first_of(" \n"), text.find("\"x != y\"") + 2) << "only the message holds a space";
  // ordered_json keeps the keys in file order, which the comparison below depends on; plain json
  // would sort them.
  auto artifact = nlohmann::ordered_json::parse(text);
  ASSERT_TRUE(artifact.is_array());
  ASSERT_EQ(artifact.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : artifact[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "method_id", "circuit_inputs", "circuit_outputs", "state_commands",
                                            "state_command_resolution_indices", "assertions", "definitions"}));
  EXPECT_EQ(artifact[0]["name"], "main");
  EXPECT_EQ(artifact[0]["circuit_inputs"].size(), 2u);

  // --debug prints the two dumps and leaves the artifact alone.
  write_file(foo("target/foo.json"), "old");
  auto debug = pelko({"compile", "--debug"});
  ASSERT_EQ(debug.status, 0) << debug.err;
  EXPECT_NE(debug.out.find("\nworkspace: "), std::string::npos);
  EXPECT_NE(debug.out.find("\ncompile_result: [{\"name\":\"main\""), std::string::npos);
  // The marker text would be gone had --debug written the artifact.
  EXPECT_EQ(read_file(foo("target/foo.json")), "old");
}

TEST_F(NewUser, CompileMethodsTargetDirAndRejectedPrograms) {
  write_file(foo("src/main.vyn"), "fn a() {}\nfn b(x: Felt) {}\n");
  // The artifact follows the order of -m, b before a, although the source declares a first. The
  // nested target folder is created inside the package, and the default one must not appear.
  auto two = pelko({"build", "-m", "b", "a", "--target-dir", "out/deep"});
  ASSERT_EQ(two.status, 0) << two.err;
  auto artifact = nlohmann::ordered_json::parse(read_file(foo("out/deep/foo.json")));
  ASSERT_EQ(artifact.size(), 2u);
  EXPECT_EQ(artifact[0]["name"], "b");
  EXPECT_EQ(artifact[1]["name"], "a");
  EXPECT_FALSE(fs::exists(foo("target")));

  // No such method, a type error, a parse error: status 1 and the old artifact stays.
  write_file(foo("target/foo.json"), "old");
  auto missing = pelko({"compile", "-m", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(missing.err.empty());
  // The first source parses but gives a number to a bool; the second does not parse at all.
  for (const char* source : {"fn main() { let x: bool = 1; }\n", "fn main( {\n"}) {
    write_file(foo("src/main.vyn"), source);
    auto bad = pelko({"compile"});
    EXPECT_EQ(bad.status, 1) << source;
    EXPECT_FALSE(bad.err.empty()) << source;
  }
  // Checked once at the end, so it covers all three failed compiles.
  EXPECT_EQ(read_file(foo("target/foo.json")), "old");
}

TEST_F(NewUser, TestPassesAndFailedTestsCrash) {
  auto pass = pelko({"test", "-f", "src/main.vyn"});
  ASSERT_EQ(pass.status, 0) << pass.err;
  EXPECT_NE(pass.out.find("\ncompile_result: [{\"name\":\"test_main\""), std::string::npos) << pass.out;

  // Uncommenting the template's failing call fails the test: the crash report, status 101.
  std::string source = read_file(foo("src/main.vyn"));
  const std::string commented = "// main(1, 2);";
  ASSERT_NE(source.find(commented), std::string::npos);
  // Only the comment marker goes, so test_main now calls main(1, 2) and its assertion x == y
  // fails.
  source.replace(source.find(commented), commented.size(), "main(1, 2);");
  write_file(foo("src/main.vyn"), source);
  auto fail = pelko({"test", "-f", "src/main.vyn"});
  EXPECT_EQ(fail.status, 101);
  EXPECT_NE(fail.err.find("Test test_main failed with error: AssertionFailure"), std::string::npos) << fail.err;
  EXPECT_NE(fail.err.find(kPanicSection), std::string::npos) << fail.err;
  // A failed test stops the command before it prints any result.
  EXPECT_EQ(fail.out.find("compile_result"), std::string::npos);

  // should_panic: panicking passes with its line, completing crashes.
  write_file(foo("t.vyn"),
             "#[test]\n#[should_panic]\nfn boom() {\n    assert(1 == 2, \"no\");\n}\n");
  auto expected = pelko({"test", "-f", "t.vyn"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  // The list is empty because a test that panics as expected contributes no compiled entry.
  EXPECT_NE(expected.out.find("Test boom passed: Panicked as expected\ncompile_result: []\n"), std::string::npos)
      << expected.out;
  write_file(foo("t.vyn"), "#[test]\n#[should_panic]\nfn calm() {\n    assert(1 == 1, \"no\");\n}\n");
  auto completed = pelko({"test", "-f", "t.vyn"});
  EXPECT_EQ(completed.status, 101);
  EXPECT_NE(completed.err.find("Test calm should have panicked but completed"), std::string::npos) << completed.err;
  EXPECT_NE(completed.err.find(kPanicSection), std::string::npos);

  // A file that does not parse is an ordinary error.
  write_file(foo("t.vyn"), "fn (\n");
  auto broken = pelko({"test", "-f", "t.vyn"});
  EXPECT_EQ(broken.status, 1);
}

TEST(LoneProgram, FindsTheStandardLibraryBesideItself) {
  // A copy of pelko alone in a folder: no checkout, no development folder, no variable.
  TempDir bin;
  fs::copy_file(PELKO_BIN, bin / "pelko");
  const Env bare = {{"PELKO_STD_PATH", std::nullopt}, {"VYN_PARSER_MANIFEST_DIR", std::nullopt}};
  const std::string program = (bin / "pelko").string();
  // The program and the package live in separate folders, so a library found later can only come
  // from beside the program, not from the working folder.
  TempDir work;
  auto created = run({"new", "foo"}, work.path(), bare, program);
  ASSERT_EQ(created.status, 0) << created.err;

  auto missing = run({"compile"}, work / "foo", bare, program);
  EXPECT_EQ(missing.status, 1);
  // Compared with the parser's own constant, as a prefix, so more text may follow it.
  EXPECT_EQ(missing.err.rfind(std::string(vyn_parser::kStdNotFoundMessage), 0), 0u) << missing.err;
  EXPECT_FALSE(fs::exists(work / "foo/target"));

  // The copied library is the only change between the two runs, so it alone accounts for the
  // second one succeeding. This needs std.vyn to sit next to the built PELKO_BIN.
  fs::copy_file(fs::path(PELKO_BIN).parent_path() / "std.vyn", bin / "std.vyn");
  auto found = run({"compile"}, work / "foo", bare, program);
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_TRUE(fs::exists(work / "foo/target/foo.json"));
}
