/*
 * Does arithmetic modulo the secp256k1 base and scalar orders in a circuit over the much smaller
 * Goldilocks field, holding values as 32-bit limbs. Addition, subtraction, multiplication and
 * inversion share one pattern: create result targets, register a generator that computes them with
 * GMP while the witness is filled, then tie them to the operands by an identity over the integers.
 * The generator merely proposes values and the constraints make them binding, so a change to one
 * side needs the matching change on the other.
 */
#include "vyn_common_circuit/crypto/secp256k1/nonnative.hpp"

#include <algorithm>

#include "util/assert.hpp"
#include "varnak2/iop/target_io.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/u32/gadgets/range_check.hpp"

namespace vyn_common_circuit::crypto::secp256k1 {

using field::GoldilocksField;
using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::Target;
using varnak2::WitnessError;
using varnak2::WitnessResult;

namespace {

// Wires of one range-checked value in the 32-bit range-check row.
constexpr size_t RANGE_CHECK_WIRES_PER_VALUE = 17;

// Every type other than Secp256K1Base is reported as the scalar field. That fits the two
// instantiations at the end; a third field would need its own branch.
template <class FF>
std::string field_name() {
  if constexpr (std::is_same_v<FF, Secp256K1Base>)
    return "Secp256K1Base";
  else
    return "Secp256K1Scalar";
}

std::vector<Target> concat(std::vector<Target> a, const std::vector<Target>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

template <class FF>
std::string NonNativeTarget<FF>::to_debug_string() const {
  return "NonNativeTarget { value: " + value.to_debug_string() + ", _phantom: PhantomData<" + field_name<FF>() + "> }";
}

// Hands the limbs over in groups that fit one row. With 136 wires a row holds 8 values, so 8 limbs
// take one call; with 135 it holds 7 and they take two, of 7 and 1. The lower limit of 1 keeps the
// loop step from being zero, which would never end. An empty vector adds no constraints.
void range_check_limbs(CircuitBuilder& builder, const std::vector<U32Target>& limbs) {
  const size_t per_row = std::max<size_t>(1, builder.config().num_wires / RANGE_CHECK_WIRES_PER_VALUE);
  for (size_t i = 0; i < limbs.size(); i += per_row) {
    const size_t end = std::min(limbs.size(), i + per_row);
    u32::gadgets::range_check_u32_circuit(builder, std::vector<U32Target>(limbs.begin() + i, limbs.begin() + end));
  }
}

void assert_bool_target(CircuitBuilder& builder, Target x) {
  // Computes x·x − x, which in a field is zero only for 0 and 1.
  const Target t = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::NEG_ONE, x, x, x);
  builder.connect(t, builder.zero());
}

// Nothing here compares the new value with the order of FF; the operation that creates it has to
// add the constraints that give it meaning.
template <class FF>
NonNativeTarget<FF> add_virtual_nonnative_target(CircuitBuilder& builder) {
  return NonNativeTarget<FF>{add_virtual_biguint_target(builder, NONNATIVE_LIMBS)};
}

template <class FF>
NonNativeTarget<FF> constant_nonnative(CircuitBuilder& builder, const FF& x) {
  return NonNativeTarget<FF>{constant_biguint(builder, x.to_canonical_biguint())};
}

// t has to be 0 or 1, which the callers ensure: the result is then m or zero, with as many limbs
// as m in both cases. Another t would scale each limb separately and could push it past 32 bits.
BigUintTarget mul_biguint_by_bool(CircuitBuilder& builder, const BigUintTarget& m, Target t) {
  BigUintTarget r;
  r.limbs.reserve(m.num_limbs());
  for (const U32Target& l : m.limbs)
    r.limbs.push_back(U32Target{builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ZERO, l.target, t, l.target)});
  return r;
}

// Proves a + b = sum + overflow · p over the integers, p being the order of FF. With p = 13, 9 + 8
// = 17 gives sum 4 and overflow 1. A single overflow bit is enough while neither operand exceeds
// p, as the total is then at most 2p.
template <class FF>
NonNativeTarget<FF> add_nonnative(CircuitBuilder& builder, const NonNativeTarget<FF>& a, const NonNativeTarget<FF>& b) {
  NonNativeTarget<FF> sum = add_virtual_nonnative_target<FF>(builder);
  const Target overflow = builder.new_virtual_target();
  builder.add_simple_generator(NonNativeAdditionGenerator<FF>(a, b, sum, overflow));
  // A free overflow would let sum take any value congruent modulo the field's p.
  assert_bool_target(builder, overflow);
  const BigUintTarget e = add_biguint(builder, a.value, b.value);
  const BigUintTarget m = constant_biguint(builder, FF::order());
  const BigUintTarget mo = mul_biguint_by_bool(builder, m, overflow);
  const BigUintTarget s = add_biguint(builder, sum.value, mo);
  connect_biguint(builder, e, s);
  // The identity alone leaves a choice: for 9 + 8 with p = 13, sum 17 with overflow 0 satisfies it
  // as well as sum 4 with overflow 1. This comparison rejects the 17.
  const BoolTarget c = cmp_biguint(builder, sum.value, m);
  builder.connect(c.target, builder.one());
  return sum;
}

namespace {

// Proves a = diff + b − overflow · p, which restates the subtraction without negative numbers. For
// 3 − 8 with p = 13, diff is 8 and overflow 1, and 8 + 8 − 13 gives back 3.
template <class FF>
NonNativeTarget<FF> sub_nonnative_steps(CircuitBuilder& builder, const NonNativeTarget<FF>& a,
                                        const NonNativeTarget<FF>& b) {
  NonNativeTarget<FF> diff = add_virtual_nonnative_target<FF>(builder);
  const Target overflow = builder.new_virtual_target();
  builder.add_simple_generator(NonNativeSubtractionGenerator<FF>(a, b, diff, overflow));
  // Limbs wider than 32 bits would let several limb vectors stand for the same integer, so they
  // are bounded before diff enters the identity.
  range_check_limbs(builder, diff.value.limbs);
  assert_bool_target(builder, overflow);
  const BigUintTarget t = add_biguint(builder, diff.value, b.value);
  const BigUintTarget m = constant_biguint(builder, FF::order());
  const BigUintTarget mo = mul_biguint_by_bool(builder, m, overflow);
  const BigUintTarget r = sub_biguint(builder, t, mo);
  connect_biguint(builder, a.value, r);
  return diff;
}

}  // namespace

template <class FF>
NonNativeTarget<FF> sub_nonnative(CircuitBuilder& builder, const NonNativeTarget<FF>& a, const NonNativeTarget<FF>& b) {
  return sub_nonnative_steps(builder, a, b);
}

// Proves a · b = prod + p · overflow, where overflow is the whole quotient and not a bit. With p =
// 13, 9 · 8 = 72 gives prod 7 and overflow 5. The identity fixes prod modulo p, so code that needs
// the reduced value has to compare it with p itself.
template <class FF>
NonNativeTarget<FF> mul_nonnative(CircuitBuilder& builder, const NonNativeTarget<FF>& a, const NonNativeTarget<FF>& b) {
  NonNativeTarget<FF> prod = add_virtual_nonnative_target<FF>(builder);
  const BigUintTarget m = constant_biguint(builder, FF::order());
  const size_t na = a.value.num_limbs(), nb = b.value.num_limbs();
  // Keeps the unsigned subtraction in the next statement from wrapping. Two 8-limb operands and an
  // 8-limb modulus leave 8 limbs for the quotient.
  VYN_ASSERT(na + nb >= m.num_limbs(), "operands too short for the modulus");
  BigUintTarget overflow = add_virtual_biguint_target(builder, na + nb - m.num_limbs());
  builder.add_simple_generator(NonNativeMultiplicationGenerator<FF>(a, b, prod, overflow));
  range_check_limbs(builder, prod.value.limbs);
  range_check_limbs(builder, overflow.limbs);
  const BigUintTarget e = mul_biguint(builder, a.value, b.value);
  const BigUintTarget mo = mul_biguint(builder, m, overflow);
  const BigUintTarget s = add_biguint(builder, prod.value, mo);
  connect_biguint(builder, e, s);
  return prod;
}

// Proves x · inv = p · div + 1. With p = 13 and x = 5, inv is 8 and div is 3, since 40 = 39 + 1.
// For x = 0 the left side is 0 while the right side is at least 1, so no witness satisfies the
// constraints and callers must exclude zero.
template <class FF>
NonNativeTarget<FF> inv_nonnative(CircuitBuilder& builder, const NonNativeTarget<FF>& x) {
  const size_t n = x.value.num_limbs();
  BigUintTarget inv = add_virtual_biguint_target(builder, n);
  // div fits in as many limbs as x: it is x · inv / p rounded down, and with inv below p that is
  // less than x.
  BigUintTarget div = add_virtual_biguint_target(builder, n);
  builder.add_simple_generator(NonNativeInverseGenerator<FF>(x, inv, div));
  // Unbounded limbs make the identity hold over the Goldilocks field only.
  range_check_limbs(builder, inv.limbs);
  range_check_limbs(builder, div.limbs);
  const BigUintTarget e = mul_biguint(builder, x.value, inv);
  const BigUintTarget m = constant_biguint(builder, FF::order());
  const BigUintTarget md = mul_biguint(builder, m, div);
  const BigUintTarget one = constant_biguint(builder, mpz_class(1));
  const BigUintTarget s = add_biguint(builder, md, one);
  connect_biguint(builder, e, s);
  return NonNativeTarget<FF>{std::move(inv)};
}

// A circuit cannot branch, so both x and its negation are computed and one of them is multiplied
// by zero. With p = 13 and x = 5, c = 1 gives 8 + 0 and c = 0 gives 0 + 5. For x = 0 the generator
// sees no borrow, so the negation is 0 and not p.
template <class FF>
NonNativeTarget<FF> nonnative_conditional_neg(CircuitBuilder& builder, const NonNativeTarget<FF>& x, BoolTarget c) {
  const Target one = builder.one();
  // nc is 1 − c, so exactly one of the two masks is 1 as long as c is a bit.
  const Target nc = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::NEG_ONE, one, one, c.target);
  const NonNativeTarget<FF> z{constant_biguint(builder, mpz_class(0))};
  const NonNativeTarget<FF> neg = sub_nonnative_steps(builder, z, x);
  const NonNativeTarget<FF> xt{mul_biguint_by_bool(builder, neg.value, c.target)};
  const NonNativeTarget<FF> xf{mul_biguint_by_bool(builder, x.value, nc)};
  // One summand is zero, so this acts as a selection, and add_nonnative also compares the outcome
  // with the order.
  return add_nonnative(builder, xt, xf);
}

