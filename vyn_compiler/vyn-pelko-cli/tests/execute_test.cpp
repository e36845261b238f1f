// execute and test deploy the compiled functions in the simulated chain, call each one and
// prove the call.
#include <gtest/gtest.h>

#include <regex>

#include "run_pelko.hpp"

using namespace pelko_test;

namespace {

constexpr const char* kCalc = R"(// description: Adds two numbers
// input: 2, 3
// output: 5
fn add(a: Felt, b: Felt) -> Felt {
    a + b
}

// input: 7
// output: 18446744069414584335
fn double(a: Felt) -> Felt {
    a + a
}

fn square(a: Felt) -> Felt {
    a * a
}
)";

class Execute : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    write_file(dir / "calc/Pelko.toml", "[package]\nname = \"calc\"\ntype = \"bin\"\n");
    write_file(dir / "calc/src/main.vyn", kCalc);
  }
  Result pelko(const std::vector<std::string>& args) { return run(args, dir / "calc"); }
};

// The result and proof lines of the output, in order.
std::vector<std::string> result_lines(const std::string& out) {
  std::vector<std::string> lines;
  static const std::regex line(R"((result_vm[^\n]*|public_inputs: \[\d+, \d+, \d+, \d+\]|file:[^\n]*|Function: \w+))");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) lines.push_back(it->str());
  return lines;
}

}  // namespace

TEST_F(Execute, ParametersAreMatchedToMethodsByPosition) {
  // Three lists for one method: only the first is used.
  auto one = pelko({"execute", "-m", "square", "-p", "4", "-p", "5", "-p", "6"});
  ASSERT_EQ(one.status, 0) << one.err;
  auto lines = result_lines(one.out);
  ASSERT_EQ(lines.size(), 2u) << one.out;
  EXPECT_EQ(lines[0], "result_vm: [16]");
  EXPECT_EQ(lines[1].rfind("public_inputs: [", 0), 0u);

  // Two methods, one list: the second is called with no input, which square refuses.
  auto two = pelko({"execute", "-m", "add", "-m", "square", "-p", "2,3"});
  EXPECT_EQ(two.status, 1);
  lines = result_lines(two.out);
  ASSERT_EQ(lines.size(), 2u) << two.out;
  EXPECT_EQ(lines[0], "result_vm: [5]");
  EXPECT_FALSE(two.err.empty());
}

TEST_F(Execute, DocumentationModeChecksOutputsAsFieldElements) {
  // square has no input comment: deployed, never called; nothing printed without --debug.
  auto doc = pelko({"execute", "--doc", "-m", "add", "-m", "double", "-m", "square"});
  ASSERT_EQ(doc.status, 0) << doc.err;
  EXPECT_TRUE(result_lines(doc.out).empty()) << doc.out;

  auto debug = pelko({"execute", "--doc", "--debug", "-m", "add", "-m", "double"});
  ASSERT_EQ(debug.status, 0) << debug.err;
  auto lines = result_lines(debug.out);
  ASSERT_EQ(lines.size(), 10u) << debug.out;
  EXPECT_EQ(lines[0], "Function: add");
  EXPECT_EQ(lines[1], "Function: double");
  EXPECT_EQ(lines[2], "file:None, input: [2, 3]");
  EXPECT_EQ(lines[3], "result_vm input: [2, 3]");
  EXPECT_EQ(lines[4], "result_vm output: [5]");
  EXPECT_EQ(lines[7], "result_vm input: [7]");
  EXPECT_EQ(lines[8], "result_vm output: [14]");
  EXPECT_NE(debug.out.find("  description: Adds two numbers"), std::string::npos);

  // A wrong expectation is the program's crash, naming both lists.
  write_file(dir / "calc/src/main.vyn", std::regex_replace(kCalc, std::regex("output: 5"), "output: 6"));
  auto wrong = pelko({"execute", "--doc", "-m", "add"});
  EXPECT_EQ(wrong.status, 101);
  EXPECT_NE(wrong.err.find("file:None, expected output: [6], actual output: [5]"), std::string::npos) << wrong.err;
}

TEST_F(Execute, TestCommandCallsAndProvesEachPassingTest) {
  write_file(dir / "t.vyn",
             "fn f(x: Felt) -> Felt {\n    x * 3\n}\n\n#[test]\nfn first() {\n    assert(f(2) == 6, \"f\");\n}\n\n"
             "#[test]\nfn second() {\n    assert(f(1) == 3, \"g\");\n}\n");
  auto r = run({"test", "-f", "t.vyn"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = result_lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "result_vm: []");
  EXPECT_EQ(lines[1].rfind("public_inputs: ", 0), 0u);
  EXPECT_EQ(lines[2], "result_vm: []");
  EXPECT_NE(lines[1], lines[3]) << "each call is its own transaction";
}

TEST(ExecuteNewUser, TheBinTemplateRunsAndRefusesUnequalInputs) {
  TempDir dir;
  ASSERT_EQ(run({"new", "foo"}, dir.path()).status, 0);
  auto ok = run({"execute", "-p", "1,1"}, dir / "foo");
  ASSERT_EQ(ok.status, 0) << ok.err;
  auto lines = result_lines(ok.out);
  ASSERT_EQ(lines.size(), 2u) << ok.out;
  EXPECT_EQ(lines[0], "result_vm: []");
  EXPECT_EQ(lines[1].rfind("public_inputs: [", 0), 0u);
  auto bad = run({"execute", "-p", "1,2"}, dir / "foo");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("assertion failed: x != y"), std::string::npos) << bad.err;
  EXPECT_TRUE(result_lines(bad.out).empty());
}
