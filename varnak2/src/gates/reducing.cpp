#include "varnak2/gates/reducing.hpp"

#include "varnak2/iop/target_io.hpp"

#include "gates/extension_wires.hpp"
#include "reducing_batch.hpp"

namespace varnak2 {

using field::ExtensionAlgebra;
using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

using gate_wires::ext_wire;

// Step i: prev * alpha + c_i - acc_i, with prev the old accumulator or the previous
// accumulator on the wires, so every constraint is of degree 2 and the steps are
// independent. T one wire, P a wire pair (ExtensionAlgebra over extension wires,
// QuadraticExtension over base wires).
template <class T, class P, size_t D, class Wire>
[[gnu::always_inline]] inline P step_constraint(const ReducingGateOf<D>& g, size_t i, Wire wire) {
  using G = ReducingGateOf<D>;
  auto pair = [&](size_t w) { return P(wire(w), wire(w + 1)); };
  const P alpha = pair(G::WIRES_ALPHA);
  const P prev = pair(i == 0 ? G::WIRES_OLD_ACC : g.wires_accs(i - 1));
  const P coeff = [&] {
    if constexpr (D == 1)
      return P(wire(G::coeff_wire(i)), T::ZERO);
    else
      return pair(G::coeff_wire(i));
  }();
  return prev * alpha + coeff - pair(g.wires_accs(i));
}

}  // namespace

template <size_t D>
std::string ReducingGateOf<D>::id() const {
  return (D == 1 ? "ReducingGate { num_coeffs: " : "ReducingExtensionGate { num_coeffs: ") +
         std::to_string(num_coeffs) + " }";
}

template <size_t D>
void ReducingGateOf<D>::serialize(util::ByteWriter& dst, const CommonCircuitData&) const {
  write_usize(dst, num_coeffs);
}

template <size_t D>
std::vector<QuadraticExtension> ReducingGateOf<D>::eval_unfiltered(const EvaluationVars& vars) const {
  const auto& w = vars.local_wires;
  if (w.size() < num_wires())
    util::fatal("index out of bounds: the len is " + std::to_string(w.size()) + " but the index is " +
                std::to_string(w.size()));
  std::vector<QuadraticExtension> res;
  res.reserve(num_constraints());
  for (size_t i = 0; i < num_coeffs; ++i) {
    const ExtensionAlgebra e =
        step_constraint<QuadraticExtension, ExtensionAlgebra>(*this, i, [&](size_t k) { return w[k]; });
    res.push_back(e[0]);
    res.push_back(e[1]);
  }
  return res;
}

template <size_t D>
void ReducingGateOf<D>::eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const {
  for (size_t i = 0; i < num_coeffs; ++i) {
    const QuadraticExtension e =
        step_constraint<GoldilocksField, QuadraticExtension>(*this, i, [&](size_t k) { return vars.local_wires[k]; });
    sink.push(e[0]);
    sink.push(e[1]);
  }
}

// The per-point values, step by step over all points.
template <size_t D>
std::vector<GoldilocksField> ReducingGateOf<D>::eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const {
  return detail::eval_reducing_steps_batch(num_coeffs, num_wires(), vars, [this](size_t i, auto wire) {
    return step_constraint<GoldilocksField, QuadraticExtension>(*this, i, wire);
  });
}

template <size_t D>
std::vector<WitnessGeneratorRef> ReducingGateOf<D>::generators(size_t row, std::span<const GoldilocksField>) const {
  std::vector<WitnessGeneratorRef> res;
  res.push_back(adapt_simple_generator(ReducingGeneratorOf<D>(row, *this)));
  return res;
}

template <size_t D>
std::string ReducingGeneratorOf<D>::to_debug_string() const {
  // Both widths print the same name here.
  return "ReducingGenerator { row: " + std::to_string(row) + ", gate: " + gate.id() + " }";
}

// Alpha, the old accumulator and the coefficients lie on one run of wires.
template <size_t D>
std::vector<Target> ReducingGeneratorOf<D>::dependencies() const {
  using G = ReducingGateOf<D>;
  return Target::wires_from_range(row, G::WIRES_ALPHA, G::coeff_wire(gate.num_coeffs));
}

template <size_t D>
WitnessResult ReducingGeneratorOf<D>::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  using G = ReducingGateOf<D>;
  const QuadraticExtension alpha = witness.get_extension_target(ext_wire(row, G::WIRES_ALPHA));
  QuadraticExtension acc = witness.get_extension_target(ext_wire(row, G::WIRES_OLD_ACC));
  for (size_t i = 0; i < gate.num_coeffs; ++i) {
    if constexpr (D == 1)
      acc = acc * alpha + witness.target_value(Target::wire(row, G::coeff_wire(i)));
    else
      acc = acc * alpha + witness.get_extension_target(ext_wire(row, G::coeff_wire(i)));
    out.push_extension(ext_wire(row, gate.wires_accs(i)), acc);
  }
  // The base generator writes the output once more (the last accumulator already went
  // there): same values.
  if constexpr (D == 1) out.push_extension(ext_wire(row, G::WIRES_OUTPUT), acc);
  return {};
}

template <size_t D>
void ReducingGeneratorOf<D>::serialize(util::ByteWriter& dst, const CommonCircuitData& common) const {
  write_usize(dst, row);
  gate.serialize(dst, common);
}

template class ReducingGateOf<1>;
template class ReducingGateOf<2>;
template class ReducingGeneratorOf<1>;
template class ReducingGeneratorOf<2>;

}  // namespace varnak2
