// The interpreter's budgets seen from pelko: a program that asks for more work or more
// elements than they allow, or more memory than the machine gives, is a located error
// naming the budget, status 1, in little time and memory; never a crash report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "../../../vyn_core/tests/support/machine_load.hpp"
#include "run_pelko.hpp"

using namespace pelko_test;

namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// An instrumented pelko (the sanitizer run) reserves shadow memory no address-space cap
// leaves room for, and takes more memory: it runs uncapped, held to twice the figure.
const bool kSanitized = std::getenv("VYN_SANITIZED") != nullptr;
const std::uint64_t kResidentBound = kSanitized ? 2 * kGiB : kGiB;
const auto kQuick = std::chrono::seconds(kSanitized ? 120 : 30);
// A hang's guard, not a speed test: an instrumented build on a slow, loaded machine proves the
// raised-budget tests in minutes.
const auto kPatience = std::chrono::seconds(kSanitized ? 600 : 120);

// A write at a symbolic index into 2^20 elements, four times (112 bytes).
const std::string kSymbolicWrites =
    "fn main(x: Felt) -> Felt { let mut a = [0; 1048576]; for i in 0..4 { a[x] = i; } a[0] }\n";

struct Limited {
  int status = -1;
  std::string out, err;
  std::uint64_t peak_rss_bytes = 0;
  std::chrono::steady_clock::duration elapsed{};
};

class Budgets : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path app = dir / "app";

  void package(const std::string& main) {
    write_file(app / "Pelko.toml", "[package]\nname = \"demo\"\ntype = \"bin\"\n");
    write_file(app / "src/main.vyn", main);
  }
  // pelko in the package folder, its address space capped at `cap`.
  Limited pelko(const std::vector<std::string>& args, const Env& settings = {}, std::uint64_t cap = 2 * kGiB) {
    Env changes{{"VYN_PARSER_MANIFEST_DIR", VYN_PARSER_SOURCE_DIR}};
    for (const auto& [k, v] : settings) changes[k] = v;
    const auto start = std::chrono::steady_clock::now();
    vyn_testing::Child child(PELKO_BIN, args, app,
                             vyn_testing::child_environment(app, {"PELKO_STD_PATH", "FILE", "VYN_BACKTRACE",
                                                                  "PELKO_MAX_STEPS", "PELKO_MAX_ELEMENTS",
                                                                  "PELKO_MAX_NODES", "PELKO_MAX_TEXT_BYTES"},
                                                            changes),
                             vyn_testing::ChildOptions{.address_space_bytes = kSanitized ? 0 : cap});
    Limited r;
    r.status = child.finish(kPatience);
    r.elapsed = std::chrono::steady_clock::now() - start;
    r.out = std::move(child.out);
    r.err = std::move(child.err);
    r.peak_rss_bytes = child.peak_rss_bytes();
    return r;
  }
};

void expect_budget_error(const Limited& r, const std::string& text) {
  EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find(text), std::string::npos) << r.err.substr(0, 2000);
  EXPECT_EQ(r.err.find("panicked"), std::string::npos) << r.err.substr(0, 2000);
}

}  // namespace

// Each written element costs steps, so the fourth-of-a-second program that once took
// 2.4 GB and 14 s stops at the first write, pointed at, in compile and in test alike.
TEST_F(Budgets, WorkOverElementsCountsAsSteps) {
  package(kSymbolicWrites);
  write_file(app / "t.vyn", "#[test]\nfn t() -> Felt {\n    let x = __ctx_get_user_id();\n    let mut a = [0; 1048576];\n"
                            "    for i in 0..4 { a[x] = i; }\n    a[0]\n}\n");
  struct Case {
    std::vector<std::string> args;
    std::string at;
  };
  for (const Case& c : {Case{{"compile"}, "src/main.vyn:1:70"}, Case{{"test", "-f", "t.vyn"}, "t.vyn:5:21"}}) {
    SCOPED_TRACE(c.args.front());
    const Limited r = pelko(c.args);
    expect_budget_error(r, "interpretation exceeds 8388608 steps (a budget set by PELKO_MAX_STEPS)");
    EXPECT_NE(r.err.find(c.at), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_LT(r.peak_rss_bytes, kResidentBound);
    // A bound for the core the case asks for: beside other tests its share is smaller.
    EXPECT_LT(r.elapsed, vyn_testing::under_load(kQuick));
  }
  // The budget is a setting: a smaller one stops sooner, a bad one is refused.
  const Limited small = pelko({"compile"}, {{"PELKO_MAX_STEPS", "1000"}});
  expect_budget_error(small, "interpretation exceeds 1000 steps");
  const Limited bad = pelko({"compile"}, {{"PELKO_MAX_STEPS", "lots"}});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "PELKO_MAX_STEPS must be a whole number above 0, not \"lots\"\n");
}

// With the step budget raised past what the machine holds, the same programs run out of
// memory under a 2 GiB cap: an error that names the budgets, not a crash report.
TEST_F(Budgets, AnAllocationFailureIsAnErrorNamingTheBudgets) {
  if (kSanitized) GTEST_SKIP() << "an address-space cap leaves an instrumented program no room for its shadow memory";
  package(kSymbolicWrites);
  write_file(app / "t.vyn", "#[test]\nfn t() -> Felt {\n    let x = __ctx_get_user_id();\n    let mut a = [0; 1048576];\n"
                            "    for i in 0..64 { a[x] = i; }\n    a[0]\n}\n");
  for (const auto& args : {std::vector<std::string>{"compile"}, std::vector<std::string>{"test", "-f", "t.vyn"}}) {
    SCOPED_TRACE(args.front());
    const Limited r = pelko(args, {{"PELKO_MAX_STEPS", "1000000000000"}});
    expect_budget_error(r, "out of memory: the program needs more than this machine gives it; lower its budgets "
                           "PELKO_MAX_STEPS and PELKO_MAX_ELEMENTS");
  }
}

