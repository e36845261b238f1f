/*
 * Implements the extension-field multiplication gates, with and without an addend, as one template
 * on ADDEND. An operation computes c0 * m0 * m1, plus c1 * addend if there is one; each operand
 * spans two adjacent wires, so an operation yields two constraints. The evaluators at the
 * verifier's point, at one base point and over a batch share op_constraint, while
 * ExtensionMulAddGenerator computes the same formula to fill the output wires.
 */
#include "varnak2/gates/arithmetic_extension.hpp"

#include "varnak2/iop/target_io.hpp"

#include "gates/extension_wires.hpp"
#include "gates/slice_errors.hpp"

namespace varnak2 {

using field::ExtensionAlgebra;
using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

using gate_wires::ext_wire;

using gate_slices::index_out_of_bounds;
using gate_slices::pair_out_of_range;

// The overloads let op_constraint scale a pair whatever the value types are: at the verifier's
// point a constant is itself an extension element and a pair is an algebra element.
ExtensionAlgebra scale(const ExtensionAlgebra& x, const QuadraticExtension& s) { return x.scalar_mul(s); }
QuadraticExtension scale(const QuadraticExtension& x, GoldilocksField s) { return x * s; }

// output - computed of operation i. T is the value type of one wire, P that of a wire
// pair: (QuadraticExtension, ExtensionAlgebra) at the verifier's point,
// (GoldilocksField, QuadraticExtension) at a base point. `const_1` is not read without
// an addend.
template <bool ADDEND, class T, class P, class Wire>
[[gnu::always_inline]] inline P op_constraint(size_t i, const T& const_0, const T& const_1, Wire wire) {
  using G = ExtensionMulAddGate<ADDEND>;
  // Reads wires w and w + 1 as limbs 0 and 1 of one value.
  auto pair = [&](size_t w) { return P(wire(w), wire(w + 1)); };
  const P m0 = pair(G::wires_ith_multiplicand_0(i));
  const P m1 = pair(G::wires_ith_multiplicand_1(i));
  const P output = pair(G::wires_ith_output(i));
  if constexpr (ADDEND) {
    const P addend = pair(G::wires_ith_addend(i));
    return output - (scale(m0 * m1, const_0) + scale(addend, const_1));
  } else {
    (void)const_1;
    return output - scale(m0 * m1, const_0);
  }
}

}  // namespace

template <bool ADDEND>
std::string ExtensionMulAddGate<ADDEND>::id() const {
  return (ADDEND ? "ArithmeticExtensionGate { num_ops: " : "MulExtensionGate { num_ops: ") +
         std::to_string(num_ops_) + " }";
}

template <bool ADDEND>
void ExtensionMulAddGate<ADDEND>::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_usize(dst, num_ops_);
}

template <bool ADDEND>
std::vector<QuadraticExtension> ExtensionMulAddGate<ADDEND>::eval_unfiltered(const EvaluationVars& vars) const {
  const auto& c = vars.local_constants;
  const auto& w = vars.local_wires;
  if (c.size() < CONSTANTS) index_out_of_bounds(c.size(), c.size());
  if (w.size() < num_wires()) pair_out_of_range(w.size());
  // Without an addend the constant is not read, and op_constraint ignores the zero passed in its
  // place.
  const QuadraticExtension const_1 = ADDEND ? c[CONSTANTS - 1] : QuadraticExtension::ZERO;
  std::vector<QuadraticExtension> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_ops_; ++i) {
    const ExtensionAlgebra d =
        op_constraint<ADDEND, QuadraticExtension, ExtensionAlgebra>(i, c[0], const_1, [&](size_t k) { return w[k]; });
    // Limb 0 comes before limb 1, so operation i has constraints 2i and 2i + 1. The base
    // evaluators keep the same order, as the results must correspond.
    res.push_back(d[0]);
    res.push_back(d[1]);
  }
  return res;
}

template <bool ADDEND>
void ExtensionMulAddGate<ADDEND>::eval_unfiltered_base_one(const EvaluationVarsBase& vars,
                                                           StridedConstraintSink& sink) const {
  const GoldilocksField const_0 = vars.local_constants[0];
  const GoldilocksField const_1 = ADDEND ? vars.local_constants[CONSTANTS - 1] : GoldilocksField::ZERO;
  // One check covers the wires of all operations before the loop reads them.
  if (vars.local_wires.len() < num_wires()) [[unlikely]]
    util::fatal("Invalid access");
  for (size_t i = 0; i < num_ops_; ++i) {
    const QuadraticExtension d = op_constraint<ADDEND, GoldilocksField, QuadraticExtension>(
        i, const_0, const_1, [&](size_t k) { return vars.local_wires[k]; });
    sink.push(d[0]);
    sink.push(d[1]);
  }
}

