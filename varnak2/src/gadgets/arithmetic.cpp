/*
 * Builds base field gadgets for a circuit, most of them from one operation, c0·m0·m1 + c1·a.
 * arithmetic() first tries to answer with a constant or an existing target, then with a remembered
 * result, and takes up a gate slot last. Division and inversion go through the extension field,
 * and exponentiation by bits uses a gate of its own. Results wrapped with BoolTarget::new_unsafe
 * get no range constraint here, so they rest on inputs or constraints that already force 0 or 1.
 */
#include "varnak2/gadgets/arithmetic.hpp"

#include "varnak2/gates/arithmetic_base.hpp"
#include "varnak2/gates/exponentiation.hpp"
#include "varnak2/iop/target_io.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

using field::GoldilocksField;

std::string EqualityGenerator::to_debug_string() const {
  return "EqualityGenerator { x: " + x.to_debug_string() + ", y: " + y.to_debug_string() +
         ", equal: " + equal.to_debug_string() + ", inv: " + inv.to_debug_string() + " }";
}

// Supplies the two values that is_equal cannot compute with gates. For x = 7 and y = 5 it gives
// equal = 0 and inv = 1/2; for equal inputs it gives 1 and 0, as zero has no inverse.
WitnessResult EqualityGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  const GoldilocksField xv = witness.target_value(x);
  const GoldilocksField yv = witness.target_value(y);
  const bool eq = xv == yv;
  out.push(equal, GoldilocksField::from_bool(eq));
  out.push(inv, eq ? GoldilocksField::ZERO : (xv - yv).inverse());
  return {};
}

// The order x, y, equal, inv is the stored format, so a reader must take the targets back in the
// same order.
void EqualityGenerator::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_target(dst, x);
  write_target(dst, y);
  write_target(dst, equal);
  write_target(dst, inv);
}

// An operation has three inputs and one output, hence 4 wires, or 8 when each is an extension
// pair. With 80 routed wires that gives 20 or 10 operations.
size_t CircuitBuilder::arithmetic_ops_per_row() const {
  return config_.use_base_arithmetic_gate ? config_.num_routed_wires / 4 : config_.num_routed_wires / 8;
}

// Returns a target for c0·m0·m1 + c1·a. The result may be one of the inputs or a target shared
// with an earlier call, so callers must not assume a fresh wire.
Target CircuitBuilder::arithmetic(F c0, F c1, Target m0, Target m1, Target a) {
  if (!config_.use_base_arithmetic_gate) {
    // Without the base gate the inputs are lifted to the extension. The first coordinate of the
    // result is the base field answer.
    const ExtensionTarget e0 = convert_to_ext(m0);
    const ExtensionTarget e1 = convert_to_ext(m1);
    const ExtensionTarget ea = convert_to_ext(a);
    return arithmetic_extension(c0, c1, e0, e1, ea)[0];
  }

  const Target zero_t = zero();
  const std::optional<F> k0 = target_as_constant(m0);
  const std::optional<F> k1 = target_as_constant(m1);
  const std::optional<F> ka = target_as_constant(a);

  // A term is zero if its coefficient or one of its factors is zero, even when the other factor is
  // not a constant. That lets the folding below work with partly unknown inputs.
  const bool first_vanishes = c0.is_zero() || m0 == zero_t || m1 == zero_t;
  const bool second_vanishes = c1.is_zero() || a == zero_t;
  std::optional<F> first_value;
  if (first_vanishes)
    first_value = F::ZERO;
  else if (k0 && k1)
    first_value = *k0 * *k1 * c0;
  std::optional<F> second_value;
  if (second_vanishes)
    second_value = F::ZERO;
  else if (ka)
    second_value = *ka * c1;
  // Both terms are known, so a constant replaces the gate: c0 = 2, m0 = 3, m1 = 4, c1 = 1 and a =
  // 5 give 24 + 5 = 29.
  if (first_value && second_value) return constant(*first_value + *second_value);

  if (first_vanishes && c1.is_one()) return a;
  if (second_vanishes) {
    // One factor cancels c0, so the product is simply the other operand. This holds because the
    // second term is already known to be zero.
    if (k0 && (*k0 * c0).is_one()) return m1;
    if (k1 && (*k1 * c0).is_one()) return m0;
  }

  const BaseArithmeticOperation op{c0, c1, m0, m1, a};
  if (auto it = base_arithmetic_memo_.find(op); it != base_arithmetic_memo_.end()) return it->second;

  const F constants[2] = {c0, c1};
  // Just the three inputs and the output have wires; c0 and c1 reach the gate through this request
  // for a slot.
  const auto [row, i] = find_slot(arithmetic_gate(), constants, constants);
  connect(m0, Target::wire(row, ArithmeticGate::wire_ith_multiplicand_0(i)));
  connect(m1, Target::wire(row, ArithmeticGate::wire_ith_multiplicand_1(i)));
  connect(a, Target::wire(row, ArithmeticGate::wire_ith_addend(i)));
  const Target out = Target::wire(row, ArithmeticGate::wire_ith_output(i));
  base_arithmetic_memo_.emplace(op, out);
  return out;
}

// Computes t = b1 - b1·b2 and then t + b2. For two ones t is 0 and the result 1, so it stays a bit
// as long as both inputs are bits.
BoolTarget CircuitBuilder::or_(BoolTarget b1, BoolTarget b2) {
  const Target t = arithmetic(F::NEG_ONE, F::ONE, b1.target, b2.target, b1.target);
  const Target one_t = one();
  return BoolTarget::new_unsafe(arithmetic(F::ONE, F::ONE, t, one_t, b2.target));
}