// Elements made count for the whole program: the tests of a file together, and the inputs
// of a parameter whose nested arrays multiply the cap on each.
TEST_F(Budgets, ElementsMadeShareOneBudget) {
  package("fn main(a: [[Felt; 1048576]; 1048576]) -> Felt { 1 }\n");
  Limited r = pelko({"compile"});
  expect_budget_error(r, "the program makes more than 2097152 array elements (a budget set by PELKO_MAX_ELEMENTS)");
  EXPECT_NE(r.err.find("src/main.vyn:1:9"), std::string::npos) << r.err;
  EXPECT_LT(r.peak_rss_bytes, kResidentBound);

  std::string tests = "fn big() -> Felt {\n    let a = [0; 1048576];\n    a[0]\n}\n";
  for (int i = 0; i < 3; ++i) tests += "#[test]\nfn t" + std::to_string(i) + "() -> Felt {\n    big() + big()\n}\n";
  write_file(app / "t.vyn", tests);
  r = pelko({"test", "-f", "t.vyn"});
  expect_budget_error(r, "the program makes more than 2097152 array elements");
  EXPECT_NE(r.err.find("t.vyn:2:13"), std::string::npos) << r.err;
  EXPECT_LT(r.peak_rss_bytes, kResidentBound);
  // Raised, the same tests pass (and are proven: the prover's threads take address space).
  r = pelko({"test", "-f", "t.vyn"}, {{"PELKO_MAX_ELEMENTS", "8000000"}}, 64 * kGiB);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
}

// The language bounds a loop at 2^20 iterations: such a loop runs under the default
// budgets, and one past the bound, or one that never ends, meets the language's own error
// before the meter's.
TEST_F(Budgets, TheLanguagesLoopBoundComesBeforeTheMeter) {
  const auto program = [](const std::string& loop) {
    return "fn main(x: Felt) -> Felt {\n    let mut a = 0;\n    " + loop + "\n    a + x\n}\n";
  };
  package(program("for i in 0..1048576 { a = a + 1; }"));
  for (const auto& args : {std::vector<std::string>{"compile"}, std::vector<std::string>{"execute", "-m", "main", "-p", "1"}}) {
    SCOPED_TRACE(args.front());
    const Limited r = pelko(args);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  }
  for (const char* loop : {"for i in 0..1048577 { a = a + 1; }", "while true { a = a + 1; }"}) {
    SCOPED_TRACE(loop);
    package(program(loop));
    const Limited r = pelko({"compile"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("loop exceeds 1048576 iterations"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.find("PELKO_MAX_STEPS"), std::string::npos) << r.err.substr(0, 2000);
  }
}

// The run has one step budget: constants each well inside it exhaust it together, at the
// constant where it ran out; one of them alone compiles.
TEST_F(Budgets, ConstantsAndEntriesShareOneStepBudget) {
  const std::string constant = "{ let mut s = 0; for i in 0..1000000 { s = s + 1; } s }";
  std::string many;
  for (int i = 0; i < 50; ++i) many += "const C" + std::to_string(i) + ": Felt = " + constant + ";\n";
  package(many + "fn main(x: Felt) -> Felt { x }\n");
  Limited r = pelko({"compile"});
  expect_budget_error(r, "interpretation exceeds 8388608 steps (a budget set by PELKO_MAX_STEPS)");
  // Each statement is a step too: the second constant is where the budget runs out.
  EXPECT_NE(r.err.find("src/main.vyn:2:"), std::string::npos) << r.err.substr(0, 2000);
  // Instrumented, the toolchain interprets millions of steps about ten times slower: the time
  // is the plain build's to hold.
  if (!kSanitized) {
    EXPECT_LT(r.elapsed, kQuick);
  }
  package("const C0: Felt = " + constant + ";\nfn main(x: Felt) -> Felt { C0 + x }\n");
  r = pelko({"compile"});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
}

// What `pelko test` writes of its compiled tests is text of the run: past PELKO_MAX_TEXT_BYTES
// it is refused whole, naming the setting, and nothing of it is written.
TEST_F(Budgets, TheTestCommandsCompileResultTakesTheTextBudget) {
  package("pub fn main(x: Felt) -> Felt {\n    x\n}\n");
  write_file(app / "t.vyn", "#[test]\nfn t() {\n    let x = __ctx_get_user_id();\n    let mut a = x;\n"
                            "    for i in 0..2000 {\n        a = a * x + 1;\n    }\n    assert(a != 0, \"grown\");\n}\n");
  const Limited r = pelko({"test", "-f", "t.vyn"}, {{"PELKO_MAX_TEXT_BYTES", "65536"}});
  expect_budget_error(r, "(a budget set by PELKO_MAX_TEXT_BYTES): the compile result is not written");
  EXPECT_EQ(r.out.find("compile_result: "), std::string::npos) << r.out.size();
}

// The formatter writes every copy of a repeat: its text is held to PELKO_MAX_TEXT_BYTES.
TEST_F(Budgets, FormattingTakesTheTextBudget) {
  package("pub fn main(x: Felt) -> Felt {\n    let a = [x + x; 4000];\n    a[0]\n}\n");
  const Limited r = pelko({"fmt", "src/main.vyn"}, {{"PELKO_MAX_TEXT_BYTES", "16384"}});
  expect_budget_error(r, "the program writes more than 16384 bytes of text (a budget set by PELKO_MAX_TEXT_BYTES)");
}
