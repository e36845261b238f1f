#pragma once
// The progress lines of the pipeline runs: each lap prints the milliseconds since the
// previous one, coloured by how long it took, and restarts the lap.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vyn_dev_cli::test_helpers {

class LapTimer {
 public:
  // `out` null keeps the laps silent (the measurement is still returned).
  explicit LapTimer(std::string label, std::ostream* out);
  explicit LapTimer(std::string label);

  std::uint64_t lap(std::string_view message);
  const std::string& label() const { return label_; }

  // One progress line as `lap` prints it.
  static std::string format_line(std::string_view label, std::string_view message, std::uint64_t ms);

 private:
  std::string label_;
  std::ostream* out_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vyn_dev_cli::test_helpers
