/*
 * Defines a gate that adds several 32-bit words and a carry, and splits the sum into a 32-bit
 * result and a small outgoing carry. The constraints are written twice, as a template run on base
 * or extension values and as operations added to a circuit; both must give the same constraints in
 * the same order. A generator for each operation reads the addends and the incoming carry, then
 * fills in the result, the carry and their two-bit limbs, which the constraints check.
 */
#include "vyn_common_circuit/u32/gates/add_many_u32.hpp"

#include "u32/gates/u32_ops_gate_impl.hpp"
#include "util/math.hpp"
#include "varnak2/iop/target_io.hpp"
#include "vyn_common_circuit/u32/gates/u32_common.hpp"

namespace vyn_common_circuit::u32::gates {

namespace {

template <class T, class Wire, class Push>
[[gnu::always_inline]] inline void eval_op(const U32AddManyGate& g, size_t i, Wire w, Push push) {
  T computed = T::ZERO;
  // The sum is taken in the field. With up to 16 addends below 2^32 and an incoming carry of at
  // most 15 it is at most 2^36 - 1, far below p, so it equals the integer sum and the outgoing
  // carry fits in four bits.
  for (size_t j = 0; j < g.num_addends; ++j) computed = computed + w(g.wire_ith_op_jth_addend(i, j));
  computed = computed + w(g.wire_ith_carry(i));
  const T res = w(g.wire_ith_output_result(i));
  const T cout = w(g.wire_ith_output_carry(i));
  const T base(GoldilocksField::from_canonical_u64(TWO_32));
  // This equation alone accepts many pairs, since each cout has a matching res; the limb checks
  // below narrow them to the true split.
  push((cout * base + res) - computed);
  T res_acc = T::ZERO, carry_acc = T::ZERO;
  const size_t result_limbs = U32AddManyGate::num_result_limbs();
  // Horner's rule needs the highest limb first. Limbs 0 to 15 build the result and those above
  // build the carry, both in base 4.
  for (size_t j = U32AddManyGate::num_limbs(); j-- > 0;) {
    const T l = w(g.wire_ith_output_jth_limb(i, j));
    push(limb_product<4>(l));
    if (j < result_limbs)
      res_acc = horner4(res_acc, l);
    else
      carry_acc = horner4(carry_acc, l);
  }
  push(res_acc - res);
  push(carry_acc - cout);
}

}  // namespace

size_t U32AddManyGate::num_result_limbs() { return util::ceil_div_usize(32, 2); }
// Two base-4 limbs hold carries from 0 to 15.
size_t U32AddManyGate::num_carry_limbs() { return util::ceil_div_usize(4, 2); }

U32AddManyGate U32AddManyGate::new_from_config(const varnak2::CircuitConfig& config, size_t num_addends) {
  // The num_addends + 3 wires are the addends, the incoming carry, the result and the outgoing
  // carry. The limbs count only towards the second total.
  return U32AddManyGate(num_addends, ops_per_row(config, num_addends + 3, num_addends + 3 + num_limbs()));
}

std::string U32AddManyGate::id() const {
  return gate_debug_text("U32AddManyGate",
                         "num_addends: " + std::to_string(num_addends) + ", num_ops: " + std::to_string(num_ops_));
}

void U32AddManyGate::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_usize(dst, num_addends);
  varnak2::write_usize(dst, num_ops_);
}

std::vector<QuadraticExtension> U32AddManyGate::eval_unfiltered(const varnak2::EvaluationVars& vars) const {
  return eval_ext(*this, vars, [&](auto w, auto push) {
    for (size_t i = 0; i < num_ops_; ++i) eval_op<QuadraticExtension>(*this, i, w, push);
  });
}

void U32AddManyGate::eval_unfiltered_base_one(const varnak2::EvaluationVarsBase& vars,
                                              varnak2::StridedConstraintSink& sink) const {
  eval_base(vars, sink, [&](auto w, auto push) {
    for (size_t i = 0; i < num_ops_; ++i) eval_op<GoldilocksField>(*this, i, w, push);
  });
}

std::vector<GoldilocksField> U32AddManyGate::eval_unfiltered_base_batch(
    const varnak2::EvaluationVarsBaseBatch& vars) const {
  // The loop over operations is left to the helper here, so the callback handles just operation i.
  return eval_base_batch_by_group(*this, vars, num_ops_, [&](size_t i, auto w, auto push) {
    eval_op<GoldilocksField>(*this, i, w, push);
  });
}

