// Fixed-base, two-scalar and endomorphism multiplication through the evaluator, against
// the native curve; the native split's halves.

#include <gtest/gtest.h>

#include <random>

#include "secp256k1_eval_testing.hpp"
#include "vyn_common_circuit/crypto/secp256k1/curve_mul.hpp"
#include "vyn_crypto/signature/secp256k1/curve/curve_multiplication.hpp"
#include "vyn_crypto/signature/secp256k1/curve/glv.hpp"

namespace {

using namespace vyn_common_circuit::crypto::secp256k1;
using secp_eval::FastEvaluator;
using F = field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::PartialWitness;
using vyn_crypto::signature::secp256k1::CurveScalar;
using vyn_crypto::signature::secp256k1::Secp256K1;
using Scalar = NonNativeTarget<Secp256K1Scalar>;

// Native reference for the expected points: the product is taken in projective form and brought
// back to affine, so it compares directly with a point read from the circuit.
NativeAffinePoint mul(const Secp256K1Scalar& k, const NativeAffinePoint& p) {
  return (CurveScalar<Secp256K1>{k} * p.to_projective()).to_affine();
}
const NativeAffinePoint G = NativeAffinePoint::generator();

// Draws eight 32-bit words, the first one ending up most significant. The 256-bit result can
// exceed the group order, so it is reduced before it becomes a scalar. Callers seed the generator
// with a constant, which keeps each run's scalars the same.
Secp256K1Scalar random_scalar(std::mt19937_64& rng) {
  mpz_class v = 0;
  for (int i = 0; i < 8; ++i) {
    v <<= 32;
    v += static_cast<unsigned long>(rng() & 0xFFFFFFFFULL);
  }
  return Secp256K1Scalar::from_noncanonical_biguint(v % Secp256K1Scalar::order());
}

// Rebuilds the native point from the witness. Coordinates are reduced modulo the base field, so
// limbs holding x + p would read as x. A limb that was never filled reads as 0, hence the callers
// assert that the evaluator is satisfied first.
NativeAffinePoint read(const FastEvaluator& ev, const AffinePointTarget& t) {
  return NativeAffinePoint::nonzero(Secp256K1Base::from_noncanonical_biguint(ev.biguint(t.x.value)),
                                    Secp256K1Base::from_noncanonical_biguint(ev.biguint(t.y.value)));
}

TEST(Secp256k1ScalarMul, OffsetPointIsOnTheCurve) {
  EXPECT_TRUE(offset_point().is_valid());
  EXPECT_FALSE(offset_point().zero);
  // The correction of two 4-limb scalars (64 joint windows) is 2^128 R0.
  NativeAffinePoint d = offset_point();
  // Four 32-bit limbs make 128 bits, so 64 windows take 2 bits of each scalar and the offset is
  // doubled 128 times in all.
  for (int i = 0; i < 128; ++i) d = d.double_();
  // 2^128 is far below the group order, so the reducing constructor leaves it unchanged.
  EXPECT_EQ(d, mul(Secp256K1Scalar::from_noncanonical_biguint(mpz_class(1) << 128), offset_point()));
}

TEST(Secp256k1ScalarMul, FixedBase) {
  std::mt19937_64 rng(5);
  const mpz_class n = Secp256K1Scalar::order();
  const Secp256K1Scalar k = random_scalar(rng);
  struct Case {
    mpz_class scalar;  // as written into the limbs
    // Empty when the product is the point at infinity, which has no affine coordinates to compare.
    std::optional<NativeAffinePoint> want;
  };
  // Scalar n - 1 is -1 modulo the order, so it must give the negated base point. Scalar 0 is the
  // case without an affine result.
  for (const Case& c : {Case{1, G}, Case{n - 1, G.neg()}, Case{k.to_canonical_biguint(), mul(k, G)}, Case{0, {}}}) {
    SCOPED_TRACE(c.scalar.get_str(16));
    CircuitBuilder b{secp_eval::wide_config()};
    const Scalar s = add_virtual_nonnative_target<Secp256K1Scalar>(b);
    const AffinePointTarget r = fixed_base_curve_mul_circuit(b, G, s);
    PartialWitness pw;
    ASSERT_TRUE(set_biguint_target(pw, s.value, c.scalar).has_value());
    // The constructor runs all the generators, so the inputs have to be in the partial witness
    // before this line.
    FastEvaluator ev(b, pw);
    if (!c.want) {
      // Adding opposite points leaves the slope without a finite value, so the failure shows as a
      // generator that never completes rather than as a wrong result.
      EXPECT_GT(ev.unfinished_generators(), 0u);  // R0 + (-R0)
      continue;
    }
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    EXPECT_EQ(read(ev, r), *c.want);
  }
}

// With P = 3G and Q = 10G, nP + mQ equals (3n + 10m)G, so one native multiplication of G checks
// the joint result: n = m = 1 must give 13G.
TEST(Secp256k1ScalarMul, TwoScalars) {
  const NativeAffinePoint P = mul(Secp256K1Scalar::from_canonical_u64(3), G);
  const NativeAffinePoint Q = mul(Secp256K1Scalar::from_canonical_u64(10), G);
  std::mt19937_64 rng(9);
  const uint64_t a = rng() & 0xFFFFFFFF, c = rng() & 0xFFFFFFFF;
  struct Case {
    // Limbs are 32 bits, least significant first: {a, 0, 0, c} is a + c * 2^96 and {c, 1, 0, a} is
    // c + 2^32 + a * 2^96. Both lists of a case need the same length.
    std::vector<uint64_t> n, m;
    Secp256K1Scalar want;  // times G
  };
  const auto s = Secp256K1Scalar::from_canonical_u64;
  for (const Case& k : {Case{{1}, {0}, s(3)}, Case{{0}, {1}, s(10)}, Case{{1}, {1}, s(13)},
                        Case{{a, 0, 0, c}, {c, 1, 0, a},
                             s(3) * Secp256K1Scalar::from_noncanonical_biguint(mpz_class(std::to_string(a)) +
                                                                               (mpz_class(std::to_string(c)) << 96)) +
                                 s(10) * Secp256K1Scalar::from_noncanonical_biguint(
                                             mpz_class(std::to_string(c)) + (mpz_class(1) << 32) +
                                             (mpz_class(std::to_string(a)) << 96))}}) {
    CircuitBuilder b{secp_eval::wide_config()};
    const AffinePointTarget p = add_virtual_affine_point_target(b), q = add_virtual_affine_point_target(b);
    std::vector<U32Target> n, m;
    for (size_t i = 0; i < k.n.size(); ++i) {
      n.push_back(U32Target{b.new_virtual_target()});
      m.push_back(U32Target{b.new_virtual_target()});
    }
    const AffinePointTarget r = curve_msm_circuit(b, p, q, n, m);
    PartialWitness pw;
    ASSERT_TRUE(set_affine_point_target(pw, p, P).has_value());
    ASSERT_TRUE(set_affine_point_target(pw, q, Q).has_value());
    for (size_t i = 0; i < k.n.size(); ++i) {
      ASSERT_TRUE(pw.set_target(n[i].target, F{k.n[i]}).has_value());
      ASSERT_TRUE(pw.set_target(m[i].target, F{k.m[i]}).has_value());
    }
    FastEvaluator ev(b, pw);
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    EXPECT_EQ(read(ev, r), mul(k.want, G));
  }
}

// The limb counts 4 and 8 differ, so building must abort before any witness exists. The death test
// runs the call in a child process, and the expected text is matched against what that process
// prints.
TEST(Secp256k1ScalarMulDeathTest, TwoScalarsOfDifferentLengthsAreRefused) {
  CircuitBuilder b{secp_eval::wide_config()};
  const AffinePointTarget p = add_virtual_affine_point_target(b);
  std::vector<U32Target> n(4, U32Target{b.zero()}), m(8, U32Target{b.zero()});
  EXPECT_DEATH(curve_msm_circuit(b, p, p, n, m), "left == right");
}

TEST(Secp256k1ScalarMul, GlvAgreesWithNative) {
  std::mt19937_64 rng(13);
  const mpz_class n = Secp256K1Scalar::order();
  // A random multiple of the generator, so agreement does not hinge on the base point being G.
  const NativeAffinePoint P = mul(random_scalar(rng), G);
  const Secp256K1Scalar k = random_scalar(rng);
  struct Case {
    NativeAffinePoint point;
    mpz_class k;  // as written
    std::optional<NativeAffinePoint> want;
  };
  // Limbs that read above n are reduced before the split.
  for (const Case& c : {Case{G, 1, G}, Case{P, k.to_canonical_biguint(), mul(k, P)},
                        Case{P, n - 1, P.neg()}, Case{G, 0, {}}}) {
    SCOPED_TRACE(c.k.get_str(16));
    CircuitBuilder b{secp_eval::wide_config()};
    const AffinePointTarget p = add_virtual_affine_point_target(b);
    const Scalar ks = add_virtual_nonnative_target<Secp256K1Scalar>(b);
    const AffinePointTarget r = glv_mul(b, p, ks);
    PartialWitness pw;
    ASSERT_TRUE(set_affine_point_target(pw, p, c.point).has_value());
    ASSERT_TRUE(set_biguint_target(pw, ks.value, c.k).has_value());
    FastEvaluator ev(b, pw);
    if (!c.want) {
      // Looser than the fixed-base zero case: an unfinished generator, a conflicting write or a
      // failing row would each count as the refusal.
      EXPECT_FALSE(ev.satisfied());
      continue;
    }
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    EXPECT_EQ(read(ev, r), *c.want);
  }
}

// The generator's split of a k given above n, and the native split's bound.
TEST(Secp256k1ScalarMul, GlvHalvesBelow2To128) {
  std::mt19937_64 rng(17);
  const mpz_class n = Secp256K1Scalar::order();
  const mpz_class bound = mpz_class(1) << 128;
  const mpz_class lambda = vyn_crypto::signature::secp256k1::glv_lambda().to_canonical_biguint();
  for (int i = 0; i < 200; ++i) {
    // The first round takes n - 1, the largest scalar; the other 199 are random.
    const Secp256K1Scalar k = i == 0 ? Secp256K1Scalar::NEG_ONE : random_scalar(rng);
    const auto [k1, k2, n1, n2] = vyn_crypto::signature::secp256k1::decompose_secp256k1_scalar(k);
    ASSERT_LT(k1.to_canonical_biguint(), bound);
    ASSERT_LT(k2.to_canonical_biguint(), bound);
    // The halves are magnitudes and the flags are their signs, true meaning negative. The split is
    // right when ±k1 ± lambda * k2 - k is a multiple of n.
    mpz_class v = (n1 ? -k1.to_canonical_biguint() : k1.to_canonical_biguint()) +
                  lambda * (n2 ? -k2.to_canonical_biguint() : k2.to_canonical_biguint()) - k.to_canonical_biguint();
    // mpz_mod yields a result in [0, n) even for a negative v, so 0 here means exactly that the
    // two sides are congruent.
    mpz_mod(v.get_mpz_t(), v.get_mpz_t(), n.get_mpz_t());
    ASSERT_EQ(v, 0);
  }
  // k written as k + n (limbs above n): the generator reduces first.
  CircuitBuilder b{secp_eval::wide_config()};
  const Scalar ks = add_virtual_nonnative_target<Secp256K1Scalar>(b);
  // Four limbs hold 128 bits, which is enough because of the bound asserted in the loop above.
  Scalar k1{add_virtual_biguint_target(b, 4)}, k2{add_virtual_biguint_target(b, 4)};
  const auto f1 = varnak2::BoolTarget::new_unsafe(b.new_virtual_target());
  const auto f2 = varnak2::BoolTarget::new_unsafe(b.new_virtual_target());
  b.add_simple_generator(GLVDecompositionGenerator(ks, k1, k2, f1, f2));
  PartialWitness pw;
  // 5 + n still fits in eight limbs, as n lies more than 5 below 2^256. The halves must then equal
  // those of plain 5.
  ASSERT_TRUE(set_biguint_target(pw, ks.value, mpz_class(5) + n).has_value());
  FastEvaluator ev(b, pw);
  // The generator is added by itself, without the multiplication around it, so what matters is
  // that it ran; the values it wrote are compared below.
  ASSERT_EQ(ev.unfinished_generators(), 0u);
  const auto [w1, w2, m1, m2] =
      vyn_crypto::signature::secp256k1::decompose_secp256k1_scalar(Secp256K1Scalar::from_canonical_u64(5));
  EXPECT_EQ(ev.biguint(k1.value), w1.to_canonical_biguint());
  EXPECT_EQ(ev.biguint(k2.value), w2.to_canonical_biguint());
  EXPECT_EQ(ev.value(f1.target), F::from_bool(m1));
  EXPECT_EQ(ev.value(f2.target), F::from_bool(m2));
}

}  // namespace