// Splits the word into 16 base-4 digits, lowest first, and joins neighbours as 4 · high + low into
// 8 nibbles, again lowest first. For 0xB7 the first digits are 3, 1, 3, 2, which give 4 · 1 + 3 =
// 7 and 4 · 2 + 3 = 11.
std::vector<Target> split_u32_to_4_bit_limbs(CircuitBuilder& builder, U32Target v) {
  const std::vector<Target> l = builder.split_le_base<4>(v.target, 16);
  const Target four = builder.constant(GoldilocksField::from_canonical_u64(4));
  std::vector<Target> res;
  res.reserve(8);
  for (size_t k = 0; k < 8; ++k)
    res.push_back(builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ONE, l[2 * k + 1], four, l[2 * k]));
  return res;
}

// ---- generators ------------------------------------------------------------------------

template <class FF>
std::string NonNativeAdditionGenerator<FF>::to_debug_string() const {
  return "NonNativeAdditionGenerator { a: " + a.to_debug_string() + ", b: " + b.to_debug_string() +
         ", sum: " + sum.to_debug_string() + ", overflow: " + overflow.to_debug_string() + " }";
}
// Lists the operands whose values must be known before run_once can read them. The sum and
// overflow are left out because this generator produces them itself.
template <class FF>
std::vector<Target> NonNativeAdditionGenerator<FF>::dependencies() const {
  return concat(a.value.targets(), b.value.targets());
}
template <class FF>
WitnessResult NonNativeAdditionGenerator<FF>::run_once(const varnak2::PartitionWitness& w,
                                                       varnak2::GeneratedValues& out) const {
  const mpz_class p = FF::order();
  mpz_class s = read_nonnative(w, a) + read_nonnative(w, b);
  // A single conditional subtraction mirrors the single overflow bit in add_nonnative, so both
  // count on operands that do not exceed p.
  const bool over = s > p;
  if (over) s -= p;
  if (auto r = set_biguint_target(out, sum.value, s); !r) return r;
  out.push(overflow, GoldilocksField::from_bool(over));
  return {};
}
// The targets go out without names, so their order is the format: operands first, then results. A
// reader has to take them in the same order.
template <class FF>
void NonNativeAdditionGenerator<FF>::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_target_vec(dst, a.value.targets());
  varnak2::write_target_vec(dst, b.value.targets());
  varnak2::write_target_vec(dst, sum.value.targets());
  varnak2::write_target(dst, overflow);
}

