#include "vyn_rollup_utils/rpc/json.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"

#include <limits>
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

// Reads what the wire mostly carries without the library's character-by-character lexer
// (about 300 ns an integer); anything else ends the reading with false and the general
// parser reads the text instead, errors included.
class FastReader {
 public:
  explicit FastReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool document(Json& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool value(Json& out, size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return literal("true", out, true);
      case 'f': return literal("false", out, false);
      case 'n': return literal("null", out, nullptr);
      default: return number(out);
    }
  }

  template <class V>
  bool literal(std::string_view word, Json& out, V v) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    out = v;
    return true;
  }

  // Integers only, as the library types them: unsigned when not negative, signed
  // otherwise; fractions, exponents and integers out of 64-bit range are left to it.
  bool number(Json& out) {
    const char* q = p_;
    const bool negative = *q == '-';
    if (negative) ++q;
    if (q == end_ || *q < '0' || *q > '9') return false;
    uint64_t v = 0;
    if (*q == '0') {
      ++q;
    } else {
      const char* first = q;
      for (; q != end_ && *q >= '0' && *q <= '9'; ++q) {
        const auto d = static_cast<uint64_t>(*q - '0');
        if (q - first < 19) {
          v = v * 10 + d;
        } else if (q - first > 19 || __builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, d, &v)) {
          return false;
        }
      }
    }
    if (q != end_ && (*q == '.' || *q == 'e' || *q == 'E' || (*q >= '0' && *q <= '9'))) return false;
    if (negative) {
      constexpr uint64_t MIN_MAGNITUDE = uint64_t{1} << 63;
      if (v > MIN_MAGNITUDE) return false;
      out = v == MIN_MAGNITUDE ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
    } else {
      out = v;
    }
    p_ = q;
    return true;
  }

  // Printable ASCII and the one-letter escapes; \u escapes, other bytes and control
  // characters are left to the library (it checks UTF-8 and surrogate pairs).
  bool string(std::string& out) {
    ++p_;  // the opening quote
    const char* run = p_;
    for (;;) {
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c < 0x20 || c >= 0x80) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      out.append(run, p_);
      if (++p_ == end_) return false;
      switch (*p_) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;
      }
      run = ++p_;
    }
  }

  bool array(Json& out, size_t depth) {
    if (depth > MAX_JSON_DEPTH) return false;
    ++p_;
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      if (!value(items.emplace_back(), depth)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_++ != ',') return false;
    }
  }

  bool object(Json& out, size_t depth) {
    if (depth > MAX_JSON_DEPTH) return false;
    ++p_;
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      std::string key;
      if (p_ == end_ || *p_ != '"' || !string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_++ != ':') return false;
      skip_space();
      Json v;
      if (!value(v, depth)) return false;
      // A repeated name: the general parser names it in its error.
      if (!members.emplace(std::move(key), std::move(v)).second) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_++ != ',') return false;
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

namespace detail {

std::optional<Json> parse_json_fast(std::string_view text) {
  Json root;
  if (!FastReader(text).document(root)) return std::nullopt;
  return root;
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
