/*
 * Builds the constraints that check an ECDSA signature over secp256k1. One path asserts the input
 * bounds and leaves the final comparison to its caller; the other returns the verdict as a bit.
 * Both recombine the point R from message, r, s and key through the same helper. Bounds are laid
 * down before that step, since it inverts s and works on the key's coordinates.
 */
#include "vyn_common_circuit/crypto/secp256k1/ecdsa.hpp"

#include "varnak2/plonk/circuit_builder.hpp"

namespace vyn_common_circuit::crypto::secp256k1 {

using field::GoldilocksField;
using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::Target;
using Scalar = NonNativeTarget<Secp256K1Scalar>;

// The order is odd, so the division rounds down to the largest s that does not exceed its own
// negation. With an order of 13 the half is 6: 6 is low, 7 is high.
const mpz_class& secp256k1_half_order() {
  static const mpz_class half = Secp256K1Scalar::order() / 2;
  return half;
}

namespace {

void assert_nonzero(CircuitBuilder& builder, const BigUintTarget& x) {
  const BoolTarget is_zero = is_equal_biguint(builder, x, constant_biguint(builder, mpz_class(0)));
  builder.connect(is_zero.target, builder.zero());
}

}  // namespace

void assert_ecdsa_inputs_in_range(CircuitBuilder& builder, const Scalar& r, const Scalar& s,
                                  const AffinePointTarget& public_key) {
  assert_nonzero(builder, r.value);
  assert_less_than_constant(builder, r.value, Secp256K1Scalar::order());
  assert_nonzero(builder, s.value);
  // The comparison is strict, so the added 1 lets s equal to half the order pass.
  assert_less_than_constant(builder, s.value, secp256k1_half_order() + 1);
  assert_less_than_constant(builder, public_key.x.value, Secp256K1Base::order());
  assert_less_than_constant(builder, public_key.y.value, Secp256K1Base::order());
}

// Computes (message/s)·G + (r/s)·key. With an order of 13, message 5, r 4 and s 2, s_inv is 7, u1
// is 35 mod 13 = 9 and u2 is 28 mod 13 = 2.
AffinePointTarget ecdsa_recombined_point(CircuitBuilder& builder, const Scalar& message, const Scalar& r,
                                         const Scalar& s, const AffinePointTarget& public_key) {
  const Scalar s_inv = inv_nonnative(builder, s);
  const Scalar u1 = mul_nonnative(builder, message, s_inv);
  const Scalar u2 = mul_nonnative(builder, r, s_inv);
  const AffinePointTarget p1 = fixed_base_curve_mul_circuit(builder, NativeAffinePoint::generator(), u1);
  const AffinePointTarget p2 = glv_mul(builder, public_key, u2);
  return curve_add(builder, p1, p2);
}

BoolTarget verify_secp_sign_opcode(CircuitBuilder& builder, const Scalar& message,
                                   const std::pair<Scalar, Scalar>& signature, const AffinePointTarget& public_key) {
  const auto& [r, s] = signature;
  // The caller passes limbs unchecked; r, s and the key are bounded by the comparisons.
  range_check_limbs(builder, message.value.limbs);
  assert_nonzero(builder, r.value);
  assert_less_than_constant(builder, r.value, Secp256K1Scalar::order());
  assert_nonzero(builder, s.value);
  assert_less_than_constant(builder, s.value, Secp256K1Scalar::order());
  assert_less_than_constant(builder, public_key.x.value, Secp256K1Base::order());
  assert_less_than_constant(builder, public_key.y.value, Secp256K1Base::order());

  const BoolTarget valid = curve_is_valid_reduced(builder, public_key);
  const AffinePointTarget big_r = ecdsa_recombined_point(builder, message, r, s, public_key);
  // x(R) below q, so that equality cannot be denied by an unreduced coordinate.
  assert_less_than_constant(builder, big_r.x.value, Secp256K1Base::order());
  const BoolTarget equal = is_equal_biguint(builder, r.value, big_r.x.value);
  const BoolTarget low_s = cmp_biguint(builder, s.value, constant_biguint(builder, secp256k1_half_order()));
  const Target valid_equal =
      builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ZERO, valid.target, equal.target, valid.target);
  // A product of bits is 1 only if every factor is 1 and is itself a bit, so wrapping it needs no
  // further constraint.
  return BoolTarget::new_unsafe(
      builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ZERO, valid_equal, low_s.target, valid_equal));
}

}  // namespace vyn_common_circuit::crypto::secp256k1
