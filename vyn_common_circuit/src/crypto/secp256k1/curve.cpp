/*
 * Provides affine secp256k1 point operations as circuit constraints, with coordinates held as
 * non-native base field numbers. Additions and doublings use the textbook slope formulas, and an
 * affine pair has no form for the point at infinity. Choices that depend on witness values compute
 * both outcomes and blend them with a flag and its complement, since a circuit cannot branch. The
 * scalar multiplication code combines these pieces with table lookups and must steer clear of the
 * inputs that the slope formulas cannot handle.
 */
#include "vyn_common_circuit/crypto/secp256k1/curve.hpp"

#include "varnak2/plonk/circuit_builder.hpp"

namespace vyn_common_circuit::crypto::secp256k1 {

using field::GoldilocksField;
using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::Target;
using NN = NonNativeTarget<Secp256K1Base>;

std::string AffinePointTarget::to_debug_string() const {
  return "AffinePointTarget { x: " + x.to_debug_string() + ", y: " + y.to_debug_string() + " }";
}

AffinePointTarget add_virtual_affine_point_target(CircuitBuilder& builder) {
  NN x = add_virtual_nonnative_target<Secp256K1Base>(builder);
  NN y = add_virtual_nonnative_target<Secp256K1Base>(builder);
  return {std::move(x), std::move(y)};
}

// Infinity is refused while building, because its x and y fields would not describe a point on the
// curve.
AffinePointTarget constant_affine_point(CircuitBuilder& builder, const NativeAffinePoint& p) {
  VYN_ASSERT(!p.zero, "the point at infinity has no affine form");
  NN x = constant_nonnative(builder, p.x);
  NN y = constant_nonnative(builder, p.y);
  return {std::move(x), std::move(y)};
}

namespace {

// (y^2, x^3 + a x + b) in the order the validity check places them.
std::pair<NN, NN> curve_equation_sides(CircuitBuilder& builder, const AffinePointTarget& p) {
  // The coefficient a is 0 on this curve, yet its product and sum are still requested from the
  // builder. Dropping them would change the sequence of builder calls and with it the built
  // circuit.
  const NN a = constant_nonnative(builder, Secp256K1Base::ZERO);
  const NN b = constant_nonnative(builder, Secp256K1Base::from_canonical_u64(7));
  const NN y2 = mul_nonnative(builder, p.y, p.y);
  const NN x2 = mul_nonnative(builder, p.x, p.x);
  const NN x3 = mul_nonnative(builder, x2, p.x);
  const NN ax = mul_nonnative(builder, a, p.x);
  const NN axb = add_nonnative(builder, ax, b);
  const NN rhs = add_nonnative(builder, x3, axb);
  return {y2, rhs};
}

// Computes 1 * 1 - b, which maps 0 to 1 and 1 to 0. The result is a valid flag just when b is one.
Target not_bool(CircuitBuilder& builder, BoolTarget b) {
  const Target one = builder.one();
  return builder.arithmetic(GoldilocksField::ONE, GoldilocksField::NEG_ONE, one, one, b.target);
}

// Gives v for b = 1 and zero for b = 0; callers add two such terms with opposite flags to select a
// value.
NN mul_by_bool(CircuitBuilder& builder, const NN& v, Target b) { return NN{mul_biguint_by_bool(builder, v.value, b)}; }

}  // namespace

// Returns the outcome as a flag and leaves the proof satisfiable for a point off the curve, so the
// caller decides what to do with it.
BoolTarget curve_is_valid(CircuitBuilder& builder, const AffinePointTarget& p) {
  const auto [y2, rhs] = curve_equation_sides(builder, p);
  return is_equal_biguint(builder, y2.value, rhs.value);
}

// Equal limbs mean equal residues in both directions just when both sides are below the field
// order p: 3 and p + 3 are the same residue with different limbs. The two bounds leave one
// representation per residue, so a flag of 0 really means that the equation fails.
BoolTarget curve_is_valid_reduced(CircuitBuilder& builder, const AffinePointTarget& p) {
  const auto [y2, rhs] = curve_equation_sides(builder, p);
  assert_less_than_constant(builder, y2.value, Secp256K1Base::order());
  assert_less_than_constant(builder, rhs.value, Secp256K1Base::order());
  return is_equal_biguint(builder, y2.value, rhs.value);
}

// Connects the two sides directly, so a point off the curve makes proving fail instead of
// producing a flag.
void curve_assert_valid(CircuitBuilder& builder, const AffinePointTarget& p) {
  const auto [y2, rhs] = curve_equation_sides(builder, p);
  connect_biguint(builder, y2.value, rhs.value);
}

// Chord addition: s = (y2 - y1) / (x2 - x1), x3 = s^2 - (x1 + x2), y3 = s(x1 - x3) - y1. The x
// coordinates must differ, because the slope divides by their difference. Equal points need
// curve_repeated_double, and opposite points have no affine sum.
AffinePointTarget curve_add(CircuitBuilder& builder, const AffinePointTarget& p1, const AffinePointTarget& p2) {
  const NN u = sub_nonnative(builder, p2.y, p1.y);
  const NN v = sub_nonnative(builder, p2.x, p1.x);
  const NN v_inv = inv_nonnative(builder, v);
  const NN s = mul_nonnative(builder, u, v_inv);
  const NN s2 = mul_nonnative(builder, s, s);
  const NN xsum = add_nonnative(builder, p2.x, p1.x);
  NN x3 = sub_nonnative(builder, s2, xsum);
  const NN xd = sub_nonnative(builder, p1.x, x3);
  const NN t = mul_nonnative(builder, s, xd);
  NN y3 = sub_nonnative(builder, t, p1.y);
  return {std::move(x3), std::move(y3)};
}

// Returns 2^n times p, and p itself for n = 0. Each round uses the tangent slope lambda = (3x^2 +
// a) / (2y), then x' = lambda^2 - 2x and y' = lambda(x - x') - y.
AffinePointTarget curve_repeated_double(CircuitBuilder& builder, const AffinePointTarget& p, size_t n) {
  AffinePointTarget r = p;
  for (size_t i = 0; i < n; ++i) {
    const NN dy = add_nonnative(builder, r.y, r.y);
    const NN dy_inv = inv_nonnative(builder, dy);
    const NN xx = mul_nonnative(builder, r.x, r.x);
    const NN xx2 = add_nonnative(builder, xx, xx);
    // Builds 3x^2 from two additions rather than a multiplication by a constant.
    const NN xx3 = add_nonnative(builder, xx2, xx);
    const NN a = constant_nonnative(builder, Secp256K1Base::ZERO);
    const NN t = add_nonnative(builder, xx3, a);
    const NN lambda = mul_nonnative(builder, t, dy_inv);
    const NN lambda2 = mul_nonnative(builder, lambda, lambda);
    const NN dx = add_nonnative(builder, r.x, r.x);
    NN x = sub_nonnative(builder, lambda2, dx);
    const NN xd = sub_nonnative(builder, r.x, x);
    const NN ly = mul_nonnative(builder, lambda, xd);
    NN y = sub_nonnative(builder, ly, r.y);
    r = {std::move(x), std::move(y)};
  }
  return r;
}

// Returns p1 + p2 when b is 1 and p1 when it is 0. The sum is computed in both cases, so p2 must
// have an x different from p1's even when it is not wanted; that is why lookup tables keep a real
// point in slot 0.
AffinePointTarget curve_conditional_add(CircuitBuilder& builder, const AffinePointTarget& p1,
                                        const AffinePointTarget& p2, BoolTarget b) {
  const Target not_b = not_bool(builder, b);
  const AffinePointTarget sum = curve_add(builder, p1, p2);
  const NN x_t = mul_by_bool(builder, sum.x, b.target);
  const NN y_t = mul_by_bool(builder, sum.y, b.target);
  const NN x_f = mul_by_bool(builder, p1.x, not_b);
  const NN y_f = mul_by_bool(builder, p1.y, not_b);
  // One of the two terms is zero, so this addition selects a coordinate rather than mixing two.
  NN x = add_nonnative(builder, x_t, x_f);
  NN y = add_nonnative(builder, y_t, y_f);
  return {std::move(x), std::move(y)};
}

// Negating a point keeps x and replaces y by 0 - y in the base field. As in the conditional
// addition, b must be boolean, or y would be scaled.
AffinePointTarget curve_conditional_neg(CircuitBuilder& builder, const AffinePointTarget& p, BoolTarget b) {
  NN x = p.x;
  const Target not_b = not_bool(builder, b);
  const NN zero{constant_biguint(builder, mpz_class(0))};
  const NN neg_y = sub_nonnative(builder, zero, p.y);
  const NN y_t = mul_by_bool(builder, neg_y, b.target);
  const NN y_f = mul_by_bool(builder, p.y, not_b);
  NN y = add_nonnative(builder, y_t, y_f);
  return {std::move(x), std::move(y)};
}

// Picks points[index] by one lookup per limb position, all with the same index, so the limbs of
// the result come from the same point. Callers here pass 16 points and a 4-bit index.
AffinePointTarget random_access_curve_points(CircuitBuilder& builder, Target index,
                                             std::vector<AffinePointTarget> points) {
  const Target zero = builder.zero();
  const auto limb_list = [&](bool y, size_t i) {
    std::vector<Target> l;
    l.reserve(points.size());
    for (const AffinePointTarget& p : points) {
      const BigUintTarget& v = y ? p.y.value : p.x.value;
      // Constants can have fewer limbs than a full coordinate, so the missing high ones are read
      // as zero to keep the lists equally long.
      l.push_back(i < v.num_limbs() ? v.limbs[i].target : zero);
    }
    return l;
  };
  std::vector<std::vector<Target>> xs, ys;
  for (size_t i = 0; i < NONNATIVE_LIMBS; ++i) xs.push_back(limb_list(false, i));
  for (size_t i = 0; i < NONNATIVE_LIMBS; ++i) ys.push_back(limb_list(true, i));
  AffinePointTarget r;
  for (size_t i = 0; i < NONNATIVE_LIMBS; ++i) r.x.value.limbs.push_back(U32Target{builder.random_access(index, xs[i])});
  for (size_t i = 0; i < NONNATIVE_LIMBS; ++i) r.y.value.limbs.push_back(U32Target{builder.random_access(index, ys[i])});
  return r;
}

varnak2::WitnessResult set_affine_point_target(varnak2::WitnessWrite& witness, const AffinePointTarget& t,
                                               const NativeAffinePoint& p) {
  if (auto r = set_nonnative_target(witness, t.x, p.x); !r) return r;
  return set_nonnative_target(witness, t.y, p.y);
}

// Reduces the limb values into the base field and treats the pair as a finite point, matching what
// the targets can represent.
NativeAffinePoint read_affine_point(const varnak2::Witness& witness, const AffinePointTarget& t) {
  return NativeAffinePoint::nonzero(Secp256K1Base::from_noncanonical_biguint(read_nonnative(witness, t.x)),
                                    Secp256K1Base::from_noncanonical_biguint(read_nonnative(witness, t.y)));
}

}  // namespace vyn_common_circuit::crypto::secp256k1
