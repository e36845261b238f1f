#pragma once
// Fails each store command a path issues once, in turn, refused and with its reply lost:
// a clean run counts the commands, then every k of them gets a run of its own on a fresh
// world, the path goes on undisturbed afterwards and the same invariants are checked. A
// step added to the path is swept without a new test.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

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
  // The first command swept, given the clean run's count (all of them when unset): a test
  // aimed at the path's last steps.
  std::function<uint64_t(uint64_t)> first;
  // The process goes down at the struck command (every later one refused, as after a kill):
  // `run_on` starts a new one on the same stores, nothing of the old one's memory kept.
  bool down = false;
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
  // The pieces share the commands swept.
  const uint64_t first = std::clamp<uint64_t>(p.first ? p.first(n) : 1, 1, n);
  const uint64_t swept = n - first + 1;
  for (uint64_t k = first + part * swept / parts; k < first + (part + 1) * swept / parts; ++k) {
    for (const auto mode : {fault::Mode::Refuse, fault::Mode::LoseReply}) {
      if (::testing::Test::HasFailure()) return n;  // the first failing row tells enough
      SCOPED_TRACE(::testing::Message() << "store command " << k << " of " << n << ", "
                                        << (mode == fault::Mode::Refuse ? "refused" : "reply lost"));
      p.fresh();
      if (p.down) fault::arm_down(k, mode);
      else fault::arm(k, mode);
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

// A role running on its own (its loops, its task): the commands of its idle passes and of
// one unit of progress (a checkpoint, a forwarded event, an upload) are counted, then each
// of the first `most` of them fails once, refused and with its reply lost; after each the
// role still runs and a unit asked for after the fault comes. A role that ends or stalls
// fails the row.
// Where faults are made: the store's seam unless a test brings its own (a peer's proxy).
struct FaultSeam {
  std::function<void(uint64_t, vyn_store::fault::Mode)> arm = vyn_store::fault::arm;
  std::function<void()> disarm = vyn_store::fault::disarm;
  std::function<bool()> fired = vyn_store::fault::fired;
  std::function<uint64_t()> count = vyn_store::fault::count;
  std::function<void()> reset_count = vyn_store::fault::reset_count;
};

struct RunningRole {
  std::function<uint64_t()> progress;     // units of progress so far
  std::function<void()> ask;              // asks for one unit more, without waiting
  std::function<bool()> running;
  std::function<std::string()> end;       // why the role ended, once it has
  // A role idle between units issues the unit's commands only once asked: it is asked while
  // the fault is armed too, and then once more.
  bool ask_while_armed = false;
  // The unit the fault struck is whole too: `progress` counts it beside the next one (a
  // sweep that allows a lost unit cannot fail).
  bool every_unit = false;
  // The commands swept are spread over all the clean run counted (every k-th), so that a
  // long unit is reached beyond its first commands.
  bool spread = false;
  FaultSeam seam = {};
};

// Polls `done` until it holds; the bound only ends a hang.
template <class F>
bool sweep_wait(F done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline void sweep_running_role(const RunningRole& r, std::chrono::milliseconds idle, uint64_t most = 16) {
  using vyn_store::fault::Mode;
  const FaultSeam& fault = r.seam;
  const auto passes = [&r](uint64_t before) {
    return sweep_wait([&] { return r.progress() > before || !r.running(); }) && r.progress() > before;
  };
  const auto next = [&](uint64_t before) {
    r.ask();
    return passes(before);
  };
  ASSERT_TRUE(next(r.progress())) << (r.running() ? "no first progress" : r.end());
  fault.reset_count();
  std::this_thread::sleep_for(idle);
  ASSERT_TRUE(next(r.progress())) << (r.running() ? "no second progress" : r.end());
  const uint64_t counted = fault.count();
  const uint64_t n = std::min<uint64_t>(counted, most);
  ASSERT_GT(n, 0u);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t k = r.spread ? 1 + i * counted / n : i + 1;
    for (const auto mode : {Mode::Refuse, Mode::LoseReply}) {
      SCOPED_TRACE(::testing::Message() << "command " << k << " of " << counted << ", "
                                        << (mode == Mode::Refuse ? "refused" : "reply lost"));
      const uint64_t before = r.progress();
      fault.arm(k, mode);
      if (r.ask_while_armed) r.ask();
      ASSERT_TRUE(sweep_wait([&] { return fault.fired(); })) << (r.running() ? "the fault never struck" : r.end());
      fault.disarm();
      ASSERT_TRUE(next(before)) << (r.running() ? "no next progress" : r.end());
      if (r.every_unit)
        ASSERT_TRUE(sweep_wait([&] { return r.progress() >= before + 2 || !r.running(); }) && r.progress() >= before + 2)
            << (r.running() ? "the unit the fault struck is not whole" : r.end());
      ASSERT_TRUE(r.running()) << r.end();
    }
  }
}

}  // namespace vyn_test
