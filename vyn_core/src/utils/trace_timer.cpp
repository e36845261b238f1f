/*
 * Measures the time between successive events on a replaceable clock and logs it at debug level.
 */
#include "vyn_core/utils/trace_timer.hpp"

#include <spdlog/spdlog.h>

namespace vyn_core {

// The parameter hides the method of the same name, hence this->.
TraceTimer::TraceTimer(std::string_view name, NowFn now) : name_(name), now_(std::move(now)), start_(this->now()) {}

uint64_t TraceTimer::whole_ms(Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns <= 0) return 0;
  const uint64_t u = static_cast<uint64_t>(ns);
  // 1,234,567,890 ns gives 1000 + 234 = 1234 ms; the remainder is dropped.
  return (u / 1'000'000'000) * 1000 + (u % 1'000'000'000) / 1'000'000;
}

std::string TraceTimer::format_line(std::string_view name, std::string_view message, uint64_t ms) {
  std::string out;
  out.reserve(name.size() + message.size() + 32);
  out.append(name).append(" - ").append(message).append(": ").append(std::to_string(ms)).append("ms");
  return out;
}

uint64_t TraceTimer::event(std::string_view message) {
  const uint64_t ms = whole_ms(now() - start_);
  SPDLOG_DEBUG("{}", format_line(name_, message, ms));
  // Read again after logging, so that logging time is not charged to the next event.
  start_ = now();
  return ms;
}

}  // namespace vyn_core
