#pragma once
// The secp256k1 base field (modulus p, the curve's field prime) and scalar field
// (modulus n, the group order). Reference arithmetic on GMP big integers:
// speed is not a goal.
//
// An element is four 64-bit limbs, least significant first. Any value below 2^256 can
// be stored; values at or above the modulus are non-canonical (only
// `from_noncanonical_biguint` makes them: the arithmetic stores reduced results).
// Equality, hashing and printing use the canonical value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gmpxx.h>

#include "field/field.hpp"

namespace field {

// The big unsigned integer whose 64-bit digits are the four limbs (high zero limbs
// dropped; zero has no digits).
mpz_class biguint_from_array(const std::array<uint64_t, 4>& limbs);
// The big unsigned integer of 32-bit digits, least significant first.
mpz_class biguint_from_u32_digits(std::span<const uint32_t> digits);
// The 64-bit digits of v, least significant first, without leading zero digits
// (zero has none). v must be non-negative.
std::vector<uint64_t> biguint_to_u64_digits(const mpz_class& v);

struct Secp256K1BaseParams {
  // p = 2^256 - 2^32 - 977.
  static constexpr std::array<uint32_t, 8> MODULUS_DIGITS = {0xFFFFFC2F, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF,
                                                             0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  static constexpr const char* NAME = "Secp256K1Base";
};

struct Secp256K1ScalarParams {
  // n = FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFE BAAEDCE6 AF48A03B BFD25E8C D0364141.
  static constexpr std::array<uint32_t, 8> MODULUS_DIGITS = {0xD0364141, 0xBFD25E8C, 0xAF48A03B, 0xBAAEDCE6,
                                                             0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  static constexpr const char* NAME = "Secp256K1Scalar";
};

template <class Params>
struct Secp256K1Field {
  using Self = Secp256K1Field;

  // limb0 + limb1 2^64 + limb2 2^128 + limb3 2^192.
  std::array<uint64_t, 4> value{};

  static const Self ZERO;
  static const Self ONE;
  static const Self TWO;
  static const Self NEG_ONE;
  static constexpr size_t BITS = 256;

  // The modulus m as a big unsigned integer.
  static mpz_class order();
  static mpz_class characteristic() { return order(); }

  // In [0, m): the limbs' value, minus m once when at or above m.
  mpz_class to_canonical_biguint() const;
  // The digits of v padded to four limbs, not reduced (v in [m, 2^256) is stored as is);
  // fatal "error converting to u64 array" when v >= 2^256.
  static Self from_noncanonical_biguint(const mpz_class& v);
  static Self from_canonical_u64(uint64_t v) { return Self{{v, 0, 0, 0}}; }
  static Self from_noncanonical_u128(unsigned __int128 v) {
    return Self{{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64), 0, 0}};
  }

  bool is_zero() const { return *this == ZERO; }
  bool is_one() const { return *this == ONE; }

  // The canonical big integers are equal.
  friend bool operator==(const Self& x, const Self& y) { return x.to_canonical_biguint() == y.to_canonical_biguint(); }

  // (x + y) mod m: one conditional subtraction of m.
  friend Self operator+(const Self& x, const Self& y) { return add(x, y); }
  // x * y mod m by division with remainder.
  friend Self operator*(const Self& x, const Self& y) { return mul(x, y); }
  // ZERO for zero, else m - x.
  Self operator-() const { return neg(*this); }
  friend Self operator-(const Self& x, const Self& y) { return add(x, neg(y)); }
  friend Self operator/(const Self& x, const Self& y) { return mul(x, y.inverse()); }
  Self& operator+=(const Self& o) { return *this = *this + o; }
  Self& operator-=(const Self& o) { return *this = *this - o; }
  Self& operator*=(const Self& o) { return *this = *this * o; }
  Self& operator/=(const Self& o) { return *this = *this / o; }

  static Self add(const Self& x, const Self& y);
  static Self mul(const Self& x, const Self& y);
  static Self neg(const Self& x);

  Self square() const { return mul(*this, *this); }
  Self double_() const { return add(*this, *this); }

  // None for zero; else x^(m - 2) by the big-exponent power.
  std::optional<Self> try_inverse() const;
  Self inverse() const { return ::field::inverse(*this); }
  Self exp_u64(uint64_t power) const { return ::field::exp_u64(*this, power); }
  Self exp_power_of_2(size_t k) const { return ::field::exp_power_of_2(*this, k); }
  static std::vector<Self> batch_multiplicative_inverse(std::span<const Self> xs) {
    return ::field::batch_multiplicative_inverse<Self>(xs);
  }

  // The canonical value in decimal.
  std::string to_string() const { return to_canonical_biguint().get_str(10); }
  friend std::ostream& operator<<(std::ostream& os, const Self& x) { return os << x.to_string(); }
};

using Secp256K1Base = Secp256K1Field<Secp256K1BaseParams>;
using Secp256K1Scalar = Secp256K1Field<Secp256K1ScalarParams>;

template <class Params>
inline constexpr Secp256K1Field<Params> Secp256K1Field<Params>::ZERO{{0, 0, 0, 0}};
template <class Params>
inline constexpr Secp256K1Field<Params> Secp256K1Field<Params>::ONE{{1, 0, 0, 0}};
template <class Params>
inline constexpr Secp256K1Field<Params> Secp256K1Field<Params>::TWO{{2, 0, 0, 0}};
// m - 1, from the modulus digits (the low digit of both moduli is odd, so no borrow).
template <class Params>
inline constexpr Secp256K1Field<Params> Secp256K1Field<Params>::NEG_ONE{{
    (uint64_t{Params::MODULUS_DIGITS[1]} << 32 | Params::MODULUS_DIGITS[0]) - 1,
    uint64_t{Params::MODULUS_DIGITS[3]} << 32 | Params::MODULUS_DIGITS[2],
    uint64_t{Params::MODULUS_DIGITS[5]} << 32 | Params::MODULUS_DIGITS[4],
    uint64_t{Params::MODULUS_DIGITS[7]} << 32 | Params::MODULUS_DIGITS[6],
}};

extern template struct Secp256K1Field<Secp256K1BaseParams>;
extern template struct Secp256K1Field<Secp256K1ScalarParams>;

}  // namespace field

template <class Params>
struct std::hash<field::Secp256K1Field<Params>> {
  size_t operator()(const field::Secp256K1Field<Params>& x) const {
    const std::vector<uint64_t> d = field::biguint_to_u64_digits(x.to_canonical_biguint());
    size_t h = 0;
    for (uint64_t w : d) h = h * 0x100000001B3ULL ^ std::hash<uint64_t>{}(w);
    return h;
  }
};

static_assert(field::Field<field::Secp256K1Base>);
static_assert(field::PrimeField<field::Secp256K1Scalar>);
