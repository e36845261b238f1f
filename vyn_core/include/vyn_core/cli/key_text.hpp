#pragma once
// Keys and hashes typed by a user: the tools print some with "0x" (a wallet's private key)
// and some without (a VHashOut's text), so every command reads both.

#include <string>
#include <string_view>

#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/error.hpp"

namespace vyn_core::cli {

// One leading "0x" dropped, as the wallet's reader does, then the VHashOut text form; errors
// are the reader's. For public keys, fingerprints and hashes, whose shorter texts the tools
// have always read as having leading zeros.
inline CoreResult<VHashOut> read_key_text(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  return VHashOut::parse(text);
}

inline constexpr size_t PRIVATE_KEY_DIGITS = 64;

// A private key's text: exactly 64 hexadecimal digits, with or without "0x"; the digits are
// returned. A shorter text is never zero-filled: it would be another key than the one the
// user has, and the empty text the all-zero key anyone can sign with. The message names
// `option` and the form, never the text (it is a secret).
inline CoreResult<std::string_view> private_key_digits(std::string_view text, std::string_view option) {
  const std::string_view given = text;
  if (text.starts_with("0x")) text.remove_prefix(2);
  const auto refuse = [&](CoreErrorKind kind, const std::string& what) -> CoreResult<std::string_view> {
    return std::unexpected(CoreError{kind, std::string(option) + " takes a private key of " +
                                               std::to_string(PRIVATE_KEY_DIGITS) +
                                               " hexadecimal digits, with or without 0x; " + what});
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return refuse(CoreErrorKind::Decode,
                    "character " + std::to_string(i + 1 + (given.size() - text.size())) + " is not a hexadecimal digit");
  }
  if (text.size() != PRIVATE_KEY_DIGITS)
    return refuse(CoreErrorKind::InvalidLength,
                  text.empty() ? std::string(given.empty() ? "the text is empty" : "there are no digits after 0x")
                               : "it has " + std::to_string(text.size()) + " digits");
  return text;
}

// A private key held as a VHashOut (its text form read from the 64 digits).
inline CoreResult<VHashOut> read_private_key_text(std::string_view text, std::string_view option) {
  auto digits = private_key_digits(text, option);
  if (!digits) return std::unexpected(std::move(digits.error()));
  auto key = VHashOut::parse(*digits);
  if (!key) return std::unexpected(CoreError{key.error().kind, std::string(option) + ": " + key.error().message});
  return key;
}

}  // namespace vyn_core::cli
