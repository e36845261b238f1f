#pragma once
// The field interface shared by every field type of the system:
// `GoldilocksField`, `QuadraticExtension`, `Secp256K1Base`, `Secp256K1Scalar`.
//
// The concepts say what a type offers; the generic operations (`exp_u64`,
// `exp_power_of_2`, `inverse`, `primitive_root_of_unity`, `batch_multiplicative_inverse`)
// are written once here, in terms of each type's own constants, multiplication,
// `square` and `try_inverse`. The field types expose them as members too (those
// members call the functions below), so both `x.exp_u64(e)` and `field::exp_u64(x, e)`
// work in generic code.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "util/assert.hpp"
#include "util/bits.hpp"

namespace field {

// What the generic operations below need: a multiplicative identity, a product and a
// squaring (which a type may compute differently from x * x, as the extension does).
template <class T>
concept MulMonoid = std::copyable<T> && requires(const T a, const T b) {
  { T::ONE } -> std::convertible_to<T>;
  { a * b } -> std::convertible_to<T>;
  { a.square() } -> std::convertible_to<T>;
};

// The `Field` interface: constants, the operators with their compound forms, squaring,
// equality and hashing, inversion, powers, the order.
template <class T>
concept Field = MulMonoid<T> && std::equality_comparable<T> &&
    requires(T x, const T a, const T b, uint64_t e, size_t k) {
      { T::ZERO } -> std::convertible_to<T>;
      { T::TWO } -> std::convertible_to<T>;
      { T::NEG_ONE } -> std::convertible_to<T>;
      { a + b } -> std::convertible_to<T>;
      { a - b } -> std::convertible_to<T>;
      { -a } -> std::convertible_to<T>;
      { a / b } -> std::convertible_to<T>;
      { x += b } -> std::same_as<T&>;
      { x -= b } -> std::same_as<T&>;
      { x *= b } -> std::same_as<T&>;
      { x /= b } -> std::same_as<T&>;
      { a.is_zero() } -> std::same_as<bool>;
      { a.try_inverse() } -> std::same_as<std::optional<T>>;
      { a.inverse() } -> std::same_as<T>;
      { a.exp_u64(e) } -> std::same_as<T>;
      { a.exp_power_of_2(k) } -> std::same_as<T>;
      { T::order() } -> std::same_as<mpz_class>;
      { std::hash<T>{}(a) } -> std::convertible_to<size_t>;
    };

// A field with a power-of-two root of unity table: `primitive_root_of_unity` applies.
template <class T>
concept TwoAdicField = Field<T> && requires {
  { T::TWO_ADICITY } -> std::convertible_to<size_t>;
  { T::POWER_OF_TWO_GENERATOR } -> std::convertible_to<T>;
};

// A prime field: conversions to and from big unsigned integers.
template <class T>
concept PrimeField = Field<T> && requires(const T a, const mpz_class& n) {
  { a.to_canonical_biguint() } -> std::same_as<mpz_class>;
  { T::from_noncanonical_biguint(n) } -> std::same_as<T>;
};

// ---- Generic operations -------------------------------------------------------------

// Square and multiply from the low bit: result = ONE, current = x; for each of the
// bits_u64(power) bits, multiply in current when the bit is set, then square current
// (also after the last bit). power = 0 gives ONE, also for a zero base.
template <MulMonoid T>
constexpr T exp_u64(const T& x, uint64_t power) {
  T result = T::ONE;
  T current = x;
  const uint64_t nbits = util::bits_u64(power);
  for (uint64_t i = 0; i < nbits; ++i) {
    if ((power >> i) & 1) result = result * current;
    current = current.square();
  }
  return result;
}

// x^(2^k) by k squarings; k = 0 returns x.
template <MulMonoid T>
constexpr T exp_power_of_2(const T& x, size_t k) {
  T r = x;
  for (size_t i = 0; i < k; ++i) r = r.square();
  return r;
}

// try_inverse, fatal "Tried to invert zero" when there is none.
template <class T>
  requires requires(const T a) {
    { a.try_inverse() } -> std::same_as<std::optional<T>>;
  }
T inverse(const T& x) {
  std::optional<T> r = x.try_inverse();
  if (!r) [[unlikely]] util::fatal("Tried to invert zero");
  return *r;
}

// An element of multiplicative order exactly 2^n_log: POWER_OF_TWO_GENERATOR squared
// (TWO_ADICITY - n_log) times; fatal above the two-adicity.
template <class T>
  requires MulMonoid<T> && requires {
    { T::TWO_ADICITY } -> std::convertible_to<size_t>;
    { T::POWER_OF_TWO_GENERATOR } -> std::convertible_to<T>;
  }
T primitive_root_of_unity(size_t n_log) {
  VYN_ASSERT(n_log <= T::TWO_ADICITY, "assertion failed: n_log <= Self::TWO_ADICITY");
  return exp_power_of_2(static_cast<T>(T::POWER_OF_TWO_GENERATOR), T::TWO_ADICITY - n_log);
}

// The inverse of every element of xs, in order, with one inversion in all and four
// interleaved running products. A zero anywhere is fatal
// "Tried to invert zero". Cost for n >= 4: 3(n - 4) multiplications in the two passes
// (one forward, two backward per element), 9 around the single inversion, and the
// inversion itself (72 for Goldilocks): 3n + 69 in all, 3.001 per element at n = 2^16.
template <class T>
  requires MulMonoid<T> && requires(const T a) {
    { a.try_inverse() } -> std::same_as<std::optional<T>>;
  }
std::vector<T> batch_multiplicative_inverse(std::span<const T> xs) {
  const size_t n = xs.size();
  if (n == 0) return {};
  if (n == 1) return {inverse(xs[0])};
  if (n == 2) {
    const T x01 = xs[0] * xs[1];
    const T i = inverse(x01);
    return {i * xs[1], i * xs[0]};
  }
  if (n == 3) {
    const T x01 = xs[0] * xs[1];
    const T x012 = x01 * xs[2];
    const T i012 = inverse(x012);
    const T i01 = i012 * xs[2];
    return {i01 * xs[1], i01 * xs[0], i012 * x01};
  }

  // 1. The four running products start as xs[0..4]; buf starts as xs[0..4].
  std::vector<T> buf;
  buf.reserve(n);
  T acc[4] = {xs[0], xs[1], xs[2], xs[3]};
  buf.push_back(xs[0]);
  buf.push_back(xs[1]);
  buf.push_back(xs[2]);
  buf.push_back(xs[3]);
  buf.resize(n, xs[0]);

  // 2. buf[i] = product of xs[j] with j <= i and j = i (mod 4).
  size_t i = 4;
  for (; i + 4 <= n; i += 4) {
    acc[0] = acc[0] * xs[i];
    acc[1] = acc[1] * xs[i + 1];
    acc[2] = acc[2] * xs[i + 2];
    acc[3] = acc[3] * xs[i + 3];
    buf[i] = acc[0];
    buf[i + 1] = acc[1];
    buf[i + 2] = acc[2];
    buf[i + 3] = acc[3];
  }
  for (; i < n; ++i) {
    acc[i % 4] = acc[i % 4] * xs[i];
    buf[i] = acc[i % 4];
  }

  // 3. One inversion of the product of the four.
  const T a01 = acc[0] * acc[1];
  const T a23 = acc[2] * acc[3];
  const T inv = inverse(a01 * a23);
  const T inv01 = a23 * inv;
  const T inv23 = a01 * inv;

  // 4. The inverses of the four running products.
  T inv_acc[4] = {acc[1] * inv01, acc[0] * inv01, acc[3] * inv23, acc[2] * inv23};

  // 5. Walk back: buf[i] = inv_acc[i mod 4] * buf[i - 4]; inv_acc[i mod 4] *= xs[i].
  size_t j = n;  // j - 1 is the next index to finish
  for (; j > 4 && (j - 4) % 4 != 0; --j) {
    const size_t k = j - 1;
    buf[k] = inv_acc[k % 4] * buf[k - 4];
    inv_acc[k % 4] = inv_acc[k % 4] * xs[k];
  }
  // Now j - 4 is a multiple of 4: indices j-1 .. j-4 have residues 3, 2, 1, 0.
  for (; j > 4; j -= 4) {
    const size_t k = j - 4;
    buf[k + 3] = inv_acc[3] * buf[k - 1];
    buf[k + 2] = inv_acc[2] * buf[k - 2];
    buf[k + 1] = inv_acc[1] * buf[k - 3];
    buf[k] = inv_acc[0] * buf[k - 4];
    inv_acc[3] = inv_acc[3] * xs[k + 3];
    inv_acc[2] = inv_acc[2] * xs[k + 2];
    inv_acc[1] = inv_acc[1] * xs[k + 1];
    inv_acc[0] = inv_acc[0] * xs[k];
  }

  // 6. The first four are the inverses of xs[0..4].
  buf[0] = inv_acc[0];
  buf[1] = inv_acc[1];
  buf[2] = inv_acc[2];
  buf[3] = inv_acc[3];
  return buf;
}

template <class T>
std::vector<T> batch_multiplicative_inverse(const std::vector<T>& xs) {
  return batch_multiplicative_inverse(std::span<const T>(xs));
}

}  // namespace field