template <class FF>
std::string NonNativeSubtractionGenerator<FF>::to_debug_string() const {
  return "NonNativeSubtractionGenerator { a: " + a.to_debug_string() + ", b: " + b.to_debug_string() +
         ", diff: " + diff.to_debug_string() + ", overflow: " + overflow.to_debug_string() + " }";
}
template <class FF>
std::vector<Target> NonNativeSubtractionGenerator<FF>::dependencies() const {
  return concat(a.value.targets(), b.value.targets());
}
template <class FF>
WitnessResult NonNativeSubtractionGenerator<FF>::run_once(const varnak2::PartitionWitness& w,
                                                          varnak2::GeneratedValues& out) const {
  const mpz_class va = read_nonnative(w, a), vb = read_nonnative(w, b);
  // A borrow is needed when a is smaller than b. Adding the order then keeps the difference from
  // going negative for operands within the order: 3 − 8 with order 13 becomes 13 + 3 − 8 = 8.
  const bool over = va < vb;
  const mpz_class d = over ? mpz_class(FF::order() + va - vb) : mpz_class(va - vb);
  if (auto r = set_biguint_target(out, diff.value, d); !r) return r;
  out.push(overflow, GoldilocksField::from_bool(over));
  return {};
}
template <class FF>
void NonNativeSubtractionGenerator<FF>::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_target_vec(dst, a.value.targets());
  varnak2::write_target_vec(dst, b.value.targets());
  varnak2::write_target_vec(dst, diff.value.targets());
  varnak2::write_target(dst, overflow);
}

