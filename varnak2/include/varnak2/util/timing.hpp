#pragma once
// Log levels of the proof system, per-target loggers, and the timing tree that measures
// the nested steps of a build or a proof and prints them as log records.

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

namespace varnak2 {

// Least to most verbose; of two levels the more verbose is the larger number.
enum class LogLevel : uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

constexpr LogLevel more_verbose(LogLevel a, LogLevel b) { return a < b ? b : a; }

spdlog::level::level_enum to_spdlog_level(LogLevel level);

// The logger of a log target such as "varnak2::util::timing". Made on first use with the
// default logger's sinks; its level is the one SPDLOG_LEVEL gives that name, else the
// global level.
std::shared_ptr<spdlog::logger> target_logger(std::string_view target);

class TimingTree {
 public:
  using Clock = std::chrono::steady_clock;

  // Root "root" at debug level, opened now.
  TimingTree() : TimingTree("root", LogLevel::Debug) {}
  TimingTree(std::string name, LogLevel level);

  // Opens a child scope under the innermost open one; it is never less verbose than a
  // scope open above it. Fatal "assertion failed: self.is_open()" once the root closed.
  void push(std::string name, LogLevel level);
  // Closes the innermost open scope (the root itself when no child is open).
  void pop();

  // One record per scope whose level is enabled, target "varnak2::util::timing":
  // "| " per depth, the seconds with 4 decimals, "s to ", the name.
  void print() const;

  bool is_open() const { return !closed_at_.has_value(); }
  const std::string& name() const { return name_; }
  LogLevel level() const { return level_; }
  const std::vector<TimingTree>& children() const { return children_; }
  // Closing minus opening time, up to now while open; never negative.
  Clock::duration duration() const;

 private:
  void print_helper(spdlog::logger& logger, size_t depth) const;
  TimingTree& innermost_open(LogLevel* level);

  std::string name_;
  LogLevel level_;
  Clock::time_point opened_at_;
  std::optional<Clock::time_point> closed_at_;
  std::vector<TimingTree> children_;
};

// Opens a scope of a timing tree for the lifetime of the guard.
class TimingScope {
 public:
  TimingScope(TimingTree& timing, std::string name, LogLevel level = LogLevel::Debug) : timing_(timing) {
    timing_.push(std::move(name), level);
  }
  ~TimingScope() { timing_.pop(); }
  TimingScope(const TimingScope&) = delete;
  TimingScope& operator=(const TimingScope&) = delete;

 private:
  TimingTree& timing_;
};

}  // namespace varnak2
