#pragma once
// A named stopwatch for timing the steps of a long operation: each event logs one debug
// record with the milliseconds since the previous event (or since construction).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vyn_core {

class TraceTimer {
 public:
  using Clock = std::chrono::steady_clock;
  // Tests drive time through their own source.
  using NowFn = std::function<Clock::time_point()>;

  explicit TraceTimer(std::string_view name, NowFn now = {});
  static TraceTimer create(std::string_view name) { return TraceTimer(name); }

  const std::string& name() const { return name_; }
  // Logs "<name> - <message>: <ms>ms" at debug level and restarts the interval.
  uint64_t event(std::string_view message);

  // The line an event logs (no colour sequences).
  static std::string format_line(std::string_view name, std::string_view message, uint64_t ms);
  // Whole milliseconds of a duration, truncated.
  static uint64_t whole_ms(Clock::duration d);

 private:
  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

  std::string name_;
  NowFn now_;
  Clock::time_point start_;
};

}  // namespace vyn_core
