// The secp256k1 base and scalar fields.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <unordered_set>

#include "field/secp256k1.hpp"

using field::Secp256K1Base;
using field::Secp256K1Scalar;

namespace {

// The modulus is built on first use and then shared by reference, so no test depends on the order
// in which globals are initialised.
const mpz_class& P() {
  static const mpz_class p("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F", 16);
  return p;
}
const mpz_class& N() {
  static const mpz_class n("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141", 16);
  return n;
}

// The primary template has no body. A field type added to the typed tests without its own
// specialization fails to build instead of being tested against the wrong modulus.
template <class T>
const mpz_class& modulus_of();
template <>
const mpz_class& modulus_of<Secp256K1Base>() {
  return P();
}
template <>
const mpz_class& modulus_of<Secp256K1Scalar>() {
  return N();
}

}  // namespace

static_assert(field::Field<Secp256K1Base>);
static_assert(field::PrimeField<Secp256K1Base>);
static_assert(field::PrimeField<Secp256K1Scalar>);

template <class T>
class Secp256K1Test : public ::testing::Test {};
using Types = ::testing::Types<Secp256K1Base, Secp256K1Scalar>;
// Each TYPED_TEST below runs once per field, with modulus_of<T>() supplying the matching modulus.
TYPED_TEST_SUITE(Secp256K1Test, Types);

TEST(Secp256K1, Moduli) {
  EXPECT_EQ(Secp256K1Base::order(), P());
  EXPECT_EQ(Secp256K1Scalar::order(), N());
  EXPECT_EQ(P(), (mpz_class(1) << 256) - (mpz_class(1) << 32) - 977);
  EXPECT_EQ(Secp256K1Base::characteristic(), P());
  EXPECT_EQ(field::biguint_from_u32_digits(field::Secp256K1BaseParams::MODULUS_DIGITS), P());
  EXPECT_EQ(field::biguint_from_u32_digits(field::Secp256K1ScalarParams::MODULUS_DIGITS), N());
  EXPECT_EQ(Secp256K1Base::NEG_ONE.to_canonical_biguint(), P() - 1);
  EXPECT_EQ(Secp256K1Scalar::NEG_ONE.to_canonical_biguint(), N() - 1);
}

TEST(Secp256K1, BigUintHelpers) {
  EXPECT_EQ(field::biguint_from_array({0, 0, 0, 0}), 0);
  // Zero has an empty digit list, not a single zero digit, while biguint_from_array takes four
  // limbs whatever the value.
  EXPECT_TRUE(field::biguint_to_u64_digits(mpz_class(0)).empty());
  EXPECT_EQ(field::biguint_from_array({5, 0, 0, 0}), 5);
  EXPECT_EQ(field::biguint_to_u64_digits(mpz_class(5)), std::vector<uint64_t>{5});
  // Limbs are least significant first, so the 2 weighs 2^64 and the 3 weighs 2^128.
  const mpz_class v = field::biguint_from_array({1, 2, 3, 0});
  EXPECT_EQ(v, 1 + (mpz_class(2) << 64) + (mpz_class(3) << 128));
  EXPECT_EQ(field::biguint_to_u64_digits(v), (std::vector<uint64_t>{1, 2, 3}));  // no leading zero
  EXPECT_EQ(field::biguint_to_u64_digits((mpz_class(1) << 256) - 1).size(), 4u);
}

TYPED_TEST(Secp256K1Test, NonCanonicalStoredUnchanged) {
  using T = TypeParam;
  const mpz_class& m = modulus_of<T>();
  // The modulus itself fits in 256 bits, so zero has a second stored form. Equality, is_zero,
  // printing, hashing and inversion must all treat it as zero.
  const T x = T::from_noncanonical_biguint(m);
  EXPECT_EQ(field::biguint_from_array(x.value), m);  // stored as is
  EXPECT_EQ(x, T::ZERO);
  EXPECT_TRUE(x.is_zero());
  EXPECT_EQ(x.to_canonical_biguint(), 0);
  EXPECT_EQ(x.to_string(), "0");
  EXPECT_EQ(std::hash<T>{}(x), std::hash<T>{}(T::ZERO));
  EXPECT_FALSE(x.try_inverse().has_value());
  const mpz_class top = (mpz_class(1) << 256) - 1;
  const T y = T::from_noncanonical_biguint(top);
  EXPECT_EQ(field::biguint_from_array(y.value), top);
  // 2^256 - 1 is less than twice either modulus, so one subtraction reduces it. For the base field
  // the result is 2^32 + 976.
  EXPECT_EQ(y.to_canonical_biguint(), top - m);
  EXPECT_EQ(y, T::from_noncanonical_biguint(top - m));
  EXPECT_EQ(T::from_noncanonical_biguint(m + 5), T::from_canonical_u64(5));
  EXPECT_EQ(T::from_noncanonical_biguint(mpz_class(0)).value, (std::array<uint64_t, 4>{0, 0, 0, 0}));
}

