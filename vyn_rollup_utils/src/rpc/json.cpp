/*
 * Turns JSON text into value trees, cuts one object member out of raw text, and reads a field
 * element from a parsed number. The entry point that takes a depth limit scans the brackets first,
 * then tries a fast reader for common shapes and falls back to the library's parser, which runs
 * with a handler that refuses repeated names. Failures come back as strings in the expected type
 * or as empty optionals. The functions in the detail namespace check less, so their callers must
 * bound the nesting or pass well-formed text.
 */
#include "vyn_rollup_utils/rpc/json.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"

#include "util/json_reader.hpp"

#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace vyn_rollup_utils::rpc {

// Counts open brackets outside strings without checking that the text is valid JSON. For
// `[[1],{"a":[]}]` the answer is 3. Once the limit is passed it stops at limit + 1, so a larger
// result is not the true depth.
size_t json_nesting_depth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is consumed blindly, so `\"` does not end the string and
      // `\\` does not escape what follows it.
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
        // A stray closer at depth 0 is ignored, since the unsigned count would otherwise wrap to a
        // huge value.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

namespace {

// Builds the value as the parser's own DOM builder does, refusing a repeated member name.
template <class J>
class UniqueKeysSax : public nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  // The false turns off the base's exceptions, so failures arrive as return values.
  explicit UniqueKeysSax(J& root) : Base(root, false) {}
  bool start_object(std::size_t n) {
    // One name set per open object: `{"a":{"a":1}}` passes, `{"a":1,"a":2}` does not.
    keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    keys_.pop_back();
    return Base::end_object();
  }
  bool key(typename J::string_t& k) {
    if (!keys_.back().insert(k).second) {
      duplicate_ = k;
      return false;
    }
    return Base::key(k);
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

template <class J>
std::expected<J, std::string> parse_general(std::string_view text) {
  J root;
  UniqueKeysSax<J> sax(root);
  const bool ok = J::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
  // Tested before the parse result, because a stop in key() leaves no error text and would be
  // reported only as invalid JSON.
  if (sax.duplicate()) return std::unexpected(fmt::format("duplicate field `{}`", *sax.duplicate()));
  if (!ok) return std::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  // Taken only after a whole value: the library's lexer reads a NUL as the end of the text.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(fmt::format("invalid JSON: a NUL byte at byte {}", nul));
  return root;
}

std::expected<Json, std::string> parse_json_general(std::string_view text) { return parse_general<Json>(text); }

// An empty result from the fast reader is not an error: the general parser then decides and words
// the failure. That fallback has no depth check, so the nesting must be bounded beforehand.
std::expected<Json, std::string> parse_json_admitted(std::string_view text) {
  if (auto fast = parse_json_fast(text)) return std::move(*fast);
  return parse_json_general(text);
}

std::expected<nlohmann::ordered_json, std::string> parse_ordered_json_admitted(std::string_view text) {
  if (auto fast = util::json::read_common_shapes<nlohmann::ordered_json>(text, MAX_JSON_DEPTH)) return std::move(*fast);
  return parse_general<nlohmann::ordered_json>(text);
}

namespace {

bool json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// From an opening quote to just past its closing one.
size_t skip_string_text(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return t.size();
}

// Past one value of a well-formed text.
size_t skip_value_text(std::string_view t, size_t i) {
  size_t depth = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      // Steps back onto the closing quote, because the loop's own increment moves past it.
      i = skip_string_text(t, i) - 1;
      if (depth == 0) return i + 1;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return i;  // the end of the enclosing object
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || json_space(c))) {
      return i;
    }
  }
  return i;
}

}  // namespace

// Returns a view into t, valid only as long as the text behind it. For `{"a": [1, 2] , "b":3}` and
// the name a, it gives `[1, 2]` without the spaces around it.
std::optional<std::string_view> member_text(std::string_view t, std::string_view name) {
  size_t i = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const auto space = [&] {
    while (i < t.size() && json_space(t[i])) ++i;
  };
  space();
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    space();
    // An empty object ends here too, as its next character is the closing brace.
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    const size_t key_end = skip_string_text(t, i);
    const std::string_view key_text = t.substr(i, key_end - i);
    bool match = key_text.size() == name.size() + 2 && key_text.substr(1, name.size()) == name;
    // Only a key holding a backslash is parsed and compared decoded; other keys need no
    // allocation.
    if (!match && key_text.find('\\') != std::string_view::npos) {
      const auto key = parse_json_general(key_text);
      match = key && key->is_string() && key->get_ref<const std::string&>() == name;
    }
    i = key_end;
    space();
    ++i;  // the colon
    space();
    const size_t start = i;
    i = skip_value_text(t, i);
    if (match) return t.substr(start, i - start);
    space();
    if (i >= t.size() || t[i] != ',') return std::nullopt;
    ++i;
  }
}

}  // namespace detail

std::expected<Json, std::string> parse_json(std::string_view text, size_t max_depth) {
  // The parser itself has no depth bound and the value's destructor recurses.
  if (json_nesting_depth(text, max_depth) > max_depth)
    return std::unexpected(fmt::format("JSON nested deeper than {} levels", max_depth));
  return detail::parse_json_admitted(text);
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
  // A value equal to the modulus is refused, not reduced to 0.
  if (v >= GOLDILOCKS_P) return std::unexpected(fmt::format("field element {} is not below the modulus", v));
  return v;
}

}  // namespace vyn_rollup_utils::rpc
