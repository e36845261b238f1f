#include "vyn_rollup_utils/rpc/admission.hpp"

#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    case AdmissionFault::TreeTooLarge: return fmt::format("a body's values take at most {} bytes as a value tree", bound);
  }
  return "invalid JSON";
}

namespace {

using u8 = unsigned char;

// The bytes of a word that end or escape a string or need a UTF-8 check ('"', '\\',
// below 0x20, from 0x80), as their high bits. A borrow only ever marks bytes above a
// marked one, so the lowest mark is the first such byte.
inline uint64_t special_bytes(uint64_t w) {
  constexpr uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
  const uint64_t quote = w ^ (ONES * '"');
  const uint64_t backslash = w ^ (ONES * '\\');
  return (w | ((w - ONES * 0x20) & ~w) | ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash)) & HIGHS;
}

inline bool is_digit(u8 c) { return static_cast<unsigned>(c - '0') < 10; }

// Past a run of decimal digits, sixteen bytes at a time where SSE2 is there (a proof is
// mostly 20-digit field elements), else eight: there a byte is a digit when its high
// nibble is 3, before and after adding 6, and a carry out of a byte past 0xF9 only
// reaches the bytes above it, so the lowest non-digit is found right.
inline const u8* skip_digits(const u8* p, const u8* end) {
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
  while (end - p >= 16) {
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
    const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, nine), v)));
    if (digits != 0xFFFF) return p + __builtin_ctz(~digits);
    p += 16;
  }
#endif
  constexpr uint64_t HIGH_NIBBLES = 0xF0F0F0F0F0F0F0F0ULL, THREES = 0x3030303030303030ULL, SIXES = 0x0606060606060606ULL;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint64_t other = ((w & HIGH_NIBBLES) ^ THREES) | (((w + SIXES) & HIGH_NIBBLES) ^ THREES);
    if (other != 0) return p + (__builtin_ctzll(other) >> 3);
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

// The heap a value tree takes, by the parser's layout on a 64-bit build (a value is 16
// bytes; an array a vector, an object a tree map, a string a string object, each its own
// block) and the allocator's (8 bytes a block, in steps of 16, 32 at least).
namespace tree_cost {
constexpr size_t ROOT = 16;
constexpr size_t ELEMENT = 16;
constexpr size_t MEMBER = 96;  // a map node: links, the name's string object and the value
constexpr size_t ARRAY = 32;   // the vector object
constexpr size_t OBJECT = 64;  // the map object
constexpr size_t STRING = 48;  // the string object
// The buffer of a string of `n` bytes that does not fit in the string object itself.
constexpr size_t text(size_t n) { return n <= 15 ? 0 : std::max<size_t>(32, (n + 1 + 8 + 15) & ~size_t{15}); }
// The buffer of an array of `n` elements, their slots: a vector grown one element at a
// time doubles, so it has room for the next power of two, in one block.
inline size_t array_buffer(uint64_t n) { return std::bit_ceil(n) * ELEMENT + 16; }
}  // namespace tree_cost

class Admitter {
 public:
  Admitter(std::string_view text, const JsonBounds& b, std::optional<size_t> top)
      : begin_(reinterpret_cast<const u8*>(text.data())),
        end_(begin_ + text.size()),
        b_(b),
        top_(top),
        top_limit_(top ? *top : b.max_elements) {}

  std::expected<Admitted, AdmissionError> run() {
    if (walk()) return Admitted{tree_};
    return std::unexpected(fault_);
  }

 private:
  // The steps below answer false once `fault_` holds what they met.
  bool walk() {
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
    tree_ = tree_cost::ROOT;

  value:
    p = skip_space(p);
    if (p == end_) return not_json(p);
    switch (*p) {
      case '{':
        if (++depth > b_.max_depth) return fail(AdmissionFault::TooDeep, b_.max_depth, p);
        tree_ += tree_cost::OBJECT;
        frames[depth] = OBJECT;
        p = skip_space(p + 1);
        if (p != end_ && *p == '}') {
          ++p;
          --depth;
          goto after;
        }
        goto key;
      case '[':
        if (++depth > b_.max_depth) return fail(AdmissionFault::TooDeep, b_.max_depth, p);
        tree_ += tree_cost::ARRAY;
        p = skip_space(p + 1);
        if (p != end_ && *p == ']') {
          ++p;
          --depth;
          goto after;
        }
        frames[depth] = 1;
        if (!elements(1, depth, p)) return false;
        goto value;
      case '"': {
        const u8* s = p;
        if (!string(p)) return false;
        tree_ += tree_cost::STRING + tree_cost::text(static_cast<size_t>(p - s) - 2);
        goto after;
      }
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
        if (!number(p)) return false;
        goto after;
    }

  key:
    if (p == end_ || *p != '"') return not_json(p);
    if ((++frames[depth] & ~OBJECT) > b_.max_members) return fail(AdmissionFault::TooManyMembers, b_.max_members, p);
    {
      const u8* s = p;
      if (!string(p)) return false;
      tree_ += tree_cost::MEMBER + tree_cost::text(static_cast<size_t>(p - s) - 2);
    }
    p = skip_space(p);
    if (p == end_ || *p != ':') return not_json(p);
    ++p;
    goto value;

  after:
    p = skip_space(p);
    if (depth == 0) return p == end_ ? charge(0, p) : not_json(p);
    if (p == end_) return not_json(p);
    if (frames[depth] & OBJECT) {
      if (*p == ',') {
        p = skip_space(p + 1);
        goto key;
      }
      if (*p != '}') return not_json(p);
      if (!charge(0, p)) return false;
    } else {
      if (*p == ',') {
        ++p;
        if (!elements(++frames[depth], depth, p)) return false;
        // The common element, a number right after its comma, without the dispatch.
        if (p != end_ && is_digit(*p)) {
          if (!number(p)) return false;
          goto after;
        }
        goto value;
      }
      if (*p != ']') return not_json(p);
      if (!charge(tree_cost::array_buffer(frames[depth]), p)) return false;
    }
    ++p;
    --depth;
    goto after;
  }

