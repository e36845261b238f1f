// Point gadgets through the evaluator, against the native curve.

#include <gtest/gtest.h>

#include "secp256k1_eval_testing.hpp"
#include "vyn_common_circuit/crypto/secp256k1/curve.hpp"
#include "vyn_crypto/signature/secp256k1/curve/curve_multiplication.hpp"

namespace {

using namespace vyn_common_circuit::crypto::secp256k1;
using secp_eval::FastEvaluator;
using F = field::GoldilocksField;
using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::PartialWitness;
using varnak2::Target;
using vyn_crypto::signature::secp256k1::CurveScalar;
using vyn_crypto::signature::secp256k1::Secp256K1;

// Native reference for the gadgets: expected points are small multiples of G, so sums can be
// checked by adding the factors.
NativeAffinePoint mul(uint64_t k, const NativeAffinePoint& p) {
  return (CurveScalar<Secp256K1>{Secp256K1Scalar::from_canonical_u64(k)} * p.to_projective()).to_affine();
}
const NativeAffinePoint G = NativeAffinePoint::generator();

// A circuit under construction together with the witness for its input points. Builder and witness
// belong to each other, so each case makes its own object.
struct Points {
  CircuitBuilder b{secp_eval::wide_config()};
  std::vector<AffinePointTarget> pts;
  PartialWitness pw;
  explicit Points(const std::vector<NativeAffinePoint>& values) {
    for (const NativeAffinePoint& v : values) {
      pts.push_back(add_virtual_affine_point_target(b));
      // `pts[i]` holds `values[i]`. The check is an EXPECT because the ASSERT macros return from
      // the function, which a constructor does not allow.
      EXPECT_TRUE(set_affine_point_target(pw, pts.back(), v).has_value());
    }
  }
};

// Turns the limbs the evaluator computed back into a native point. The comparison is thus between
// field elements; tests that care about the exact integer read the limbs themselves.
NativeAffinePoint read(const FastEvaluator& ev, const AffinePointTarget& t) {
  return NativeAffinePoint::nonzero(Secp256K1Base::from_noncanonical_biguint(ev.biguint(t.x.value)),
                                    Secp256K1Base::from_noncanonical_biguint(ev.biguint(t.y.value)));
}

TEST(Secp256k1Curve, Validity) {
  NativeAffinePoint off = G;
  // With x unchanged, y + 1 no longer satisfies y^2 = x^3 + 7.
  off.y = off.y + Secp256K1Base::ONE;
  for (const auto& [p, valid] : {std::pair{G, true}, std::pair{mul(5, G), true}, std::pair{off, false}}) {
    Points in({p});
    // This form answers with a flag, so the circuit stays satisfiable for a bad point and the flag
    // is false.
    const BoolTarget v = curve_is_valid(in.b, in.pts[0]);
    FastEvaluator ev(in.b, in.pw);
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    EXPECT_EQ(ev.value(v.target), F::from_bool(valid));
    // The asserting form gets a circuit of its own, because it makes the whole circuit
    // unsatisfiable for a bad point and would hide the flag tested above.
    Points asserted({p});
    curve_assert_valid(asserted.b, asserted.pts[0]);
    EXPECT_EQ(FastEvaluator(asserted.b, asserted.pw).satisfied(), valid);
  }
}

TEST(Secp256k1Curve, AdditionAndDoubling) {
  {
    Points in({G, mul(2, G)});
    const AffinePointTarget s = curve_add(in.b, in.pts[0], in.pts[1]);
    // Taken after the addition, so that the next call alone accounts for any new rows.
    const size_t rows = in.b.row_count();
    // Zero doublings return the input targets themselves and add nothing to the circuit.
    const AffinePointTarget same = curve_repeated_double(in.b, in.pts[0], 0);
    EXPECT_EQ(in.b.row_count(), rows);
    EXPECT_EQ(same, in.pts[0]);
    // Two doublings give 2^2 = 4 times G.
    const AffinePointTarget four = curve_repeated_double(in.b, in.pts[0], 2);
    FastEvaluator ev(in.b, in.pw);
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    EXPECT_EQ(read(ev, s), mul(3, G));
    EXPECT_EQ(read(ev, four), mul(4, G));
  }
  // Equal x: no inverse, no witness.
  for (const NativeAffinePoint& q : {G, G.neg()}) {
    Points in({G, q});
    curve_add(in.b, in.pts[0], in.pts[1]);
    FastEvaluator ev(in.b, in.pw);
    // The missing inverse shows up as a generator that never gets to run, so this is checked
    // instead of a failed constraint.
    EXPECT_GT(ev.unfinished_generators(), 0u);
  }
}

TEST(Secp256k1Curve, ConditionalOperations) {
  const NativeAffinePoint P = mul(7, G), Q = mul(11, G);
  for (bool bit : {false, true}) {
    Points in({P, Q});
    // `new_unsafe` adds no zero-or-one check, which is fine for the constants zero and one.
    const BoolTarget b = BoolTarget::new_unsafe(bit ? in.b.one() : in.b.zero());
    const AffinePointTarget add = curve_conditional_add(in.b, in.pts[0], in.pts[1], b);
    const AffinePointTarget neg = curve_conditional_neg(in.b, in.pts[0], b);
    // Negation touches y alone, so the very same x targets are handed on.
    EXPECT_EQ(neg.x, in.pts[0].x);
    FastEvaluator ev(in.b, in.pw);
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    // 7 G + 11 G = 18 G when the bit is set, otherwise P unchanged.
    EXPECT_EQ(read(ev, add), bit ? mul(18, G) : P);
    EXPECT_EQ(read(ev, neg), bit ? P.neg() : P);
    // Compares integers and not residues: the negated y must be the reduced value q - y itself.
    if (bit) EXPECT_EQ(ev.biguint(neg.y.value), Secp256K1Base::order() - P.y.to_canonical_biguint());
    // With Q = P neither condition has a witness: the sum is always built.
    Points same({P, P});
    curve_conditional_add(same.b, same.pts[0], same.pts[1],
                          BoolTarget::new_unsafe(bit ? same.b.one() : same.b.zero()));
    EXPECT_FALSE(FastEvaluator(same.b, same.pw).satisfied());
  }
}

TEST(Secp256k1Curve, RandomAccess) {
  std::vector<NativeAffinePoint> values;
  // Position i holds (i + 1) G, so index 5 has to read 6 G.
  for (uint64_t k = 1; k <= 16; ++k) values.push_back(mul(k, G));
  Points in(values);
  // A point with short limbs reads zero in the missing positions.
  AffinePointTarget short_point{constant_nonnative(in.b, Secp256K1Base::from_canonical_u64(5)),
                                constant_nonnative(in.b, Secp256K1Base::from_canonical_u64(9))};
  std::vector<AffinePointTarget> list = in.pts;
  // Replaces 4 G in the copied list only. (5, 9) is not on the curve, as 81 is not 125 + 7, and
  // the lookup does not test for that.
  list[3] = short_point;
  const Target i5 = in.b.constant(F{5}), i3 = in.b.constant(F{3});
  const AffinePointTarget r5 = random_access_curve_points(in.b, i5, list);
  const AffinePointTarget r3 = random_access_curve_points(in.b, i3, list);
  FastEvaluator ev(in.b, in.pw);
  ASSERT_TRUE(ev.satisfied()) << ev.why();
  EXPECT_EQ(read(ev, r5), mul(6, G));
  EXPECT_EQ(ev.biguint(r3.x.value), 5);
  EXPECT_EQ(ev.biguint(r3.y.value), 9);
  // The result always has the full eight 32-bit limbs, even though the chosen entry was shorter.
  EXPECT_EQ(r3.x.value.num_limbs(), 8u);
}

}  // namespace
