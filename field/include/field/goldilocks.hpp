#pragma once
// The Goldilocks prime field, p = 2^64 - 2^32 + 1.
//
// An element is one 64-bit word; every word is valid and denotes its residue mod p.
// Arithmetic never canonicalises its result: equality, hashing, printing and the
// zero test reduce first, serialisation keeps the stored word.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gmpxx.h>
#include <nlohmann/json_fwd.hpp>

#include "field/field.hpp"
#include "util/assert.hpp"
#include "util/bits.hpp"
#include "util/codec.hpp"

namespace field {

struct GoldilocksField {
  uint64_t value = 0;

  static constexpr uint64_t ORDER = 0xFFFFFFFF00000001ULL;
  static constexpr uint64_t EPSILON = 0xFFFFFFFFULL;  // 2^64 - p
  static constexpr size_t TWO_ADICITY = 32;
  static constexpr size_t BITS = 64;

  static const GoldilocksField ZERO;
  static const GoldilocksField ONE;
  static const GoldilocksField TWO;
  static const GoldilocksField NEG_ONE;
  static const GoldilocksField MULTIPLICATIVE_GROUP_GENERATOR;
  static const GoldilocksField POWER_OF_TWO_GENERATOR;

  static constexpr GoldilocksField from_canonical_u64(uint64_t v) { return GoldilocksField{v}; }
  static constexpr GoldilocksField from_noncanonical_u64(uint64_t v) { return GoldilocksField{v}; }
  static constexpr GoldilocksField from_bool(bool b) { return GoldilocksField{b ? 1u : 0u}; }

  // n mod p, via 2^64 = EPSILON and 2^96 = -1 (mod p). The result may be non-canonical.
  [[gnu::always_inline]] static constexpr GoldilocksField from_noncanonical_u128(unsigned __int128 x) {
    uint64_t lo = static_cast<uint64_t>(x);
    uint64_t hi = static_cast<uint64_t>(x >> 64);
    uint64_t hi_hi = hi >> 32;
    uint64_t hi_lo = hi & EPSILON;
    uint64_t t0;
    const bool borrow = __builtin_sub_overflow(lo, hi_hi, &t0);
    t0 -= EPSILON & (0 - static_cast<uint64_t>(borrow));  // t0 - EPSILON on borrow
    uint64_t t1 = hi_lo * EPSILON;
    uint64_t t2;
    const bool carry = __builtin_add_overflow(t0, t1, &t2);
    t2 += EPSILON & (0 - static_cast<uint64_t>(carry));   // t2 + EPSILON on carry
    return GoldilocksField{t2};
  }

  constexpr uint64_t to_canonical_u64() const { return value >= ORDER ? value - ORDER : value; }
  constexpr uint64_t to_noncanonical_u64() const { return value; }
  constexpr bool is_zero() const { return to_canonical_u64() == 0; }
  constexpr bool is_one() const { return to_canonical_u64() == 1; }

  friend constexpr GoldilocksField operator+(GoldilocksField a, GoldilocksField b) {
    // The first correction is a mask, not a branch: it is taken half the time.
    uint64_t s;
    bool c1 = __builtin_add_overflow(a.value, b.value, &s);
    bool c2 = __builtin_add_overflow(s, EPSILON & (0 - static_cast<uint64_t>(c1)), &s);
    if (c2) [[unlikely]] s += EPSILON;  // only when both inputs are non-canonical
    return GoldilocksField{s};
  }
  friend constexpr GoldilocksField operator-(GoldilocksField a, GoldilocksField b) {
    uint64_t d;
    bool b1 = __builtin_sub_overflow(a.value, b.value, &d);
    bool b2 = __builtin_sub_overflow(d, EPSILON & (0 - static_cast<uint64_t>(b1)), &d);
    if (b2) [[unlikely]] d -= EPSILON;
    return GoldilocksField{d};
  }
  [[gnu::always_inline]] friend constexpr GoldilocksField operator*(GoldilocksField a, GoldilocksField b) {
    return from_noncanonical_u128(static_cast<unsigned __int128>(a.value) * b.value);
  }
  constexpr GoldilocksField operator-() const {
    uint64_t c = to_canonical_u64();
    return GoldilocksField{c == 0 ? 0 : ORDER - c};
  }
  constexpr GoldilocksField& operator+=(GoldilocksField o) { return *this = *this + o; }
  constexpr GoldilocksField& operator-=(GoldilocksField o) { return *this = *this - o; }
  constexpr GoldilocksField& operator*=(GoldilocksField o) { return *this = *this * o; }

