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

#include "util/assert.hpp"
#include "util/bits.hpp"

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
  static constexpr GoldilocksField from_noncanonical_u128(unsigned __int128 x) {
    uint64_t lo = static_cast<uint64_t>(x);
    uint64_t hi = static_cast<uint64_t>(x >> 64);
    uint64_t hi_hi = hi >> 32;
    uint64_t hi_lo = hi & EPSILON;
    uint64_t t0;
    if (__builtin_sub_overflow(lo, hi_hi, &t0)) t0 -= EPSILON;
    uint64_t t1 = hi_lo * EPSILON;
    uint64_t t2;
    if (__builtin_add_overflow(t0, t1, &t2)) t2 += EPSILON;
    return GoldilocksField{t2};
  }

  constexpr uint64_t to_canonical_u64() const { return value >= ORDER ? value - ORDER : value; }
  constexpr uint64_t to_noncanonical_u64() const { return value; }
  constexpr bool is_zero() const { return to_canonical_u64() == 0; }
  constexpr bool is_one() const { return to_canonical_u64() == 1; }

  friend constexpr GoldilocksField operator+(GoldilocksField a, GoldilocksField b) {
    uint64_t s;
    bool c1 = __builtin_add_overflow(a.value, b.value, &s);
    bool c2 = __builtin_add_overflow(s, c1 ? EPSILON : 0, &s);
    if (c2) [[unlikely]] s += EPSILON;
    return GoldilocksField{s};
  }
  friend constexpr GoldilocksField operator-(GoldilocksField a, GoldilocksField b) {
    uint64_t d;
    bool b1 = __builtin_sub_overflow(a.value, b.value, &d);
    bool b2 = __builtin_sub_overflow(d, b1 ? EPSILON : 0, &d);
    if (b2) [[unlikely]] d -= EPSILON;
    return GoldilocksField{d};
  }
  friend constexpr GoldilocksField operator*(GoldilocksField a, GoldilocksField b) {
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

  constexpr GoldilocksField exp_power_of_2(size_t k) const {
    GoldilocksField r = *this;
    for (size_t i = 0; i < k; ++i) r = r.square();
    return r;
  }

  constexpr GoldilocksField exp_u64(uint64_t power) const {
    GoldilocksField result = ONE_VALUE();
    GoldilocksField current = *this;
    uint64_t nbits = util::bits_u64(power);
    for (uint64_t i = 0; i < nbits; ++i) {
      if ((power >> i) & 1) result = result * current;
      current = current.square();
    }
    return result;
  }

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

  GoldilocksField inverse() const {
    auto r = try_inverse();
    if (!r) [[unlikely]] util::fatal("Tried to invert zero");
    return *r;
  }

  friend GoldilocksField operator/(GoldilocksField a, GoldilocksField b) { return a * b.inverse(); }
  GoldilocksField& operator/=(GoldilocksField o) { return *this = *this / o; }

  static GoldilocksField primitive_root_of_unity(size_t n_log) {
    VYN_ASSERT(n_log <= TWO_ADICITY, "assertion failed: n_log <= Self::TWO_ADICITY");
    return GoldilocksField{0x64FDD1A46201E246ULL}.exp_power_of_2(TWO_ADICITY - n_log);
  }

 private:
  static constexpr GoldilocksField ONE_VALUE() { return GoldilocksField{1}; }
};

inline constexpr GoldilocksField GoldilocksField::ZERO{0};
inline constexpr GoldilocksField GoldilocksField::ONE{1};
inline constexpr GoldilocksField GoldilocksField::TWO{2};
inline constexpr GoldilocksField GoldilocksField::NEG_ONE{0xFFFFFFFF00000000ULL};
inline constexpr GoldilocksField GoldilocksField::MULTIPLICATIVE_GROUP_GENERATOR{0xC65C18B67785D900ULL};
inline constexpr GoldilocksField GoldilocksField::POWER_OF_TWO_GENERATOR{0x64FDD1A46201E246ULL};

using F = GoldilocksField;

static_assert(sizeof(GoldilocksField) == 8);

}  // namespace field

template <>
struct std::hash<field::GoldilocksField> {
  size_t operator()(field::GoldilocksField x) const noexcept {
    return std::hash<uint64_t>{}(x.to_canonical_u64());
  }
};
