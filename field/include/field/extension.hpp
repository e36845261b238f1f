#pragma once
// The quadratic extension of Goldilocks, GF(p)[a] / (a^2 - 7), and the extension
// algebra over it. D = 2 everywhere in the system.
//
// `QuadraticExtension` is two Goldilocks words [c0, c1] = c0 + c1*a, each stored like a
// base element (non-canonical words allowed, results not normalised); equality compares
// both components canonically. Multiplication forms each component as one exact wide
// integer (four 64x64 products) and reduces it once; it inlines to straight-line code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "field/field.hpp"
#include "field/goldilocks.hpp"

namespace field {

namespace detail {

// Reduces lo + 2^64 * hi (hi below 2^68) modulo p with the steps of the 128-bit
// reduction: hi_hi = hi >> 32 (up to 36 bits here), hi_lo = hi & EPSILON. Branch-free.
[[gnu::always_inline]] constexpr uint64_t reduce_wide(uint64_t lo, unsigned __int128 hi) {
  constexpr uint64_t EPS = GoldilocksField::EPSILON;
  const uint64_t hi_hi = static_cast<uint64_t>(hi >> 32);
  const uint64_t hi_lo = static_cast<uint64_t>(hi) & EPS;
  uint64_t t0;
  const bool borrow = __builtin_sub_overflow(lo, hi_hi, &t0);
  t0 -= EPS & (0 - static_cast<uint64_t>(borrow));
  const uint64_t t1 = hi_lo * EPS;
  uint64_t t2;
  const bool carry = __builtin_add_overflow(t0, t1, &t2);
  t2 += EPS & (0 - static_cast<uint64_t>(carry));
  return t2;
}

// 7 * (x1 * y1) + x0 * y0, exact, reduced once.
[[gnu::always_inline]] constexpr uint64_t ext_mul_c0(uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1) {
  using u128 = unsigned __int128;
  const u128 p00 = static_cast<u128>(x0) * y0;
  const u128 p11 = static_cast<u128>(x1) * y1;
  // 7 * p11 + p00 = s_lo + 2^64 * s_hi', with the limbs carried exactly.
  const u128 s_lo = static_cast<u128>(static_cast<uint64_t>(p11)) * 7 + static_cast<uint64_t>(p00);
  const u128 s_hi = static_cast<u128>(static_cast<uint64_t>(p11 >> 64)) * 7 +
                    static_cast<uint64_t>(p00 >> 64) + static_cast<uint64_t>(s_lo >> 64);
  return reduce_wide(static_cast<uint64_t>(s_lo), s_hi);
}

// x0 * y1 + x1 * y0, exact (below 2^129), reduced once.
[[gnu::always_inline]] constexpr uint64_t ext_mul_c1(uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1) {
  using u128 = unsigned __int128;
  const u128 p01 = static_cast<u128>(x0) * y1;
  const u128 p10 = static_cast<u128>(x1) * y0;
  u128 s;
  const bool carry = __builtin_add_overflow(p01, p10, &s);
  const u128 hi = (s >> 64) | (static_cast<u128>(carry) << 64);
  return reduce_wide(static_cast<uint64_t>(s), hi);
}

}  // namespace detail

struct QuadraticExtension {
  using BaseField = GoldilocksField;
  static constexpr size_t D = 2;

  // [c0, c1]: the element c0 + c1 * a.
  std::array<GoldilocksField, 2> value{};

  static const QuadraticExtension ZERO;
  static const QuadraticExtension ONE;
  static const QuadraticExtension TWO;
  static const QuadraticExtension NEG_ONE;
  // a^2 = W.
  static constexpr GoldilocksField W{7};
  // W^((p - 1) / 2) = -1: the Frobenius map sends c0 + c1 a to c0 - c1 a.
  static constexpr GoldilocksField DTH_ROOT{0xFFFFFFFF00000000ULL};
  // The multiplicative group has order p^2 - 1 = 2^33 * 3 * 5 * 7 * 17 * 179 * 257 *
  // 65537 * 7361031152998637.
  static constexpr size_t TWO_ADICITY = 33;
  // A generator of the whole multiplicative group, with
  // MULTIPLICATIVE_GROUP_GENERATOR^((p^2 - 1) / 2^33) = POWER_OF_TWO_GENERATOR.
  static const QuadraticExtension MULTIPLICATIVE_GROUP_GENERATOR;
  // Of order exactly 2^33, and a square root of the base field's POWER_OF_TWO_GENERATOR
  // (0x64FDD1A46201E246): [0, c] with 7 c^2 = that root. So for n_log <= 32 the
  // extension's primitive 2^n_log-th root is the base field's, lifted, and extension
  // FFT domains line up with the base field's.
  // Of the two square roots [0, +-c] the one with the smaller canonical c is taken.
  static const QuadraticExtension POWER_OF_TWO_GENERATOR;

