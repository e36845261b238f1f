#include "vyn_rollup_utils/rpc/json.hpp"

#include <fmt/format.h>

namespace vyn_rollup_utils::rpc {

size_t json_nesting_depth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

std::expected<Json, std::string> parse_json(std::string_view text, size_t max_depth) {
  // The parser itself has no depth bound and the value's destructor recurses.
  if (json_nesting_depth(text, max_depth) > max_depth)
    return std::unexpected(fmt::format("JSON nested deeper than {} levels", max_depth));
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<uint64_t, std::string> read_field_word(const Json& j) {
  if (!j.is_number_unsigned()) {
    if (j.is_number_integer() && j.get<int64_t>() >= 0) {
      // nlohmann reads small non-negative integers as unsigned; this path is for values
      // built in code.
      const auto v = static_cast<uint64_t>(j.get<int64_t>());
      return v;
    }
    return std::unexpected(std::string("expected an unsigned integer field element"));
  }
  const uint64_t v = j.get<uint64_t>();
  if (v >= GOLDILOCKS_P) return std::unexpected(fmt::format("field element {} is not below the modulus", v));
  return v;
}

}  // namespace vyn_rollup_utils::rpc
