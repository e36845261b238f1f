/*
 * Computes x - y - borrow on 32-bit words, giving a 32-bit result and an outgoing borrow bit. The
 * generator finds both outputs and the result's radix-4 digits, and the constraints check the
 * equation, the digits and the borrow. eval_op serves the extension and base-field evaluations of
 * U32OpsGate; eval_unfiltered_circuit repeats it on targets and has to push in the same order,
 * with the digit checks running from the top digit down.
 */
#include "vyn_common_circuit/u32/gates/subtraction_u32.hpp"

#include "u32/gates/u32_ops_gate_impl.hpp"
#include "vyn_common_circuit/u32/gates/u32_common.hpp"

namespace vyn_common_circuit::u32::gates {

template <class T, class Wire, class Push>
[[gnu::always_inline]] inline void U32SubtractionGate::eval_op(size_t i, Wire w, Push push) const {
  const T x = w(wire_ith_input_x(i));
  const T y = w(wire_ith_input_y(i));
  const T bin = w(wire_ith_input_borrow(i));
  const T res = w(wire_ith_output_result(i));
  const T bout = w(wire_ith_output_borrow(i));
  const T base(GoldilocksField::from_canonical_u64(TWO_32));
  // With x = 3, y = 5 and no incoming borrow, bout = 1 lifts -2 to 2^32 - 2 = 4294967294.
  push(res - ((x - y - bin) + bout * base));
  T acc = T::ZERO;
  // The digits bound the result. The equation alone would also accept bout = 0 with the result
  // left as the field element for -2.
  for (size_t j = LIMBS_PER_OP; j-- > 0;) {
    const T l = w(wire_ith_output_jth_limb(i, j));
    push(limb_product<4>(l));
    acc = horner4(acc, l);
  }
  push(acc - res);
  // Zero only for 0 and 1, so the equation above adds 2^32 once or not at all.
  push(bout * (T::ONE - bout));
}

U32SubtractionGate U32SubtractionGate::new_from_config(const varnak2::CircuitConfig& config) {
  // The digit wires count towards the wires per operation but not towards the routed ones.
  return U32SubtractionGate(ops_per_row(config, ROUTED_PER_OP, ROUTED_PER_OP + LIMBS_PER_OP));
}

std::string U32SubtractionGate::id() const {
  return gate_debug_text("U32SubtractionGate", "num_ops: " + std::to_string(num_ops_));
}

std::vector<ExtensionTarget> U32SubtractionGate::eval_unfiltered_circuit(varnak2::CircuitBuilder& b,
                                                                         const varnak2::EvaluationTargets& vars) const {
  const auto w = checked_wires(*this, vars);
  std::vector<ExtensionTarget> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_ops_; ++i) {
    const ExtensionTarget x = w[wire_ith_input_x(i)];
    const ExtensionTarget y = w[wire_ith_input_y(i)];
    const ExtensionTarget bin = w[wire_ith_input_borrow(i)];
    const ExtensionTarget result = w[wire_ith_output_result(i)];
    const ExtensionTarget bout = w[wire_ith_output_borrow(i)];

    const ExtensionTarget t = sub_circuit(b, x, y);
    const ExtensionTarget initial = sub_circuit(b, t, bin);
    const ExtensionTarget base = ext(b, TWO_32);
    // arith forms c0 * m0 * m1 + c1 * addend, here 2^32 * bout + (x - y - bin).
    const ExtensionTarget expected = arith(b, fc(1), fc(1), base, bout, initial);
    res.push_back(sub_circuit(b, result, expected));

    ExtensionTarget acc = ext(b, 0);
    const ExtensionTarget limb_base = ext(b, 4);
    for (size_t j = LIMBS_PER_OP; j-- > 0;) {
      const ExtensionTarget l = w[wire_ith_output_jth_limb(i, j)];
      res.push_back(limb_product_circuit<4>(b, l));
      acc = arith(b, fc(1), fc(1), limb_base, acc, l);
    }
    res.push_back(sub_circuit(b, acc, result));

    const ExtensionTarget one_a = ext(b, 1);
    const ExtensionTarget one_b = ext(b, 1);
    // This is 1 - bout, written as 1 * 1 + (-1) * bout. The product after it drops its addend
    // through the coefficient 0.
    const ExtensionTarget f = arith(b, fc(1), fneg(1), one_b, one_a, bout);
    const ExtensionTarget zero = ext(b, 0);
    res.push_back(arith(b, fc(1), fc(0), bout, f, zero));
  }
  return res;
}

std::string U32SubtractionGenerator::to_debug_string() const { return debug_text(true); }

std::vector<Target> U32SubtractionGenerator::dependencies() const {
  return {Target::wire(row, U32SubtractionGate::wire_ith_input_x(i)),
          Target::wire(row, U32SubtractionGate::wire_ith_input_y(i)),
          Target::wire(row, U32SubtractionGate::wire_ith_input_borrow(i))};
}

varnak2::WitnessResult U32SubtractionGenerator::run_once(const varnak2::PartitionWitness& witness,
                                                         varnak2::GeneratedValues& out) const {
  const GoldilocksField x = witness.target_value(Target::wire(row, U32SubtractionGate::wire_ith_input_x(i)));
  const GoldilocksField y = witness.target_value(Target::wire(row, U32SubtractionGate::wire_ith_input_y(i)));
  const GoldilocksField bin = witness.target_value(Target::wire(row, U32SubtractionGate::wire_ith_input_borrow(i)));
  // For 32-bit inputs and a borrow bit this lies between -2^32 and 2^32 - 1. The lowest case, 0 -
  // (2^32 - 1) - 1, is brought to 0 by the correction below.
  const GoldilocksField diff = x - y - bin;
  // A negative difference is p - d, far above any 32-bit value.
  const bool borrow = diff.to_canonical_u64() > TWO_32;
  const GoldilocksField result = borrow ? diff + fc(TWO_32) : diff;
  out.push(Target::wire(row, U32SubtractionGate::wire_ith_output_result(i)), result);
  out.push(Target::wire(row, U32SubtractionGate::wire_ith_output_borrow(i)), GoldilocksField::from_bool(borrow));
  const uint64_t c = result.to_canonical_u64();
  // Digit j holds bits 2j and 2j + 1 of the result, matching the weight 4^j it has in the
  // recomposition.
  for (size_t j = 0; j < U32SubtractionGate::LIMBS_PER_OP; ++j)
    out.push(Target::wire(row, gate.wire_ith_output_jth_limb(i, j)), fc((c >> (2 * j)) & 3));
  return {};
}

template class U32OpsGate<U32SubtractionGate, U32SubtractionGenerator>;
template class U32OpGenerator<U32SubtractionGate>;

}  // namespace vyn_common_circuit::u32::gates
