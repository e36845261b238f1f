#pragma once
// Time bounds of tests that share the machine: a bound in seconds holds for a program with
// the cores it asks for; while more tasks are runnable than there are cores, each gets only
// its share, and the bound stretches by as much.

#include <sched.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace vyn_testing {

// How many times slower than on a quiet machine a program runs now: the last minute's
// runnable tasks per core this process may use, from 1 to 8 (a hang still ends a test).
inline double load_factor() {
  double load = 0;
  if (::getloadavg(&load, 1) != 1) return 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(load / std::max(cores, 1), 1.0, 8.0);
}

// `bound` stretched by the load the machine is under now.
template <class Rep, class Period>
std::chrono::milliseconds under_load(std::chrono::duration<Rep, Period> bound) {
  const double ms = std::chrono::duration<double, std::milli>(bound).count() * load_factor();
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

// How many times longer than on a quiet machine a thread that wakes, works a moment and
// sleeps, as a server's threads do, takes to run now: the wait for a core after each wake
// and the share of it the load leaves, at this moment. The minute's average above misses a
// burst of load while it begins or ends (a client's call took 1.3 s while that average gave
// a load of one per core). A thread of its own runs from construction to `stop`: bursts of a
// millisecond of CPU time, each after a sleep of `rest`, its wall counted from the moment
// the sleep was to end.
class Stretch {
 public:
  explicit Stretch(std::chrono::milliseconds rest = std::chrono::milliseconds(2))
      : rest_(rest), probe_([this, t0 = Clock::now()] { run(t0); }) {}
  Stretch(const Stretch&) = delete;
  Stretch& operator=(const Stretch&) = delete;
  ~Stretch() { stop(); }

  // Stops the probe: the stretch seen since it began, from 1 to 8.
  double stop() {
    if (probe_.joinable()) {
      done_ = true;
      probe_.join();
    }
    return ratio_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static std::chrono::nanoseconds cpu_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
  void run(Clock::time_point due) {
    using namespace std::chrono_literals;
    // The wait for the probe's first turn is the load's too.
    Clock::duration wall{};
    std::chrono::nanoseconds cpu{};
    while (!done_) {
      const auto c0 = cpu_now();
      while (!done_ && cpu_now() - c0 < 1ms) {
      }
      wall += Clock::now() - due;
      cpu += cpu_now() - c0;
      if (done_) break;
      const auto slept = Clock::now();
      std::this_thread::sleep_for(rest_);
      // What a quiet machine adds to a sleep is not the load's.
      due = std::min(Clock::now(), slept + rest_ + 100us);
    }
    // A call shorter than a burst says little: its wall over a millisecond of work at most
    // (none when the probe never ran, the minute's average then alone).
    const double spun = std::max(std::chrono::duration<double>(cpu).count(), 0.001);
    ratio_ = std::clamp(std::chrono::duration<double>(wall).count() / spun, 1.0, 8.0);
  }

  const std::chrono::milliseconds rest_;
  std::atomic<bool> done_{false};
  double ratio_ = 1;
  std::thread probe_;
};

// `bound` stretched by the load the machine is under now, or by `stretch` (a `Stretch`
// taken at the moment the bound is for) when that is more.
template <class Rep, class Period>
std::chrono::milliseconds under_load(std::chrono::duration<Rep, Period> bound, double stretch) {
  const double ms = std::chrono::duration<double, std::milli>(bound).count() * std::max(load_factor(), stretch);
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

}  // namespace vyn_testing
