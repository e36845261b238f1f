#pragma once
// Binds the public-inputs hash into the circuit: wire i must equal element i of the hash
// the verifier supplies. The build step places exactly one such row.

#include <cstddef>
#include <string>
#include <vector>

#include "varnak2/gates/gate.hpp"
#include "varnak2/gates/gate_circuit.hpp"

namespace varnak2 {

class PublicInputGate final : public PackedEvaluableBase<PublicInputGate> {
 public:
  // The wires 0 to 3 carrying the hash.
  static constexpr IndexRange wires_public_inputs_hash() { return IndexRange{0, 4}; }

  std::string id() const override { return "PublicInputGate"; }
  void serialize(util::ByteWriter&, const CommonCircuitData&) const override {}

  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override {
    std::vector<field::QuadraticExtension> res;
    res.reserve(4);
    for (size_t i = 0; i < 4; ++i) res.push_back(vars.local_wires[i] - vars.public_inputs_hash->elements[i]);
    return res;
  }

  [[gnu::always_inline]] void eval_unfiltered_base_packed(const EvaluationVarsBasePacked& vars,
                                                          StridedConstraintSink& sink) const {
    for (size_t i = 0; i < 4; ++i) sink.push(vars.local_wires[i] - vars.public_inputs_hash->elements[i]);
  }

  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars) const override;
  // wire i - (hash element i, 0) as 1 * one * wire i + (-1) * lifted element.
  template <class Builder>
  std::vector<ExtensionTarget> eval_unfiltered_circuit_with(Builder& builder, const EvaluationTargets& vars) const {
    std::vector<ExtensionTarget> res;
    res.reserve(4);
    for (size_t i = 0; i < 4; ++i) {
      const ExtensionTarget lifted{{vars.public_inputs_hash.elements[i], builder.constant(field::GoldilocksField::ZERO)}};
      const ExtensionTarget one = constant_extension_u64(builder, 1);
      res.push_back(builder.arithmetic_extension(field::GoldilocksField::ONE, field::GoldilocksField::NEG_ONE, one,
                                                 vars.local_wires[i], lifted));
    }
    return res;
  }

  std::vector<WitnessGeneratorRef> generators(size_t, std::span<const field::GoldilocksField>) const override {
    return {};
  }
  size_t num_wires() const override { return 4; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 1; }
  size_t num_constraints() const override { return 4; }
};

}  // namespace varnak2
