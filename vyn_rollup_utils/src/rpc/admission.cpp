#include "vyn_rollup_utils/rpc/admission.hpp"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace vyn_rollup_utils::rpc {

std::string AdmissionError::what() const {
  switch (fault) {
    case AdmissionFault::NotJson: return fmt::format("invalid JSON at byte {}", offset);
    case AdmissionFault::TooDeep: return fmt::format("JSON nested deeper than {} levels", bound);
    case AdmissionFault::TooManyMembers: return fmt::format("an object holds at most {} members", bound);
    case AdmissionFault::TooManyElements: return fmt::format("an array holds at most {} elements", bound);
    case AdmissionFault::TooManyRequests: return fmt::format("a batch holds at most {} requests", bound);
    case AdmissionFault::StringTooLong: return fmt::format("a string holds at most {} bytes", bound);
  }
  return "invalid JSON";
}

namespace {

using u8 = unsigned char;

// True when none of the eight bytes ends or escapes a string or needs a UTF-8 check:
// no '"', no '\\', nothing below 0x20 and nothing from 0x80.
inline bool plain_word(uint64_t w) {
  constexpr uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
  const uint64_t quote = w ^ (ONES * '"');
  const uint64_t backslash = w ^ (ONES * '\\');
  const uint64_t hits = (w | ((w - ONES * 0x20) & ~w) | ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash));
  return (hits & HIGHS) == 0;
}

inline bool is_digit(u8 c) { return static_cast<unsigned>(c - '0') < 10; }

// Past a run of decimal digits, eight at a time where they are.
inline const u8* skip_digits(const u8* p, const u8* end) {
  constexpr uint64_t HIGH_NIBBLES = 0xF0F0F0F0F0F0F0F0ULL, THREES = 0x3030303030303030ULL, SIXES = 0x0606060606060606ULL;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if ((w & HIGH_NIBBLES) != THREES || ((w + SIXES) & HIGH_NIBBLES) != THREES) break;
    p += 8;
  }
  while (p != end && is_digit(*p)) ++p;
  return p;
}