  friend constexpr bool operator==(GoldilocksField a, GoldilocksField b) {
    return a.to_canonical_u64() == b.to_canonical_u64();
  }

  constexpr GoldilocksField square() const { return *this * *this; }
  constexpr GoldilocksField double_() const { return *this + *this; }

  // The generic operations of field.hpp, as members.
  constexpr GoldilocksField exp_power_of_2(size_t k) const { return ::field::exp_power_of_2(*this, k); }
  constexpr GoldilocksField exp_u64(uint64_t power) const { return ::field::exp_u64(*this, power); }

  // a^(p-2) by a fixed addition chain of 72 reduced products; none for zero.
  constexpr std::optional<GoldilocksField> try_inverse() const {
    if (is_zero()) return std::nullopt;
    const GoldilocksField a = *this;
    GoldilocksField a3 = a.square() * a;
    GoldilocksField t3 = a3.square() * a;
    GoldilocksField t6 = t3.exp_power_of_2(3) * t3;
    GoldilocksField t12 = t6.exp_power_of_2(6) * t6;
    GoldilocksField t24 = t12.exp_power_of_2(12) * t12;
    GoldilocksField t30 = t24.exp_power_of_2(6) * t6;
    GoldilocksField t31 = t30.square() * a;
    GoldilocksField u = t31.exp_power_of_2(32) * t31;
    return u.square() * a;
  }

  GoldilocksField inverse() const { return ::field::inverse(*this); }

  friend GoldilocksField operator/(GoldilocksField a, GoldilocksField b) { return a * b.inverse(); }
  GoldilocksField& operator/=(GoldilocksField o) { return *this = *this / o; }

  static GoldilocksField primitive_root_of_unity(size_t n_log) {
    return ::field::primitive_root_of_unity<GoldilocksField>(n_log);
  }

  static std::vector<GoldilocksField> batch_multiplicative_inverse(std::span<const GoldilocksField> xs) {
    return ::field::batch_multiplicative_inverse<GoldilocksField>(xs);
  }

  // ---- big unsigned integers (GMP) ------------------------------------------------
  // p, as a big unsigned integer.
  static mpz_class order() { return mpz_class(static_cast<unsigned long>(ORDER)); }
  static mpz_class characteristic() { return order(); }
  // The canonical value (zero for a stored p).
  mpz_class to_canonical_biguint() const { return mpz_class(static_cast<unsigned long>(to_canonical_u64())); }
  // n mod p, canonical.
  static GoldilocksField from_noncanonical_biguint(const mpz_class& n) {
    static_assert(sizeof(unsigned long) == 8);
    return GoldilocksField{static_cast<uint64_t>(mpz_fdiv_ui(n.get_mpz_t(), ORDER))};
  }

