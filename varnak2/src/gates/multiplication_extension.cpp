/*
 * Constrains and fills rows that hold num_ops_ independent scaled products, output = const_0 * m0
 * * m1, over the quadratic extension, with each element spread over two neighbouring wires. One
 * template, op_constraint, states the identity, and the three evaluators instantiate it for an
 * extension point, a single base point and a batch of base points. They emit the two components of
 * each operation next to each other, operation by operation, so their constraint order agrees.
 * Witness generation applies the same formula with one generator per operation, so a change to the
 * formula must be made in both places.
 */
#include "varnak2/gates/multiplication_extension.hpp"

#include "varnak2/iop/target_io.hpp"

namespace varnak2 {

using field::ExtensionAlgebra;
using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

[[noreturn]] void index_out_of_bounds(size_t len, size_t index) {
  util::fatal("index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(index));
}

// Names the end of the first wire pair that does not fit, rounding len down to whole pairs: both
// len 6 and len 7 report 8.
[[noreturn]] void pair_out_of_range(size_t len) {
  util::fatal("range end index " + std::to_string(len / 2 * 2 + 2) + " out of range for slice of length " +
              std::to_string(len));
}

// The two overloads let op_constraint be written once: the scalar is an extension element when the
// operands are algebra elements, and a base field element when they are extension elements.
ExtensionAlgebra scale(const ExtensionAlgebra& x, const QuadraticExtension& s) { return x.scalar_mul(s); }
QuadraticExtension scale(const QuadraticExtension& x, GoldilocksField s) { return x * s; }

// As for the arithmetic extension gate: T one wire, P a wire pair.
// As for the arithmetic extension gate: T one wire, P a wire pair.
template <class T, class P, class Wire>
[[gnu::always_inline]] inline P op_constraint(size_t i, const T& const_0, Wire wire) {
  // Wire w holds coefficient 0 and wire w + 1 coefficient 1, the same order ext_wire uses for the
  // generator.
  auto pair = [&](size_t w) { return P(wire(w), wire(w + 1)); };
  const P m0 = pair(MulExtensionGate::wires_ith_multiplicand_0(i));
  const P m1 = pair(MulExtensionGate::wires_ith_multiplicand_1(i));
  const P output = pair(MulExtensionGate::wires_ith_output(i));
  // Zero exactly when the output wires hold the scaled product. The result has two components, and
  // callers must emit both, or half of the output would stay unconstrained.
  return output - scale(m0 * m1, const_0);
}

ExtensionTarget ext_wire(size_t row, size_t w) {
  return ExtensionTarget{{Target::wire(row, w), Target::wire(row, w + 1)}};
}

}  // namespace

std::string MulExtensionGate::id() const { return "MulExtensionGate { num_ops: " + std::to_string(num_ops_) + " }"; }

void MulExtensionGate::serialize(util::ByteWriter& dst, const CommonCircuitData&) const { write_usize(dst, num_ops_); }

std::vector<QuadraticExtension> MulExtensionGate::eval_unfiltered(const EvaluationVars& vars) const {
  const auto& c = vars.local_constants;
  const auto& w = vars.local_wires;
  // Tested even when num_ops_ is 0, unlike in generators(), which returns before it looks at the
  // constants.
  if (c.empty()) index_out_of_bounds(0, 0);
  if (w.size() < num_wires()) pair_out_of_range(w.size());
  std::vector<QuadraticExtension> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_ops_; ++i) {
    const ExtensionAlgebra d =
        op_constraint<QuadraticExtension, ExtensionAlgebra>(i, c[0], [&](size_t k) { return w[k]; });
    res.push_back(d[0]);
    res.push_back(d[1]);
  }
  return res;
}

void MulExtensionGate::eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const {
  const GoldilocksField const_0 = vars.local_constants[0];
  if (vars.local_wires.len() < num_wires()) [[unlikely]]
    util::fatal("Invalid access");
  for (size_t i = 0; i < num_ops_; ++i) {
    const QuadraticExtension d =
        op_constraint<GoldilocksField, QuadraticExtension>(i, const_0, [&](size_t k) { return vars.local_wires[k]; });
    sink.push(d[0]);
    sink.push(d[1]);
  }
}

// The per-point values, computed operation by operation over all points so that every
// read and write is a contiguous run.
std::vector<GoldilocksField> MulExtensionGate::eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const {
  const size_t n = vars.len();
  const GoldilocksField* c = vars.local_constants().data();
  const GoldilocksField* w = vars.local_wires().data();
  // Batch data is stored value by value, not point by point: entry k of point p sits at k * n + p.
  // Constant 0 therefore takes up the first n entries, and c[p] is its value at point p.
  if (vars.local_constants().size() < 1 * n) [[unlikely]]
    util::fatal("invalid memory access in PackedStridedView");
  if (vars.local_wires().size() < num_wires() * n) [[unlikely]]
    util::fatal("Invalid access");
  std::vector<GoldilocksField> res(num_constraints() * n);
  for (size_t i = 0; i < num_ops_; ++i) {
    // Operation i owns constraint rows 2i and 2i + 1, each n long. With n = 8 and i = 3, out0
    // starts at entry 48 and out1 at 56.
    GoldilocksField* out0 = res.data() + 2 * i * n;
    GoldilocksField* out1 = out0 + n;
    for (size_t p = 0; p < n; ++p) {
      const QuadraticExtension d =
          op_constraint<GoldilocksField, QuadraticExtension>(i, c[p], [&](size_t k) { return w[k * n + p]; });
      out0[p] = d[0];
      out1[p] = d[1];
    }
  }
  return res;
}

std::vector<WitnessGeneratorRef> MulExtensionGate::generators(size_t row,
                                                              std::span<const GoldilocksField> local_constants) const {
  std::vector<WitnessGeneratorRef> res;
  // A gate with no operations needs no constant, so this return has to come before the emptiness
  // check.
  if (num_ops_ == 0) return res;
  if (local_constants.empty()) index_out_of_bounds(0, 0);
  res.reserve(num_ops_);
  for (size_t i = 0; i < num_ops_; ++i)
    res.push_back(adapt_simple_generator(MulExtensionGenerator(row, local_constants[0], i)));
  return res;
}

std::string MulExtensionGenerator::to_debug_string() const {
  return "MulExtensionGenerator { row: " + std::to_string(row) + ", const_0: " + const_0.to_debug_string() +
         ", i: " + std::to_string(i) + " }";
}

std::vector<Target> MulExtensionGenerator::dependencies() const {
  // One range of four wires covers both multiplicands, which relies on the second pair following
  // directly after the first.
  const size_t start = MulExtensionGate::wires_ith_multiplicand_0(i);
  return Target::wires_from_range(row, start, start + 4);
}

WitnessResult MulExtensionGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  auto read = [&](size_t w) { return witness.get_extension_target(ext_wire(row, w)); };
  const QuadraticExtension m0 = read(MulExtensionGate::wires_ith_multiplicand_0(i));
  const QuadraticExtension m1 = read(MulExtensionGate::wires_ith_multiplicand_1(i));
  const size_t out_wire = MulExtensionGate::wires_ith_output(i);
  // Mirrors op_constraint, so that output minus the scaled product comes out as zero for these
  // wires.
  out.push_extension(ext_wire(row, out_wire), (m0 * m1) * const_0);
  return {};
}

void MulExtensionGenerator::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  // Row, constant, operation index: a reader has to take the fields in this same order.
  write_usize(dst, row);
  write_field(dst, const_0);
  write_usize(dst, i);
}

}  // namespace varnak2