// Mirrors eval_op step by step. arith(b, c0, c1, x, y, z) stands for c0 * x * y + c1 * z, so a
// plain addition is written as a product with one plus the addend.
std::vector<ExtensionTarget> U32AddManyGate::eval_unfiltered_circuit(varnak2::CircuitBuilder& b,
                                                                     const varnak2::EvaluationTargets& vars) const {
  const auto w = checked_wires(*this, vars);
  std::vector<ExtensionTarget> res;
  res.reserve(num_constraints());
  const size_t result_limbs = num_result_limbs();
  for (size_t i = 0; i < num_ops_; ++i) {
    ExtensionTarget computed = w[wire_ith_carry(i)];
    for (size_t j = 0; j < num_addends; ++j) {
      const ExtensionTarget one = ext(b, 1);
      computed = arith(b, fc(1), fc(1), one, computed, w[wire_ith_op_jth_addend(i, j)]);
    }
    const ExtensionTarget result = w[wire_ith_output_result(i)];
    const ExtensionTarget cout = w[wire_ith_output_carry(i)];
    const ExtensionTarget base = ext(b, TWO_32);
    const ExtensionTarget combined = arith(b, fc(1), fc(1), cout, base, result);
    res.push_back(sub_circuit(b, combined, computed));

    ExtensionTarget res_acc = ext(b, 0);
    ExtensionTarget carry_acc = ext(b, 0);
    const ExtensionTarget limb_base = ext(b, 4);
    for (size_t j = num_limbs(); j-- > 0;) {
      const ExtensionTarget l = w[wire_ith_output_jth_limb(i, j)];
      res.push_back(limb_product_circuit<4>(b, l));
      if (j < result_limbs)
        res_acc = arith(b, fc(1), fc(1), limb_base, res_acc, l);
      else
        carry_acc = arith(b, fc(1), fc(1), limb_base, carry_acc, l);
    }
    res.push_back(sub_circuit(b, res_acc, result));
    res.push_back(sub_circuit(b, carry_acc, cout));
  }
  return res;
}

std::vector<varnak2::WitnessGeneratorRef> U32AddManyGate::generators(size_t row,
                                                                     std::span<const GoldilocksField>) const {
  return per_op_generators<U32AddManyGenerator>(*this, num_ops_, row);
}

std::string U32AddManyGenerator::to_debug_string() const { return debug_text(true); }

// Lists exactly the wires that run_once reads; a new input there must be added here too.
std::vector<Target> U32AddManyGenerator::dependencies() const {
  std::vector<Target> deps;
  deps.reserve(gate.num_addends + 1);
  for (size_t j = 0; j < gate.num_addends; ++j) deps.push_back(Target::wire(row, gate.wire_ith_op_jth_addend(i, j)));
  deps.push_back(Target::wire(row, gate.wire_ith_carry(i)));
  return deps;
}

varnak2::WitnessResult U32AddManyGenerator::run_once(const varnak2::PartitionWitness& witness,
                                                     varnak2::GeneratedValues& out) const {
  GoldilocksField sum = GoldilocksField::ZERO;
  for (size_t j = 0; j < gate.num_addends; ++j)
    sum = sum + witness.target_value(Target::wire(row, gate.wire_ith_op_jth_addend(i, j)));
  sum = sum + witness.target_value(Target::wire(row, gate.wire_ith_carry(i)));
  const uint64_t v = sum.to_canonical_u64();
  // Example: three addends of 0xFFFFFFFF and a carry of 2 sum to 0x2FFFFFFFF, so cout is 2 and res
  // is 0xFFFFFFFF.
  const uint64_t cout = v >> 32;
  const uint64_t res = v & (TWO_32 - 1);
  out.push(Target::wire(row, gate.wire_ith_output_carry(i)), fc(cout));
  out.push(Target::wire(row, gate.wire_ith_output_result(i)), fc(res));
  const size_t result_limbs = U32AddManyGate::num_result_limbs();
  for (size_t j = 0; j < result_limbs; ++j)
    out.push(Target::wire(row, gate.wire_ith_output_jth_limb(i, j)), fc((res >> (2 * j)) & 3));
  // Only the low four bits of cout reach the limbs. A larger carry no longer matches them, so the
  // carry_acc constraint fails.
  for (size_t j = 0; j < U32AddManyGate::num_carry_limbs(); ++j)
    out.push(Target::wire(row, gate.wire_ith_output_jth_limb(i, result_limbs + j)), fc((cout >> (2 * j)) & 3));
  return {};
}

template class U32OpGenerator<U32AddManyGate>;

}  // namespace vyn_common_circuit::u32::gates
