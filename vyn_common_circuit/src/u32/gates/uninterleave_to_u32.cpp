/*
 * Splits a 64-bit interleaved value into two 32-bit words, one from the odd bit positions and one
 * from the even. The generator derives the bit wires and both words from the input, and the
 * constraints rebuild all three values from those same bits. Both evaluators push the interleaved
 * value first, then the odds, the evens and one 0-or-1 check per bit.
 */
#include "vyn_common_circuit/u32/gates/uninterleave_to_u32.hpp"

#include "u32/gates/u32_ops_gate_impl.hpp"
#include "vyn_common_circuit/u32/gates/u32_common.hpp"

namespace vyn_common_circuit::u32::gates {

template <class T, class Wire, class Push>
[[gnu::always_inline]] inline void UninterleaveToU32Gate::eval_op(size_t i, Wire w, Push push) const {
  // Bit wires run from the most significant bit: the three sums by Horner's rule.
  T z_sum = T::ZERO, odds = T::ZERO, evens = T::ZERO;
  // Each step takes the bits at positions 63 - 2k and 62 - 2k. For the value 13, binary 1101, the
  // odd positions give 10 = 2 and the even ones 11 = 3.
  for (size_t k = 0; k < 32; ++k) {
    const T odd = w(wire_ith_bit(i, 2 * k));
    const T even = w(wire_ith_bit(i, 2 * k + 1));
    z_sum = horner2(horner2(z_sum, odd), even);
    odds = horner2(odds, odd);
    evens = horner2(evens, even);
  }
  push(z_sum - w(wire_ith_x_interleaved(i)));
  push(odds - w(wire_ith_x_odds(i)));
  push(evens - w(wire_ith_x_evens(i)));
  for (size_t p = 0; p < BITS; ++p) {
    const T bit = w(wire_ith_bit(i, p));
    push(bit * (bit - T::ONE));
  }
}

std::string UninterleaveToU32Gate::id() const {
  return "UninterleaveToU32Gate { num_ops: " + std::to_string(num_ops_) + " }";
}

std::vector<ExtensionTarget> UninterleaveToU32Gate::eval_unfiltered_circuit(
    varnak2::CircuitBuilder& b, const varnak2::EvaluationTargets& vars) const {
  const Target two = b.constant(GoldilocksField::TWO);
  const auto w = checked_wires(*this, vars);
  std::vector<ExtensionTarget> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_ops_; ++i) {
    std::vector<ExtensionTarget> rev;
    rev.reserve(BITS);
    // Reversed because reduce_circuit weights its first term by 1, while wire 0 is the most
    // significant bit.
    for (size_t p = BITS; p-- > 0;) rev.push_back(w[wire_ith_bit(i, p)]);
    const ExtensionTarget s = reduce_circuit(b, two, rev);
    res.push_back(sub_circuit(b, s, w[wire_ith_x_interleaved(i)]));

    ExtensionTarget acc_o = ext(b, 0);
    ExtensionTarget acc_e = ext(b, 0);
    for (size_t k = 0; k < 32; ++k) {
      // The weight 2^(31 - k) is spelled out here instead of using Horner's rule. The sums are the
      // same as in eval_op, so both evaluators yield equal constraint values.
      const ExtensionTarget c = ext(b, uint64_t{1} << (31 - k));
      acc_o = arith(b, fc(1), fc(1), c, w[wire_ith_bit(i, 2 * k)], acc_o);
      acc_e = arith(b, fc(1), fc(1), c, w[wire_ith_bit(i, 2 * k + 1)], acc_e);
    }
    res.push_back(sub_circuit(b, acc_o, w[wire_ith_x_odds(i)]));
    res.push_back(sub_circuit(b, acc_e, w[wire_ith_x_evens(i)]));
    for (size_t p = 0; p < BITS; ++p) res.push_back(boolean_circuit(b, w[wire_ith_bit(i, p)]));
  }
  return res;
}

template <>
std::vector<Target> UninterleaveToU32Generator::dependencies() const {
  return {Target::wire(row, UninterleaveToU32Gate::wire_ith_x_interleaved(i))};
}

template <>
varnak2::WitnessResult UninterleaveToU32Generator::run_once(const varnak2::PartitionWitness& witness,
                                                            varnak2::GeneratedValues& out) const {
  // The whole canonical 64-bit value is used, with no narrowing, since all the bit positions
  // matter.
  const uint64_t z =
      witness.target_value(Target::wire(row, UninterleaveToU32Gate::wire_ith_x_interleaved(i))).to_canonical_u64();
  uint64_t odds = 0, evens = 0;
  for (size_t k = 0; k < 32; ++k) {
    // The shifts fall from 63 to 1 for the odd positions and from 62 to 0 for the even ones, so
    // wire 2k and its neighbour 2k + 1 hold one pair.
    const uint64_t odd_bit = (z >> (63 - 2 * k)) & 1;
    const uint64_t even_bit = (z >> (62 - 2 * k)) & 1;
    out.push(Target::wire(row, gate.wire_ith_bit(i, 2 * k)), fc(odd_bit));
    out.push(Target::wire(row, gate.wire_ith_bit(i, 2 * k + 1)), fc(even_bit));
    // Each weight is added at most once, so there are no carries and both sums stay below 2^32.
    odds += odd_bit << (31 - k);
    evens += even_bit << (31 - k);
  }
  out.push(Target::wire(row, UninterleaveToU32Gate::wire_ith_x_odds(i)), fc(odds));
  out.push(Target::wire(row, UninterleaveToU32Gate::wire_ith_x_evens(i)), fc(evens));
  return {};
}

template class U32OpsGate<UninterleaveToU32Gate, UninterleaveToU32Generator>;
template class U32OpGenerator<UninterleaveToU32Gate>;

}  // namespace vyn_common_circuit::u32::gates