BoolTarget CircuitBuilder::not_(BoolTarget b) {
  const Target one_a = one();
  const Target one_b = one();
  return BoolTarget::new_unsafe(arithmetic(F::ONE, F::NEG_ONE, one_a, one_b, b.target));
}

// t is b·y - y, so the result b·x - t equals b·(x - y) + y: x for b = 1 and y for b = 0.
Target CircuitBuilder::select(BoolTarget b, Target x, Target y) {
  const Target t = arithmetic(F::ONE, F::NEG_ONE, b.target, y, y);
  return arithmetic(F::ONE, F::NEG_ONE, b.target, x, t);
}

// An empty list gives zero. With the base gate, the first addition onto zero folds to the term
// itself and takes no slot.
Target CircuitBuilder::add_many(std::span<const Target> terms) {
  Target acc = zero();
  for (const Target& t : terms) {
    const Target one_t = one();
    acc = arithmetic(F::ONE, F::ONE, acc, one_t, t);
  }
  return acc;
}

// Constrains equal·(x - y) = 0 and (x - y)·inv = 1 - equal. If x and y differ, the first forces
// equal to 0; if they agree, the second forces it to 1. Together they make the result a bit
// whatever the generator writes, so both checks are needed.
BoolTarget CircuitBuilder::is_equal(Target x, Target y) {
  const Target zero_t = zero();
  const Target equal = new_virtual_target();
  const Target one_a = one();
  const Target one_b = one();
  const Target not_equal = arithmetic(F::ONE, F::NEG_ONE, one_a, one_b, equal);
  const Target inv = new_virtual_target();
  add_simple_generator(EqualityGenerator(x, y, equal, inv));

  const Target one_c = one();
  const Target diff = arithmetic(F::ONE, F::NEG_ONE, x, one_c, y);
  // c1 is zero, so the last operand is a mere filler and does not affect the product.
  const Target not_equal_check = arithmetic(F::ONE, F::ZERO, equal, diff, equal);
  const Target diff_normalized = arithmetic(F::ONE, F::ZERO, diff, inv, diff);
  const Target one_d = one();
  const Target equal_check = arithmetic(F::ONE, F::NEG_ONE, diff_normalized, one_d, not_equal);
  connect(not_equal_check, zero_t);
  connect(equal_check, zero_t);
  return BoolTarget::new_unsafe(equal);
}

Target CircuitBuilder::div(Target x, Target y) {
  const ExtensionTarget xe = convert_to_ext(x);
  const ExtensionTarget ye = convert_to_ext(y);
  const Target z = zero();
  return div_add_extension(xe, ye, ExtensionTarget{{z, z}})[0];
}

Target CircuitBuilder::inverse(Target x) {
  const Target one_t = one();
  const Target z = zero();
  const ExtensionTarget xe = convert_to_ext(x);
  return div_add_extension(ExtensionTarget{{one_t, z}}, xe, ExtensionTarget{{z, z}})[0];
}

size_t CircuitBuilder::exponentiation_power_bits() const {
  return ExponentiationGate::max_power_bits(config_.num_wires, config_.num_routed_wires);
}

// Bits are expected lowest first. Zeros are appended at the high end, which leaves the exponent
// unchanged and gives each power-bit wire of the gate a connection.
Target CircuitBuilder::exp_from_bits(Target base, std::span<const BoolTarget> bits) {
  const Target false_t = zero();
  const size_t num_power_bits = exponentiation_power_bits();
  // More bits would be wired onto the output and intermediate wires.
  VYN_ASSERT(bits.size() <= num_power_bits, "exponent has more bits than the exponentiation gate holds");
  std::vector<Target> padded;
  padded.reserve(num_power_bits);
  for (const BoolTarget& b : bits) padded.push_back(b.target);
  while (padded.size() < num_power_bits) padded.push_back(false_t);

  const ExponentiationGate gate(num_power_bits);
  const size_t output = gate.wire_output();
  const size_t row = add_gate(gate);
  connect(base, Target::wire(row, ExponentiationGate::WIRE_BASE));
  for (size_t j = 0; j < padded.size(); ++j) connect(padded[j], Target::wire(row, ExponentiationGate::wire_power_bit(j)));
  return Target::wire(row, output);
}

// Uses one arithmetic operation per bit while they fit into a single row, and the exponentiation
// gate beyond that.
Target CircuitBuilder::exp_from_bits_const_base(F base, std::span<const BoolTarget> bits) {
  const Target base_t = constant(base);
  if (bits.size() > arithmetic_ops_per_row()) return exp_from_bits(base_t, bits);
  Target product = one();
  F power = base;  // base^(2^i)
  for (size_t i = 0; i < bits.size(); ++i) {
    // Equals product·(1 + bit·(power - 1)): a set bit multiplies by power, a clear one changes
    // nothing. Base 3 with bits 1, 0, 1 runs through 3, 3 and 3·81 = 243 = 3^5.
    product = arithmetic(power - F::ONE, F::ONE, product, bits[i].target, product);
    power = power * power;
  }
  return product;
}

Target CircuitBuilder::exp(Target base, Target exponent, size_t num_bits) {
  const std::vector<BoolTarget> bits = split_le(exponent, num_bits);
  return exp_from_bits(base, bits);
}

Target CircuitBuilder::exp_u64(Target base, uint64_t exponent) {
  std::vector<BoolTarget> bits;
  // Yields constant bits, lowest first: 6 becomes 0, 1, 1. Exponent 0 yields no bits, and
  // exp_from_bits then pads with zeros alone.
  for (uint64_t e = exponent; e != 0; e >>= 1) bits.push_back(BoolTarget::new_unsafe(constant(F::from_bool(e & 1))));
  return exp_from_bits(base, bits);
}

}  // namespace varnak2