template <class FF>
std::string NonNativeMultiplicationGenerator<FF>::to_debug_string() const {
  return "NonNativeMultiplicationGenerator { a: " + a.to_debug_string() + ", b: " + b.to_debug_string() +
         ", prod: " + prod.to_debug_string() + ", overflow: " + overflow.to_debug_string() + " }";
}
template <class FF>
std::vector<Target> NonNativeMultiplicationGenerator<FF>::dependencies() const {
  return concat(a.value.targets(), b.value.targets());
}
template <class FF>
WitnessResult NonNativeMultiplicationGenerator<FF>::run_once(const varnak2::PartitionWitness& w,
                                                             varnak2::GeneratedValues& out) const {
  const mpz_class p = FF::order();
  const mpz_class prodv = read_nonnative(w, a) * read_nonnative(w, b);
  mpz_class q, r;
  // One call yields quotient and remainder; 72 divided by 13 gives q = 5 and r = 7. The remainder
  // written to prod is therefore below p.
  mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), prodv.get_mpz_t(), p.get_mpz_t());
  if (auto res = set_biguint_target(out, prod.value, r); !res) return res;
  return set_biguint_target(out, overflow, q);
}
// Here overflow is written as a vector, unlike the single target of addition and subtraction,
// because its limb count follows from the operands.
template <class FF>
void NonNativeMultiplicationGenerator<FF>::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_target_vec(dst, a.value.targets());
  varnak2::write_target_vec(dst, b.value.targets());
  varnak2::write_target_vec(dst, prod.value.targets());
  varnak2::write_target_vec(dst, overflow.targets());
}

