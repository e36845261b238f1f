#pragma once
// The Horner run of the reducing gate with extension coefficients: each coefficient
// takes two wires.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "util/codec.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2 {

class ReducingExtensionGate final : public Gate {
 public:
  static constexpr size_t WIRES_OUTPUT = 0;
  static constexpr size_t WIRES_ALPHA = 2;
  static constexpr size_t WIRES_OLD_ACC = 4;
  static constexpr size_t START_COEFFS = 6;

  explicit ReducingExtensionGate(size_t num_coeffs) : num_coeffs(num_coeffs) {}
  static size_t max_coeffs_len(size_t num_wires, size_t num_routed_wires) {
    return std::min(num_wires >= 4 ? (num_wires - 4) / 4 : 0, num_routed_wires >= 6 ? (num_routed_wires - 6) / 2 : 0);
  }
  static ReducingExtensionGate new_from_config(const CircuitConfig& config) {
    return ReducingExtensionGate(max_coeffs_len(config.num_wires, config.num_routed_wires));
  }

  static constexpr size_t wires_coeff(size_t i) { return START_COEFFS + 2 * i; }
  size_t wires_accs(size_t i) const {
    return i + 1 == num_coeffs ? WIRES_OUTPUT : START_COEFFS + 2 * num_coeffs + 2 * i;
  }

  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override;
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars) const override;
  void eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const override;
  // The values of the per-point loop, computed step-major.
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const override;
  std::vector<WitnessGeneratorRef> generators(size_t row,
                                              std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return 4 * num_coeffs + 4; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 2; }
  size_t num_constraints() const override { return 2 * num_coeffs; }

  size_t num_coeffs;
};

namespace reducing_extension {

class ReducingGenerator final : public SimpleGenerator {
 public:
  ReducingGenerator(size_t row, ReducingExtensionGate gate) : row(row), gate(gate) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "ReducingExtensionGenerator"; }
  std::vector<Target> dependencies() const override;
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  ReducingExtensionGate gate;
};

}  // namespace reducing_extension

}  // namespace varnak2
