/*
 * Ties the first num_consts wires of a row to the row's gate constants with one linear constraint
 * per pair. The extension, packed and in-circuit evaluations express the same difference in the
 * same order, so a change to one has to be made in the others. The gate supplies no generators
 * itself and instead reports its constant and wire pairs through extra_constant_wires.
 */
#pragma once
// Exposes gate constants on routed wires, so that constants reach other gates through
// copy constraints: wire i carries constant i. The wires are filled by the
// `ConstantGenerator`s the build step attaches.

#include <cstddef>
#include <string>
#include <vector>

#include "varnak2/gates/gate.hpp"
#include "varnak2/gates/gate_circuit.hpp"

namespace varnak2 {

class ConstantGate final : public PackedEvaluableBase<ConstantGate> {
 public:
  explicit ConstantGate(size_t num_consts) : num_consts(num_consts) {}

  static constexpr size_t const_input(size_t i) { return i; }
  static constexpr size_t wire_output(size_t i) { return i; }

  // The count has to appear in the text: GateRef compares and hashes gates by id, so without it
  // gates of different sizes would pass for the same type.
  std::string id() const override { return "ConstantGate { num_consts: " + std::to_string(num_consts) + " }"; }
  void serialize(util::ByteWriter& dst, const CommonCircuitData&) const override { dst.put_u64(num_consts); }

  // Constraint i is zero exactly when the wire equals its constant: constant 5 with wire 5 gives
  // 0, with wire 3 gives 2.
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override {
    std::vector<field::QuadraticExtension> res;
    res.reserve(num_consts);
    for (size_t i = 0; i < num_consts; ++i)
      res.push_back(vars.local_constants[const_input(i)] - vars.local_wires[wire_output(i)]);
    return res;
  }

  [[gnu::always_inline]] void eval_unfiltered_base_packed(const EvaluationVarsBasePacked& vars,
                                                          StridedConstraintSink& sink) const {
    for (size_t i = 0; i < num_consts; ++i) sink.push(vars.local_constants[const_input(i)] - vars.local_wires[wire_output(i)]);
  }

  // A virtual function cannot be a template, so this override stands apart from the
  // builder-generic form below.
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars) const override;
  // constant i - wire i as 1 * one * constant i + (-1) * wire i.
  template <class Builder>
  std::vector<ExtensionTarget> eval_unfiltered_circuit_with(Builder& builder, const EvaluationTargets& vars) const {
    std::vector<ExtensionTarget> res;
    res.reserve(num_consts);
    for (size_t i = 0; i < num_consts; ++i) {
      const ExtensionTarget one = constant_extension_u64(builder, 1);
      res.push_back(builder.arithmetic_extension(field::GoldilocksField::ONE, field::GoldilocksField::NEG_ONE, one,
                                                 vars.local_constants[const_input(i)],
                                                 vars.local_wires[wire_output(i)]));
    }
    return res;
  }

  // Empty because the values come from the row's constants, not from other wires.
  std::vector<WitnessGeneratorRef> generators(size_t, std::span<const field::GoldilocksField>) const override {
    return {};
  }
  size_t num_wires() const override { return num_consts; }
  size_t num_constants() const override { return num_consts; }
  size_t degree() const override { return 1; }
  size_t num_constraints() const override { return num_consts; }
  // The constant index comes first in the pair. Both indices equal i here, so swapping them would
  // go unnoticed until the two mappings differ.
  std::vector<std::pair<size_t, size_t>> extra_constant_wires() const override {
    std::vector<std::pair<size_t, size_t>> res;
    for (size_t i = 0; i < num_consts; ++i) res.emplace_back(const_input(i), wire_output(i));
    return res;
  }

  size_t num_consts;
};

}  // namespace varnak2
