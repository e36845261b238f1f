/*
 * Measures the time between steps on the steady clock and, when a stream is set, writes each lap
 * as a coloured terminal line built by format_line.
 */
#include "test_helpers/lap_timer.hpp"

#include <iostream>

namespace vyn_dev_cli::test_helpers {

LapTimer::LapTimer(std::string label, std::ostream* out)
    : label_(std::move(label)), out_(out), start_(std::chrono::steady_clock::now()) {}

LapTimer::LapTimer(std::string label) : LapTimer(std::move(label), &std::cout) {}

std::string LapTimer::format_line(std::string_view label, std::string_view message, std::uint64_t ms) {
  // Both limits are inclusive: 500 ms still gets the first background, 501 to 2000 ms the second,
  // and 2001 ms and up the third.
  const char* background = ms <= 500 ? "\x1b[48;5;34m" : ms <= 2000 ? "\x1b[48;5;24m" : "\x1b[48;5;124m";
  std::string line;
  line.reserve(label.size() + message.size() + 64);
  line += "\x1b[96m";
  line += label;
  line += "\x1b[0m - \x1b[94m";
  line += message;
  line += "\x1b[0m: \x1b[38;5;230m";
  line += background;
  line += ' ';
  line += std::to_string(ms);
  line += "ms \x1b[0m\n";
  return line;
}

std::uint64_t LapTimer::lap(std::string_view message) {
  const auto now = std::chrono::steady_clock::now();
  const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count());
  if (out_ != nullptr) {
    *out_ << format_line(label_, message, ms);
    out_->flush();
  }
  // The clock is read again after the write, so time spent printing and flushing is not charged to
  // the next lap.
  start_ = std::chrono::steady_clock::now();
  return ms;
}

}  // namespace vyn_dev_cli::test_helpers
