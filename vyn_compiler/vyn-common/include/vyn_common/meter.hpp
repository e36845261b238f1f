#pragma once
// One meter for one run of a program (a pelko command, one check of the language server).
// Every pass charges it where it makes work or memory: a step per expression evaluated
// and per element worked over, an element per array element, tuple or struct field or
// parameter input made, a node per syntax node checked or copied into an instance, a byte
// per byte of text written (formatted source, recorded assertion messages). Counting what
// is made, not the constructs that ask for it, bounds any mix of them by construction.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "vyn_common/memory_account.hpp"

namespace vyn_common {

// Memory and Time are never charged here: the run's MemoryAccount (the allocator, the wall
// clock) stops a meter made while it was current, and the meter reports which of them ran out.
enum class Resource : std::uint8_t { Steps, Elements, Nodes, Bytes, Memory, Time };
inline constexpr std::size_t kCounted = 4;
inline constexpr std::size_t kResources = 6;

// A setting of the environment: a decimal number above 0, or `fallback` when unset.
std::expected<std::uint64_t, std::string> setting_value(const char* name, std::uint64_t fallback);

struct MeterLimits {
  // A loop of the language's 2^20 iterations whose body is a few expressions fits, so the
  // loop's own bound is what it meets first.
  std::uint64_t steps = std::uint64_t{1} << 23;
  // An element costs the front end some 300 bytes and a live value some 200.
  std::uint64_t elements = std::uint64_t{1} << 21;
  // A repeat at the language's bound (2^20 copies, each checked) and a program around it;
  // a node and what hangs on it take some 400 bytes.
  std::uint64_t nodes = (std::uint64_t{1} << 20) + (std::uint64_t{1} << 17);
  // Formatted source and recorded assertion messages.
  std::uint64_t bytes = std::uint64_t{1} << 26;

  std::uint64_t of(Resource r) const {
    switch (r) {
      case Resource::Steps: return steps;
      case Resource::Elements: return elements;
      case Resource::Nodes: return nodes;
      case Resource::Bytes: return bytes;
      case Resource::Memory:
      case Resource::Time: break;
    }
    return 0;
  }

  // The defaults, with each setting of the environment where set (decimal, above 0).
  static std::expected<MeterLimits, std::string> from_environment();
};

class Meter {
 public:
  Meter() : Meter(MeterLimits{}) {}
  // Watches the account current on this thread, if any: its stop ends the meter too.
  explicit Meter(const MeterLimits& limits) {
    for (std::size_t i = 0; i < kCounted; ++i) limit_[i] = limits.of(static_cast<Resource>(i));
    if (const MemoryAccount* a = MemoryAccount::current()) ledger_ = a->ledger();
  }

  // Takes `n` of the resource, or nothing when that would pass its limit: the meter then
  // remembers which ran out first, and every later charge of any kind fails as well, so a
  // pass that could not report at once stops at its next check.
  bool charge(Resource r, std::uint64_t n) {
    const auto i = static_cast<std::size_t>(r);
    if (exhausted_ || n > limit_[i] - used_[i] || ledger_->stop.load(std::memory_order_relaxed) != 0) [[unlikely]]
      return refuse(r);
    used_[i] += n;
    return true;
  }
  // Whether a charge would still be taken; notices the account's stop too.
  bool ok() const {
    if (!exhausted_ && ledger_->stop.load(std::memory_order_relaxed) != 0) refuse(Resource::Steps);
    return !exhausted_;
  }
  std::optional<Resource> exhausted() const {
    ok();
    return exhausted_;
  }

  std::uint64_t limit(Resource r) const {
    if (r == Resource::Memory) return ledger_->budget;
    if (r == Resource::Time) return ledger_->time_seconds;
    return limit_[static_cast<std::size_t>(r)];
  }
  std::uint64_t used(Resource r) const { return used_[static_cast<std::size_t>(r)]; }
  std::uint64_t left(Resource r) const { return limit(r) - used(r); }

  // The environment setting that sets the resource's limit.
  static const char* setting(Resource r);
  // What running out of the resource is reported as, without the setting.
  std::string message(Resource r) const;

 private:
  bool refuse(Resource r) const {
    if (!exhausted_) {
      switch (static_cast<RunStop>(ledger_->stop.load(std::memory_order_relaxed))) {
        case RunStop::Memory: exhausted_ = Resource::Memory; break;
        case RunStop::Time: exhausted_ = Resource::Time; break;
        case RunStop::None: exhausted_ = r; break;
      }
    }
    return false;
  }
  std::array<std::uint64_t, kResources> limit_{};
  std::array<std::uint64_t, kResources> used_{};
  mutable std::optional<Resource> exhausted_;
  const detail::MemoryLedger* ledger_ = &detail::g_no_ledger;
};

}  // namespace vyn_common
