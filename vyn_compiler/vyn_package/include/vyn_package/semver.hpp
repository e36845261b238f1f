#pragma once
// Semantic Versioning 2.0.0 versions.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vyn_package {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty when none
  std::string build;  // empty when none
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD]; on failure the reason as text.
std::expected<Version, std::string> parse_version(std::string_view text);

// As parse_version, with the pre-release part dropped from the result.
std::expected<Version, std::string> parse_semver_compatible_version(std::string_view text);

}  // namespace vyn_package
