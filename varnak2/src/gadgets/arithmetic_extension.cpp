/*
 * Builds circuit arithmetic over the quadratic extension field from one primitive, c0 * f0 * f1 +
 * c1 * a, which arithmetic_extension either folds to a known target or places in a gate slot.
 * Products, powers, algebra operations and division are compositions of it, so they inherit its
 * folding and its memo. Division also needs a witness hint: QuotientGeneratorExtension supplies
 * the inverse during witness generation, and copy constraints prove it correct.
 */
#include "varnak2/gadgets/arithmetic_extension.hpp"

#include <bit>

#include "varnak2/gates/arithmetic_extension.hpp"
#include "varnak2/gates/multiplication_extension.hpp"
#include "varnak2/iop/target_io.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;

std::string QuotientGeneratorExtension::to_debug_string() const {
  return "QuotientGeneratorExtension { numerator: " + numerator.to_debug_string() +
         ", denominator: " + denominator.to_debug_string() + ", quotient: " + quotient.to_debug_string() + " }";
}

// Computes n * d^-1. div_add_extension registers it with numerator one, so there the quotient is
// the plain inverse of the denominator.
WitnessResult QuotientGeneratorExtension::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  const QuadraticExtension n = witness.get_extension_target(numerator);
  const QuadraticExtension d = witness.get_extension_target(denominator);
  // A zero denominator comes from the witness, not from the program: an error keeps the
  // generator pending so that witness generation fails instead of the process.
  const std::optional<QuadraticExtension> d_inv = d.try_inverse();
  if (!d_inv) return std::unexpected(WitnessError::generator_failed("Tried to invert zero"));
  out.push_extension(quotient, n * *d_inv);
  return {};
}

void QuotientGeneratorExtension::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_target_ext(dst, numerator);
  write_target_ext(dst, denominator);
  write_target_ext(dst, quotient);
}

std::string PolynomialCoeffsExtTarget::to_debug_string() const {
  std::string s = "PolynomialCoeffsExtTarget([";
  for (size_t i = 0; i < coeffs.size(); ++i) {
    if (i > 0) s += ", ";
    s += coeffs[i].to_debug_string();
  }
  return s + "])";
}

ExtensionTarget CircuitBuilder::constant_extension(const QuadraticExtension& c) {
  return varnak2::constant_extension(*this, c);
}

ExtensionAlgebraTarget CircuitBuilder::constant_ext_algebra(const field::ExtensionAlgebra& c) {
  return varnak2::constant_ext_algebra(*this, c);
}

// Both limbs must be known constants; one constant limb is not enough to fold on.
std::optional<QuadraticExtension> CircuitBuilder::target_as_constant_ext(const ExtensionTarget& t) const {
  const std::optional<F> c0 = target_as_constant(t[0]);
  const std::optional<F> c1 = target_as_constant(t[1]);
  if (!c0 || !c1) return std::nullopt;
  return QuadraticExtension(*c0, *c1);
}

// Returns const_0 * factor_0 * factor_1 + const_1 * addend. The cheap exits come first: a constant
// result, then a result equal to one of the inputs, then an identical earlier operation. A gate
// slot is taken only when none applies, so multiplying by the constant one, for example, costs no
// gate.
ExtensionTarget CircuitBuilder::arithmetic_extension(F const_0, F const_1, const ExtensionTarget& factor_0,
                                                     const ExtensionTarget& factor_1, const ExtensionTarget& addend) {
  const ExtensionTarget zero = zero_extension();
  const std::optional<QuadraticExtension> k0 = target_as_constant_ext(factor_0);
  const std::optional<QuadraticExtension> k1 = target_as_constant_ext(factor_1);
  const std::optional<QuadraticExtension> ka = target_as_constant_ext(addend);

  // One target per constant value, so "is the zero target" and "is the constant 0" agree.
  const bool first_vanishes = const_0.is_zero() || factor_0 == zero || factor_1 == zero;
  const bool second_vanishes = const_1.is_zero() || addend == zero;

  // Each half is folded on its own, and a vanishing half counts as known even if its operands are
  // not. For instance 2 * 3 * 5 + 0 * a becomes the constant 30 for an unknown a.
  std::optional<QuadraticExtension> first_value;
  if (first_vanishes)
    first_value = QuadraticExtension::ZERO;
  else if (k0 && k1)
    first_value = (*k0 * *k1) * const_0;
  std::optional<QuadraticExtension> second_value;
  if (second_vanishes)
    second_value = QuadraticExtension::ZERO;
  else if (ka)
    second_value = *ka * const_1;
  if (first_value && second_value) return constant_extension(*first_value + *second_value);

  if (first_vanishes && const_1.is_one()) return addend;
  if (second_vanishes) {
    // The constants may cancel without either being one: with const_0 = 2 and factor_0 the inverse
    // of 2, the result is factor_1.
    if (k0 && (*k0 * const_0).is_one()) return factor_1;
    if (k1 && (*k1 * const_0).is_one()) return factor_0;
  }

  // The key is the whole operation, constants included; a hit returns the earlier output and adds
  // no constraint.
  const ExtensionArithmeticOperation op{const_0, const_1, factor_0, factor_1, addend};
  if (auto it = extension_arithmetic_memo_.find(op); it != extension_arithmetic_memo_.end()) return it->second;

  ExtensionTarget result;
  // The multiplication gate has no addend wires, so it serves only an addend known to be zero. A
  // nonconstant addend with const_1 = 0 still goes to the arithmetic gate.
  if (ka && ka->is_zero()) {
    const F constants[1] = {const_0};
    // The slot is requested by constants because the operations of a row share them, so only
    // operations with equal constants can sit together.
    const auto [row, i] = find_slot(mul_extension_gate(), constants, constants);
    connect(factor_0[0], Target::wire(row, MulExtensionGate::wires_ith_multiplicand_0(i)));
    connect(factor_0[1], Target::wire(row, MulExtensionGate::wires_ith_multiplicand_0(i) + 1));
    connect(factor_1[0], Target::wire(row, MulExtensionGate::wires_ith_multiplicand_1(i)));
    connect(factor_1[1], Target::wire(row, MulExtensionGate::wires_ith_multiplicand_1(i) + 1));
    const size_t out = MulExtensionGate::wires_ith_output(i);
    result = ExtensionTarget::from_range(row, out, out + 2);
  } else {
    const F constants[2] = {const_0, const_1};
    const auto [row, i] = find_slot(arithmetic_extension_gate(), constants, constants);
    connect(factor_0[0], Target::wire(row, ArithmeticExtensionGate::wires_ith_multiplicand_0(i)));
    connect(factor_0[1], Target::wire(row, ArithmeticExtensionGate::wires_ith_multiplicand_0(i) + 1));
    connect(factor_1[0], Target::wire(row, ArithmeticExtensionGate::wires_ith_multiplicand_1(i)));
    connect(factor_1[1], Target::wire(row, ArithmeticExtensionGate::wires_ith_multiplicand_1(i) + 1));
    connect(addend[0], Target::wire(row, ArithmeticExtensionGate::wires_ith_addend(i)));
    connect(addend[1], Target::wire(row, ArithmeticExtensionGate::wires_ith_addend(i) + 1));
    const size_t out = ArithmeticExtensionGate::wires_ith_output(i);
    result = ExtensionTarget::from_range(row, out, out + 2);
  }
  extension_arithmetic_memo_.emplace(op, result);
  return result;
}

