// Non-native field gadgets over both secp256k1 fields, against GMP, through the
// evaluator; forged inverse limbs and a forged addition overflow.

#include <gtest/gtest.h>

#include <random>

#include "secp256k1_eval_testing.hpp"
#include "vyn_common_circuit/crypto/secp256k1/nonnative.hpp"

namespace {

using namespace vyn_common_circuit::crypto::secp256k1;
using secp_eval::FastEvaluator;
using secp_eval::ForgeSpec;
using F = field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::PartialWitness;
using varnak2::Target;

// Joins eight 32-bit draws, highest first, into a 256-bit number and reduces it, giving a value
// from 0 to m - 1. The return type is spelled out because v % m is a lazy GMP expression that
// refers to the local v.
mpz_class random_below(std::mt19937_64& rng, const mpz_class& m) {
  mpz_class v = 0;
  for (int i = 0; i < 8; ++i) {
    v <<= 32;
    v += static_cast<unsigned long>(rng() & 0xFFFFFFFFULL);
  }
  return v % m;
}

template <class FF>
struct Inputs {
  // Declared before x and y, since members are initialised in this order and both targets are made
  // in b.
  CircuitBuilder b{secp_eval::wide_config()};
  NonNativeTarget<FF> x = add_virtual_nonnative_target<FF>(b), y = add_virtual_nonnative_target<FF>(b);
  PartialWitness pw;
  Inputs(const mpz_class& vx, const mpz_class& vy) {
    // The integers go in as given, without reduction modulo the field order, which lets a test
    // supply p + 1. EXPECT is used because gtest's fatal assertions do not work in constructors.
    EXPECT_TRUE(set_biguint_target(pw, x.value, vx).has_value());
    EXPECT_TRUE(set_biguint_target(pw, y.value, vy).has_value());
  }
};

template <class FF>
class NonNativeField : public ::testing::Test {};
using Fields = ::testing::Types<Secp256K1Base, Secp256K1Scalar>;
TYPED_TEST_SUITE(NonNativeField, Fields);

TYPED_TEST(NonNativeField, AgreesWithGmp) {
  using FF = TypeParam;
  const mpz_class p = FF::order();
  std::mt19937_64 rng(3);
  std::vector<std::pair<mpz_class, mpz_class>> cases = {{0, 1}, {1, 1}, {p - 1, p - 1}, {p - 1, 1}, {2, p - 2}};
  // The + 1 keeps the second operand off zero, because every case also builds its inverse.
  for (int i = 0; i < 4; ++i) cases.emplace_back(random_below(rng, p), random_below(rng, p) + 1);
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(a.get_str(16) + " " + b.get_str(16));
    Inputs<FF> in(a, b);
    const auto sum = add_nonnative(in.b, in.x, in.y);
    const auto diff = sub_nonnative(in.b, in.x, in.y);
    const auto prod = mul_nonnative(in.b, in.x, in.y);
    const auto inv = inv_nonnative(in.b, in.y);
    // new_unsafe adds no boolean constraint; that is fine for the constants one and zero, which
    // select the negated and the unchanged value.
    const auto neg = nonnative_conditional_neg(in.b, in.x, varnak2::BoolTarget::new_unsafe(in.b.one()));
    const auto same = nonnative_conditional_neg(in.b, in.x, varnak2::BoolTarget::new_unsafe(in.b.zero()));
    FastEvaluator ev(in.b, in.pw);
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    const auto mod = [&](mpz_class v) {
      // mpz_mod gives a result that is not negative, whereas % on mpz_class keeps the sign: for 0
      // - 1 it would give -1 instead of p - 1.
      mpz_mod(v.get_mpz_t(), v.get_mpz_t(), p.get_mpz_t());
      return v;
    };
    const mpz_class s = ev.biguint(sum.value);
    // Compared without mod, to pin down which representative comes out. (p - 1) + 1 stays p, and
    // (p - 1) + (p - 1) gives p - 2.
    EXPECT_TRUE(s == a + b || s == a + b - p);  // p itself stands for zero
    EXPECT_EQ(ev.biguint(diff.value), mod(a - b));
    EXPECT_EQ(ev.biguint(prod.value), mod(a * b));
    // The inverse is checked by multiplying back, and the next line checks that it is also the
    // reduced representative.
    EXPECT_EQ(mod(ev.biguint(inv.value) * b), 1);
    EXPECT_EQ(ev.biguint(inv.value) < p, true);
    // Both sides are reduced, so this accepts p as the negation of zero; EdgeCases pins that
    // result to 0.
    EXPECT_EQ(mod(ev.biguint(neg.value)), mod(-a));
    EXPECT_EQ(ev.biguint(same.value), a);
    // A product has eight limbs, 256 bits, even when its value is small, as for 0 * 1.
    EXPECT_EQ(prod.value.num_limbs(), 8u);
  }
}

