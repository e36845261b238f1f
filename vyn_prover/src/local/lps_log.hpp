#pragma once
// The client's log records: target "vyn_prover::local::lps", the enclosing span's name,
// the message, then the named fields, e.g.
//   vyn_prover::local::lps: get_user_tree_root: Successfully fetched hash checkpoint_id=5 hash=ab..
// Values that exist only for a record are made only when its level is enabled: callers
// pass them as callables.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vyn_prover::local::lps_log {

inline constexpr std::string_view TARGET = "vyn_prover::local::lps";

// The span of one reader call, entered for the whole call on this thread.
class Span {
 public:
  explicit Span(std::string_view name) : prev_(current()) { current() = name; }
  ~Span() { current() = prev_; }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  static std::string_view& current() {
    thread_local std::string_view name;
    return name;
  }

 private:
  std::string_view prev_;
};

inline bool enabled(spdlog::level::level_enum level) { return spdlog::default_logger_raw()->should_log(level); }

// One field: its value as text, or a callable that makes it.
template <class V>
struct Field {
  std::string_view name;
  V value;
};
template <class V>
Field<V> field(std::string_view name, V value) {
  return {name, std::move(value)};
}

template <class V>
void append_value(std::string& out, const V& v) {
  if constexpr (std::is_invocable_v<const V&>) fmt::format_to(std::back_inserter(out), "{}", v());
  else fmt::format_to(std::back_inserter(out), "{}", v);
}

template <class... V>
void log(spdlog::level::level_enum level, std::string_view message, const Field<V>&... fields) {
  if (!enabled(level)) return;
  std::string out;
  out += TARGET;
  out += ": ";
  if (!Span::current().empty()) {
    out += Span::current();
    out += ": ";
  }
  out += message;
  ((out += ' ', out += fields.name, out += '=', append_value(out, fields.value)), ...);
  spdlog::default_logger_raw()->log(level, "{}", out);
}

template <class... V>
void info(std::string_view message, const Field<V>&... f) {
  log(spdlog::level::info, message, f...);
}
template <class... V>
void debug(std::string_view message, const Field<V>&... f) {
  log(spdlog::level::debug, message, f...);
}
template <class... V>
void error(std::string_view message, const Field<V>&... f) {
  log(spdlog::level::err, message, f...);
}

}  // namespace vyn_prover::local::lps_log
