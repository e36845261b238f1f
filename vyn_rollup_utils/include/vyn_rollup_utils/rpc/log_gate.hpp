#pragma once
// Lines a client can make a server repeat as often as it calls (a warning per refusal, a note
// per call) are held to a gate: each kind at most once a second for each client address,
// what is held back counted into the next one logged. Without it a stranger rotated a role's
// history out of its log files within seconds.

#include <cstddef>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vyn_rollup_utils::rpc {

// Whether a line of `kind` (its format's address) for `address` is logged now; `held_back` is
// set to the lines of its kind held back since the last one.
bool log_gate_pass(const char* kind, std::string_view address, size_t& held_back);

// spdlog's line at `level`, held to the gate for the client at `address` (empty: one gate for
// every caller, for lines whose caller is not known where they are written).
template <class... Args>
void log_gated(spdlog::level::level_enum level, std::string_view address, fmt::format_string<Args...> format,
               Args&&... args) {
  if (!spdlog::should_log(level)) return;
  size_t held_back = 0;
  if (!log_gate_pass(fmt::string_view(format).data(), address, held_back)) return;
  if (held_back == 0) {
    spdlog::log(level, format, std::forward<Args>(args)...);
    return;
  }
  spdlog::log(level, "{} ({} more like it held back)", fmt::format(format, std::forward<Args>(args)...), held_back);
}

// A note repeated for every call.
template <class... Args>
void info_gated(fmt::format_string<Args...> format, Args&&... args) {
  log_gated(spdlog::level::info, {}, format, std::forward<Args>(args)...);
}

}  // namespace vyn_rollup_utils::rpc