  // ---- forms ----------------------------------------------------------------------
  // Compact binary: the stored word, 8 bytes little-endian; read back unchanged.
  void encode(util::ByteWriter& w) const { w.put_u64(value); }
  static util::DecodeResult<GoldilocksField> decode(util::ByteReader& r) {
    auto v = r.get_u64();
    if (!v) return std::unexpected(v.error());
    return GoldilocksField{*v};
  }
  // Display: the canonical value in decimal.
  std::string to_string() const { return std::to_string(to_canonical_u64()); }
  // Debug: the canonical value in decimal, or in lower / upper hexadecimal under the
  // debug-hex flags; a 0x prefix only when asked for (the alternate flag).
  enum class DebugHex { None, Lower, Upper };
  std::string to_debug_string(DebugHex hex = DebugHex::None, bool alternate = false) const;
};

inline constexpr GoldilocksField GoldilocksField::ZERO{0};
inline constexpr GoldilocksField GoldilocksField::ONE{1};
inline constexpr GoldilocksField GoldilocksField::TWO{2};
inline constexpr GoldilocksField GoldilocksField::NEG_ONE{0xFFFFFFFF00000000ULL};
inline constexpr GoldilocksField GoldilocksField::MULTIPLICATIVE_GROUP_GENERATOR{0xC65C18B67785D900ULL};
inline constexpr GoldilocksField GoldilocksField::POWER_OF_TWO_GENERATOR{0x64FDD1A46201E246ULL};

using F = GoldilocksField;

static_assert(sizeof(GoldilocksField) == 8);

inline std::string GoldilocksField::to_debug_string(DebugHex hex, bool alternate) const {
  const uint64_t v = to_canonical_u64();
  if (hex == DebugHex::None) return std::to_string(v);
  const char* digits = hex == DebugHex::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  char buf[16];
  int n = 0;
  uint64_t x = v;
  do {
    buf[n++] = digits[x & 15];
    x >>= 4;
  } while (x != 0);
  std::string s = alternate ? "0x" : "";
  while (n > 0) s.push_back(buf[--n]);
  return s;
}

inline void encode(util::ByteWriter& w, GoldilocksField x) { x.encode(w); }
// Display form (canonical decimal).
inline std::ostream& operator<<(std::ostream& os, GoldilocksField x) { return os << x.to_canonical_u64(); }

// JSON: the stored word as a bare decimal number, unchanged (a stored p is written
// 18446744069414584321). Reading accepts any integer from 0 to 2^64 - 1 and keeps it;
// anything else throws nlohmann::json::type_error (302).
void to_json(nlohmann::json& j, const GoldilocksField& x);
void from_json(const nlohmann::json& j, GoldilocksField& x);

}  // namespace field

template <>
struct std::hash<field::GoldilocksField> {
  size_t operator()(field::GoldilocksField x) const noexcept {
    return std::hash<uint64_t>{}(x.to_canonical_u64());
  }
};

static_assert(field::Field<field::GoldilocksField>);
static_assert(field::TwoAdicField<field::GoldilocksField>);
static_assert(field::PrimeField<field::GoldilocksField>);

namespace field::detail {
// A parsed format spec for field elements: "" (Display), "?" (Debug),
// "x?" / "X?" (Debug with the lower / upper hex flag), "#x?" / "#X?" (with 0x prefix).
// "x" and "X" alone are accepted as the hex debug forms too.
struct FieldFormatSpec {
  bool debug = false;
  bool alternate = false;
  GoldilocksField::DebugHex hex = GoldilocksField::DebugHex::None;

  // Parses [begin, end) up to the closing '}'; returns the position of the '}'.
  template <class It>
  constexpr It parse(It it, It end) {
    if (it != end && *it == '#') alternate = true, ++it;
    if (it != end && (*it == 'x' || *it == 'X')) {
      hex = *it == 'x' ? GoldilocksField::DebugHex::Lower : GoldilocksField::DebugHex::Upper;
      debug = true;
      ++it;
    }
    if (it != end && *it == '?') debug = true, ++it;
    if (it != end && *it != '}') throw_bad_spec();
    return it;
  }
  std::string apply(GoldilocksField x) const {
    return debug ? x.to_debug_string(hex, alternate) : x.to_string();
  }

 private:
  static void throw_bad_spec();
};
}  // namespace field::detail

#include <stdexcept>
inline void field::detail::FieldFormatSpec::throw_bad_spec() {
  throw std::invalid_argument("invalid format spec for a field element");
}

#if __has_include(<fmt/core.h>)
#include <fmt/core.h>
// fmt::format("{}", x) is Display, "{:?}" Debug, "{:x?}" / "{:X?}" the hex Debug forms.
// Header-only: needs no link against libfmt.
template <>
struct fmt::formatter<field::GoldilocksField> {
  field::detail::FieldFormatSpec spec;
  constexpr auto parse(fmt::format_parse_context& ctx) { return spec.parse(ctx.begin(), ctx.end()); }
  template <class FormatContext>
  auto format(field::GoldilocksField x, FormatContext& ctx) const {
    const std::string s = spec.apply(x);
    auto out = ctx.out();
    for (char c : s) *out++ = c;
    return out;
  }
};
#endif
