/*
 * Reads the limits on a program's resources from the environment and words the messages for
 * exceeding them. One parser serves these limits and also the memory and time budgets, so they all
 * accept the same form of number.
 */
#include "vyn_common/meter.hpp"

#include <cstdlib>

namespace vyn_common {

// An unset or empty variable gives the fallback. Signs, spaces, units and zero are errors, so a
// mistyped limit is reported instead of being replaced by the default.
std::expected<std::uint64_t, std::string> setting_value(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const auto refused = [&] {
    return std::unexpected(std::string(name) + " must be a whole number above 0, not \"" + v + "\"");
  };
  std::uint64_t n = 0;
  for (const char* c = v; *c != '\0'; ++c) {
    // Tests for overflow before multiplying. After 1844674407370955161 a final 5 just fits in 64
    // bits, and a final 6 is refused.
    if (*c < '0' || *c > '9' || n > (UINT64_MAX - std::uint64_t(*c - '0')) / 10) return refused();
    n = n * 10 + std::uint64_t(*c - '0');
  }
  if (n == 0) return refused();
  return n;
}

std::expected<MeterLimits, std::string> MeterLimits::from_environment() {
  MeterLimits out;
  for (Resource r : {Resource::Steps, Resource::Elements, Resource::Nodes, Resource::Bytes}) {
    // The field still holds its default here, which serves as the fallback.
    auto v = setting_value(Meter::setting(r), out.of(r));
    if (!v) return std::unexpected(v.error());
    switch (r) {
      case Resource::Steps: out.steps = *v; break;
      case Resource::Elements: out.elements = *v; break;
      case Resource::Nodes: out.nodes = *v; break;
      case Resource::Bytes: out.bytes = *v; break;
      // Not in the loop's list: these two budgets are read by their own classes.
      case Resource::Memory:
      case Resource::Time: break;
    }
  }
  return out;
}

const char* Meter::setting(Resource r) {
  switch (r) {
    case Resource::Steps: return "PELKO_MAX_STEPS";
    case Resource::Elements: return "PELKO_MAX_ELEMENTS";
    case Resource::Nodes: return "PELKO_MAX_NODES";
    case Resource::Bytes: return "PELKO_MAX_TEXT_BYTES";
    case Resource::Memory: return MemoryAccount::setting();
    case Resource::Time: return RunDeadline::setting();
  }
  return "";
}

std::string Meter::message(Resource r) const {
  const std::string n = std::to_string(limit(r));
  switch (r) {
    case Resource::Steps: return "interpretation exceeds " + n + " steps";
    case Resource::Elements: return "the program makes more than " + n + " array elements";
    case Resource::Nodes: return "the program makes more than " + n + " syntax nodes";
    case Resource::Bytes: return "the program writes more than " + n + " bytes of text";
    case Resource::Memory: return "the program holds more than " + n + " bytes of memory";
    case Resource::Time: return "the program runs longer than " + n + " seconds";
  }
  return {};
}

}  // namespace vyn_common