TYPED_TEST(NonNativeField, EdgeCases) {
  using FF = TypeParam;
  const mpz_class p = FF::order();
  struct Case {
    mpz_class a, b, sum, sum_overflow, diff, diff_overflow;
  };
  // Addition takes p off only when the sum exceeds it: (p - 1) + 1 = p has overflow 0, while (p -
  // 1) + 2 = p + 1 becomes 1 with overflow 1. Subtraction adds p when the difference is negative:
  // 0 - 1 becomes p - 1 with overflow 1.
  for (const Case& c : {Case{p - 1, 1, p, 0, p - 2, 0}, Case{p - 1, 2, 1, 1, p - 3, 0}, Case{5, 5, 10, 0, 0, 0},
                        Case{0, 1, 1, 0, p - 1, 1}}) {
    SCOPED_TRACE(c.a.get_str(16) + " " + c.b.get_str(16));
    Inputs<FF> in(c.a, c.b);
    const auto sum = add_nonnative(in.b, in.x, in.y);
    const auto diff = sub_nonnative(in.b, in.x, in.y);
    FastEvaluator ev(in.b, in.pw);
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    EXPECT_EQ(ev.biguint(sum.value), c.sum);
    EXPECT_EQ(ev.biguint(diff.value), c.diff);
    // The overflow is the virtual target made right after each result's limbs.
    const Target sum_over = Target::virtual_target(sum.value.limbs.back().target.virtual_index() + 1);
    const Target diff_over = Target::virtual_target(diff.value.limbs.back().target.virtual_index() + 1);
    EXPECT_EQ(ev.value(sum_over).to_canonical_u64(), c.sum_overflow.get_ui());
    EXPECT_EQ(ev.value(diff_over).to_canonical_u64(), c.diff_overflow.get_ui());
  }
  // Negation of zero, constants, the inverse of one.
  {
    Inputs<FF> in(0, 1);
    const auto neg = nonnative_conditional_neg(in.b, in.x, varnak2::BoolTarget::new_unsafe(in.b.one()));
    const auto inv = inv_nonnative(in.b, in.y);
    FastEvaluator ev(in.b, in.pw);
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    EXPECT_EQ(ev.biguint(neg.value), 0);
    EXPECT_EQ(ev.biguint(inv.value), 1);
    // The target after the inverse's limbs holds the quotient by p: 1 * 1 = 1 + 0 * p, so it is
    // zero.
    const Target div0 = Target::virtual_target(inv.value.limbs.back().target.virtual_index() + 1);
    EXPECT_EQ(ev.value(div0), F::ZERO);
  }
  CircuitBuilder b{secp_eval::wide_config()};
  // Constants are not padded to eight limbs, and zero has none, so code that indexes the limbs of
  // a constant must check their number.
  EXPECT_EQ(constant_nonnative(b, FF::ZERO).value.num_limbs(), 0u);
  EXPECT_EQ(constant_nonnative(b, FF::ONE).value.num_limbs(), 1u);
}

TYPED_TEST(NonNativeField, NoWitnessForZeroInverseOrUnreducedInput) {
  using FF = TypeParam;
  {
    Inputs<FF> in(0, 0);
    inv_nonnative(in.b, in.x);
    FastEvaluator ev(in.b, in.pw);
    // Building the inverse of zero succeeds; it is the witness that cannot be completed, because
    // the generator has no value to give.
    EXPECT_GT(ev.unfinished_generators(), 0u);
    EXPECT_FALSE(ev.satisfied());
  }
  // An input at or above p is reduced before use: the identity fails for it.
  {
    // p + 1 still fits eight limbs, so setting it works. Reduced, it counts as 1 and the product
    // as 3, but the limbs in the circuit stand for 3p + 3.
    Inputs<FF> in(FF::order() + 1, 3);
    mul_nonnative(in.b, in.x, in.y);
    FastEvaluator ev(in.b, in.pw);
    EXPECT_FALSE(ev.satisfied());
  }
}

