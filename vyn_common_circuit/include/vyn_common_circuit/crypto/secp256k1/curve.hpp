#pragma once
// Finite secp256k1 points in affine coordinates and the incomplete point operations the
// scalar multiplications are written with. There is no point at infinity: an addition
// of two points with the same x has no witness ("Tried to invert zero").

#include <string>
#include <vector>

#include "vyn_common_circuit/crypto/secp256k1/nonnative.hpp"
#include "vyn_crypto/signature/secp256k1/curve/curve_types.hpp"

namespace vyn_common_circuit::crypto::secp256k1 {

using NativeAffinePoint = vyn_crypto::signature::secp256k1::Secp256K1AffinePoint;

struct AffinePointTarget {
  NonNativeTarget<Secp256K1Base> x;
  NonNativeTarget<Secp256K1Base> y;

  std::string to_debug_string() const;
  friend bool operator==(const AffinePointTarget&, const AffinePointTarget&) = default;
};

AffinePointTarget add_virtual_affine_point_target(varnak2::CircuitBuilder& builder);
// The finite point p as constant limbs.
AffinePointTarget constant_affine_point(varnak2::CircuitBuilder& builder, const NativeAffinePoint& p);
varnak2::BoolTarget curve_is_valid(varnak2::CircuitBuilder& builder, const AffinePointTarget& p);
// As `curve_is_valid`, with both sides of the equation held below q first: an unreduced
// y^2 or right-hand side would let a prover answer 0 for a point on the curve.
varnak2::BoolTarget curve_is_valid_reduced(varnak2::CircuitBuilder& builder, const AffinePointTarget& p);
void curve_assert_valid(varnak2::CircuitBuilder& builder, const AffinePointTarget& p);
AffinePointTarget curve_add(varnak2::CircuitBuilder& builder, const AffinePointTarget& p1, const AffinePointTarget& p2);
AffinePointTarget curve_repeated_double(varnak2::CircuitBuilder& builder, const AffinePointTarget& p, size_t n);
// The sum is built whatever b is, so p1 and p2 must have different x.
AffinePointTarget curve_conditional_add(varnak2::CircuitBuilder& builder, const AffinePointTarget& p1,
                                        const AffinePointTarget& p2, varnak2::BoolTarget b);
AffinePointTarget curve_conditional_neg(varnak2::CircuitBuilder& builder, const AffinePointTarget& p,
                                        varnak2::BoolTarget b);
// The point at `index`; missing limbs read as zero, limbs past 8 are ignored.
AffinePointTarget random_access_curve_points(varnak2::CircuitBuilder& builder, varnak2::Target index,
                                             std::vector<AffinePointTarget> points);

// Witness access.
varnak2::WitnessResult set_affine_point_target(varnak2::WitnessWrite& witness, const AffinePointTarget& t,
                                               const NativeAffinePoint& p);
// Coordinates reduced modulo q.
NativeAffinePoint read_affine_point(const varnak2::Witness& witness, const AffinePointTarget& t);

}  // namespace vyn_common_circuit::crypto::secp256k1
