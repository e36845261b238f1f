#pragma once
// The one logging set-up of every program: plain-text records on standard output,
//   2025-01-31T12:34:56.123456Z  INFO src/file.cpp:42: message
// UTC time with microseconds, the level in five characters, the emitting file and
// line when known, then the message. No colour, whatever the environment says. The
// filter comes from SPDLOG_LEVEL and is "info" when that is unset or invalid.
// With LOG_FILE set the records go to that file instead, bounded in size and rotated
// (LOG_FILE_MAX_BYTES, default 64 MiB; LOG_FILE_KEEP files in all, default 4; see
// log_file.hpp); standard output and standard error keep whatever else the program writes.

// Records of every level are compiled in; the filter decides at run time.
#ifndef SPDLOG_ACTIVE_LEVEL
#define SPDLOG_ACTIVE_LEVEL SPDLOG_LEVEL_TRACE
#endif

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>
#include <spdlog/spdlog.h>

namespace logging {

// Installs the process-wide logger once; later calls return at once, concurrent
// callers wait for the first.
void setup_logging();

// The record formatter of the set-up.
std::unique_ptr<spdlog::formatter> make_formatter();

// The global level of a filter text: a level name ("trace", "debug", "info", "warn"
// or "warning", "error" or "err", "critical", "off", any case), optionally among
// "logger=level" items separated by commas. None for text that is not such a filter.
std::optional<spdlog::level::level_enum> parse_level_filter(std::string_view text);
// The filter from the environment, falling back to info.
spdlog::level::level_enum level_from_env();

// A stopwatch for slow steps: each lap logs the milliseconds since the previous lap
// (or since construction) as a debug record and restarts.
class DebugTimer {
 public:
  explicit DebugTimer(std::string name) : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}
  uint64_t lap(std::string_view label);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace logging
