/*
 * Multiplies secp256k1 points by scalars inside a circuit, with one method for a base known at
 * build time and one for a point held in targets. The fixed base method adds entries from constant
 * tables, one per 4-bit digit. The variable one splits the scalar into two half-length parts and
 * runs a joint double-and-add over both. In either case the accumulator starts at a known offset
 * point, because affine addition cannot start from infinity, and the offset's contribution is
 * subtracted at the end.
 */
#include "vyn_common_circuit/crypto/secp256k1/curve_mul.hpp"

#include <array>

#include "varnak2/hash/keccak.hpp"
#include "varnak2/iop/target_io.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_crypto/signature/secp256k1/curve/curve_multiplication.hpp"
#include "vyn_crypto/signature/secp256k1/curve/glv.hpp"

namespace vyn_common_circuit::crypto::secp256k1 {

using field::GoldilocksField;
using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::Target;
using vyn_crypto::signature::secp256k1::CurveScalar;
using vyn_crypto::signature::secp256k1::Secp256K1;
using vyn_crypto::signature::secp256k1::Secp256K1ProjectivePoint;
using Scalar = NonNativeTarget<Secp256K1Scalar>;

namespace {

NativeAffinePoint native_mul(const Secp256K1Scalar& k, const NativeAffinePoint& p) {
  return (CurveScalar<Secp256K1>{k} * p.to_projective()).to_affine();
}

NativeAffinePoint native_neg(const NativeAffinePoint& p) { return p.neg(); }

// Gives 1 - is_zero(digit), so digit 0 yields 0 and digit 7 yields 1. It lets the caller skip the
// addition for a zero digit, whose table slot holds a filler point.
Target should_add_from_index(CircuitBuilder& builder, Target digit) {
  const BoolTarget is_zero = builder.is_equal(digit, builder.zero());
  const Target one = builder.one();
  return builder.arithmetic(GoldilocksField::ONE, GoldilocksField::NEG_ONE, one, one, is_zero.target);
}

}  // namespace

// Hashes a fixed input to a scalar and multiplies the generator by it. The point is computed on
// the first call and shared afterwards. It enters the circuits as a constant, so a different value
// would change them.
const NativeAffinePoint& offset_point() {
  static const NativeAffinePoint r0 = [] {
    const std::array<uint8_t, 8> zero_word{};
    const std::array<uint8_t, 32> h = varnak2::keccak256(std::span<const uint8_t>(zero_word));
    mpz_class v = 0;
    // Reads the hash as a little-endian number: h[31] goes in first and ends up most significant,
    // h[0] last.
    for (size_t i = 32; i-- > 0;) {
      v <<= 8;
      v += h[i];
    }
    mpz_mod(v.get_mpz_t(), v.get_mpz_t(), Secp256K1Scalar::order().get_mpz_t());
    return native_mul(Secp256K1Scalar::from_noncanonical_biguint(v), NativeAffinePoint::generator());
  }();
  return r0;
}

// Splits the scalar into 4-bit digits, lowest first, and adds digit_i * 16^i * base for each
// window. For scalar 37 = 0x25 the digits are 5 and 2, giving 5 * base + 2 * (16 * base). No
// doublings are needed in the circuit, as the powers are built into the tables.
AffinePointTarget fixed_base_curve_mul_circuit(CircuitBuilder& builder, const NativeAffinePoint& base,
                                               const Scalar& scalar) {
  std::vector<Target> digits;
  for (const U32Target& limb : scalar.value.limbs)
    for (Target d : split_u32_to_4_bit_limbs(builder, limb)) digits.push_back(d);

  const NativeAffinePoint& r0 = offset_point();
  [[maybe_unused]] const Target zero = builder.zero();  // fixes the constant's place
  AffinePointTarget acc = constant_affine_point(builder, r0);

  const size_t windows = 8 * scalar.value.num_limbs();
  std::vector<NativeAffinePoint> bases;
  bases.reserve(windows);
  if (windows > 0) bases.push_back(base);
  while (bases.size() < windows) {
    NativeAffinePoint b = bases.back();
    // Four doublings multiply by 16, the weight of one digit, so bases[i] is 16^i * base.
    for (int d = 0; d < 4; ++d) b = b.double_();
    bases.push_back(b);
  }

  const size_t n = std::min(digits.size(), bases.size());
  for (size_t i = 0; i < n; ++i) {
    std::vector<AffinePointTarget> table;
    table.reserve(16);
    // The running sum starts at infinity, which projective coordinates can represent; from the
    // first addition on it is converted to affine for the constants.
    Secp256K1ProjectivePoint running = Secp256K1ProjectivePoint::zero_point();
    std::vector<NativeAffinePoint> multiples;
    multiples.reserve(15);
    for (int t = 1; t <= 15; ++t) {
      running = running + bases[i].to_projective();
      multiples.push_back(running.to_affine());
    }
    for (const NativeAffinePoint& m : multiples) table.push_back(constant_affine_point(builder, m));
    // Moves the multiples to slots 1 to 15, so that digit t finds t * bases[i]. Slot 0 gets a copy
    // of the first multiple as filler, and the flag below discards any sum made with it.
    table.insert(table.begin(), table.front());
    const Target should_add = should_add_from_index(builder, digits[i]);
    const AffinePointTarget r = random_access_curve_points(builder, digits[i], std::move(table));
    acc = curve_conditional_add(builder, acc, r, BoolTarget::new_unsafe(should_add));
  }
  // Takes the starting offset away again, which leaves the scalar times the base.
  return curve_add(builder, acc, constant_affine_point(builder, native_neg(r0)));
}

// Computes n * p + m * q with shared doublings, taking two bits of both scalars per round from the
// top down. Sixteen base-4 digits cover one 32-bit limb, so 4 limbs give 64 rounds. Both scalars
// need the same number of limbs.
AffinePointTarget curve_msm_circuit(CircuitBuilder& builder, const AffinePointTarget& p, const AffinePointTarget& q,
                                    const std::vector<U32Target>& n, const std::vector<U32Target>& m) {
  std::vector<Target> dn, dm;
  for (const U32Target& l : n)
    for (Target d : builder.split_le_base<4>(l.target, 16)) dn.push_back(d);
  for (const U32Target& l : m)
    for (Target d : builder.split_le_base<4>(l.target, 16)) dm.push_back(d);
  VYN_ASSERT(dn.size() == dm.size(), "assertion `left == right` failed");
  const size_t L = dn.size();

  const NativeAffinePoint& r0 = offset_point();
  const AffinePointTarget r0_t = constant_affine_point(builder, r0);
  const AffinePointTarget neg_r0_t = constant_affine_point(builder, native_neg(r0));

  // The initial copies of p are placeholders: the loops below overwrite all 16 slots, ending with
  // i * p + j * q at i + 4j. Slot 0 ends up holding the offset point as filler.
  std::vector<AffinePointTarget> table(16, p);
  AffinePointTarget cur_p = r0_t, cur_q = r0_t;
  // Steps from the offset to r0 + p, r0 + 2p and r0 + 3p, and likewise for q. Starting from p
  // itself would require p + p, which chord addition cannot do.
  for (size_t i = 0; i < 4; ++i) {
    table[i] = cur_p;
    table[4 * i] = cur_q;
    cur_p = curve_add(builder, cur_p, p);
    cur_q = curve_add(builder, cur_q, q);
  }
  // Removes the offset from the single multiples. It has to happen before they are combined, or
  // the mixed entries would contain the offset twice. Slot 0 is left out, since r0 - r0 has no
  // affine form.
  for (size_t i = 1; i < 4; ++i) {
    table[i] = curve_add(builder, table[i], neg_r0_t);
    table[4 * i] = curve_add(builder, table[4 * i], neg_r0_t);
  }
  for (size_t i = 1; i < 4; ++i)
    for (size_t j = 1; j < 4; ++j) table[i + 4 * j] = curve_add(builder, table[i], table[4 * j]);

  const Target four = builder.constant(GoldilocksField::from_canonical_u64(4));
  [[maybe_unused]] const Target zero = builder.zero();  // fixes the constant's place
  AffinePointTarget acc = r0_t;
  for (size_t k = L; k-- > 0;) {
    // Doubling twice multiplies by 4 and makes room for the next base-4 digit, so it must come
    // before the addition.
    acc = curve_repeated_double(builder, acc, 2);
    // The index is 4 * dm + dn, matching the table layout: dn = 3 and dm = 2 give 11, the slot of
    // 3p + 2q.
    const Target index = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ONE, four, dm[k], dn[k]);
    const AffinePointTarget r = random_access_curve_points(builder, index, table);
    const Target should_add = should_add_from_index(builder, index);
    acc = curve_conditional_add(builder, acc, r, BoolTarget::new_unsafe(should_add));
  }

