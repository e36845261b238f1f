/*
 * Implements a gate that packs num_ops_ operations, output = c0 * m0 * m1 + c1 * addend, into one
 * row with the same two constants. The evaluators for an extension point, a packed base point and
 * a batch of base points share op_constraint, so their arithmetic stays in step. For the witness,
 * generators creates one ArithmeticBaseGenerator per operation, which reads the three input wires
 * and writes the output. Its formula must match op_constraint, or correctly generated witnesses
 * would fail the constraints.
 */
#include "varnak2/gates/arithmetic_base.hpp"

#include "varnak2/iop/target_io.hpp"

#include "gates/slice_errors.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

using gate_slices::index_out_of_bounds;

// Constraint i, for base values (a point of a batch) or extension values (the
// verifier's point): one arithmetic for every form.
template <class T, class Wire>
[[gnu::always_inline]] inline T op_constraint(size_t i, const T& const_0, const T& const_1, Wire wire) {
  const T m0 = wire(ArithmeticGate::wire_ith_multiplicand_0(i));
  const T m1 = wire(ArithmeticGate::wire_ith_multiplicand_1(i));
  const T addend = wire(ArithmeticGate::wire_ith_addend(i));
  const T output = wire(ArithmeticGate::wire_ith_output(i));
  // Zero exactly when the output is right: constants 2 and 1 with wires 3, 4, 5 demand 2 * 12 + 5
  // = 29.
  return output - (const_0 * (m0 * m1) + const_1 * addend);
}

}  // namespace

std::string ArithmeticGate::id() const { return "ArithmeticGate { num_ops: " + std::to_string(num_ops_) + " }"; }

void ArithmeticGate::serialize(util::ByteWriter& dst, const CommonCircuitData&) const { write_usize(dst, num_ops_); }

std::vector<QuadraticExtension> ArithmeticGate::eval_unfiltered(const EvaluationVars& vars) const {
  const auto& c = vars.local_constants;
  const auto& w = vars.local_wires;
  // Both constants are required even for a gate with no operations, whereas the wire count matters
  // only if some operation reads wires.
  if (c.size() < 2) index_out_of_bounds(c.size(), c.size());
  if (num_ops_ > 0 && w.size() < num_wires()) index_out_of_bounds(w.size(), w.size());
  std::vector<QuadraticExtension> res;
  res.reserve(num_ops_);
  for (size_t i = 0; i < num_ops_; ++i)
    res.push_back(op_constraint<QuadraticExtension>(i, c[0], c[1], [&](size_t k) { return w[k]; }));
  return res;
}

void ArithmeticGate::eval_unfiltered_base_packed(const EvaluationVarsBasePacked& vars,
                                                 StridedConstraintSink& sink) const {
  const GoldilocksField const_0 = vars.local_constants[0];
  const GoldilocksField const_1 = vars.local_constants[1];
  for (size_t i = 0; i < num_ops_; ++i)
    sink.push(op_constraint<GoldilocksField>(i, const_0, const_1, [&](size_t k) { return vars.local_wires[k]; }));
}

// The packed loop's values, computed constraint by constraint over all points so that
// every read and write is a contiguous run.
std::vector<GoldilocksField> ArithmeticGate::eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const {
  const size_t n = vars.len();
  // Values are grouped by column, not by point: wire k at point p is w[k * n + p], and the n
  // values of const_1 follow those of const_0. With n = 4, wire 2 at point 1 is w[9].
  const GoldilocksField* c = vars.local_constants().data();
  const GoldilocksField* w = vars.local_wires().data();
  // Checked once up front, since the loops below index raw pointers.
  if (vars.local_constants().size() < 2 * n || vars.local_wires().size() < num_wires() * n) [[unlikely]]
    util::fatal("invalid memory access in PackedStridedView");
  std::vector<GoldilocksField> res(num_constraints() * n);
  for (size_t i = 0; i < num_ops_; ++i) {
    // Constraint i owns the n consecutive results starting at res[i * n], one per point.
    GoldilocksField* out = res.data() + i * n;
    for (size_t p = 0; p < n; ++p)
      out[p] = op_constraint<GoldilocksField>(i, c[p], c[n + p], [&](size_t k) { return w[k * n + p]; });
  }
  return res;
}

// One generator per operation lets each output be filled as soon as its own inputs are known, so
// one operation can feed another in the same row.
std::vector<WitnessGeneratorRef> ArithmeticGate::generators(size_t row,
                                                            std::span<const GoldilocksField> local_constants) const {
  std::vector<WitnessGeneratorRef> res;
  if (num_ops_ == 0) return res;
  if (local_constants.size() < 2) index_out_of_bounds(local_constants.size(), local_constants.size());
  res.reserve(num_ops_);
  for (size_t i = 0; i < num_ops_; ++i)
    res.push_back(adapt_simple_generator(ArithmeticBaseGenerator(row, local_constants[0], local_constants[1], i)));
  return res;
}

std::string ArithmeticBaseGenerator::to_debug_string() const {
  return "ArithmeticBaseGenerator { row: " + std::to_string(row) + ", const_0: " + const_0.to_debug_string() +
         ", const_1: " + const_1.to_debug_string() + ", i: " + std::to_string(i) + " }";
}

// The output wire is not listed: this generator produces it and would otherwise wait for itself.
std::vector<Target> ArithmeticBaseGenerator::dependencies() const {
  return {Target::wire(row, ArithmeticGate::wire_ith_multiplicand_0(i)),
          Target::wire(row, ArithmeticGate::wire_ith_multiplicand_1(i)),
          Target::wire(row, ArithmeticGate::wire_ith_addend(i))};
}

WitnessResult ArithmeticBaseGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  const GoldilocksField m0 = witness.target_value(Target::wire(row, ArithmeticGate::wire_ith_multiplicand_0(i)));
  const GoldilocksField m1 = witness.target_value(Target::wire(row, ArithmeticGate::wire_ith_multiplicand_1(i)));
  const GoldilocksField addend = witness.target_value(Target::wire(row, ArithmeticGate::wire_ith_addend(i)));
  out.push(Target::wire(row, ArithmeticGate::wire_ith_output(i)), const_0 * (m0 * m1) + const_1 * addend);
  return {};
}

void ArithmeticBaseGenerator::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_usize(dst, row);
  write_field(dst, const_0);
  write_field(dst, const_1);
  write_usize(dst, i);
}

}  // namespace varnak2
