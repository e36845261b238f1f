#include "varnak2/gates/reducing.hpp"

#include "varnak2/iop/target_io.hpp"
#include "reducing_batch.hpp"

namespace varnak2 {

using field::ExtensionAlgebra;
using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

// Step i: prev * alpha + c_i - acc_i, with prev the old accumulator or the previous
// accumulator on the wires, so every constraint is of degree 2 and the steps are
// independent. T one wire, P a wire pair (ExtensionAlgebra over extension wires,
// QuadraticExtension over base wires).
template <class T, class P, class Wire>
[[gnu::always_inline]] inline P step_constraint(const ReducingGate& g, size_t i, Wire wire) {
  auto pair = [&](size_t w) { return P(wire(w), wire(w + 1)); };
  const P alpha = pair(ReducingGate::WIRES_ALPHA);
  const P prev = pair(i == 0 ? ReducingGate::WIRES_OLD_ACC : g.wires_accs(i - 1));
  const P coeff(wire(ReducingGate::wire_coeff(i)), T::ZERO);
  return prev * alpha + coeff - pair(g.wires_accs(i));
}

ExtensionTarget ext_wire(size_t row, size_t w) {
  return ExtensionTarget{{Target::wire(row, w), Target::wire(row, w + 1)}};
}

}  // namespace

std::string ReducingGate::id() const { return "ReducingGate { num_coeffs: " + std::to_string(num_coeffs) + " }"; }

void ReducingGate::serialize(util::ByteWriter& dst, const CommonCircuitData&) const { write_usize(dst, num_coeffs); }

std::vector<QuadraticExtension> ReducingGate::eval_unfiltered(const EvaluationVars& vars) const {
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

void ReducingGate::eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const {
  for (size_t i = 0; i < num_coeffs; ++i) {
    const QuadraticExtension e =
        step_constraint<GoldilocksField, QuadraticExtension>(*this, i, [&](size_t k) { return vars.local_wires[k]; });
    sink.push(e[0]);
    sink.push(e[1]);
  }
}

// The per-point values, step by step over all points.
std::vector<GoldilocksField> ReducingGate::eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const {
  return detail::eval_reducing_steps_batch(num_coeffs, num_wires(), vars, [this](size_t i, auto wire) {
    return step_constraint<GoldilocksField, QuadraticExtension>(*this, i, wire);
  });
}

std::vector<WitnessGeneratorRef> ReducingGate::generators(size_t row, std::span<const GoldilocksField>) const {
  std::vector<WitnessGeneratorRef> res;
  res.push_back(adapt_simple_generator(reducing::ReducingGenerator(row, *this)));
  return res;
}

namespace reducing {

std::string ReducingGenerator::to_debug_string() const {
  return "ReducingGenerator { row: " + std::to_string(row) + ", gate: " + gate.id() + " }";
}

std::vector<Target> ReducingGenerator::dependencies() const {
  std::vector<Target> deps = Target::wires_from_range(row, ReducingGate::WIRES_ALPHA, ReducingGate::START_COEFFS);
  for (size_t i = 0; i < gate.num_coeffs; ++i) deps.push_back(Target::wire(row, ReducingGate::wire_coeff(i)));
  return deps;
}

WitnessResult ReducingGenerator::run_once(const PartitionWitness& witness, GeneratedValues& out) const {
  const QuadraticExtension alpha = witness.get_extension_target(ext_wire(row, ReducingGate::WIRES_ALPHA));
  QuadraticExtension acc = witness.get_extension_target(ext_wire(row, ReducingGate::WIRES_OLD_ACC));
  for (size_t i = 0; i < gate.num_coeffs; ++i) {
    acc = acc * alpha + witness.target_value(Target::wire(row, ReducingGate::wire_coeff(i)));
    out.push_extension(ext_wire(row, gate.wires_accs(i)), acc);
  }
  // The output once more (the last accumulator already went there): same values.
  out.push_extension(ext_wire(row, ReducingGate::WIRES_OUTPUT), acc);
  return {};
}

void ReducingGenerator::serialize(util::ByteWriter& dst, const CommonCircuitData& common) const {
  write_usize(dst, row);
  gate.serialize(dst, common);
}

}  // namespace reducing

}  // namespace varnak2