  // The starting offset was doubled twice in each of L rounds and has grown to 2^(2L) * r0. The
  // same doublings are done natively here, so the correction costs a single addition in the
  // circuit; with L = 64 it is 2^128 * r0.
  NativeAffinePoint d = r0;
  for (size_t i = 0; i < 2 * L; ++i) d = d.double_();
  return curve_add(builder, acc, constant_affine_point(builder, native_neg(d)));
}

// Writes k as k1 + lambda * k2 modulo the group order, with signed halves of at most 128 bits.
// Multiplying p by lambda just scales its x by beta, so k * p becomes a two-scalar sum with about
// half the doublings.
AffinePointTarget glv_mul(CircuitBuilder& builder, const AffinePointTarget& p, const Scalar& k) {
  Scalar k1{add_virtual_biguint_target(builder, 4)};
  Scalar k2{add_virtual_biguint_target(builder, 4)};
  const BoolTarget k1_neg = BoolTarget::new_unsafe(builder.new_virtual_target());
  const BoolTarget k2_neg = BoolTarget::new_unsafe(builder.new_virtual_target());
  builder.add_simple_generator(GLVDecompositionGenerator(k, k1, k2, k1_neg, k2_neg));
  // The flags select by multiplication: a non-boolean flag would scale instead of negate.
  assert_bool_target(builder, k1_neg.target);
  assert_bool_target(builder, k2_neg.target);

  // The signed forms serve the recomposition check. The multiplication further down uses the
  // unsigned halves and puts the signs on the points instead, which keeps the scalars at 4 limbs.
  const Scalar k1_raw = nonnative_conditional_neg(builder, k1, k1_neg);
  const Scalar k2_raw = nonnative_conditional_neg(builder, k2, k2_neg);
  const Scalar lambda{constant_biguint(builder, vyn_crypto::signature::secp256k1::glv_lambda().to_canonical_biguint())};
  const Scalar should_be_k = add_nonnative(builder, mul_nonnative(builder, lambda, k2_raw), k1_raw);
  // The generator merely proposes the halves and signs; this connection is what binds them to k.
  connect_biguint(builder, should_be_k.value, k.value);

  const NonNativeTarget<Secp256K1Base> beta = constant_nonnative(builder, vyn_crypto::signature::secp256k1::glv_beta());
  const NonNativeTarget<Secp256K1Base> beta_x = mul_nonnative(builder, beta, p.x);
  // This is lambda * p: the endomorphism maps (x, y) to (beta * x, y), so y is reused unchanged.
  const AffinePointTarget p_endo{beta_x, p.y};

  const AffinePointTarget p_s = curve_conditional_neg(builder, p, k1_neg);
  const AffinePointTarget p_endo_s = curve_conditional_neg(builder, p_endo, k2_neg);
  return curve_msm_circuit(builder, p_s, p_endo_s, k1.value.limbs, k2.value.limbs);
}