// Works limb by limb, writing a - b as 1 * one * a[k] + (-1) * b[k].
ExtensionAlgebraTarget CircuitBuilder::sub_ext_algebra(const ExtensionAlgebraTarget& a,
                                                       const ExtensionAlgebraTarget& b) {
  ExtensionAlgebraTarget res;
  for (size_t k = 0; k < 2; ++k) {
    const ExtensionTarget one = one_extension();
    res[k] = arithmetic_extension(F::ONE, F::NEG_ONE, one, a[k], b[k]);
  }
  return res;
}

// Returns a * b + c for pairs multiplied with u^2 = 7: limb 0 is a0*b0 + 7*a1*b1 + c0 and limb 1
// is a0*b1 + a1*b0 + c1. Each limb chains two operations, the first one's output being the addend
// of the second.
ExtensionAlgebraTarget CircuitBuilder::mul_add_ext_algebra(const ExtensionAlgebraTarget& a,
                                                           const ExtensionAlgebraTarget& b,
                                                           const ExtensionAlgebraTarget& c) {
  const F w = F::from_canonical_u64(7);
  ExtensionAlgebraTarget res;
  const ExtensionTarget t0 = arithmetic_extension(w, F::ONE, a[1], b[1], c[0]);
  res[0] = arithmetic_extension(F::ONE, F::ONE, a[0], b[0], t0);
  const ExtensionTarget t1 = arithmetic_extension(F::ONE, F::ONE, a[0], b[1], c[1]);
  res[1] = arithmetic_extension(F::ONE, F::ONE, a[1], b[0], t1);
  return res;
}

// Returns x / y + z. The generator fills inv with 1 / y, but the circuit itself enforces y * inv =
// 1, which also rules out y = 0 because no inv satisfies it.
ExtensionTarget CircuitBuilder::div_add_extension(const ExtensionTarget& x, const ExtensionTarget& y,
                                                  const ExtensionTarget& z) {
  const ExtensionTarget inv = new_virtual_extension_target();
  const ExtensionTarget one = one_extension();
  add_simple_generator(QuotientGeneratorExtension(one, y, inv));
  const ExtensionTarget y_inv = arithmetic_extension(F::ONE, F::ZERO, y, inv, zero_extension());
  // Without these two connections inv could hold any value and the quotient would prove nothing.
  connect(y_inv[0], one[0]);
  connect(y_inv[1], one[1]);
  return arithmetic_extension(F::ONE, F::ONE, x, inv, z);
}

// Square and multiply from the lowest bit, with small exponents handled directly. For exponent 5,
// binary 101, product takes base at bit 0, bit 1 only squares, and bit 2 multiplies by base^4.
ExtensionTarget CircuitBuilder::exp_u64_extension(const ExtensionTarget& base, uint64_t exponent) {
  switch (exponent) {
    case 0:
      return one_extension();
    case 1:
      return base;
    case 2:
      return arithmetic_extension(F::ONE, F::ZERO, base, base, zero_extension());
    case 3: {
      const ExtensionTarget terms[3] = {base, base, base};
      return mul_many_extension(terms);
    }
    default:
      break;
  }
  ExtensionTarget current = base;
  ExtensionTarget product = one_extension();
  const int bits = std::bit_width(exponent);
  for (int j = 0; j < bits; ++j) {
    if (j > 0) current = arithmetic_extension(F::ONE, F::ZERO, current, current, zero_extension());
    if ((exponent >> j) & 1) product = arithmetic_extension(F::ONE, F::ZERO, product, current, zero_extension());
  }
  return product;
}

// The first step is one * terms[0], which folds to terms[0], so n terms need at most n - 1 gate
// operations. An empty span gives the constant one.
ExtensionTarget CircuitBuilder::mul_many_extension(std::span<const ExtensionTarget> terms) {
  ExtensionTarget acc = one_extension();
  for (const ExtensionTarget& t : terms) acc = arithmetic_extension(F::ONE, F::ZERO, acc, t, zero_extension());
  return acc;
}

}  // namespace varnak2