inline int hex_value(u8 c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a \u escape at p; -1 when they are not there.
inline int code_unit(const u8* p, const u8* end) {
  if (end - p < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_value(p[i]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

// Whether the number text, which has the JSON number grammar, reads as a finite double
// the way the parser reads it (strtod in the C locale): the parser refuses an overflow.
bool finite_number(const u8* s, const u8* end) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const size_t n = static_cast<size_t>(end - s);
  std::unique_ptr<char[]> copy(new char[n + 1]);
  std::memcpy(copy.get(), s, n);
  copy[n] = '\0';
  return std::isfinite(strtod_l(copy.get(), nullptr, c_locale));
}

class Admitter {
 public:
  Admitter(std::string_view text, const JsonBounds& b, std::optional<size_t> top)
      : begin_(reinterpret_cast<const u8*>(text.data())), end_(begin_ + text.size()), b_(b), top_(top) {}

  std::expected<void, AdmissionError> run() {
    // One frame a level: the count of members or elements so far, the top bit for an object.
    constexpr size_t INLINE_LEVELS = MAX_JSON_DEPTH + 1;
    uint64_t inline_frames[INLINE_LEVELS];
    std::vector<uint64_t> heap;
    uint64_t* frames = inline_frames;
    if (b_.max_depth >= INLINE_LEVELS) {
      heap.resize(b_.max_depth + 1);
      frames = heap.data();
    }
    constexpr uint64_t OBJECT = uint64_t{1} << 63;

    const u8* p = begin_;
    if (p != end_ && *p == 0xEF) {
      if (end_ - p < 3 || p[1] != 0xBB || p[2] != 0xBF) return not_json(p);
      p += 3;
    }
    size_t depth = 0;

  value:
    p = skip_space(p);
    if (p == end_) return not_json(p);
    switch (*p) {
      case '{':
        if (++depth > b_.max_depth) return fault(AdmissionFault::TooDeep, b_.max_depth, p);
        frames[depth] = OBJECT;
        p = skip_space(p + 1);
        if (p != end_ && *p == '}') {
          ++p;
          --depth;
          goto after;
        }
        goto key;
      case '[':
        if (++depth > b_.max_depth) return fault(AdmissionFault::TooDeep, b_.max_depth, p);
        p = skip_space(p + 1);
        if (p != end_ && *p == ']') {
          ++p;
          --depth;
          goto after;
        }
        frames[depth] = 1;
        if (auto e = check_elements(1, depth, p)) return std::unexpected(*e);
        goto value;
      case '"':
        if (auto e = string(p)) return std::unexpected(*e);
        goto after;
      case 't':
        if (!word(p, "true")) return not_json(p);
        goto after;
      case 'f':
        if (!word(p, "false")) return not_json(p);
        goto after;
      case 'n':
        if (!word(p, "null")) return not_json(p);
        goto after;
      default:
        if (auto e = number(p)) return std::unexpected(*e);
        goto after;
    }

  key:
    if (p == end_ || *p != '"') return not_json(p);
    if ((++frames[depth] & ~OBJECT) > b_.max_members) return fault(AdmissionFault::TooManyMembers, b_.max_members, p);
    if (auto e = string(p)) return std::unexpected(*e);
    p = skip_space(p);
    if (p == end_ || *p != ':') return not_json(p);
    ++p;
    goto value;

  after:
    p = skip_space(p);
    if (depth == 0) {
      if (p != end_) return not_json(p);
      return {};
    }
    if (p == end_) return not_json(p);
    if (frames[depth] & OBJECT) {
      if (*p == ',') {
        p = skip_space(p + 1);
        goto key;
      }
      if (*p != '}') return not_json(p);
    } else {
      if (*p == ',') {
        ++p;
        if (auto e = check_elements(++frames[depth], depth, p)) return std::unexpected(*e);
        goto value;
      }
      if (*p != ']') return not_json(p);
    }
    ++p;
    --depth;
    goto after;
  }

 private:
  const u8* skip_space(const u8* p) const {
    while (p != end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
  }

  std::unexpected<AdmissionError> fault(AdmissionFault f, size_t bound, const u8* at) const {
    return std::unexpected(AdmissionError{f, bound, static_cast<size_t>(at - begin_)});
  }
  std::unexpected<AdmissionError> not_json(const u8* at) const { return fault(AdmissionFault::NotJson, 0, at); }

  std::optional<AdmissionError> check_elements(uint64_t count, size_t depth, const u8* at) const {
    if (depth == 1 && top_) {
      if (count > *top_) return fault(AdmissionFault::TooManyRequests, *top_, at).error();
    } else if (count > b_.max_elements) {
      return fault(AdmissionFault::TooManyElements, b_.max_elements, at).error();
    }
    return std::nullopt;
  }

  bool word(const u8*& p, std::string_view w) const {
    if (static_cast<size_t>(end_ - p) < w.size() || std::memcmp(p, w.data(), w.size()) != 0) return false;
    p += w.size();
    return true;
  }

  // A number as the parser's grammar has it; one that reads as an infinite double is refused
  // as the parser refuses it.
  std::optional<AdmissionError> number(const u8*& p) const {
    const u8* s = p;
    if (*p == '-') ++p;
    if (p == end_ || !is_digit(*p)) return not_json(p).error();
    const u8* int_start = p;
    p = *p == '0' ? p + 1 : skip_digits(p, end_);
    const size_t int_digits = static_cast<size_t>(p - int_start);
    const bool zero_int = *int_start == '0';
    bool fraction = false;
    if (p != end_ && *p == '.') {
      ++p;
      if (p == end_ || !is_digit(*p)) return not_json(p).error();
      p = skip_digits(p, end_);
      fraction = true;
    }
    int64_t exponent = 0;
    bool has_exponent = false;
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      bool negative = false;
      if (p != end_ && (*p == '+' || *p == '-')) negative = *p++ == '-';
      if (p == end_ || !is_digit(*p)) return not_json(p).error();
      for (; p != end_ && is_digit(*p); ++p)
        if (exponent < 1'000'000) exponent = exponent * 10 + (*p - '0');
      if (negative) exponent = -exponent;
      has_exponent = true;
    }
    // Below 10^308 the value is finite whatever its digits; only larger ones are read.
    const int64_t magnitude = zero_int ? exponent : static_cast<int64_t>(int_digits) + exponent;
    if ((has_exponent || fraction || int_digits > 19) && magnitude > 308 && !finite_number(s, p))
      return not_json(s).error();
    return std::nullopt;
  }

  // A string from its opening quote: the escapes and the UTF-8 the parser takes, at most
  // `max_string_bytes` between the quotes.
  std::optional<AdmissionError> string(const u8*& p) const {
    const u8* start = ++p;
    const u8* cap = static_cast<size_t>(end_ - start) > b_.max_string_bytes ? start + b_.max_string_bytes + 1 : end_;
    for (;;) {
      while (cap - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (!plain_word(w)) break;
        p += 8;
      }
      if (p >= cap) {
        if (cap != end_) return fault(AdmissionFault::StringTooLong, b_.max_string_bytes, start - 1).error();
        return not_json(p).error();
      }
      const u8 c = *p;
      if (c == '"') {
        ++p;
        return std::nullopt;
      }
      if (c >= 0x20 && c < 0x80 && c != '\\') {
        ++p;
        continue;
      }
      if (c < 0x20) return not_json(p).error();
      if (c == '\\') {
        if (!escape(p)) return not_json(p).error();
        continue;
      }
      if (!utf8(p)) return not_json(p).error();
    }
  }

  // An escape from its backslash; a \u escape of a high surrogate must be followed by one
  // of a low surrogate, and a low one must not stand alone.
  bool escape(const u8*& p) const {
    if (end_ - p < 2) return false;
    switch (p[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        p += 2;
        return true;
      case 'u': break;
      default: return false;
    }
    const int unit = code_unit(p + 2, end_);
    if (unit < 0) return false;
    p += 6;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
    const int low = code_unit(p + 2, end_);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    p += 6;
    return true;
  }

  // One UTF-8 sequence of two to four bytes from its lead byte, well formed as RFC 3629 has
  // it (no overlong forms, no surrogates, nothing past U+10FFFF).
  bool utf8(const u8*& p) const {
    const u8 c = *p;
    const auto in = [&](ptrdiff_t i, u8 lo, u8 hi) { return end_ - p > i && p[i] >= lo && p[i] <= hi; };
    size_t n = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      n = in(1, 0x80, 0xBF) ? 2 : 0;
    } else if (c == 0xE0) {
      n = in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      n = in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    } else if (c == 0xED) {
      n = in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    } else if (c == 0xF0) {
      n = in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    } else if (c >= 0xF1 && c <= 0xF3) {
      n = in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    } else if (c == 0xF4) {
      n = in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    }
    p += n;
    return n != 0;
  }

  const u8* begin_;
  const u8* end_;
  const JsonBounds& b_;
  std::optional<size_t> top_;
};

}  // namespace

std::expected<void, AdmissionError> admit_json(std::string_view text, const JsonBounds& bounds,
                                               std::optional<size_t> top_elements) {
  return Admitter(text, bounds, top_elements).run();
}

}  // namespace vyn_rollup_utils::rpc