template <class FF>
std::string NonNativeInverseGenerator<FF>::to_debug_string() const {
  return "NonNativeInverseGenerator { x: " + x.to_debug_string() + ", inv: " + inv.to_debug_string() +
         ", div: " + div.to_debug_string() + " }";
}
template <class FF>
WitnessResult NonNativeInverseGenerator<FF>::run_once(const varnak2::PartitionWitness& w,
                                                      varnak2::GeneratedValues& out) const {
  const mpz_class p = FF::order();
  const mpz_class vx = read_nonnative(w, x);
  // Zero has to be caught before mpz_invert, which finds no inverse for it and would leave vi
  // without a defined value. As p is prime, the values from 1 to p − 1 do have one.
  if (vx == 0) return std::unexpected(WitnessError::generator_failed("Tried to invert zero"));
  mpz_class vi;
  mpz_invert(vi.get_mpz_t(), vx.get_mpz_t(), p.get_mpz_t());
  // Integer division drops the remainder of 1, leaving the div that the constraint expects: 5 · 8
  // = 40 and 40 / 13 = 3.
  const mpz_class d = vx * vi / p;
  if (auto r = set_biguint_target(out, div, d); !r) return r;
  return set_biguint_target(out, inv, vi);
}
template <class FF>
void NonNativeInverseGenerator<FF>::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_target_vec(dst, x.value.targets());
  varnak2::write_target_vec(dst, inv.targets());
  varnak2::write_target_vec(dst, div.targets());
}

// The template bodies live in this source file, so other translation units can link only to the
// instantiations listed here. A new function template for outside use needs its own entry;
// sub_nonnative_steps has none because it is internal to this file.
#define VYN_NONNATIVE_INSTANTIATE(FF)                                                                             \
  template struct NonNativeTarget<FF>;                                                                            \
  template NonNativeTarget<FF> add_virtual_nonnative_target<FF>(CircuitBuilder&);                                 \
  template NonNativeTarget<FF> constant_nonnative<FF>(CircuitBuilder&, const FF&);                                \
  template NonNativeTarget<FF> add_nonnative<FF>(CircuitBuilder&, const NonNativeTarget<FF>&,                     \
                                                 const NonNativeTarget<FF>&);                                     \
  template NonNativeTarget<FF> sub_nonnative<FF>(CircuitBuilder&, const NonNativeTarget<FF>&,                     \
                                                 const NonNativeTarget<FF>&);                                     \
  template NonNativeTarget<FF> mul_nonnative<FF>(CircuitBuilder&, const NonNativeTarget<FF>&,                     \
                                                 const NonNativeTarget<FF>&);                                     \
  template NonNativeTarget<FF> inv_nonnative<FF>(CircuitBuilder&, const NonNativeTarget<FF>&);                    \
  template NonNativeTarget<FF> nonnative_conditional_neg<FF>(CircuitBuilder&, const NonNativeTarget<FF>&,         \
                                                             BoolTarget);                                         \
  template class NonNativeAdditionGenerator<FF>;                                                                  \
  template class NonNativeSubtractionGenerator<FF>;                                                               \
  template class NonNativeMultiplicationGenerator<FF>;                                                            \
  template class NonNativeInverseGenerator<FF>;

VYN_NONNATIVE_INSTANTIATE(Secp256K1Base)
VYN_NONNATIVE_INSTANTIATE(Secp256K1Scalar)

}  // namespace vyn_common_circuit::crypto::secp256k1
