/*
 * Projective doubling and addition need no field inversion, so a long chain of operations stays
 * projective and pays for one inversion in to_affine at its end. A projective (x, y, z) stands for
 * the affine point (x / z, y / z) and any z = 0 is the point at infinity, which the affine form
 * marks with a flag instead. Both sums sort out infinite, equal and opposite operands before their
 * general formula, which does not cover them. The formulas take their operands to be on the curve;
 * is_valid is the test for that.
 */
#pragma once
// Points of a short Weierstrass curve in affine and homogeneous projective coordinates,
// with the addition and doubling formulas of the Explicit-Formulas Database.

#include <optional>

#include "util/assert.hpp"
#include "vyn_crypto/signature/secp256k1/curve/secp256k1.hpp"

namespace vyn_crypto::signature::secp256k1 {

template <class C>
struct ProjectivePoint;

template <class C>
struct AffinePoint {
  using F = typename C::BaseField;
  F x{};
  F y{};
  // When set, x and y carry no meaning: equality ignores them and is_valid accepts whatever they
  // hold.
  bool zero = false;

  static AffinePoint zero_point() { return {F::ZERO, F::ZERO, true}; }
  static AffinePoint nonzero(F x, F y) { return {x, y, false}; }
  static AffinePoint generator() { return {C::GENERATOR_X, C::GENERATOR_Y, false}; }

  bool is_valid() const { return zero || y * y == x * x * x + C::A * x + C::B; }
  // Infinity made by zero_point becomes (0, 0, 0) here, not (0, 1, 0); both count as infinity
  // because is_zero looks at z alone.
  ProjectivePoint<C> to_projective() const { return {x, y, zero ? F::ZERO : F::ONE}; }
  AffinePoint neg() const { return {x, -y, zero}; }

  // The tangent slope divides by 2y, so a finite point with y = 0 stops at the assertion.
  // secp256k1 has no such point, its group order being an odd prime.
  AffinePoint double_() const {
    if (zero) return zero_point();
    const F three = F::from_canonical_u64(3);
    auto inv = (y + y).try_inverse();
    VYN_ASSERT(inv.has_value(), "Tried to invert zero");
    const F lambda = (three * x * x + C::A) * *inv;
    const F x3 = lambda * lambda - x - x;
    const F y3 = lambda * (x - x3) - y;
    return {x3, y3, false};
  }

  friend bool operator==(const AffinePoint& a, const AffinePoint& b) {
    if (a.zero || b.zero) return a.zero == b.zero;
    return a.x == b.x && a.y == b.y;
  }
};

template <class C>
struct ProjectivePoint {
  using F = typename C::BaseField;
  F x{};
  F y{};
  F z{};

  static ProjectivePoint zero_point() { return {F::ZERO, F::ONE, F::ZERO}; }
  bool is_zero() const { return z.is_zero(); }

  AffinePoint<C> to_affine() const {
    if (is_zero()) return AffinePoint<C>::zero_point();
    const F zinv = *z.try_inverse();
    return {x * zinv, y * zinv, false};
  }

  // dbl-2007-bl.
  ProjectivePoint double_() const {
    if (is_zero()) return zero_point();
    const F xx = x.square();
    const F zz = z.square();
    const F w = F::from_canonical_u64(3) * xx + C::A * zz;
    const F s = (y + y) * z;
    const F r = y * s;
    const F rr = r.square();
    const F b = (x + r).square() - xx - rr;
    const F h = w.square() - b - b;
    return {h * s, w * (b - h) - rr - rr, s * s * s};
  }

  ProjectivePoint neg() const { return {x, -y, z}; }

  // Points compare as the affine points they stand for.
  friend bool operator==(const ProjectivePoint& a, const ProjectivePoint& b) {
    if (a.is_zero() || b.is_zero()) return a.is_zero() == b.is_zero();
    // Cross-multiplying compares x / z and y / z without an inversion: (6, 10, 2) equals (3, 5, 1)
    // since 6 * 1 = 3 * 2 and 10 * 1 = 5 * 2.
    return a.x * b.z == b.x * a.z && a.y * b.z == b.y * a.z;
  }
};

// mmadd-1998-cmo; the result is projective.
template <class C>
ProjectivePoint<C> operator+(const AffinePoint<C>& p1, const AffinePoint<C>& p2) {
  using F = typename C::BaseField;
  if (p1.zero) return p2.to_projective();
  if (p2.zero) return p1.to_projective();
  // With equal x the general formula has v = 0 and would return z = 0, infinity, even for two
  // equal points, so doubling has to branch off first.
  if (p1.x == p2.x) {
    if (p1.y == p2.y) return p1.to_projective().double_();
    if (p1.y == -p2.y) return ProjectivePoint<C>::zero_point();
  }
  const F u = p2.y - p1.y;
  const F uu = u.square();
  const F v = p2.x - p1.x;
  const F vv = v.square();
  const F vvv = v * vv;
  const F r = vv * p1.x;
  const F a = uu - vvv - r - r;
  return {v * a, u * (r - a) - vvv * p1.y, vvv};
}

// add-1998-cmo-2.
template <class C>
ProjectivePoint<C> operator+(const ProjectivePoint<C>& p1, const ProjectivePoint<C>& p2) {
  using F = typename C::BaseField;
  if (p1.is_zero()) return p2;
  if (p2.is_zero()) return p1;
  const F x1z2 = p1.x * p2.z, y1z2 = p1.y * p2.z, x2z1 = p2.x * p1.z, y2z1 = p2.y * p1.z;
  if (x1z2 == x2z1) {
    if (y1z2 == y2z1) return p1.double_();
    if (y1z2 == -y2z1) return ProjectivePoint<C>::zero_point();
  }
  const F z1z2 = p1.z * p2.z;
  const F u = y2z1 - y1z2;
  const F uu = u.square();
  const F v = x2z1 - x1z2;
  const F vv = v.square();
  const F vvv = v * vv;
  const F r = vv * x1z2;
  const F a = uu * z1z2 - vvv - r - r;
  return {v * a, u * (r - a) - vvv * y1z2, vvv * z1z2};
}

// Ties a scalar to its curve, so that multiplication accepts only a point of the same curve.
template <class C>
struct CurveScalar {
  typename C::ScalarField value;
};

using Secp256K1AffinePoint = AffinePoint<Secp256K1>;
using Secp256K1ProjectivePoint = ProjectivePoint<Secp256K1>;

}  // namespace vyn_crypto::signature::secp256k1
