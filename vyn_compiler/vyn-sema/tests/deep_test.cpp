// Deep and long programs: the check costs about what the program holds, and a check that
// runs short of stack stops with a located error instead of a signal.

#include <chrono>
#include <cstdlib>

#include "source_fixture.hpp"
#include "vyn_common/stack.hpp"

using namespace source_test;

namespace {

using vynlang_testing::times;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// A struct instance names its argument twice (the field's type and the parameter), and each
// level was substituted twice over: 22 levels took ten seconds, 100 never ended.
TEST(Deep, NestedGenericTypesCheckInTimeLinearInTheirDepth) {
  const auto start = std::chrono::steady_clock::now();
  Checked c = check_source("struct A<T> { pub v: T }\nfn f(x: " + times("A<", 200) + "Felt" + times(">", 200) +
                           ") -> Felt { x" + times(".v", 200) + " }\n");
  ASSERT_TRUE(c.ok()) << c.describe();
  EXPECT_LT(seconds_since(start), 5.0);
}

// Every check of an expression opens an inference scope, and each lookup once passed all of
// them: a sum of 100,000 terms took half a minute. (Instrumented, unoptimized frames are
// many times larger: there a tenth of it fits the large stack.)
TEST(Deep, LongChainsCheckInTimeLinearInTheirLength) {
  const std::size_t terms = std::getenv("VYN_SANITIZED") != nullptr ? 10000 : 100000;
  const auto start = std::chrono::steady_clock::now();
  Checked c = vyn_common::run_with_large_stack(
      [&] { return check_source("fn f(x: Felt) -> Felt { x" + times(" + x", terms) + " }\n"); });
  ASSERT_TRUE(c.ok()) << c.describe();
  EXPECT_LT(seconds_since(start), 5.0);
}

// On a stack too small for the chain, the check stops at the construct it was on.
TEST(Deep, CheckShortOfStackStopsWithALocatedError) {
  const std::string source = "fn f(x: Felt) -> Felt {\n    x" + times(" + x", 100000) + "\n}\n";
  Checked c = vyn_common::run_with_large_stack([&] { return check_source(source); }, std::size_t{4} << 20);
  ASSERT_FALSE(c.ok());
  const auto* e = c.error().get_if<errors::NestsTooDeeply>();
  ASSERT_NE(e, nullptr) << c.describe();
  EXPECT_EQ(c.error().what(), "the program nests too deeply here");
  // Somewhere in the chain, which starts on the second line.
  EXPECT_GE(e->location.start, source.find("x +"));
  EXPECT_LT(e->location.start, e->location.end);
  EXPECT_LE(e->location.end, source.size());
}