  constexpr QuadraticExtension() = default;
  constexpr QuadraticExtension(GoldilocksField c0, GoldilocksField c1) : value{c0, c1} {}
  constexpr explicit QuadraticExtension(const std::array<GoldilocksField, 2>& a) : value(a) {}
  // The base element x lifted as [x, 0].
  constexpr QuadraticExtension(GoldilocksField base) : value{base, GoldilocksField{0}} {}

  static constexpr QuadraticExtension from_base(GoldilocksField x) { return QuadraticExtension(x); }
  static constexpr QuadraticExtension from_basefield(GoldilocksField x) { return QuadraticExtension(x); }
  static constexpr QuadraticExtension from_basefield_array(const std::array<GoldilocksField, 2>& a) {
    return QuadraticExtension(a);
  }
  static constexpr QuadraticExtension from_canonical_u64(uint64_t v) {
    return QuadraticExtension(GoldilocksField::from_canonical_u64(v));
  }
  static constexpr QuadraticExtension from_noncanonical_u128(unsigned __int128 v) {
    return QuadraticExtension(GoldilocksField::from_noncanonical_u128(v));
  }
  constexpr const std::array<GoldilocksField, 2>& to_basefield_array() const { return value; }
  constexpr GoldilocksField c0() const { return value[0]; }
  constexpr GoldilocksField c1() const { return value[1]; }
  constexpr GoldilocksField& operator[](size_t i) { return value[i]; }
  constexpr const GoldilocksField& operator[](size_t i) const { return value[i]; }

  constexpr bool is_zero() const { return value[0].is_zero() && value[1].is_zero(); }
  constexpr bool is_one() const { return value[0].is_one() && value[1].is_zero(); }
  // Whether the element lies in the base field (c1 canonically zero).
  constexpr bool is_in_basefield() const { return value[1].is_zero(); }

  // ---- arithmetic -----------------------------------------------------------------

  friend constexpr QuadraticExtension operator+(const QuadraticExtension& x, const QuadraticExtension& y) {
    return {x.value[0] + y.value[0], x.value[1] + y.value[1]};
  }
  friend constexpr QuadraticExtension operator-(const QuadraticExtension& x, const QuadraticExtension& y) {
    return {x.value[0] - y.value[0], x.value[1] - y.value[1]};
  }
  constexpr QuadraticExtension operator-() const { return {-value[0], -value[1]}; }

  // c0 = x0 y0 + 7 x1 y1, c1 = x0 y1 + x1 y0, each an exact wide sum reduced once.
  [[gnu::always_inline]] friend constexpr QuadraticExtension operator*(const QuadraticExtension& x,
                                                                      const QuadraticExtension& y) {
    const uint64_t x0 = x.value[0].value, x1 = x.value[1].value;
    const uint64_t y0 = y.value[0].value, y1 = y.value[1].value;
    return {GoldilocksField{detail::ext_mul_c0(x0, y0, x1, y1)},
            GoldilocksField{detail::ext_mul_c1(x0, y0, x1, y1)}};
  }