// The per-point values, computed operation by operation over all points so that every
// read and write is a contiguous run.
template <bool ADDEND>
std::vector<GoldilocksField> ExtensionMulAddGate<ADDEND>::eval_unfiltered_base_batch(
    const EvaluationVarsBaseBatch& vars) const {
  const size_t n = vars.len();
  const GoldilocksField* c = vars.local_constants().data();
  const GoldilocksField* w = vars.local_wires().data();
  if (vars.local_constants().size() < CONSTANTS * n) [[unlikely]]
    util::fatal("invalid memory access in PackedStridedView");
  if (vars.local_wires().size() < num_wires() * n) [[unlikely]]
    util::fatal("Invalid access");
  std::vector<GoldilocksField> res(num_constraints() * n);
  for (size_t i = 0; i < num_ops_; ++i) {
    // Each limb has its own run of n results: with n = 4, operation 1 writes limb 0 to res[8]
    // through res[11] and limb 1 to res[12] through res[15].
    GoldilocksField* out0 = res.data() + 2 * i * n;
    GoldilocksField* out1 = out0 + n;
    for (size_t p = 0; p < n; ++p) {
      // Constants are stored per point as well, so const_1 is loaded inside the loop, from the
      // last constant column.
      const GoldilocksField const_1 = ADDEND ? c[(CONSTANTS - 1) * n + p] : GoldilocksField::ZERO;
      const QuadraticExtension d = op_constraint<ADDEND, GoldilocksField, QuadraticExtension>(
          i, c[p], const_1, [&](size_t k) { return w[k * n + p]; });
      out0[p] = d[0];
      out1[p] = d[1];
    }
  }
  return res;
}

template <bool ADDEND>
std::vector<WitnessGeneratorRef> ExtensionMulAddGate<ADDEND>::generators(
    size_t row, std::span<const GoldilocksField> local_constants) const {
  std::vector<WitnessGeneratorRef> res;
  // A gate with no operations has no generators, and its constants are then not checked.
  if (num_ops_ == 0) return res;
  if (local_constants.size() < CONSTANTS) index_out_of_bounds(local_constants.size(), local_constants.size());
  res.reserve(num_ops_);
  for (size_t i = 0; i < num_ops_; ++i) {
    if constexpr (ADDEND)
      res.push_back(adapt_simple_generator(ExtensionMulAddGenerator<true>(row, local_constants[0], local_constants[1], i)));
    else
      res.push_back(adapt_simple_generator(ExtensionMulAddGenerator<false>(row, local_constants[0], i)));
  }
  return res;
}

template <bool ADDEND>
std::string ExtensionMulAddGenerator<ADDEND>::to_debug_string() const {
  std::string s = id() + " { row: " + std::to_string(row) + ", const_0: " + const_0.to_debug_string();
  if constexpr (ADDEND) s += ", const_1: " + const_1.to_debug_string();
  return s + ", i: " + std::to_string(i) + " }";
}

template <bool ADDEND>
std::vector<Target> ExtensionMulAddGenerator<ADDEND>::dependencies() const {
  using G = ExtensionMulAddGate<ADDEND>;
  // Takes the wires from the first multiplicand up to, but not including, the output. This relies
  // on the gate layout placing every input of operation i in that range; moving a wire outside it
  // would let run_once read a value it never declared.
  const size_t start = G::wires_ith_multiplicand_0(i);
  return Target::wires_from_range(row, start, G::wires_ith_output(i));
}

template <bool ADDEND>
WitnessResult ExtensionMulAddGenerator<ADDEND>::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  using G = ExtensionMulAddGate<ADDEND>;
  auto read = [&](size_t w) { return witness.get_extension_target(ext_wire(row, w)); };
  const QuadraticExtension m0 = read(G::wires_ith_multiplicand_0(i));
  const QuadraticExtension m1 = read(G::wires_ith_multiplicand_1(i));
  QuadraticExtension value = (m0 * m1) * const_0;
  // This is the value op_constraint subtracts from the output, so an operation filled here gives
  // zero on both limbs.
  if constexpr (ADDEND) value = value + read(G::wires_ith_addend(i)) * const_1;
  out.push_extension(ext_wire(row, G::wires_ith_output(i)), value);
  return {};
}

template <bool ADDEND>
void ExtensionMulAddGenerator<ADDEND>::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_usize(dst, row);
  write_field(dst, const_0);
  // const_1 is present only with an addend, so the two variants serialize differently and a reader
  // must know which one it has.
  if constexpr (ADDEND) write_field(dst, const_1);
  write_usize(dst, i);
}

// The member definitions are here rather than in the header, so these lines make both variants
// available to other translation units.
template class ExtensionMulAddGate<true>;
template class ExtensionMulAddGate<false>;
template class ExtensionMulAddGenerator<true>;
template class ExtensionMulAddGenerator<false>;

}  // namespace varnak2