  const u8* skip_space(const u8* p) const {
    while (p != end_ && *p <= ' ' && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
  }

  bool fail(AdmissionFault f, size_t bound, const u8* at) {
    fault_ = AdmissionError{f, bound, static_cast<size_t>(at - begin_), tree_};
    return false;
  }
  bool not_json(const u8* at) { return fail(AdmissionFault::NotJson, 0, at); }

  // The tree is checked where a container closes, an array charged for its buffer then (a
  // string, a name or an open array's elements add at most what their own bounds let them
  // before it).
  bool charge(size_t bytes, const u8* at) {
    tree_ += bytes;
    return tree_ <= b_.max_tree_bytes || fail(AdmissionFault::TreeTooLarge, b_.max_tree_bytes, at);
  }

  bool elements(uint64_t count, size_t depth, const u8* at) {
    if (depth == 1) {
      if (count > top_limit_)
        return fail(top_ ? AdmissionFault::TooManyRequests : AdmissionFault::TooManyElements, top_limit_, at);
    } else if (count > b_.max_elements) {
      return fail(AdmissionFault::TooManyElements, b_.max_elements, at);
    }
    return true;
  }

  bool word(const u8*& p, std::string_view w) const {
    if (static_cast<size_t>(end_ - p) < w.size() || std::memcmp(p, w.data(), w.size()) != 0) return false;
    p += w.size();
    return true;
  }

  // A number as the parser's grammar has it; one that reads as an infinite double is refused
  // as the parser refuses it.
  bool number(const u8*& p) {
    const u8* s = p;
    if (*p == '-') ++p;
    if (p == end_ || !is_digit(*p)) return not_json(p);
    const u8* int_start = p;
    p = *p == '0' ? p + 1 : skip_digits(p, end_);
    const size_t int_digits = static_cast<size_t>(p - int_start);
    if (p == end_ || (*p != '.' && *p != 'e' && *p != 'E')) {
      // An integer: below 10^308 it is finite even where the parser reads it as a double.
      return int_digits <= 308 || finite_number(s, p) || not_json(s);
    }
    const bool zero_int = *int_start == '0';
    if (*p == '.') {
      ++p;
      if (p == end_ || !is_digit(*p)) return not_json(p);
      p = skip_digits(p, end_);
    }
    int64_t exponent = 0;
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      bool negative = false;
      if (p != end_ && (*p == '+' || *p == '-')) negative = *p++ == '-';
      if (p == end_ || !is_digit(*p)) return not_json(p);
      for (; p != end_ && is_digit(*p); ++p)
        if (exponent < 1'000'000) exponent = exponent * 10 + (*p - '0');
      if (negative) exponent = -exponent;
    }
    const int64_t magnitude = zero_int ? exponent : static_cast<int64_t>(int_digits) + exponent;
    return magnitude <= 308 || finite_number(s, p) || not_json(s);
  }

  // A string from its opening quote: the escapes and the UTF-8 the parser takes, at most
  // `max_string_bytes` between the quotes.
  bool string(const u8*& p) {
    const u8* start = ++p;
    const u8* cap = static_cast<size_t>(end_ - start) > b_.max_string_bytes ? start + b_.max_string_bytes + 1 : end_;
    for (;;) {
      for (;;) {
        if (cap - p < 8) {
          while (p < cap && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
          break;
        }
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (const uint64_t special = special_bytes(w)) {
          p += __builtin_ctzll(special) >> 3;
          break;
        }
        p += 8;
      }
      if (p >= cap) {
        if (cap != end_) return fail(AdmissionFault::StringTooLong, b_.max_string_bytes, start - 1);
        return not_json(p);
      }
      const u8 c = *p;
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) return not_json(p);
      if (c == '\\') {
        if (!escape(p)) return not_json(p);
        continue;
      }
      if (!utf8(p)) return not_json(p);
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
  size_t top_limit_;  // the top level's array
  size_t tree_ = 0;   // the estimate so far
  AdmissionError fault_{AdmissionFault::NotJson};
};

}  // namespace

std::expected<Admitted, AdmissionError> admit_json(std::string_view text, const JsonBounds& bounds,
                                                   std::optional<size_t> top_elements) {
  return Admitter(text, bounds, top_elements).run();
}

}  // namespace vyn_rollup_utils::rpc