TYPED_TEST(Secp256K1Test, EdgeArithmetic) {
  using T = TypeParam;
  const mpz_class& m = modulus_of<T>();
  const T mm1 = T::from_noncanonical_biguint(m - 1);
  EXPECT_EQ(mm1 + T::ONE, T::ZERO);
  // Comparing the limbs is stricter than ==, which would also accept the modulus as a form of
  // zero.
  EXPECT_EQ((mm1 + T::ONE).value, T::ZERO.value);  // reduced result
  EXPECT_EQ((mm1 + mm1).to_canonical_biguint(), m - 2);
  EXPECT_EQ(-T::ZERO, T::ZERO);
  EXPECT_EQ((-T::ZERO).value, T::ZERO.value);
  EXPECT_EQ((-T::ONE).to_canonical_biguint(), m - 1);
  EXPECT_EQ(-T::from_noncanonical_biguint(m), T::ZERO);
  EXPECT_EQ(T::ONE.try_inverse().value(), T::ONE);
  EXPECT_FALSE(T::ZERO.try_inverse().has_value());
  EXPECT_EQ(mm1 * mm1, T::ONE);
  EXPECT_EQ(T::TWO.inverse() * T::TWO, T::ONE);
  // Both moduli are odd, and 2 * (m + 1) / 2 = m + 1, which is 1 modulo m. With m = 7 the inverse
  // of 2 is 4.
  EXPECT_EQ(T::TWO.inverse().to_canonical_biguint(), (m + 1) / 2);
  EXPECT_EQ(T::ONE - T::TWO, T::NEG_ONE);
  EXPECT_EQ(T::TWO.exp_u64(10), T::from_canonical_u64(1024));
  // The argument counts squarings: 2^(2^3) = 256.
  EXPECT_EQ(T::TWO.exp_power_of_2(3), T::from_canonical_u64(256));
}

TYPED_TEST(Secp256K1Test, AgainstGmpReference) {
  using T = TypeParam;
  const mpz_class& m = modulus_of<T>();
  gmp_randclass gr(gmp_randinit_default);
  // A fixed seed gives the same operands on each run, so a failing round can be repeated.
  gr.seed(7);
  for (int i = 0; i < 300; ++i) {
    // Any value below 2^256, canonical or not.
    const mpz_class a = gr.get_z_bits(256), b = gr.get_z_bits(i % 3 == 0 ? 64 : 256);
    const T x = T::from_noncanonical_biguint(a), y = T::from_noncanonical_biguint(b);
    const mpz_class ca = a % m, cb = b % m;
    ASSERT_EQ(x.to_canonical_biguint(), ca);
    ASSERT_EQ((x + y).to_canonical_biguint(), mpz_class((ca + cb) % m));
    ASSERT_EQ((x * y).to_canonical_biguint(), mpz_class((ca * cb) % m));
    // The remainder in GMP's C++ operators takes the sign of the dividend, so m is added before
    // the second reduction. With m = 7, 2 - 5 gives -3, then 4.
    ASSERT_EQ((x - y).to_canonical_biguint(), mpz_class(((ca - cb) % m + m) % m));
    // The outer reduction matters when ca is 0, where m - ca would be m.
    ASSERT_EQ((-x).to_canonical_biguint(), mpz_class((m - ca) % m));
    ASSERT_EQ(x.square(), x * x);
    // Inverses are compared for the first 40 rounds only, and zero is skipped because it has none.
    if (i < 40 && ca != 0) {
      const auto inv = x.try_inverse();
      ASSERT_TRUE(inv.has_value());
      ASSERT_EQ(x * *inv, T::ONE);
      mpz_class expect;
      mpz_invert(expect.get_mpz_t(), ca.get_mpz_t(), m.get_mpz_t());
      ASSERT_EQ(inv->to_canonical_biguint(), expect);
      ASSERT_EQ((y / x) * x, y);
    }
  }
}

TYPED_TEST(Secp256K1Test, BatchInverseAndForms) {
  using T = TypeParam;
  std::vector<T> xs;
  // The inputs are small nonzero multiples, so each has an inverse in both fields.
  for (uint64_t i = 1; i <= 9; ++i) xs.push_back(T::from_canonical_u64(i * 1000003));
  const auto inv = T::batch_multiplicative_inverse(xs);
  ASSERT_EQ(inv.size(), xs.size());
  for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(inv[i] * xs[i], T::ONE);
  std::ostringstream os;
  os << T::NEG_ONE;
  EXPECT_EQ(os.str(), mpz_class(modulus_of<T>() - 1).get_str(10));
  std::unordered_set<T> set{T::ONE};
  // The modulus plus 1 is another stored form of 1. The lookup succeeds only if the hash and
  // equality both work on the reduced value.
  EXPECT_TRUE(set.contains(T::from_noncanonical_biguint(modulus_of<T>() + 1)));
}

TEST(Secp256K1Death, TooLarge) {
  // 2^256 is the smallest value that needs a fifth limb, so it is the first one refused.
  EXPECT_DEATH(Secp256K1Base::from_noncanonical_biguint(mpz_class(1) << 256), "error converting to u64 array");
  EXPECT_DEATH(Secp256K1Scalar::from_noncanonical_biguint(mpz_class(1) << 300), "error converting to u64 array");
  // inverse() ends the process on zero, where try_inverse() returns an empty optional.
  EXPECT_DEATH(Secp256K1Base::ZERO.inverse(), "Tried to invert zero");
}
