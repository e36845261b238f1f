#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "vyn_common/stack.hpp"

using namespace vyn_common;

namespace {

// Recurses until the stack check says stop, and answers how deep it got.
std::size_t descend(std::size_t depth) {
  volatile char frame[512] = {};
  if (!stack_suffices()) return depth;
  const std::size_t deepest = descend(depth + 1);
  frame[0] = 1;  // used after the call: no tail call turns the recursion into a loop
  return deepest;
}

}  // namespace

TEST(Stack, ALargeStackThreadGoesDeepAndStopsBeforeItsEnd) {
  // On the default stack (8 MiB) the recursion stops early and cleanly.
  const std::size_t here = descend(0);
  EXPECT_GT(here, 100u);
  // The large stack: far deeper, and still a clean stop, never a signal.
  const std::size_t deep = run_with_large_stack([] { return descend(0); });
  EXPECT_GT(deep, here * 20);
  EXPECT_GT(run_with_large_stack([] { return stack_left(); }), LARGE_STACK_BYTES - (std::size_t{1} << 20));
}

TEST(Stack, ResultsAndExceptionsComeBackToTheCaller) {
  EXPECT_EQ(run_with_large_stack([] { return std::string("answered"); }), "answered");
  int ran = 0;
  run_with_large_stack([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_THROW(run_with_large_stack([]() -> int { throw std::runtime_error("thrown"); }), std::runtime_error);
}
