#pragma once
// Text a client sent, as a log record may hold it: at most `limit` bytes, cut at a UTF-8
// character boundary, with the full length noted. A client's handle or filter written whole
// at every request would let one client fill the log.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace util {

inline constexpr std::size_t LOG_TEXT_LIMIT = 1024;

inline std::string log_text(std::string_view text, std::size_t limit = LOG_TEXT_LIMIT) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Back off continuation bytes (10xxxxxx) so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "... (";
  out += std::to_string(text.size());
  out += " bytes)";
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
