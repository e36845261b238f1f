#pragma once
// Time bounds of tests that share the machine: a bound in seconds holds for a program with
// the cores it asks for; while more tasks are runnable than there are cores, each gets only
// its share, and the bound stretches by as much.

#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>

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

}  // namespace vyn_testing