  // Products with a base element: both components times s (base products).
  friend constexpr QuadraticExtension operator*(const QuadraticExtension& x, GoldilocksField s) {
    return {x.value[0] * s, x.value[1] * s};
  }
  friend constexpr QuadraticExtension operator*(GoldilocksField s, const QuadraticExtension& x) {
    return {s * x.value[0], s * x.value[1]};
  }
  // Sums with a base element change component 0 only.
  friend constexpr QuadraticExtension operator+(const QuadraticExtension& x, GoldilocksField s) {
    return {x.value[0] + s, x.value[1]};
  }
  friend constexpr QuadraticExtension operator+(GoldilocksField s, const QuadraticExtension& x) {
    return {s + x.value[0], x.value[1]};
  }
  friend constexpr QuadraticExtension operator-(const QuadraticExtension& x, GoldilocksField s) {
    return {x.value[0] - s, x.value[1]};
  }
  friend constexpr QuadraticExtension operator-(GoldilocksField s, const QuadraticExtension& x) {
    return {s - x.value[0], -x.value[1]};
  }

  constexpr QuadraticExtension& operator+=(const QuadraticExtension& o) { return *this = *this + o; }
  constexpr QuadraticExtension& operator-=(const QuadraticExtension& o) { return *this = *this - o; }
  constexpr QuadraticExtension& operator*=(const QuadraticExtension& o) { return *this = *this * o; }
  constexpr QuadraticExtension& operator+=(GoldilocksField o) { return *this = *this + o; }
  constexpr QuadraticExtension& operator-=(GoldilocksField o) { return *this = *this - o; }
  constexpr QuadraticExtension& operator*=(GoldilocksField o) { return *this = *this * o; }

  friend constexpr bool operator==(const QuadraticExtension& x, const QuadraticExtension& y) {
    return x.value[0] == y.value[0] && x.value[1] == y.value[1];
  }

  // [x0^2 + 7 x1^2, x0 (x1 + x1)]: three base products and a product by 7, each reduced
  // on its own. Equal to x * x as an element; the stored words may differ.
  constexpr QuadraticExtension square() const {
    const GoldilocksField x0 = value[0], x1 = value[1];
    const GoldilocksField s0 = x0 * x0 + (x1 * x1) * W;
    const GoldilocksField s1 = x0 * (x1 + x1);
    return {s0, s1};
  }
  constexpr QuadraticExtension double_() const { return *this + *this; }

  // The Frobenius image c0 - c1 a (c1 times DTH_ROOT = -1, a base product).
  constexpr QuadraticExtension frobenius() const { return {value[0], value[1] * DTH_ROOT}; }

  // None when both components are canonically zero; else conj(x) / norm(x) with one base
  // inversion: f1 = (p - 1) x1, n = x0 x0 + 7 x1 f1 (exact wide sum, reduced once),
  // i = n^-1, result [x0 i, f1 i].
  constexpr std::optional<QuadraticExtension> try_inverse() const {
    if (is_zero()) return std::nullopt;
    const GoldilocksField x0 = value[0];
    const GoldilocksField f1 = value[1] * DTH_ROOT;
    const GoldilocksField n{detail::ext_mul_c0(x0.value, x0.value, value[1].value, f1.value)};
    const std::optional<GoldilocksField> i = n.try_inverse();
    if (!i) return std::nullopt;  // unreachable: the norm of a non-zero element is non-zero
    return QuadraticExtension{x0 * *i, f1 * *i};
  }
  QuadraticExtension inverse() const { return ::field::inverse(*this); }

  friend QuadraticExtension operator/(const QuadraticExtension& x, const QuadraticExtension& y) {
    return x * y.inverse();
  }
  friend QuadraticExtension operator/(const QuadraticExtension& x, GoldilocksField y) { return x * y.inverse(); }
  QuadraticExtension& operator/=(const QuadraticExtension& o) { return *this = *this / o; }
  QuadraticExtension& operator/=(GoldilocksField o) { return *this = *this / o; }

  constexpr QuadraticExtension exp_u64(uint64_t power) const { return ::field::exp_u64(*this, power); }
  constexpr QuadraticExtension exp_power_of_2(size_t k) const { return ::field::exp_power_of_2(*this, k); }

  // Of order exactly 2^n_log, n_log <= 33: POWER_OF_TWO_GENERATOR squared 33 - n_log times.
  static QuadraticExtension primitive_root_of_unity(size_t n_log) {
    return ::field::primitive_root_of_unity<QuadraticExtension>(n_log);
  }
  static std::vector<QuadraticExtension> batch_multiplicative_inverse(std::span<const QuadraticExtension> xs) {
    return ::field::batch_multiplicative_inverse<QuadraticExtension>(xs);
  }

