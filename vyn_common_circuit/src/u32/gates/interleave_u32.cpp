/*
 * Spreads the 32 bits of a word over the even positions of a 64-bit value and constrains that
 * relation in a circuit. The generator fills the bit wires and the interleaved output from x
 * alone, and the constraints then tie both values to the same bits. eval_op and
 * eval_unfiltered_circuit must push the same constraints in the same order: x, interleaved x, then
 * one 0-or-1 check per bit.
 */
#include "vyn_common_circuit/u32/gates/interleave_u32.hpp"

#include "u32/gates/u32_ops_gate_impl.hpp"
#include "vyn_common_circuit/u32/gates/u32_common.hpp"

namespace vyn_common_circuit::u32::gates {

template <class T, class Wire, class Push>
[[gnu::always_inline]] inline void U32InterleaveGate::eval_op(size_t i, Wire w, Push push) const {
  // Bit wires run from the most significant bit, so one Horner pass yields both sums: the bits 1,
  // 0, 1 give 5 in base 2 and 17 in base 4.
  T x_sum = T::ZERO, y_sum = T::ZERO;
  for (size_t k = 0; k < BITS; ++k) {
    const T bit = w(wire_ith_bit(i, k));
    x_sum = horner2(x_sum, bit);
    y_sum = horner4(y_sum, bit);
  }
  push(x_sum - w(wire_ith_x(i)));
  push(y_sum - w(wire_ith_x_interleaved(i)));
  for (size_t k = 0; k < BITS; ++k) {
    const T bit = w(wire_ith_bit(i, k));
    push(bit * (bit - T::ONE));
  }
}

// Bit j moves to position 2j. All ones give 0x5555555555555555, which is still below the field
// modulus.
uint64_t interleave_bits(uint32_t x) {
  uint64_t y = 0;
  for (size_t j = 0; j < 32; ++j) y |= uint64_t{(x >> j) & 1u} << (2 * j);
  return y;
}

std::string U32InterleaveGate::id() const { return "U32InterleaveGate { num_ops: " + std::to_string(num_ops_) + " }"; }

std::vector<ExtensionTarget> U32InterleaveGate::eval_unfiltered_circuit(varnak2::CircuitBuilder& b,
                                                                        const varnak2::EvaluationTargets& vars) const {
  const Target two = b.constant(GoldilocksField::TWO);
  const Target four = b.constant(GoldilocksField::from_canonical_u64(4));
  const auto w = checked_wires(*this, vars);
  std::vector<ExtensionTarget> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_ops_; ++i) {
    std::vector<ExtensionTarget> rev;
    rev.reserve(BITS);
    // reduce_circuit gives its first term the weight 1, so the bits go in from the least
    // significant.
    for (size_t k = BITS; k-- > 0;) rev.push_back(w[wire_ith_bit(i, k)]);
    const ExtensionTarget s1 = reduce_circuit(b, two, rev);
    res.push_back(sub_circuit(b, s1, w[wire_ith_x(i)]));
    const ExtensionTarget s2 = reduce_circuit(b, four, rev);
    res.push_back(sub_circuit(b, s2, w[wire_ith_x_interleaved(i)]));
    for (size_t k = 0; k < BITS; ++k) res.push_back(boolean_circuit(b, w[wire_ith_bit(i, k)]));
  }
  return res;
}

template <>
std::vector<Target> U32InterleaveGenerator::dependencies() const {
  return {Target::wire(row, U32InterleaveGate::wire_ith_x(i))};
}

template <>
varnak2::WitnessResult U32InterleaveGenerator::run_once(const varnak2::PartitionWitness& witness,
                                                        varnak2::GeneratedValues& out) const {
  // Only the low 32 bits: a wider input then fails its recomposition constraint.
  const uint32_t x = static_cast<uint32_t>(
      witness.target_value(Target::wire(row, U32InterleaveGate::wire_ith_x(i))).to_canonical_u64());
  // Wire 0 takes bit 31, the order the Horner sums expect; x = 1 sets only wire 31.
  for (size_t k = 0; k < U32InterleaveGate::BITS; ++k)
    out.push(Target::wire(row, gate.wire_ith_bit(i, k)), fc((x >> (31 - k)) & 1));
  out.push(Target::wire(row, U32InterleaveGate::wire_ith_x_interleaved(i)), fc(interleave_bits(x)));
  return {};
}

// Comes after the specialisations of dependencies and run_once, which must be declared before an
// instantiation could use them.
template class U32OpsGate<U32InterleaveGate, U32InterleaveGenerator>;
template class U32OpGenerator<U32InterleaveGate>;

}  // namespace vyn_common_circuit::u32::gates