namespace {

// Pins both the bytes the generator serialises to and the numbering of the targets it is given.
// Allocating another virtual target before the halves in glv_mul would shift the indices and fail
// this test.
TEST(Secp256k1ScalarMul, GlvGeneratorForm) {
  CircuitBuilder b{secp_eval::wide_config()};
  const AffinePointTarget p = add_virtual_affine_point_target(b);  // 0..15
  const Scalar k = add_virtual_nonnative_target<Secp256K1Scalar>(b);  // 16..23
  glv_mul(b, p, k);
  const varnak2::WitnessGenerator* g = nullptr;
  // Only one such generator is expected; with several, the last would be kept. The pointer refers
  // into the builder's list, so the builder must outlive it.
  for (const auto& x : b.generators())
    if (x->id() == "GLVDecompositionGenerator") g = x.get();
  ASSERT_NE(g, nullptr);
  // k, then the fresh k1 (4 limbs), k2 (4 limbs) and the two flags, as single targets.
  std::vector<uint8_t> want;
  secp_eval::put_virtual_list(want, k.value.targets());
  std::vector<varnak2::Target> k1, k2;
  for (uint64_t i = 0; i < 4; ++i) {
    // Point and scalar take targets 0 to 23, so k1 is 24 to 27, k2 is 28 to 31 and the flags are
    // 32 and 33.
    k1.push_back(varnak2::Target::virtual_target(24 + i));
    k2.push_back(varnak2::Target::virtual_target(28 + i));
  }
  secp_eval::put_virtual_list(want, k1);
  secp_eval::put_virtual_list(want, k2);
  secp_eval::put_virtual(want, 32);
  secp_eval::put_virtual(want, 33);
  util::ByteWriter w;
  // Empty common data is enough, since the expected bytes hold nothing but target indices and list
  // lengths.
  g->serialize(w, varnak2::CommonCircuitData{});
  EXPECT_EQ(w.bytes(), want);
  // The split waits for the scalar's limbs alone; the point's coordinates must not be among the
  // watched targets.
  EXPECT_EQ(g->watch_list(), k.value.targets());
}

}  // namespace
