/*
 * Constrains and computes a power of a base-field value by square and multiply, reading the
 * exponent bits from the highest to the lowest. Each step has an intermediate wire holding the
 * result so far, and the output wire repeats the last of them. The three evaluation methods share
 * power_constraint and differ only in field and memory layout, while ExponentiationGenerator
 * computes the same intermediates for the witness. At least one power bit is required for
 * evaluation.
 */
#include "varnak2/gates/exponentiation.hpp"

#include "varnak2/iop/target_io.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

// Constraint i < n: the step by bit n - 1 - i; constraint n: the output.
template <class T, class Wire>
[[gnu::always_inline]] inline T power_constraint(const ExponentiationGate& g, size_t i, Wire wire) {
  const size_t n = g.num_power_bits;
  // n - 1 would wrap around for a gate without bits, which is why the evaluation methods stop on
  // that case first.
  if (i == n) return wire(g.wire_output()) - wire(g.wire_intermediate_value(n - 1));
  const T base = wire(ExponentiationGate::WIRE_BASE);
  // The first step has no predecessor and starts from one. Later steps square the previous wire,
  // not a recomputed value, so the degree does not grow with the number of bits.
  const T prev = i == 0 ? T::ONE : wire(g.wire_intermediate_value(i - 1)).square();
  const T b = wire(ExponentiationGate::wire_power_bit(n - 1 - i));
  // Selects the factor without a branch: base when b is 1, and 1 when b is 0.
  const T computed = b * base + (T::ONE - b);
  return prev * computed - wire(g.wire_intermediate_value(i));
}

}  // namespace

std::string ExponentiationGate::to_debug_string() const {
  return "ExponentiationGate { num_power_bits: " + std::to_string(num_power_bits) +
         ", _phantom: PhantomData<varnak2_field::goldilocks_field::GoldilocksField> }";
}

std::string ExponentiationGate::id() const { return to_debug_string() + "<D=2>"; }

void ExponentiationGate::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_usize(dst, num_power_bits);
}

std::vector<QuadraticExtension> ExponentiationGate::eval_unfiltered(const EvaluationVars& vars) const {
  const auto& w = vars.local_wires;
  if (num_power_bits == 0) util::fatal("an exponentiation gate needs at least one power bit");
  if (w.size() < num_wires())
    util::fatal("index out of bounds: the len is " + std::to_string(w.size()) + " but the index is " +
                std::to_string(w.size()));
  std::vector<QuadraticExtension> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i <= num_power_bits; ++i)
    res.push_back(power_constraint<QuadraticExtension>(*this, i, [&](size_t k) { return w[k]; }));
  return res;
}

void ExponentiationGate::eval_unfiltered_base_packed(const EvaluationVarsBasePacked& vars,
                                                     StridedConstraintSink& sink) const {
  if (num_power_bits == 0) [[unlikely]]
    util::fatal("an exponentiation gate needs at least one power bit");
  for (size_t i = 0; i <= num_power_bits; ++i)
    sink.push(power_constraint<GoldilocksField>(*this, i, [&](size_t k) { return vars.local_wires[k]; }));
}

// The packed loop's values, constraint by constraint over all points.
std::vector<GoldilocksField> ExponentiationGate::eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const {
  if (num_power_bits == 0) [[unlikely]]
    util::fatal("an exponentiation gate needs at least one power bit");
  const size_t n = vars.len();
  const GoldilocksField* w = vars.local_wires().data();
  // Checked once for the whole batch, since the inner loop indexes the raw pointer.
  if (vars.local_wires().size() < num_wires() * n) [[unlikely]]
    util::fatal("invalid memory access in PackedStridedView");
  std::vector<GoldilocksField> res(num_constraints() * n);
  // Wires and results are both grouped by index first and point second. With 4 points, constraint
  // 2 of point 3 lands at 2 * 4 + 3 = 11, the layout the filtered evaluation in Gate expects.
  for (size_t i = 0; i <= num_power_bits; ++i) {
    GoldilocksField* out = res.data() + i * n;
    for (size_t p = 0; p < n; ++p)
      out[p] = power_constraint<GoldilocksField>(*this, i, [&](size_t k) { return w[k * n + p]; });
  }
  return res;
}

std::vector<WitnessGeneratorRef> ExponentiationGate::generators(size_t row, std::span<const GoldilocksField>) const {
  std::vector<WitnessGeneratorRef> res;
  res.push_back(adapt_simple_generator(ExponentiationGenerator(row, *this)));
  return res;
}

std::string ExponentiationGenerator::to_debug_string() const {
  return "ExponentiationGenerator { row: " + std::to_string(row) + ", gate: " + gate.to_debug_string() + " }";
}

// The range has to cover the base and the power bits, which are the wires run_once reads.
std::vector<Target> ExponentiationGenerator::dependencies() const {
  return Target::wires_from_range(row, ExponentiationGate::WIRE_BASE, gate.wire_output());
}

WitnessResult ExponentiationGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  const size_t n = gate.num_power_bits;
  const GoldilocksField base = witness.target_value(Target::wire(row, ExponentiationGate::WIRE_BASE));
  GoldilocksField current = GoldilocksField::ONE;
  // Keeps the value from before the squaring at the end of the loop, because the output must equal
  // the last intermediate and not its square.
  GoldilocksField last = GoldilocksField::ONE;
  for (size_t i = 0; i < n; ++i) {
    // A bit other than 0 or 1 counts as 0; the row then fails its constraint.
    if (witness.target_value(Target::wire(row, ExponentiationGate::wire_power_bit(n - 1 - i))).is_one())
      current *= base;
    out.push(Target::wire(row, gate.wire_intermediate_value(i)), current);
    last = current;
    // Squaring here prepares the next step and matches the squared previous wire in
    // power_constraint.
    current = current.square();
  }
  if (n > 0) out.push(Target::wire(row, gate.wire_output()), last);
  return {};
}

void ExponentiationGenerator::serialize(util::ByteWriter& dst, const CommonCircuitData& common) const {
  write_usize(dst, row);
  gate.serialize(dst, common);
}

}  // namespace varnak2
