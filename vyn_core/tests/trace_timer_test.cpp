/*
 * Drives the timer with a hand-moved clock, so elapsed times are exact and no test sleeps.
 */
#include <gtest/gtest.h>

#include "vyn_core/utils/trace_timer.hpp"

using vyn_core::TraceTimer;
using namespace std::chrono_literals;

TEST(TraceTimer, EventsMeasureFromThePreviousEvent) {
  TraceTimer::Clock::time_point t{};
  TraceTimer timer("load", [&] { return t; });
  // The 999us are cut off, not rounded up: 1500.999 ms reads as 1500.
  t += 1500ms + 999us;
  EXPECT_EQ(timer.event("first"), 1500u);
  t += 2001ms;
  EXPECT_EQ(timer.event("second"), 2001u);
  // The clock has not moved since "second", hence 0.
  EXPECT_EQ(timer.event("third"), 0u);
}

TEST(TraceTimer, WholeMillisecondsAndPlainLine) {
  EXPECT_EQ(TraceTimer::whole_ms(3s + 999999ns), 3000u);
  EXPECT_EQ(TraceTimer::whole_ms(500ms), 500u);
  const auto line = TraceTimer::format_line("job", "proved", 501);
  EXPECT_EQ(line, "job - proved: 501ms");
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
}
