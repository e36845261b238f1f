/*
 * Describes JSON values by kind and content, quotes strings with escapes, and parses decimal text
 * into 64-bit integers. The functions are independent of one another and keep no state.
 */
#include "vyn_core/data/record_codec.hpp"

#include <cstdio>

namespace vyn_core::record {

std::string json_type_text(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + j.dump() + "`";
    case Json::value_t::number_integer: return "integer `" + j.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + j.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + j.dump() + "`";
    // The replace handler matters: by default dump throws on invalid UTF-8, and here bad bytes
    // become U+FFFD instead.
    case Json::value_t::string: return "string " + j.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return j.type_name();
  }
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The unsigned cast keeps bytes from 0x80 up out of this branch where char is signed, so
        // UTF-8 passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::optional<uint64_t> parse_u64_key(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps: at v = 1844674407370955161 a next digit 5 gives
    // exactly UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace vyn_core::record
