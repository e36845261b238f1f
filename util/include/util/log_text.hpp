#pragma once
// Text from outside the process (a client's request, a peer's reply), as a log record or a
// terminal may hold it: shown as text, each control character, line break and byte that is
// no UTF-8 written as an escape (so a peer can neither start a line of its own nor drive the
// terminal), at most `limit` bytes, cut between characters, with the full length noted. A
// client's handle or filter written whole at every request would let one client fill the log.
// The escapes are printable: a text passed through twice reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace util {

inline constexpr std::size_t LOG_TEXT_LIMIT = 1024;

namespace detail {

// The length of the UTF-8 character at `at` and its code point; 0 where it is none.
inline std::size_t utf8_at(std::string_view t, std::size_t at, std::uint32_t& cp) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = b(at);
  std::size_t n = 0;
  std::uint32_t min = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xC2 && c < 0xE0) n = 2, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c < 0xF0) n = 3, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c < 0xF5) n = 4, cp = c & 0x07, min = 0x10000;
  else return 0;
  if (at + n > t.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(at + i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0;
  return n;
}

}  // namespace detail

inline std::string log_text(std::string_view text, std::size_t limit = LOG_TEXT_LIMIT) {
  std::string out;
  char piece[16];
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = detail::utf8_at(text, at, cp);
    std::string_view shown;
    if (n == 0) {
      std::snprintf(piece, sizeof piece, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
      shown = piece;
    } else if (cp == '\n') {
      shown = "\\n";
    } else if (cp == '\r') {
      shown = "\\r";
    } else if (cp == '\t') {
      shown = "\\t";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) {
      std::snprintf(piece, sizeof piece, "\\u{%x}", static_cast<unsigned>(cp));
      shown = piece;
    } else {
      shown = text.substr(at, n);
    }
    if (out.size() + shown.size() > limit) {
      out += "... (";
      out += std::to_string(text.size());
      out += " bytes)";
      return out;
    }
    out += shown;
    at += n == 0 ? 1 : n;
  }
  return out;
}

}  // namespace util

namespace util {

// A failure a loop meets each cycle, logged once per outage: the caller logs the first
// failure, and once the loop succeeds again, how many cycles failed in a row.
class Outage {
 public:
  // True for the first failure of an outage.
  bool failed() { return ++failures_ == 1; }
  // The failures of the outage that just ended; 0 when there was none.
  std::uint64_t recovered() { return std::exchange(failures_, 0); }
  std::uint64_t failures() const { return failures_; }

 private:
  std::uint64_t failures_ = 0;
};

}  // namespace util
