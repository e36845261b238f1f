/*
 * Sets up the process's default logger and the look of its records. The environment chooses the
 * level and whether records go to a rotating file or to standard output; a file that cannot be
 * opened falls back to standard output. Bad file settings are collected first and logged as
 * warnings once the logger exists. A small timer that logs the milliseconds between laps is here
 * too.
 */
#include "vyn_common/logging.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "vyn_common/log_file.hpp"

namespace logging {

namespace {

// The level in five characters.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view text;
    switch (msg.level) {
      case spdlog::level::trace: text = "TRACE"; break;
      case spdlog::level::debug: text = "DEBUG"; break;
      // The leading space pads the name to five, so the text after it lines up.
      case spdlog::level::info: text = " INFO"; break;
      case spdlog::level::warn: text = " WARN"; break;
      default: text = "ERROR"; break;  // error and critical
    }
    dest.append(text.data(), text.data() + text.size());
  }
  // Formatters are cloned for each sink, and a pattern formatter clones its custom flags with it.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// "file:line: " when the record knows its source.
class SourceFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    if (msg.source.empty()) return;
    fmt::format_to(std::back_inserter(dest), "{}:{}: ", msg.source.filename, msg.source.line);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SourceFlag>(); }
};

// Ignores case and accepts the short and long spellings; an unknown name gives nothing, which
// leaves the choice to the caller.
std::optional<spdlog::level::level_enum> level_name(std::string_view name) {
  std::string s(name);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  using L = spdlog::level::level_enum;
  if (s == "trace") return L::trace;
  if (s == "debug") return L::debug;
  if (s == "info") return L::info;
  if (s == "warn" || s == "warning") return L::warn;
  if (s == "error" || s == "err") return L::err;
  if (s == "critical") return L::critical;
  if (s == "off") return L::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  // The flags must be added before the pattern is set, because setting it compiles the pattern and
  // looks them up. A record reads like "2024-01-31T10:20:30.123456Z  INFO main.cpp:12: text".
  f->add_flag<LevelFlag>('*').add_flag<SourceFlag>('&').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %&%v");
  return f;
}

// Reads a comma-separated filter and returns the one level that applies to everything.
// "warn,net=debug" gives warn, "net=debug" alone gives info, and of several bare levels the last
// wins. Items with a name are checked but have no other effect; one bad item, or no item at all,
// rejects the whole text.
std::optional<spdlog::level::level_enum> parse_level_filter(std::string_view text) {
  std::optional<spdlog::level::level_enum> global;
  bool any = false;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    if (!item.empty()) {
      any = true;
      size_t eq = item.find('=');
      auto level = level_name(eq == std::string_view::npos ? item : trim(item.substr(eq + 1)));
      // Refuses an unknown level and also an item such as "=debug", which has no name before the
      // sign.
      if (!level || (eq != std::string_view::npos && trim(item.substr(0, eq)).empty())) return std::nullopt;
      if (eq == std::string_view::npos) global = level;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  // Only named-logger items: every other record stays at the default.
  return global.value_or(spdlog::level::info);
}

spdlog::level::level_enum level_from_env() {
  const char* text = std::getenv("SPDLOG_LEVEL");
  if (!text) return spdlog::level::info;
  // An unreadable filter falls back to info without a message.
  return parse_level_filter(text).value_or(spdlog::level::info);
}

void setup_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<std::string> problems;
    std::shared_ptr<RotatingLogFile> file;
    if (auto settings = log_file_from_env(problems)) {
      auto opened = RotatingLogFile::open(std::move(*settings));
      if (opened)
        file = std::move(*opened);
      else
        problems.push_back(opened.error() + "; the records go to standard output");
    }
    // Copied, not moved: whether file is set still decides the flushing and the crash handler
    // below.
    std::shared_ptr<spdlog::sinks::sink> sink = file;
    if (!sink) sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("", std::move(sink));
    logger->set_formatter(make_formatter());
    const auto level = level_from_env();
    logger->set_level(level);
    // The log file decides its own writes (in batches, warnings and worse at once); standard
    // output is written record by record.
    if (!file) logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    // The named loggers of the libraries take the same filter.
    spdlog::set_level(level);
    // The raw pointer stays good because the default logger's sink shares ownership, and the
    // file's destructor withdraws it.
    if (file) write_log_file_on_crash(file.get());
    // Logged last, so that the warnings go through the finished logger; a level above warn hides
    // them.
    for (const auto& p : problems) logger->warn("{}", p);
  });
}

uint64_t DebugTimer::lap(std::string_view label) {
  auto now = std::chrono::steady_clock::now();
  auto elapsed = now - start_;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Whole seconds and the rest are converted apart: 2.3456 s gives 2000 + 345 = 2345, cut off, not
  // rounded.
  uint64_t ms = static_cast<uint64_t>(secs.count()) * 1000 +
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs).count()) /
                    1'000'000;
  SPDLOG_DEBUG("{} - {}: {}ms", name_, label, ms);
  start_ = now;
  return ms;
}

}  // namespace logging
