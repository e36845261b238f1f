/*
 * Implements unsigned big integer arithmetic inside a circuit, on little-endian lists of 32-bit
 * limbs held in field elements. Addition, subtraction and multiplication work limb by limb and
 * pass carries or borrows upward. Division works differently: a generator computes quotient and
 * remainder natively while the witness is filled, and constraints built from the other operations
 * then tie them to the inputs. Operands may differ in length, with absent high limbs counted as
 * zero. Results can be longer than their inputs, and comparing or connecting them takes care of
 * the extra limbs.
 */
#include "vyn_common_circuit/crypto/secp256k1/biguint.hpp"

#include <algorithm>

#include "util/assert.hpp"
#include "varnak2/iop/target_io.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/u32/gadgets/multiple_comparison.hpp"
#include "vyn_common_circuit/u32/gadgets/range_check.hpp"
#include "vyn_common_circuit/u32/gates/add_many_u32.hpp"

namespace vyn_common_circuit::crypto::secp256k1 {

using field::GoldilocksField;
using u32::gates::U32AddManyGate;
using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::GateRef;
using varnak2::Target;
using varnak2::WitnessError;
using varnak2::WitnessResult;

U32Target BigUintTarget::get_limb(size_t i) const {
  VYN_ASSERT(i < limbs.size(), "limb index out of range");
  return limbs[i];
}

std::vector<Target> BigUintTarget::targets() const {
  std::vector<Target> ts;
  ts.reserve(limbs.size());
  for (const U32Target& l : limbs) ts.push_back(l.target);
  return ts;
}

std::string BigUintTarget::to_debug_string() const {
  std::string s = "BigUintTarget { limbs: [";
  for (size_t i = 0; i < limbs.size(); ++i) {
    if (i) s += ", ";
    s += "U32Target(" + limbs[i].target.to_debug_string() + ")";
  }
  return s + "] }";
}

// Splits off the low 32 bits until nothing is left, so the lowest digit comes first: 2^32 + 5
// gives [5, 1]. Zero gives an empty list, which callers must be ready for.
std::vector<uint32_t> biguint_to_u32_digits(const mpz_class& v) {
  VYN_ASSERT(v >= 0, "negative big integer");
  std::vector<uint32_t> digits;
  mpz_class x = v;
  while (x != 0) {
    // The mask is needed where unsigned long has 64 bits, since mpz_get_ui then returns more than
    // one digit.
    digits.push_back(static_cast<uint32_t>(mpz_get_ui(x.get_mpz_t()) & 0xFFFFFFFFUL));
    x >>= 32;
  }
  return digits;
}

// Horner evaluation from the top limb down: [5, 1] goes from 1 to 1 * 2^32 + 5. Limbs are added
// rather than masked, so a field value above 32 bits counts in full.
mpz_class biguint_value(const varnak2::Witness& witness, const BigUintTarget& t) {
  mpz_class v = 0;
  for (size_t i = t.limbs.size(); i-- > 0;) {
    v <<= 32;
    v += mpz_class(static_cast<unsigned long>(witness.target_value(t.limbs[i].target).to_canonical_u64()));
  }
  return v;
}

BigUintTarget add_virtual_biguint_target(CircuitBuilder& builder, size_t num_limbs) {
  BigUintTarget t;
  t.limbs.reserve(num_limbs);
  for (size_t i = 0; i < num_limbs; ++i) t.limbs.push_back(U32Target{builder.new_virtual_target()});
  return t;
}

// Makes just as many limbs as the value needs. Zero yields a target with no limbs, which works
// with the helpers here because they pad or stop at the shorter length.
BigUintTarget constant_biguint(CircuitBuilder& builder, const mpz_class& value) {
  BigUintTarget t;
  for (uint32_t d : biguint_to_u32_digits(value))
    t.limbs.push_back(U32Target{builder.constant(GoldilocksField::from_canonical_u64(d))});
  return t;
}

// Equality as integers, whatever the lengths: shared limbs are joined pairwise and the surplus
// limbs of the longer side are forced to zero. This also rules out overflow when a wide result is
// connected to a narrower number.
void connect_biguint(CircuitBuilder& builder, const BigUintTarget& lhs, const BigUintTarget& rhs) {
  const size_t m = std::min(lhs.num_limbs(), rhs.num_limbs());
  for (size_t i = 0; i < m; ++i) builder.connect(lhs.limbs[i].target, rhs.limbs[i].target);
  for (size_t i = m; i < lhs.num_limbs(); ++i) builder.connect(lhs.limbs[i].target, builder.zero());
  for (size_t i = m; i < rhs.num_limbs(); ++i) builder.connect(rhs.limbs[i].target, builder.zero());
}

// Extends the shorter operand with zero limbs at the high end, which leaves its value unchanged.
// Operands of equal length are returned as they are, without a builder call.
std::pair<BigUintTarget, BigUintTarget> pad_biguints(CircuitBuilder& builder, const BigUintTarget& a,
                                                     const BigUintTarget& b) {
  BigUintTarget pa = a, pb = b;
  if (a.num_limbs() < b.num_limbs()) {
    const U32Target zero{builder.zero()};
    pa.limbs.resize(b.num_limbs(), zero);
  } else if (b.num_limbs() < a.num_limbs()) {
    const U32Target zero{builder.zero()};
    pb.limbs.resize(a.num_limbs(), zero);
  }
  return {std::move(pa), std::move(pb)};
}

// Returns the flag for a <= b. Strict comparisons are made from it by swapping operands or
// lowering the bound, as div_rem_biguint and assert_less_than_constant do.
BoolTarget cmp_biguint(CircuitBuilder& builder, const BigUintTarget& a, const BigUintTarget& b) {
  auto [pa, pb] = pad_biguints(builder, a, b);
  return u32::gadgets::list_lte_circuit(builder, pa.targets(), pb.targets(), 32);
}

// Multiplies per-limb equality flags into r, so one mismatch turns the result to 0. Surplus limbs
// are compared with zero, which makes [5] equal to [5, 0]. Two empty operands count as equal.
BoolTarget is_equal_biguint(CircuitBuilder& builder, const BigUintTarget& a, const BigUintTarget& b) {
  const GoldilocksField one = GoldilocksField::ONE, zero_c = GoldilocksField::ZERO;
  Target r = builder.one();
  const size_t m = std::min(a.num_limbs(), b.num_limbs());
  for (size_t i = 0; i < m; ++i) {
    const BoolTarget e = builder.is_equal(a.limbs[i].target, b.limbs[i].target);
    r = builder.arithmetic(one, zero_c, r, e.target, r);
  }
  const Target zero = builder.zero();
  for (size_t i = m; i < a.num_limbs(); ++i) {
    const BoolTarget e = builder.is_equal(a.limbs[i].target, zero);
    r = builder.arithmetic(one, zero_c, r, e.target, r);
  }
  for (size_t i = m; i < b.num_limbs(); ++i) {
    const BoolTarget e = builder.is_equal(b.limbs[i].target, zero);
    r = builder.arithmetic(one, zero_c, r, e.target, r);
  }
  // A product of boolean flags that starts at one can be just 0 or 1, so no further boolean
  // constraint is needed.
  return BoolTarget::new_unsafe(r);
}

namespace {

// One operation of the shared add-many row for `addends.size()` addends:
// (result, carry out) with result + 2^32 carry_out = sum + carry_in.
std::pair<U32Target, U32Target> add_many_u32(CircuitBuilder& builder, std::span<const Target> addends,
                                             Target carry_in) {
  const U32AddManyGate gate = U32AddManyGate::new_from_config(builder.config(), addends.size());
  // Asks for a free operation in a row of this gate, so several additions with the same addend
  // count can share a row. The wires below must use the returned op as well as the row.
  const auto [row, op] = builder.find_slot(GateRef::make<U32AddManyGate>(gate), {}, {});
  for (size_t j = 0; j < addends.size(); ++j)
    builder.connect(Target::wire(row, gate.wire_ith_op_jth_addend(op, j)), addends[j]);
  builder.connect(Target::wire(row, gate.wire_ith_carry(op)), carry_in);
  return {U32Target{Target::wire(row, gate.wire_ith_output_result(op))},
          U32Target{Target::wire(row, gate.wire_ith_output_carry(op))}};
}

}  // namespace

// Returns one limb more than the longer operand; the last limb is the final carry. For example,
// [0xFFFFFFFF] + [1] gives [0, 1].
BigUintTarget add_biguint(CircuitBuilder& builder, const BigUintTarget& a, const BigUintTarget& b) {
  const size_t n = std::max(a.num_limbs(), b.num_limbs());
  const Target zero = builder.zero();
  Target carry = zero;
  BigUintTarget res;
  res.limbs.reserve(n + 1);
  for (size_t i = 0; i < n; ++i) {
    const Target x = i < a.num_limbs() ? a.limbs[i].target : zero;
    const Target y = i < b.num_limbs() ? b.limbs[i].target : zero;
    // The carry travels as a third addend while the gate's own carry input stays zero, so the gate
    // is built for three addends at each limb.
    const Target addends[3] = {carry, x, y};
    const auto [r, c] = add_many_u32(builder, addends, zero);
    res.limbs.push_back(r);
    carry = c.target;
  }
  res.limbs.push_back(U32Target{carry});
  return res;
}

// Schoolbook subtraction with a borrow passed to the next limb: [0, 1] - [1] gives [0xFFFFFFFF,
// 0]. The caller must ensure a >= b, as the result has no place for a sign.
BigUintTarget sub_biguint(CircuitBuilder& builder, const BigUintTarget& a, const BigUintTarget& b) {
  const auto [pa, pb] = pad_biguints(builder, a, b);
  U32Target borrow{builder.zero()};
  BigUintTarget res;
  res.limbs.reserve(pa.num_limbs());
  for (size_t i = 0; i < pa.num_limbs(); ++i) {
    const auto [d, bo] = u32::gadgets::sub_u32(builder, pa.limbs[i], pb.limbs[i], borrow);
    res.limbs.push_back(d);
    borrow = bo;
  }
  return res;
}

// Schoolbook product with na + nb + 1 limbs, so two 8-limb numbers give 17. Partial products are
// first gathered by weight, and carries are then resolved in one pass from the lowest column.
BigUintTarget mul_biguint(CircuitBuilder& builder, const BigUintTarget& a, const BigUintTarget& b) {
  const size_t na = a.num_limbs(), nb = b.num_limbs();
  std::vector<std::vector<Target>> columns(na + nb);
  const U32Target zero{builder.zero()};
  if (na > 0 && nb > 0)
    for (size_t i = 0; i < na; ++i)
      for (size_t j = 0; j < nb; ++j) {
        const auto [lo, hi] = u32::gadgets::mul_add_u32(builder, a.limbs[i], b.limbs[j], zero);
        // The low half of limb i times limb j has weight 2^(32(i+j)) and the high half belongs one
        // column higher. For 2 by 2 limbs the columns receive 1, 3, 3 and 1 entries.
        columns[i + j].push_back(lo.target);
        columns[i + j + 1].push_back(hi.target);
      }
  const U32Target one{builder.one()};
  Target carry = zero.target;
  BigUintTarget res;
  res.limbs.reserve(na + nb + 1);
  for (const std::vector<Target>& col : columns) {
    std::pair<U32Target, U32Target> rc;
    // A column with a single entry is computed as entry * 1 + carry with the multiply-add gadget,
    // so no add-many gate for one addend is needed.
    if (col.size() == 1)
      rc = u32::gadgets::mul_add_u32(builder, U32Target{col[0]}, one, U32Target{carry});
    else
      rc = add_many_u32(builder, col, carry);
    res.limbs.push_back(rc.first);
    // A column may hold many entries, so this carry can exceed 1: three entries near 2^32 can
    // carry 2. It is a full limb, not a bit.
    carry = rc.second.target;
  }
  res.limbs.push_back(U32Target{carry});
  return res;
}

// Constrains a = div * b + rem with rem < b, which determines the pair uniquely. For a = 17 and b
// = 5 just div = 3 and rem = 2 fit; div = 2 with rem = 7 fails the bound.
std::pair<BigUintTarget, BigUintTarget> div_rem_biguint(CircuitBuilder& builder, const BigUintTarget& a,
                                                        const BigUintTarget& b) {
  // For a nonzero divisor the quotient is at most a and the remainder is below b, so these lengths
  // suffice.
  BigUintTarget div = add_virtual_biguint_target(builder, a.num_limbs());
  BigUintTarget rem = add_virtual_biguint_target(builder, b.num_limbs());
  builder.add_simple_generator(BigUintDivRemGenerator(a, b, div, rem));
  // Without bounds on the quotient limbs, a field-element quotient fits any remainder.
  u32::gadgets::range_check_u32_circuit(builder, div.limbs);
  const BigUintTarget t = mul_biguint(builder, div, b);
  const BigUintTarget s = add_biguint(builder, t, rem);
  // The sum has more limbs than a. Connecting forces the extra ones to zero, so the equation holds
  // over the integers rather than modulo a power of two.
  connect_biguint(builder, a, s);
  // rem < b as "not b <= rem"; a zero divisor has no such remainder.
  const BoolTarget c = cmp_biguint(builder, b, rem);
  builder.connect(c.target, builder.zero());
  return {std::move(div), std::move(rem)};
}

// Turns x < c into x <= c - 1, which the comparison gadget can express directly. With c = 1 the
// bound has no limbs, gets padded with zeros, and x must be 0.
void assert_less_than_constant(CircuitBuilder& builder, const BigUintTarget& x, const mpz_class& c) {
  VYN_ASSERT(c >= 1, "no value is below zero");
  const BigUintTarget bound = constant_biguint(builder, c - 1);
  const BoolTarget le = cmp_biguint(builder, x, bound);
  builder.connect(le.target, builder.one());
}

// Writes the value from inside a generator. The length check has to come before the resize, which
// would otherwise cut off high digits silently.
WitnessResult set_biguint_target(varnak2::GeneratedValues& out, const BigUintTarget& target, const mpz_class& value) {
  std::vector<uint32_t> digits = biguint_to_u32_digits(value);
  if (target.num_limbs() < digits.size())
    return std::unexpected(WitnessError::generator_failed(
        "value has " + std::to_string(digits.size()) + " limbs but target only has " +
        std::to_string(target.num_limbs()) + " limbs"));
  // High limbs need explicit zeros, since a target left without a value would leave the witness
  // incomplete.
  digits.resize(target.num_limbs(), 0);
  for (size_t i = 0; i < digits.size(); ++i)
    out.push(target.limbs[i].target, GoldilocksField::from_canonical_u64(digits[i]));
  return {};
}

// Same layout as the generator overload, but setting a target can fail here, and the first failure
// ends the loop with the lower limbs already written.
WitnessResult set_biguint_target(varnak2::WitnessWrite& witness, const BigUintTarget& target, const mpz_class& value) {
  std::vector<uint32_t> digits = biguint_to_u32_digits(value);
  if (target.num_limbs() < digits.size())
    return std::unexpected(WitnessError::generator_failed(
        "invalid number of limbs passed to BigUintTarget: value has " + std::to_string(digits.size()) +
        " limbs but target only has " + std::to_string(target.num_limbs()) + " limbs"));
  digits.resize(target.num_limbs(), 0);
  for (size_t i = 0; i < digits.size(); ++i)
    if (auto r = witness.set_target(target.limbs[i].target, GoldilocksField::from_canonical_u64(digits[i])); !r)
      return r;
  return {};
}

std::string BigUintDivRemGenerator::to_debug_string() const {
  return "BigUintDivRemGenerator { a: " + a.to_debug_string() + ", b: " + b.to_debug_string() +
         ", div: " + div.to_debug_string() + ", rem: " + rem.to_debug_string() + ", _phantom: PhantomData<GoldilocksField> }";
}

// Names the limbs of a and b, the values that run_once reads; they must be known before it can
// run.
std::vector<Target> BigUintDivRemGenerator::dependencies() const {
  std::vector<Target> deps = a.targets();
  for (const U32Target& l : b.limbs) deps.push_back(l.target);
  return deps;
}

// Supplies the quotient and remainder that div_rem_biguint constrains. It proves nothing by
// itself; correctness rests on the constraints placed there.
WitnessResult BigUintDivRemGenerator::run_once(const varnak2::PartitionWitness& witness,
                                               varnak2::GeneratedValues& out) const {
  const mpz_class va = biguint_value(witness, a);
  const mpz_class vb = biguint_value(witness, b);
  // Checked before the GMP call, which would abort the process on a zero divisor, so that proving
  // ends with an ordinary error instead.
  if (vb == 0) return std::unexpected(WitnessError::generator_failed("division by zero"));
  mpz_class q, r;
  // Floor division agrees with ordinary division here, because values read from limbs are never
  // negative.
  mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), va.get_mpz_t(), vb.get_mpz_t());
  if (auto res = set_biguint_target(out, div, q); !res) return res;
  return set_biguint_target(out, rem, r);
}

// The order a, b, div, rem is the stored format, so a reader has to take the four lists in the
// same sequence.
void BigUintDivRemGenerator::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_target_vec(dst, a.targets());
  varnak2::write_target_vec(dst, b.targets());
  varnak2::write_target_vec(dst, div.targets());
  varnak2::write_target_vec(dst, rem.targets());
}

}  // namespace vyn_common_circuit::crypto::secp256k1
