#pragma once
// Fails each store command a path issues once, in turn, refused and with its reply lost:
// a clean run counts the commands, then every k of them gets a run of its own on a fresh
// world, the path goes on undisturbed afterwards and the same invariants are checked. A
// step added to the path is swept without a new test.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "vyn_store/fault.hpp"

namespace vyn_test {

struct SweepStep {
  uint64_t nth = 0;
  vyn_store::fault::Mode mode = vyn_store::fault::Mode::Refuse;
};

struct SweepPath {
  std::function<void()> fresh;   // a new world, nothing armed
  std::function<void()> path;    // the path once; its failure is expected
  std::function<void()> run_on;  // retries, next passes, restarts
  std::function<void()> check;   // the invariants, after run_on
};

// The number of store commands the clean run issued. A long path is swept in `parts`
// pieces (each its own test case, run side by side): this call takes piece `part` of the
// commands, after the clean run.
inline uint64_t sweep_store_faults(const SweepPath& p, uint64_t part = 0, uint64_t parts = 1) {
  namespace fault = vyn_store::fault;
  p.fresh();
  fault::reset_count();
  p.path();
  const uint64_t n = fault::count();
  p.run_on();
  {
    SCOPED_TRACE("clean run");
    p.check();
  }
  EXPECT_GT(n, 0u);
  for (uint64_t k = 1 + part * n / parts; k <= (part + 1) * n / parts; ++k) {
    for (const auto mode : {fault::Mode::Refuse, fault::Mode::LoseReply}) {
      if (::testing::Test::HasFailure()) return n;  // the first failing row tells enough
      SCOPED_TRACE(::testing::Message() << "store command " << k << " of " << n << ", "
                                        << (mode == fault::Mode::Refuse ? "refused" : "reply lost"));
      p.fresh();
      fault::arm(k, mode);
      p.path();
      const bool struck = fault::fired();
      fault::disarm();
      EXPECT_TRUE(struck);
      p.run_on();
      p.check();
    }
  }
  return n;
}

}  // namespace vyn_test
