/*
 * Every evaluator returns an empty list and every size is zero, so a row of this gate adds no
 * constraint and leaves its wires free.
 */
#pragma once
// An empty row: pads the trace to a power of two and follows every lookup table.

#include <string>
#include <vector>

#include "varnak2/gates/gate.hpp"

namespace varnak2 {

class NoopGate final : public Gate {
 public:
  std::string id() const override { return "NoopGate"; }
  // Writes no bytes, since the gate has no fields and any two instances are alike.
  void serialize(util::ByteWriter&, const CommonCircuitData&) const override {}

  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars&) const override { return {}; }
  // Empty for any batch size: zero constraints at each point give zero values, in step with
  // `num_constraints`.
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(const EvaluationVarsBaseBatch&) const override {
    return {};
  }
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder&, const EvaluationTargets&) const override {
    return {};
  }

  std::vector<WitnessGeneratorRef> generators(size_t, std::span<const field::GoldilocksField>) const override {
    return {};
  }
  size_t num_wires() const override { return 0; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 0; }
  size_t num_constraints() const override { return 0; }
};

}  // namespace varnak2
