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

namespace vyn_common {

enum class Resource : std::uint8_t { Steps, Elements, Nodes, Bytes };
inline constexpr std::size_t kResources = 4;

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
    }
    return 0;
  }

  // The defaults, with each setting of the environment where set (decimal, above 0).
  static std::expected<MeterLimits, std::string> from_environment();
};

class Meter {
 public:
  Meter() : Meter(MeterLimits{}) {}
  explicit Meter(const MeterLimits& limits) {
    for (std::size_t i = 0; i < kResources; ++i) limit_[i] = limits.of(static_cast<Resource>(i));
  }

  // Takes `n` of the resource, or nothing when that would pass its limit: the meter then
  // remembers which ran out first, and every later charge of any kind fails as well, so a
  // pass that could not report at once stops at its next check.
  bool charge(Resource r, std::uint64_t n) {
    const auto i = static_cast<std::size_t>(r);
    if (exhausted_ || n > limit_[i] - used_[i]) [[unlikely]] return refuse(r);
    used_[i] += n;
    return true;
  }
  bool ok() const { return !exhausted_; }
  std::optional<Resource> exhausted() const { return exhausted_; }

  std::uint64_t limit(Resource r) const { return limit_[static_cast<std::size_t>(r)]; }
  std::uint64_t used(Resource r) const { return used_[static_cast<std::size_t>(r)]; }
  std::uint64_t left(Resource r) const { return limit(r) - used(r); }

  // The environment setting that sets the resource's limit.
  static const char* setting(Resource r);
  // What running out of the resource is reported as, without the setting.
  std::string message(Resource r) const;

 private:
  bool refuse(Resource r) {
    if (!exhausted_) exhausted_ = r;
    return false;
  }
  std::array<std::uint64_t, kResources> limit_{};
  std::array<std::uint64_t, kResources> used_{};
  std::optional<Resource> exhausted_;
};

}  // namespace vyn_common
