/*
 * Turns text into a crate name once every character has passed an ASCII letter, digit or
 * underscore check, and spells package types for display and debugging.
 */
#include "vyn_package/package.hpp"

namespace vyn_package {

std::expected<CrateName, std::string> CrateName::parse(std::string_view text) {
  // A hyphen is caught ahead of the loop, so "a-b!" fails with kInvalidMessage and not the
  // character message.
  if (text.empty() || text.find('-') != std::string_view::npos) {
    return std::unexpected(std::string(kInvalidMessage));
  }
  for (const char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return std::unexpected(std::string(kInvalidCharactersMessage));
  }
  return CrateName(std::make_shared<const std::string>(text));
}

std::string CrateName::debug() const { return "CrateName(\"" + str() + "\")"; }

std::string_view display(PackageType t) { return t == PackageType::Library ? "lib" : "bin"; }
std::string_view debug(PackageType t) { return t == PackageType::Library ? "Library" : "Binary"; }

}  // namespace vyn_package
