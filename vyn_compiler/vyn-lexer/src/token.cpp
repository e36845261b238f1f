/*
 * Produces the text form of tokens. to_string starts with the kind's name and appends the value in
 * brackets, sending text values through escape_debug, which walks the bytes one UTF-8 sequence at
 * a time and uses ICU's character data to choose what to escape. The stream operators only forward
 * to these names and strings.
 */
#include "vyn_lexer/token.hpp"

#include <unicode/uchar.h>

#include <cstdio>
#include <ostream>

namespace vyn_lexer {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns the code point, or -1 for a byte that
// starts no valid sequence (then `len` is 1).
std::int32_t decode_utf8(std::string_view text, std::size_t i, std::size_t& len) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  // Set before any early return, so a failed decode still lets the caller advance by one byte.
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t n;
  std::int32_t cp;
  std::int32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    // The lead byte gives the length, its payload bits and the smallest code point allowed at that
    // length. For C3 A9 the payload is 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + n > text.size()) return -1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 would decode to 0, below min 0x80), values past the Unicode
  // range and surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = n;
  return cp;
}

bool is_printable(std::int32_t cp) {
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    // Other spaces look like this one, so U+00A0 is escaped to keep it visible.
    case U_SPACE_SEPARATOR:
      return cp == ' ';
    default:
      return true;
  }
}

void append_hex_escape(std::string& out, std::uint32_t cp) {
  char buf[16];
  // The longest code point, 10ffff, needs 10 characters, so the buffer is not exceeded.
  const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string escape_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    const std::int32_t cp = decode_utf8(text, i, len);
    if (cp < 0) {
      // Not UTF-8: no character to show, so show the byte.
      char buf[8];
      const int n = std::snprintf(buf, sizeof buf, "\\x%02x",
                                  static_cast<unsigned>(static_cast<unsigned char>(text[i])));
      out.append(buf, static_cast<std::size_t>(n));
    } else if (cp == '\0') {
      out += "\\0";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\\' || cp == '"') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) || !is_printable(cp)) {
      append_hex_escape(out, static_cast<std::uint32_t>(cp));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string to_string(const Token& token) {
  std::string out(kind_name(token.kind()));
  switch (token.kind()) {
    case TokenKind::U64:
      out += '(' + std::to_string(token.u64_value()) + ')';
      break;
    case TokenKind::U32:
      out += '(' + std::to_string(token.u32_value()) + ')';
      break;
    case TokenKind::Bool:
      out += token.bool_value() ? "(true)" : "(false)";
      break;
    default:
      if (has_text_value(token.kind())) {
        out += "(\"";
        out += escape_debug(token.text());
        out += "\")";
      }
      break;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Token& token) { return os << to_string(token); }

std::ostream& operator<<(std::ostream& os, TokenKind kind) { return os << kind_name(kind); }

}  // namespace vyn_lexer