std::string GLVDecompositionGenerator::to_debug_string() const {
  return "GLVDecompositionGenerator { k: " + k.to_debug_string() + ", k1: " + k1.to_debug_string() +
         ", k2: " + k2.to_debug_string() + ", k1_neg: " + k1_neg.to_debug_string() +
         ", k2_neg: " + k2_neg.to_debug_string() + ", _phantom: PhantomData<GoldilocksField> }";
}

// Computes the halves and sign flags natively and writes them to the targets created in glv_mul. A
// half that does not fit its 4 limbs comes back as an error from set_biguint_target.
varnak2::WitnessResult GLVDecompositionGenerator::run_once(const varnak2::PartitionWitness& witness,
                                                           varnak2::GeneratedValues& out) const {
  const Secp256K1Scalar kv = Secp256K1Scalar::from_noncanonical_biguint(read_nonnative(witness, k));
  const auto [v1, v2, n1, n2] = vyn_crypto::signature::secp256k1::decompose_secp256k1_scalar(kv);
  if (auto r = set_biguint_target(out, k1.value, v1.to_canonical_biguint()); !r) return r;
  if (auto r = set_biguint_target(out, k2.value, v2.to_canonical_biguint()); !r) return r;
  out.push(k1_neg.target, GoldilocksField::from_bool(n1));
  out.push(k2_neg.target, GoldilocksField::from_bool(n2));
  return {};
}

// Stores the input scalar, both halves and then the two flags; a reader must follow this order.
void GLVDecompositionGenerator::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_target_vec(dst, k.value.targets());
  varnak2::write_target_vec(dst, k1.value.targets());
  varnak2::write_target_vec(dst, k2.value.targets());
  varnak2::write_target_bool(dst, k1_neg);
  varnak2::write_target_bool(dst, k2_neg);
}

}  // namespace vyn_common_circuit::crypto::secp256k1
