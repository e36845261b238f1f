// The test runner: which functions run, what passes, what fails the run.

#include "interp_fixture.hpp"

using namespace interp_test;

namespace {

// Type checks a small source, hands it to the interpreter's test runner, and keeps the runner's
// result apart from what it printed. Tests that pass come back as circuit definitions, expected
// panics show up only as printed lines, and a failure replaces the whole result with an error. The
// budget cases call the type checker directly, because they need their own limits.
struct TestRun {
  std::string printed;
  // Starts as an error, so a source that fails its type check cannot look like a run that found no
  // tests.
  GeneralResult<std::vector<ZVKFunctionCircuitDefinition>> result = std::unexpected(GeneralError("not run"));
};

TestRun run_tests(const std::string& source) {
  TempDir dir;
  const fs::path file = dir.write("app/src/main.vyn", source);
  TestRun out;
  auto checked = Interpreter::typecheck_single(VExecContext{}, file, Output{});
  EXPECT_TRUE(checked.has_value()) << (checked ? "" : checked.error().message);
  if (!checked) return out;
  std::ostringstream printed;
  Interpreter in;
  // Only the runner writes to this stream; the type check above has its own Output, so its text
  // cannot enter the comparison.
  out.result = in.test(*checked->type_checker, *checked->visitor_context, Output{&printed});
  out.printed = printed.str();
  return out;
}

TEST(TestRunner, PassingTestsCompileAndExpectedPanicsPrintTheirLine) {
  const auto r = run_tests(
      "fn helper() -> Felt { 2 }\n"
      "#[test]\nfn adds() -> Felt { assert_eq(helper() + 1, 3, \"sum\"); helper() }\n"
      "#[test]\n#[should_panic]\nfn fails() { assert(helper() == 5, \"five\"); }\n"
      "#[should_panic]\nfn not_a_test() { assert(false, \"never\"); }\n"
      "#[test]\nfn stores() { let x = 4; assert(x == 4,); }\n");
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  // Four functions could be candidates, but two come back: fails panics as expected and gives no
  // definition, and not_a_test lacks #[test], so it never runs.
  ASSERT_EQ(r.result->size(), 2u);
  EXPECT_EQ((*r.result)[0].name, "adds");
  EXPECT_EQ((*r.result)[0].method_id, method_id("adds", {}));
  EXPECT_EQ(execute((*r.result)[0], {}).outputs, std::vector<std::uint64_t>{2});
  EXPECT_EQ((*r.result)[1].name, "stores");
  // Either count is accepted, so the test does not fix whether an assertion over known constants
  // is kept.
  EXPECT_TRUE((*r.result)[1].assertions.size() <= 1);
  // The comparison is exact, so it also shows that the ordinary passing tests print nothing.
  EXPECT_EQ(r.printed, "Test fails passed: Panicked as expected\n");
}

TEST(TestRunner, FailuresEndTheRunWithTheirMessage) {
  struct Case {
    const char* name;
    const char* source;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"failed assertion", "#[test]\nfn t() { assert(1 == 2, \"bad\"); }\n",
       "Test t failed with error: AssertionFailure { message: \"bad\""},
      {"failed assert_eq", "#[test]\nfn t() { assert_eq(1, 2, \"neq\"); }\n",
       "Test t failed with error: AssertionFailure { message: \"neq\""},
      {"should_panic that completes", "#[test]\n#[should_panic]\nfn t() { assert(true,); }\n",
       "Test t should have panicked but completed"},
      {"test with parameters", "#[test]\nfn t(x: Felt) { }\n", "Test t failed with error: test functions take no parameters"},
  };
  for (const Case& c : cases) {
    // A passing test follows each failing one, so its success must not turn the result back into a
    // list of definitions.
    const auto r = run_tests(std::string(c.source) + "#[test]\nfn z_later() { }\n");
    ASSERT_FALSE(r.result.has_value()) << c.name;
    EXPECT_TRUE(r.result.error().test_failed) << c.name;
    // rfind with position 0 tests for a prefix, which lets the expected messages stop before the
    // rest of the failure's text.
    EXPECT_EQ(r.result.error().message.rfind(c.message, 0), 0u) << c.name << ": " << r.result.error().message;
  }
  // A budget that runs out is the program's error, whatever the test expects.
  for (const char* attrs : {"#[test]\n", "#[test]\n#[should_panic]\n"}) {
    TempDir dir;
    const fs::path file = dir.write("app/src/main.vyn", std::string(attrs) + "fn t() -> Felt { let a = [0; 1000]; 1 }\n");
    // The array of 1000 elements exceeds the limit of 500. The type check still succeeds, so the
    // limit is met only when the test runs.
    auto checked = Interpreter::typecheck_single(VExecContext{}, file, Output{}, Budgets{kDefaultMaxSteps, 500});
    ASSERT_TRUE(checked.has_value());
    std::ostringstream printed;
    Interpreter in;
    auto r = in.test(*checked->type_checker, *checked->visitor_context, Output{&printed});
    ASSERT_FALSE(r.has_value()) << attrs;
    EXPECT_FALSE(r.error().test_failed) << attrs;
    EXPECT_NE(r.error().message.find("the program makes more than 500 array elements"), std::string::npos)
        << r.error().message;
    // Even under #[should_panic], running out of budget must not print the line for an expected
    // panic.
    EXPECT_EQ(printed.str(), "");
  }
  const auto none = run_tests("fn main() { }\n");
  ASSERT_TRUE(none.result.has_value());
  EXPECT_TRUE(none.result->empty());
  EXPECT_EQ(none.printed, "");
}

}  // namespace
