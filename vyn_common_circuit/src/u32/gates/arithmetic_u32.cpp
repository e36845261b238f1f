/*
 * Defines a gate that computes a * b + c on 32-bit words and exposes the 64-bit value as a low and
 * a high half. Two-bit limbs bound both halves, and an inverse wire rules out the second way to
 * write a small value modulo p. The constraints exist as a template on field values and as circuit
 * operations, which must agree in content and order. The generator fills in the halves, the
 * inverse and the limbs from the three inputs.
 */
#include "vyn_common_circuit/u32/gates/arithmetic_u32.hpp"

#include "u32/gates/u32_ops_gate_impl.hpp"
#include "vyn_common_circuit/u32/gates/u32_common.hpp"

namespace vyn_common_circuit::u32::gates {

namespace {

constexpr uint64_t U32_MAX = TWO_32 - 1;

}  // namespace

template <class T, class Wire, class Push>
[[gnu::always_inline]] inline void U32ArithmeticGate::eval_op(size_t i, Wire w, Push push) const {
  const T a = w(wire_ith_multiplicand_0(i));
  const T b = w(wire_ith_multiplicand_1(i));
  const T c = w(wire_ith_addend(i));
  const T low = w(wire_ith_output_low_half(i));
  const T high = w(wire_ith_output_high_half(i));
  const T inv = w(wire_ith_inverse(i));
  const T base(GoldilocksField::from_canonical_u64(TWO_32));
  const T u32_max(GoldilocksField::from_canonical_u64(U32_MAX));

  // Forces low to be 0 whenever high is 0xFFFFFFFF, because p is 2^64 - 2^32 + 1 and any larger
  // low would give a pair worth p or more. Without it the value 0 could also be written as high =
  // 0xFFFFFFFF, low = 1, which is exactly p. For any other high, inv can be the inverse of u32_max
  // - high, and the first factor is zero.
  push((inv * (u32_max - high) - T::ONE) * low);
  // For 32-bit inputs the right side is at most 2^64 - 2^32, which is p - 1, so the product and
  // sum do not wrap.
  push((high * base + low) - (a * b + c));
  T low_acc = T::ZERO, high_acc = T::ZERO;
  for (size_t j = LIMBS_PER_OP; j-- > 0;) {
    const T l = w(wire_ith_output_jth_limb(i, j));
    push(limb_product<4>(l));
    // Limbs from 16 up belong to the high half. Each half is rebuilt separately, which keeps both
    // below 2^32.
    if (j >= 16)
      high_acc = horner4(high_acc, l);
    else
      low_acc = horner4(low_acc, l);
  }
  push(low_acc - low);
  push(high_acc - high);
}

U32ArithmeticGate U32ArithmeticGate::new_from_config(const varnak2::CircuitConfig& config) {
  return U32ArithmeticGate(ops_per_row(config, ROUTED_PER_OP, ROUTED_PER_OP + LIMBS_PER_OP));
}

std::string U32ArithmeticGate::id() const {
  return gate_debug_text("U32ArithmeticGate", "num_ops: " + std::to_string(num_ops_));
}

// Follows eval_op constraint by constraint, so a change to one needs the same change in the other.
std::vector<ExtensionTarget> U32ArithmeticGate::eval_unfiltered_circuit(varnak2::CircuitBuilder& b,
                                                                        const varnak2::EvaluationTargets& vars) const {
  const auto w = checked_wires(*this, vars);
  std::vector<ExtensionTarget> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_ops_; ++i) {
    const ExtensionTarget a = w[wire_ith_multiplicand_0(i)];
    const ExtensionTarget bb = w[wire_ith_multiplicand_1(i)];
    const ExtensionTarget c = w[wire_ith_addend(i)];
    const ExtensionTarget low = w[wire_ith_output_low_half(i)];
    const ExtensionTarget high = w[wire_ith_output_high_half(i)];
    const ExtensionTarget inv = w[wire_ith_inverse(i)];

    const ExtensionTarget computed = arith(b, fc(1), fc(1), a, bb, c);
    const ExtensionTarget base = ext(b, TWO_32);
    const ExtensionTarget one = ext(b, 1);
    const ExtensionTarget u32_max = ext(b, U32_MAX);
    const ExtensionTarget one_b = ext(b, 1);
    // diff is u32_max - high, and the next step forms inv * diff - 1, the factor that must vanish
    // unless low is zero.
    const ExtensionTarget diff = arith(b, fc(1), fneg(1), one_b, u32_max, high);
    const ExtensionTarget hi_not_max = arith(b, fc(1), fneg(1), inv, diff, one);
    const ExtensionTarget zero = ext(b, 0);
    res.push_back(arith(b, fc(1), fc(0), hi_not_max, low, zero));
    const ExtensionTarget combined = arith(b, fc(1), fc(1), high, base, low);
    res.push_back(sub_circuit(b, combined, computed));

    ExtensionTarget low_acc = ext(b, 0);
    ExtensionTarget high_acc = ext(b, 0);
    const ExtensionTarget limb_base = ext(b, 4);
    for (size_t j = LIMBS_PER_OP; j-- > 0;) {
      const ExtensionTarget l = w[wire_ith_output_jth_limb(i, j)];
      res.push_back(limb_product_circuit<4>(b, l));
      if (j >= 16)
        high_acc = arith(b, fc(1), fc(1), limb_base, high_acc, l);
      else
        low_acc = arith(b, fc(1), fc(1), limb_base, low_acc, l);
    }
    res.push_back(sub_circuit(b, low_acc, low));
    res.push_back(sub_circuit(b, high_acc, high));
  }
  return res;
}