  // p^2 and p.
  static mpz_class order() { return GoldilocksField::order() * GoldilocksField::order(); }
  static mpz_class characteristic() { return GoldilocksField::characteristic(); }

  // ---- forms ----------------------------------------------------------------------
  // Compact binary: c0 then c1, each 8 bytes little-endian (stored words), no prefix.
  void encode(util::ByteWriter& w) const {
    value[0].encode(w);
    value[1].encode(w);
  }
  static util::DecodeResult<QuadraticExtension> decode(util::ByteReader& r) {
    auto a = GoldilocksField::decode(r);
    if (!a) return std::unexpected(a.error());
    auto b = GoldilocksField::decode(r);
    if (!b) return std::unexpected(b.error());
    return QuadraticExtension{*a, *b};
  }
  // Display: "c0 + c1*a" in canonical decimal.
  std::string to_string() const { return value[0].to_string() + " + " + value[1].to_string() + "*a"; }
};

inline constexpr QuadraticExtension QuadraticExtension::ZERO{GoldilocksField{0}, GoldilocksField{0}};
inline constexpr QuadraticExtension QuadraticExtension::ONE{GoldilocksField{1}, GoldilocksField{0}};
inline constexpr QuadraticExtension QuadraticExtension::TWO{GoldilocksField{2}, GoldilocksField{0}};
inline constexpr QuadraticExtension QuadraticExtension::NEG_ONE{GoldilocksField{0xFFFFFFFF00000000ULL},
                                                                GoldilocksField{0}};
inline constexpr QuadraticExtension QuadraticExtension::MULTIPLICATIVE_GROUP_GENERATOR{
    GoldilocksField{13184341365587370563ULL}, GoldilocksField{10511895031933863262ULL}};
inline constexpr QuadraticExtension QuadraticExtension::POWER_OF_TWO_GENERATOR{
    GoldilocksField{0}, GoldilocksField{7226896044987257365ULL}};

// The system's extension of its proof field.
using FE = QuadraticExtension;
inline constexpr size_t D = 2;

static_assert(sizeof(QuadraticExtension) == 16);

inline void encode(util::ByteWriter& w, const QuadraticExtension& x) { x.encode(w); }
inline std::ostream& operator<<(std::ostream& os, const QuadraticExtension& x) { return os << x.to_string(); }

// JSON: the two stored words as a two-element array, e.g. [1,2]. Reading requires a
// sequence of exactly two unsigned 64-bit numbers; anything else throws the framework's
// nlohmann::json::exception (type_error 302 or other_error 501) with these texts:
// "invalid length 1, expected an array of length 2", "invalid length 3, expected fewer
// elements in array", "invalid type: ..., expected an array of length 2".
void to_json(nlohmann::json& j, const QuadraticExtension& x);
void from_json(const nlohmann::json& j, QuadraticExtension& x);

// ---- Extension algebra --------------------------------------------------------------

// [e0, e1] = e0 + e1 * b with b^2 = W = 7, over the extension.
struct ExtensionAlgebra {
  std::array<QuadraticExtension, 2> value{};

  static const ExtensionAlgebra ZERO;
  static const ExtensionAlgebra ONE;

  constexpr ExtensionAlgebra() = default;
  constexpr ExtensionAlgebra(const QuadraticExtension& e0, const QuadraticExtension& e1) : value{e0, e1} {}
  constexpr explicit ExtensionAlgebra(const std::array<QuadraticExtension, 2>& a) : value(a) {}
  // An extension element x as [x, 0].
  constexpr explicit ExtensionAlgebra(const QuadraticExtension& x) : value{x, QuadraticExtension{}} {}

