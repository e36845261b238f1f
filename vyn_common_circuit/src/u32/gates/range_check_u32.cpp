/*
 * Proves that each input limb of a row fits in 32 bits by splitting it into radix-4 digits. An
 * input limb contributes one recomposition constraint followed by one check per digit, and the
 * extension, base-field and in-circuit evaluators all keep that order. The two base-field paths
 * share eval_input_limb, while a single generator per row computes the digits of all its input
 * limbs.
 */
#include "vyn_common_circuit/u32/gates/range_check_u32.hpp"

#include "u32/gates/u32_ops_gate_impl.hpp"
#include "util/math.hpp"
#include "varnak2/iop/target_io.hpp"
#include "varnak2/plonk/reducing.hpp"
#include "vyn_common_circuit/u32/gates/u32_common.hpp"

namespace vyn_common_circuit::u32::gates {

// Rounds up so that the digits cover all 32 bits; digits of two bits give 16.
size_t U32RangeCheckGate::aux_limbs_per_input_limb() { return util::ceil_div_usize(32, AUX_LIMB_BITS); }

std::string U32RangeCheckGate::id() const {
  return gate_debug_text("U32RangeCheckGate", "num_input_limbs: " + std::to_string(num_input_limbs));
}

void U32RangeCheckGate::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  varnak2::write_usize(dst, num_input_limbs);
}

std::vector<QuadraticExtension> U32RangeCheckGate::eval_unfiltered(const varnak2::EvaluationVars& vars) const {
  const auto w = checked_wires(*this, vars);
  const size_t m = aux_limbs_per_input_limb();
  const QuadraticExtension base(GoldilocksField::from_canonical_u64(BASE));
  std::vector<QuadraticExtension> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_input_limbs; ++i) {
    // The digits of one input limb are adjacent wires, least significant first, so a subspan of
    // them can be reduced directly with powers of the base.
    const auto aux = w.subspan(wire_ith_input_limb_jth_aux_limb(i, 0), m);
    res.push_back(varnak2::plonk::reduce_with_powers(aux, base) - w[wire_ith_input_limb(i)]);
    // Zero only when the digit is 0, 1, 2 or 3. Without this check a digit could be any field
    // element and the recomposition would bound nothing.
    for (const QuadraticExtension& a : aux) res.push_back(limb_product<4>(a));
  }
  return res;
}

namespace {

// Input limb i's recomposition, then its limb checks.
template <class Wire, class Push>
[[gnu::always_inline]] inline void eval_input_limb(const U32RangeCheckGate& g, size_t i, Wire w, Push push) {
  const size_t m = U32RangeCheckGate::aux_limbs_per_input_limb();
  GoldilocksField acc = GoldilocksField::ZERO;
  // Horner's rule starts at the top digit, so digit j ends with weight 4^j: 1, 2, 3 from the top
  // give 16 + 8 + 3 = 27.
  for (size_t j = m; j-- > 0;) acc = horner4(acc, w(g.wire_ith_input_limb_jth_aux_limb(i, j)));
  push(acc - w(U32RangeCheckGate::wire_ith_input_limb(i)));
  for (size_t j = 0; j < m; ++j) push(limb_product<4>(w(g.wire_ith_input_limb_jth_aux_limb(i, j))));
}

}  // namespace

void U32RangeCheckGate::eval_unfiltered_base_one(const varnak2::EvaluationVarsBase& vars,
                                                 varnak2::StridedConstraintSink& sink) const {
  eval_base(vars, sink, [&](auto w, auto push) {
    for (size_t i = 0; i < num_input_limbs; ++i) eval_input_limb(*this, i, w, push);
  });
}

std::vector<GoldilocksField> U32RangeCheckGate::eval_unfiltered_base_batch(
    const varnak2::EvaluationVarsBaseBatch& vars) const {
  // Each input limb is one group. The helper divides the output evenly between groups, so
  // eval_input_limb must push the same number of constraints for each limb.
  return eval_base_batch_by_group(*this, vars, num_input_limbs,
                                  [&](size_t i, auto w, auto push) { eval_input_limb(*this, i, w, push); });
}

std::vector<ExtensionTarget> U32RangeCheckGate::eval_unfiltered_circuit(varnak2::CircuitBuilder& b,
                                                                        const varnak2::EvaluationTargets& vars) const {
  const Target four = b.constant(GoldilocksField::from_canonical_u64(BASE));
  const auto w = checked_wires(*this, vars);
  const size_t m = aux_limbs_per_input_limb();
  std::vector<ExtensionTarget> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_input_limbs; ++i) {
    const auto aux = w.subspan(wire_ith_input_limb_jth_aux_limb(i, 0), m);
    const ExtensionTarget sum = reduce_circuit(b, four, aux);
    res.push_back(sub_circuit(b, sum, w[wire_ith_input_limb(i)]));
    for (const ExtensionTarget& a : aux) {
      ExtensionTarget acc = ext(b, 1);
      // Multiplies acc by (a - x), written as acc * a - x * acc. A digit of 2 reaches zero at x =
      // 2 and stays there, whereas 4 runs through 4, 12, 24, 24.
      for (uint64_t x = 0; x < BASE; ++x) acc = arith(b, fc(1), fneg(x), acc, a, acc);
      res.push_back(acc);
    }
  }
  return res;
}

std::vector<varnak2::WitnessGeneratorRef> U32RangeCheckGate::generators(size_t row,
                                                                        std::span<const GoldilocksField>) const {
  std::vector<varnak2::WitnessGeneratorRef> res;
  // One generator serves the whole row, unlike the per-operation generators of U32OpsGate, so it
  // depends on all the input limbs at once.
  res.push_back(varnak2::adapt_simple_generator(U32RangeCheckGenerator(*this, row)));
  return res;
}

std::string U32RangeCheckGenerator::to_debug_string() const {
  return "U32RangeCheckGenerator { gate: " + gate.id() + ", row: " + std::to_string(row) + " }";
}

std::vector<Target> U32RangeCheckGenerator::dependencies() const {
  // Relies on the input limbs being the first num_input_limbs wires of the row.
  return Target::wires_from_range(row, 0, gate.num_input_limbs);
}

varnak2::WitnessResult U32RangeCheckGenerator::run_once(const varnak2::PartitionWitness& witness,
                                                        varnak2::GeneratedValues& out) const {
  const size_t m = U32RangeCheckGate::aux_limbs_per_input_limb();
  for (size_t i = 0; i < gate.num_input_limbs; ++i) {
    // Only the low 32 bits: a wider value then fails its recomposition constraint.
    uint32_t u = static_cast<uint32_t>(
        witness.target_value(Target::wire(row, U32RangeCheckGate::wire_ith_input_limb(i))).to_canonical_u64());
    // Takes digits from the least significant end: 27 gives 3, 2, 1 and then zeros.
    for (size_t j = 0; j < m; ++j) {
      out.push(Target::wire(row, gate.wire_ith_input_limb_jth_aux_limb(i, j)), fc(u % U32RangeCheckGate::BASE));
      u /= U32RangeCheckGate::BASE;
    }
  }
  return {};
}

void U32RangeCheckGenerator::serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData&) const {
  // The row comes first and the gate's parameter second, whereas U32OpGenerator writes its gate
  // first. A reader has to follow this order.
  varnak2::write_usize(dst, row);
  varnak2::write_usize(dst, gate.num_input_limbs);
}

}  // namespace vyn_common_circuit::u32::gates