std::string U32ArithmeticGenerator::to_debug_string() const { return debug_text(true); }

std::vector<Target> U32ArithmeticGenerator::dependencies() const {
  return {Target::wire(row, U32ArithmeticGate::wire_ith_multiplicand_0(i)),
          Target::wire(row, U32ArithmeticGate::wire_ith_multiplicand_1(i)),
          Target::wire(row, U32ArithmeticGate::wire_ith_addend(i))};
}

varnak2::WitnessResult U32ArithmeticGenerator::run_once(const varnak2::PartitionWitness& witness,
                                                        varnak2::GeneratedValues& out) const {
  const GoldilocksField a = witness.target_value(Target::wire(row, U32ArithmeticGate::wire_ith_multiplicand_0(i)));
  const GoldilocksField b = witness.target_value(Target::wire(row, U32ArithmeticGate::wire_ith_multiplicand_1(i)));
  const GoldilocksField c = witness.target_value(Target::wire(row, U32ArithmeticGate::wire_ith_addend(i)));
  // The canonical form is at most p - 1, so a high half of 0xFFFFFFFF comes only with a low half
  // of 0. That is the case the first constraint allows.
  const uint64_t v = (a * b + c).to_canonical_u64();
  const uint64_t high = v >> 32;
  const uint64_t low = v & U32_MAX;
  out.push(Target::wire(row, U32ArithmeticGate::wire_ith_output_high_half(i)), fc(high));
  out.push(Target::wire(row, U32ArithmeticGate::wire_ith_output_low_half(i)), fc(low));
  // Zero has no inverse, so a high half of 0xFFFFFFFF gets 0 instead. Any value would do there,
  // since low is 0 and cancels the factor.
  const GoldilocksField inv = high != U32_MAX ? fc(U32_MAX - high).inverse() : GoldilocksField::ZERO;
  out.push(Target::wire(row, U32ArithmeticGate::wire_ith_inverse(i)), inv);
  // v is high * 2^32 + low, so shifting it by 2 * j yields the low half's limbs first and the high
  // half's from j = 16 on.
  for (size_t j = 0; j < U32ArithmeticGate::LIMBS_PER_OP; ++j)
    out.push(Target::wire(row, gate.wire_ith_output_jth_limb(i, j)), fc((v >> (2 * j)) & 3));
  return {};
}

// Explicit instantiation compiles the members of both class templates for this gate in this source
// file.
template class U32OpsGate<U32ArithmeticGate, U32ArithmeticGenerator>;
template class U32OpGenerator<U32ArithmeticGate>;

}  // namespace vyn_common_circuit::u32::gates
