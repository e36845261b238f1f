/*
 * Checks the characters first and then lets from_chars do the conversion and the range check,
 * returning either the number or a message.
 */
#pragma once
// Decimal integers of the command lines: digits only, within the type's range.

#include <charconv>
#include <concepts>
#include <expected>
#include <string>
#include <string_view>

namespace vyn_core::cli {

template <std::unsigned_integral T>
std::expected<T, std::string> parse_decimal(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  // Runs before the range check: for uint8_t, "300x" reports an invalid digit, not a number too
  // large.
  for (char c : text)
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // For uint8_t, "255" parses and "256" ends here.
  if (ec == std::errc::result_out_of_range)
    return std::unexpected(std::string("number too large to fit in target type"));
  if (ec != std::errc{} || end != text.data() + text.size())
    return std::unexpected(std::string("invalid digit found in string"));
  return value;
}

}  // namespace vyn_core::cli
