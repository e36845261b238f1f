#pragma once
// A JSON reader for the shapes the wire and the proof texts mostly carry: plain ASCII
// strings with the one-letter escapes, 64-bit integers, literals, arrays and objects.
// It skips the general library's character-by-character lexer (about 300 ns an integer)
// and gives up, with nothing, on anything else (fractions, exponents, integers out of
// 64-bit range, \u escapes, other bytes, a repeated member name, malformed text, nesting
// past `max_depth`): the caller then hands the text to the general parser, which gives
// every value and every error. Where it answers, it builds the value that parser builds,
// number types included. `Json` is a nlohmann::basic_json. Like that parser, both readers
// take a UTF-8 byte-order mark at the start of the text and the four JSON white-space bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace util::json {

// The member names of one object, to find a repeated one: the first few compared in
// place, the rest in a hash set, so that an object of many names costs linear time.
class NameSet {
 public:
  // False when the name is already in.
  bool insert(std::string_view name) {
    if (count_ < INLINE) {
      for (size_t i = 0; i < count_; ++i)
        if (inline_[i] == name) return false;
      inline_[count_++] = name;
      return true;
    }
    if (hashed_.empty()) hashed_.insert(inline_.begin(), inline_.end());
    return hashed_.insert(name).second;
  }

 private:
  static constexpr size_t INLINE = 8;
  std::array<std::string_view, INLINE> inline_;
  size_t count_ = 0;
  std::unordered_set<std::string_view> hashed_;
};

namespace detail {

// Steps over a UTF-8 byte-order mark at the start of a text.
inline const char* skip_bom(const char* p, const char* end) {
  if (end - p >= 3 && p[0] == '\xEF' && p[1] == '\xBB' && p[2] == '\xBF') return p + 3;
  return p;
}

// The digits of an integer from q (a digit on), read as the general parser reads an
// unsigned one: the end of the digits, or null past 64 bits, for a leading zero followed
// by a digit, or for a fraction or an exponent (left to that parser).
inline const char* unsigned_digits(const char* q, const char* end, uint64_t& out) {
  uint64_t v = 0;
  if (*q == '0') {
    ++q;
  } else {
    const char* first = q;
    for (; q != end && *q >= '0' && *q <= '9'; ++q) {
      const auto d = static_cast<uint64_t>(*q - '0');
      if (q - first < 19) {
        v = v * 10 + d;
      } else if (q - first > 19 || __builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, d, &v)) {
        return nullptr;
      }
    }
  }
  if (q != end && (*q == '.' || *q == 'e' || *q == 'E' || (*q >= '0' && *q <= '9'))) return nullptr;
  out = v;
  return q;
}

template <class Json>
class FastReader {
 public:
  FastReader(std::string_view text, size_t max_depth)
      : p_(skip_bom(text.data(), text.data() + text.size())), end_(text.data() + text.size()), max_depth_(max_depth) {}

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
    q = unsigned_digits(q, end_, v);
    if (q == nullptr) return false;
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
    if (depth > max_depth_) return false;
    ++p_;
    out = Json::array();
    auto& items = out.template get_ref<typename Json::array_t&>();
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
    if (depth > max_depth_) return false;
    ++p_;
    out = Json::object();
    auto& members = out.template get_ref<typename Json::object_t&>();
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
  size_t max_depth_;
};

}  // namespace detail

template <class Json>
std::optional<Json> read_common_shapes(std::string_view text, size_t max_depth) {
  Json root;
  if (!detail::FastReader<Json>(text, max_depth).document(root)) return std::nullopt;
  return root;
}

}  // namespace util::json

namespace util::json {

// A pull reader for records read straight from JSON text, without a value tree. It takes
// the same common shapes as the reader above; every step answers false on anything else
// (and on malformed text), and the caller then reads the text through the general parser,
// which gives the record or its error. So a reader on it never accepts a text the value
// path refuses, provided it only takes the members and values that path takes. A
// byte-order mark at the start of the text is stepped over, as that parser does.
class Cursor {
 public:
  explicit Cursor(std::string_view text, size_t max_depth = 512)
      : p_(detail::skip_bom(text.data(), text.data() + text.size())),
        end_(text.data() + text.size()),
        max_depth_(max_depth) {}

  const char* position() const { return p_; }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Nothing but white space left.
  bool at_end() {
    skip_space();
    return p_ == end_;
  }

  // Consumes `c` (after white space) if it comes next.
  bool take(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool next_is(char c) {
    skip_space();
    return p_ != end_ && *p_ == c;
  }

  // A non-negative integer that fits 64 bits, written as the general parser reads an
  // unsigned one.
  bool u64(uint64_t& out) {
    skip_space();
    const char* q = p_;
    if (q == end_ || *q < '0' || *q > '9') return false;
    q = detail::unsigned_digits(q, end_, out);
    if (q == nullptr) return false;
    p_ = q;
    return true;
  }

  // A member name of printable ASCII without escapes, and its colon.
  bool key(std::string_view& out) {
    skip_space();
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    for (;; ++p_) {
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
    }
    out = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return take(':');
  }

  // '[' item (',' item)* ']', or '[]'; `item` reads one element.
  template <class F>
  bool array(F&& item) {
    if (!take('[')) return false;
    if (take(']')) return true;
    for (;;) {
      if (!item()) return false;
      if (take(',')) continue;
      return take(']');
    }
  }

  // '{' member (',' member)* '}', or '{}'; `member(name)` reads the value after the name.
  template <class F>
  bool object(F&& member) {
    if (!take('{')) return false;
    if (take('}')) return true;
    for (;;) {
      std::string_view k;
      if (!key(k) || !member(k)) return false;
      if (take(',')) continue;
      return take('}');
    }
  }

  // An object of exactly the named members, each once, in any order: `member(i)` reads
  // the value of names[i]. At most 32 names.
  template <class F>
  bool record(std::span<const std::string_view> names, F&& member) {
    uint32_t seen = 0;
    const bool ok = object([&](std::string_view k) {
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] != k) continue;
        if (seen >> i & 1) return false;
        seen |= uint32_t{1} << i;
        return member(i);
      }
      return false;
    });
    return ok && seen == (uint32_t{1} << names.size()) - 1;
  }

  // Steps over one value of the common shapes, checking it as the reader above does
  // (a repeated member name, nesting past the bound and anything else it does not take
  // answer false). `depth` is the nesting the value sits in. The text stepped over is
  // [before, position()).
  bool skip_value(size_t depth = 0) { return skip(depth); }

 private:
  bool skip(size_t depth) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '[':
        if (depth + 1 > max_depth_) return false;
        return array([&] { return skip(depth + 1); });
      case '{': {
        if (depth + 1 > max_depth_) return false;
        // Names compared as written: a name with escapes is not taken, so equal names are
        // equal texts.
        NameSet names;
        return object([&](std::string_view k) { return names.insert(k) && skip(depth + 1); });
      }
      case '"': return skip_string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      case '-': {
        ++p_;
        if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
        uint64_t v = 0;
        // The general parser types -0 ... -2^63 as signed, beyond that as a float.
        return u64(v) && v <= (uint64_t{1} << 63);
      }
      default: {
        uint64_t v = 0;
        return u64(v);
      }
    }
  }

  bool word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  bool skip_string() {
    ++p_;
    for (;;) {
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_++);
      if (c == '"') return true;
      if (c < 0x20 || c >= 0x80) return false;
      if (c == '\\') {
        if (p_ == end_) return false;
        switch (*p_++) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
          default: return false;
        }
      }
    }
  }

  const char* p_;
  const char* end_;
  size_t max_depth_;
};

}  // namespace util::json
