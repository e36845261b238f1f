/*
 * Parses version text strictly and returns the first failure as a message. parse_version cuts the
 * text into core, pre-release and build views, then number and identifiers check the pieces before
 * they are stored. The compatible variant runs the same parse and drops the pre-release.
 */
#include "vyn_package/semver.hpp"

#include <vector>

namespace vyn_package {

namespace {

bool ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s) if (c < '0' || c > '9') return false;
  return true;
}

std::expected<std::uint64_t, std::string> number(std::string_view s, std::string_view what) {
  const std::string w(what);
  if (s.empty()) return std::unexpected("empty string, expected a " + w + " version number");
  if (!all_digits(s)) return std::unexpected("unexpected character in " + w + " version number");
  if (s.size() > 1 && s[0] == '0') {
    return std::unexpected("invalid leading zero in " + w + " version number");
  }
  std::uint64_t v = 0;
  for (char c : s) {
    const std::uint64_t d = std::uint64_t(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With v =
    // 1844674407370955161, digit 5 still fits and gives UINT64_MAX, while 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::unexpected("value of " + w + " version number exceeds u64::MAX");
    v = v * 10 + d;
  }
  return v;
}

// Dot-separated identifiers; numeric ones in a pre-release carry no leading zero.
std::expected<void, std::string> identifiers(std::string_view s, bool pre) {
  const std::string w = pre ? "pre-release identifier" : "build metadata";
  if (s.empty()) return std::unexpected("empty identifier segment in " + w);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Catches leading, doubled and trailing dots: after "a." start equals the size, and substr
    // there yields an empty view.
    if (part.empty()) return std::unexpected("empty identifier segment in " + w);
    for (char c : part) {
      if (!ident_char(c)) return std::unexpected("unexpected character in " + w);
    }
    // "0" and "0a" pass, "01" does not; build metadata may hold "01".
    if (pre && part.size() > 1 && part[0] == '0' && all_digits(part)) {
      return std::unexpected("invalid leading zero in pre-release identifier");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semver version");
  std::string_view core = text;
  std::string_view pre, build;
  // The flags tell "1.2.3-" from "1.2.3": pre is empty in both, but the first must fail.
  bool has_pre = false, has_build = false;
  // Build metadata goes first since it may contain hyphens; otherwise "1.0.0+a-b" would be split
  // at its hyphen into a pre-release "b".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  std::string_view parts[3];
  std::size_t count = 0, start = 0;
  while (true) {
    const std::size_t dot = core.find('.', start);
    if (count == 3) return std::unexpected("unexpected character '.' after patch version number");
    parts[count++] = core.substr(start, dot == std::string_view::npos ? core.npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  static constexpr std::string_view kNames[3] = {"major", "minor", "patch"};
  // Here count is also the index of the first absent part: "1.2" gives 2, "patch".
  if (count < 3) {
    return std::unexpected("unexpected end of input while parsing " + std::string(kNames[count]) +
                           " version number");
  }
  Version v;
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = number(parts[i], kNames[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  if (has_pre) {
    if (auto r = identifiers(pre, true); !r) return std::unexpected(r.error());
    v.pre = std::string(pre);
  }
  if (has_build) {
    if (auto r = identifiers(build, false); !r) return std::unexpected(r.error());
    v.build = std::string(build);
  }
  return v;
}

std::expected<Version, std::string> parse_semver_compatible_version(std::string_view text) {
  auto v = parse_version(text);
  // Cleared only after validation, so "1.2.3-01" is still an error.
  if (v) v->pre.clear();
  return v;
}

}  // namespace vyn_package
