/*
 * Decodes CBOR bytes into a tree of Items. A Reader walks the input once with a single position;
 * its item method reads a header byte, then fills in a scalar, copies string bytes or calls itself
 * for child items. The three entry points share it and differ in how they treat bytes after the
 * first item: refuse them, report where they begin, or go on decoding. Errors carry the offset at
 * which reading stopped, and nesting is capped by max_depth.
 */
#include "vynlang_core/zvk/ops/cbor.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace vynlang_core::cbor {

std::string_view Item::kind_name() const {
  switch (kind) {
    case Kind::Unsigned: return "integer";
    case Kind::Negative: return "negative integer";
    case Kind::Bytes: return "byte string";
    case Kind::Text: return "string";
    case Kind::Array: return "sequence";
    case Kind::Map: return "map";
    case Kind::Tag: return "tag";
    case Kind::Bool: return "boolean";
    case Kind::Null: return "null";
    case Kind::Undefined: return "undefined";
    case Kind::Float: return "floating point";
    case Kind::Simple: return "simple value";
  }
  return "item";
}

namespace {

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  const size_t size = s.size();
  size_t i = 0;
  while (i < size) {
    const std::uint8_t c = b[i];
    size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    // The last continuation byte sits at i + n, so that index must lie inside the string.
    if (i + n >= size) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // Indexed by the number of continuation bytes. C0 80 decodes to 0 with n = 1, which is below
    // 0x80 and so refused as overlong, while E2 82 AC gives 0x20AC and passes.
    static constexpr std::uint32_t min_of[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_of[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}


class Reader {
 public:
  Reader(std::span<const std::uint8_t> d, ReaderOptions o) : d_(d), opt_(o) {}

  std::size_t remaining() const { return d_.size() - pos_; }
  bool done() const { return pos_ == d_.size(); }
  std::size_t pos() const { return pos_; }

  // Decodes one item into `it` (a fresh item); containers decode their elements in place.
  ZVKResult<void> item(Item& it, std::size_t depth) {
    // The outermost item has depth 0, and scalars count too: with max_depth 1, [1] passes and
    // [[1]] fails. This bounds the recursion, tags included.
    if (depth > opt_.max_depth) return fail("nesting too deep");
    if (done()) return fail("unexpected end of input");
    const std::uint8_t ib = d_[pos_++];
    const std::uint8_t major = ib >> 5, info = ib & 0x1f;
    if (major == 7) return simple(it, info);
    const bool indefinite = info == 31;
    auto arg = argument(info, major);
    if (!arg) return std::unexpected(arg.error());
    switch (major) {
      case 0: it.kind = Kind::Unsigned; it.number = *arg; return {};
      // Holds the raw argument; the value meant is -1 - number, so byte 0x20 has number 0 and
      // stands for -1.
      case 1: it.kind = Kind::Negative; it.number = *arg; return {};
      case 2:
      case 3: {
        it.kind = major == 2 ? Kind::Bytes : Kind::Text;
        if (indefinite) {
          while (true) {
            if (done()) return fail("unexpected end of input");
            if (d_[pos_] == 0xff) { ++pos_; break; }
            const std::uint8_t cb = d_[pos_];
            // Chunks must be definite-length strings of the same major type; their bytes are
            // joined in it.bytes.
            if ((cb >> 5) != major || (cb & 0x1f) == 31) return fail("invalid chunk in indefinite-length string");
            ++pos_;
            auto len = argument(cb & 0x1f, major);
            if (!len) return std::unexpected(len.error());
            if (auto r = take(*len, it.bytes); !r) return r;
          }
        } else if (auto r = take(*arg, it.bytes); !r) {
          return r;
        }
        // A text string is UTF-8; anything else would reach the JSON writers.
        if (it.kind == Kind::Text && !valid_utf8(it.bytes)) return fail("invalid UTF-8 in a text string");
        return {};
      }
      case 4:
      case 5: {
        it.kind = major == 4 ? Kind::Array : Kind::Map;
        // A map's items alternate key and value, so pair k is at items[2k] and items[2k + 1].
        const std::uint64_t per = major == 4 ? 1 : 2;
        if (indefinite) {
          while (true) {
            if (done()) return fail("unexpected end of input");
            // The break is looked for between elements or whole pairs. One that follows a lone map
            // key reaches simple and fails.
            if (d_[pos_] == 0xff) { ++pos_; break; }
            for (std::uint64_t k = 0; k < per; ++k)
              if (auto r = item(it.items.emplace_back(), depth + 1); !r) return r;
          }
        } else {
          // Every item takes at least one byte.
          if (*arg > remaining() / per) return fail("length " + std::to_string(*arg) + " exceeds the remaining input");
          // The bound above comes first because a nine-byte header can claim up to 2^64 - 1
          // elements. It keeps arg * per from overflowing and resize from being asked for more
          // items than there are bytes left.
          const auto n = static_cast<std::size_t>(*arg * per);
          it.items.resize(n);
          for (std::size_t k = 0; k < n; ++k)
            if (auto r = item(it.items[k], depth + 1); !r) return r;
        }
        return {};
      }
      case 6: {
        if (indefinite) return fail("invalid tag encoding");
        it.kind = Kind::Tag;
        it.number = *arg;
        // A tag wraps one item, kept as its sole child, while number holds the tag's own number.
        return item(it.items.emplace_back(), depth + 1);
      }
    }
    return fail("invalid major type");
  }

  std::unexpected<ZVKError> fail(std::string m) const {
    return zvk_decode_error("CBOR: " + m + " at offset " + std::to_string(pos_));
  }

 private:
  // Below 24 the five info bits are the value itself; 24 to 27 mean that 1, 2, 4 or 8 big-endian
  // bytes follow. The bytes 19 01 00 have info 25, so two bytes are read and give 256.
  ZVKResult<std::uint64_t> argument(std::uint8_t info, std::uint8_t major) {
    if (info < 24) return info;
    if (info == 31) {
      if (major == 0 || major == 1 || major == 6) return fail("invalid indefinite length");
      // A placeholder: item tests for info 31 itself and takes the indefinite path.
      return std::uint64_t{0};
    }
    if (info > 27) return fail("reserved additional information " + std::to_string(info));
    const std::size_t n = std::size_t{1} << (info - 24);
    if (remaining() < n) return fail("unexpected end of input");
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | d_[pos_++];
    return v;
  }

  ZVKResult<void> take(std::uint64_t len, std::string& out) {
    // Compared as 64 bits before the casts; on failure nothing is appended and the position stays.
    if (len > remaining()) return fail("length " + std::to_string(len) + " exceeds the remaining input");
    out.append(reinterpret_cast<const char*>(d_.data() + pos_), static_cast<std::size_t>(len));
    pos_ += static_cast<std::size_t>(len);
    return {};
  }

  ZVKResult<void> simple(Item& it, std::uint8_t info) {
    switch (info) {
      case 20: it.kind = Kind::Bool; it.boolean = false; return {};
      case 21: it.kind = Kind::Bool; it.boolean = true; return {};
      case 22: it.kind = Kind::Null; return {};
      case 23: it.kind = Kind::Undefined; return {};
      case 24: {
        if (done()) return fail("unexpected end of input");
        it.kind = Kind::Simple;
        it.number = d_[pos_++];
        return {};
      }
      case 25:
      case 26:
      case 27: {
        const std::size_t n = std::size_t{1} << (info - 24);
        if (remaining() < n) return fail("unexpected end of input");
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | d_[pos_++];
        it.kind = Kind::Float;
        if (n == 8) {
          it.real = std::bit_cast<double>(v);
        } else if (n == 4) {
          it.real = std::bit_cast<float>(static_cast<std::uint32_t>(v));
        } else {
          // Half precision: 0x3C00 has e = 15 and m = 0, so the result is 1024 * 2^-10 = 1.
          // Exponent 0 has no implicit leading bit, and 31 means infinity or, with a nonzero m,
          // not a number.
          const int e = (v >> 10) & 0x1f;
          const double m = static_cast<double>(v & 0x3ff);
          double r = e == 0 ? std::ldexp(m, -24) : e == 31 ? (m == 0 ? INFINITY : NAN) : std::ldexp(m + 1024, e - 25);
          it.real = (v & 0x8000) ? -r : r;
        }
        return {};
      }
      case 31: return fail("unexpected break");
      default:
        if (info < 20) { it.kind = Kind::Simple; it.number = info; return {}; }
        return fail("reserved simple value");
    }
  }

  std::span<const std::uint8_t> d_;
  ReaderOptions opt_;
  std::size_t pos_ = 0;
};

}  // namespace

ZVKResult<Item> decode_one(std::span<const std::uint8_t> data, ReaderOptions opt) {
  Reader r(data, opt);
  Item it;
  if (auto ok = r.item(it, 0); !ok) return std::unexpected(std::move(ok.error()));
  // For the bytes 01 02 the second is left over, and the error names offset 1.
  if (!r.done()) return r.fail("trailing bytes after the item");
  return it;
}

ZVKResult<Item> decode_prefix(std::span<const std::uint8_t> data, std::size_t& consumed, ReaderOptions opt) {
  Reader r(data, opt);
  Item it;
  if (auto ok = r.item(it, 0); !ok) return std::unexpected(std::move(ok.error()));
  // Set on success alone; after a failure the caller's value is unchanged.
  consumed = r.pos();
  return it;
}

// Empty input gives an empty vector, and one bad item fails the whole call, dropping those already
// decoded.
ZVKResult<std::vector<Item>> decode_sequence(std::span<const std::uint8_t> data, ReaderOptions opt) {
  Reader r(data, opt);
  std::vector<Item> out;
  while (!r.done())
    if (auto ok = r.item(out.emplace_back(), 0); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

}  // namespace vynlang_core::cbor
