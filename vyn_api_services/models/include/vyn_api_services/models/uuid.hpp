#pragma once
// A UUID as 16 bytes; written as the 36-character hyphenated lower-case text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyn_api_services::models {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  std::string to_string() const;
  // The hyphenated form (either letter case), or 32 hex digits without hyphens.
  static std::optional<Uuid> parse(std::string_view text);
  // Version 4, from the operating system's random source.
  static Uuid random_v4();

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace vyn_api_services::models