  static constexpr ExtensionAlgebra from_basefield(const QuadraticExtension& x) { return ExtensionAlgebra(x); }
  static constexpr ExtensionAlgebra from_basefield_array(const std::array<QuadraticExtension, 2>& a) {
    return ExtensionAlgebra(a);
  }
  constexpr const std::array<QuadraticExtension, 2>& to_basefield_array() const { return value; }
  constexpr QuadraticExtension& operator[](size_t i) { return value[i]; }
  constexpr const QuadraticExtension& operator[](size_t i) const { return value[i]; }

  friend constexpr ExtensionAlgebra operator+(const ExtensionAlgebra& x, const ExtensionAlgebra& y) {
    return {x.value[0] + y.value[0], x.value[1] + y.value[1]};
  }
  friend constexpr ExtensionAlgebra operator-(const ExtensionAlgebra& x, const ExtensionAlgebra& y) {
    return {x.value[0] - y.value[0], x.value[1] - y.value[1]};
  }
  constexpr ExtensionAlgebra operator-() const { return {-value[0], -value[1]}; }

  // For i, j in 0, 1 (j inner): i + j >= 2 adds (W xi) yj to component i + j - 2, else
  // xi yj to component i + j. So e0 = x0 y0 + (7 x1) y1, e1 = x0 y1 + x1 y0, accumulated
  // in that order from ZERO.
  friend constexpr ExtensionAlgebra operator*(const ExtensionAlgebra& x, const ExtensionAlgebra& y) {
    QuadraticExtension r0{}, r1{};
    r0 = r0 + x.value[0] * y.value[0];                            // i = 0, j = 0
    r1 = r1 + x.value[0] * y.value[1];                            // i = 0, j = 1
    r1 = r1 + x.value[1] * y.value[0];                            // i = 1, j = 0
    r0 = r0 + (x.value[1] * QuadraticExtension::W) * y.value[1];  // i = 1, j = 1
    return {r0, r1};
  }

  // [x.e0 * s, x.e1 * s].
  constexpr ExtensionAlgebra scalar_mul(const QuadraticExtension& s) const {
    return {value[0] * s, value[1] * s};
  }

  constexpr ExtensionAlgebra& operator+=(const ExtensionAlgebra& o) { return *this = *this + o; }
  constexpr ExtensionAlgebra& operator-=(const ExtensionAlgebra& o) { return *this = *this - o; }
  constexpr ExtensionAlgebra& operator*=(const ExtensionAlgebra& o) { return *this = *this * o; }

  friend constexpr bool operator==(const ExtensionAlgebra& x, const ExtensionAlgebra& y) {
    return x.value[0] == y.value[0] && x.value[1] == y.value[1];
  }
};

inline constexpr ExtensionAlgebra ExtensionAlgebra::ZERO{};
inline constexpr ExtensionAlgebra ExtensionAlgebra::ONE{QuadraticExtension::ONE, QuadraticExtension::ZERO};

static_assert(sizeof(ExtensionAlgebra) == 32);

}  // namespace field

template <>
struct std::hash<field::QuadraticExtension> {
  size_t operator()(const field::QuadraticExtension& x) const noexcept {
    const uint64_t a = x.value[0].to_canonical_u64(), b = x.value[1].to_canonical_u64();
    return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ULL + 0x7F4A7C15ULL + (a << 6) + (a >> 2)));
  }
};

static_assert(field::Field<field::QuadraticExtension>);
static_assert(field::TwoAdicField<field::QuadraticExtension>);

#if __has_include(<fmt/core.h>)
// fmt::format("{}", x) prints "c0 + c1*a"; "{:?}" prints QuadraticExtension([c0, c1])
// with the components' Debug forms ("{:x?}" etc. pass the hex flag on).
template <>
struct fmt::formatter<field::QuadraticExtension> {
  field::detail::FieldFormatSpec spec;
  constexpr auto parse(fmt::format_parse_context& ctx) { return spec.parse(ctx.begin(), ctx.end()); }
  template <class FormatContext>
  auto format(const field::QuadraticExtension& x, FormatContext& ctx) const {
    const std::string s = spec.debug ? "QuadraticExtension([" + spec.apply(x.value[0]) + ", " +
                                           spec.apply(x.value[1]) + "])"
                                     : x.to_string();
    auto out = ctx.out();
    for (char c : s) *out++ = c;
    return out;
  }
};
#endif
