#include "vyn_rollup_utils/rpc/json.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"

#include "util/json_reader.hpp"

#include <optional>
#include <unordered_set>
#include <vector>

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

size_t json_array_length(std::string_view text, size_t limit) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || text[start] != '[') return 0;
  size_t depth = 0, commas = 0;
  bool in_string = false, escaped = false, any = false;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == ']' || c == '}') {
      if (--depth == 0) break;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' && depth == 1 && ++commas >= limit) {
      return commas + 1;
    }
    if (i != start) any = true;
  }
  return any ? commas + 1 : 0;
}

namespace {

// Builds the value as the parser's own DOM builder does, refusing a repeated member name.
class UniqueKeysSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit UniqueKeysSax(Json& root) : json_sax_dom_parser(root, false) {}
  bool start_object(std::size_t n) {
    keys_.emplace_back();
    return json_sax_dom_parser::start_object(n);
  }
  bool end_object() {
    keys_.pop_back();
    return json_sax_dom_parser::end_object();
  }
  bool key(Json::string_t& k) {
    if (!keys_.back().insert(k).second) {
      duplicate_ = k;
      return false;
    }
    return json_sax_dom_parser::key(k);
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }
  const std::optional<std::string>& duplicate() const { return duplicate_; }
  const std::string& error() const { return error_; }

 private:
  std::vector<std::unordered_set<std::string>> keys_;
  std::optional<std::string> duplicate_;
  std::string error_;
};

}  // namespace

namespace detail {

std::optional<Json> parse_json_fast(std::string_view text) {
  return util::json::read_common_shapes<Json>(text, MAX_JSON_DEPTH);
}

std::expected<Json, std::string> parse_json_general(std::string_view text) {
  Json root;
  UniqueKeysSax sax(root);
  const bool ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
  if (sax.duplicate()) return std::unexpected(fmt::format("duplicate field `{}`", *sax.duplicate()));
  if (!ok) return std::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return root;
}

}  // namespace detail

std::expected<Json, std::string> parse_json(std::string_view text, size_t max_depth) {
  // The parser itself has no depth bound and the value's destructor recurses.
  if (json_nesting_depth(text, max_depth) > max_depth)
    return std::unexpected(fmt::format("JSON nested deeper than {} levels", max_depth));
  if (auto fast = detail::parse_json_fast(text)) return std::move(*fast);
  return detail::parse_json_general(text);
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
