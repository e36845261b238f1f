#pragma once
// Debug-level enter/leave records around an operation. When debug records are filtered
// out the guard costs one level check.

#include <spdlog/spdlog.h>

namespace vyn_sema::detail {

// The target of the type checker's records; the implementer and the rewriter have their own.
inline constexpr const char* kSemaTarget = "vyn_sema";

class DebugSpan {
 public:
  DebugSpan(const char* target, const char* name) : target_(target), name_(name) {
    active_ = spdlog::default_logger_raw()->should_log(spdlog::level::debug);
    if (active_) spdlog::debug("{}: enter {}", target_, name_);
  }
  ~DebugSpan() {
    if (active_) spdlog::debug("{}: leave {}", target_, name_);
  }
  DebugSpan(const DebugSpan&) = delete;
  DebugSpan& operator=(const DebugSpan&) = delete;

 private:
  const char* target_;
  const char* name_;
  bool active_ = false;
};

}  // namespace vyn_sema::detail