TEST(NonNativeSplit, FourBitDigits) {
  CircuitBuilder b{secp_eval::wide_config()};
  const Target v = b.new_virtual_target(), w = b.new_virtual_target();
  const auto digits = split_u32_to_4_bit_limbs(b, U32Target{v});
  split_u32_to_4_bit_limbs(b, U32Target{w});
  PartialWitness pw;
  ASSERT_TRUE(pw.set_target(v, F{0x4321}).has_value());
  ASSERT_TRUE(pw.set_target(w, F{0xFFFFFFFFULL}).has_value());
  FastEvaluator ev(b, pw);
  ASSERT_TRUE(ev.satisfied()) << ev.why();
  // Digits come lowest first, padded to eight. Eight digits reach 16^8 - 1 = 2^32 - 1, the value
  // given to w, so 2^32 below is the first number out of range.
  const std::vector<uint64_t> want = {1, 2, 3, 4, 0, 0, 0, 0};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(ev.value(digits[i]).to_canonical_u64(), want[i]);
  // 2^32 does not fit.
  CircuitBuilder b2{secp_eval::wide_config()};
  const Target big = b2.new_virtual_target();
  split_u32_to_4_bit_limbs(b2, U32Target{big});
  PartialWitness pw2;
  ASSERT_TRUE(pw2.set_target(big, F{uint64_t{1} << 32}).has_value());
  EXPECT_FALSE(FastEvaluator(b2, pw2).satisfied());
}

// Inverse limbs moved by 2^32 between neighbours keep the integer; the circuit must not
// take a limb of 33 bits.
TEST(NonNativeForged, InverseLimbsBeyond32BitsAreRefused) {
  using FF = Secp256K1Base;
  Inputs<FF> in(2, 0);
  const auto inv = inv_nonnative(in.b, in.x);
  FastEvaluator honest(in.b, in.pw);
  ASSERT_TRUE(honest.satisfied()) << honest.why();
  const ForgeSpec forge{"NonNativeInverseGenerator", 0, [&](const varnak2::PartitionWitness&) {
                          const uint64_t l0 = honest.value(inv.value.limbs[0].target).to_canonical_u64();
                          const uint64_t l1 = honest.value(inv.value.limbs[1].target).to_canonical_u64();
                          // The inverse of 2 is (p + 1) / 2, with low limbs 0x7FFFFE18 and
                          // 0xFFFFFFFF. They become 0x17FFFFE18 and 0xFFFFFFFE: limb 0 gains 2^32
                          // and limb 1 loses one unit of 2^32. Limb 1 is not zero, so l1 - 1 does
                          // not wrap.
                          return std::map<Target, F>{{inv.value.limbs[0].target, F{l0 + (uint64_t{1} << 32)}},
                                                     {inv.value.limbs[1].target, F{l1 - 1}}};
                        }};
  FastEvaluator forged(in.b, in.pw, {forge});
  // Shows that the forged values were really used. Without this, a renamed generator would leave
  // the honest witness in place.
  ASSERT_EQ(forged.forged_count(), 1u);
  EXPECT_EQ(forged.biguint(inv.value), honest.biguint(inv.value));  // same integer
  EXPECT_FALSE(forged.satisfied());
}

// 0 + 0 written as p with overflow -1: each limb of p - p is zero, so only the boolean
// check on the overflow refuses it.
TEST(NonNativeForged, NonBooleanAdditionOverflowIsRefused) {
  using FF = Secp256K1Scalar;
  Inputs<FF> in(0, 0);
  const auto sum = add_nonnative(in.b, in.x, in.y);
  const Target overflow = Target::virtual_target(sum.value.limbs.back().target.virtual_index() + 1);
  FastEvaluator honest(in.b, in.pw);
  ASSERT_TRUE(honest.satisfied()) << honest.why();
  const ForgeSpec forge{"NonNativeAdditionGenerator", 0, [&](const varnak2::PartitionWitness&) {
                          // The sum relation still balances: 0 + 0 = p + (-1) * p, limb by limb.
                          // The digits of p are all below 2^32, so a range check on the limbs
                          // finds nothing wrong either.
                          std::map<Target, F> m{{overflow, F::NEG_ONE}};
                          const auto digits = biguint_to_u32_digits(FF::order());
                          for (size_t i = 0; i < 8; ++i) m[sum.value.limbs[i].target] = F{digits[i]};
                          return m;
                        }};
  FastEvaluator forged(in.b, in.pw, {forge});
  ASSERT_EQ(forged.forged_count(), 1u);
  EXPECT_FALSE(forged.satisfied());
}

}  // namespace
