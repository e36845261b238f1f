#pragma once
// Laps of a slow proving call as debug records: the milliseconds since the previous lap.

#include <spdlog/spdlog.h>

#include <chrono>
#include <string>
#include <string_view>

namespace vyn_common_circuit::circuits {

class LapTimer {
 public:
  explicit LapTimer(std::string name) : name_(std::move(name)), last_(std::chrono::steady_clock::now()) {}
  void lap(std::string_view label) {
    const auto now = std::chrono::steady_clock::now();
    spdlog::debug("[{}] {}: {} ms", name_, label,
                  std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count());
    last_ = now;
  }

 private:
  std::string name_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace vyn_common_circuit::circuits
