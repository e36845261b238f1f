#pragma once
// A run of Horner steps acc <- acc * alpha + c_i over one row with base-field
// coefficients c_i and an extension alpha: from old_acc the row ends at
// old_acc * alpha^n + sum c_i * alpha^(n - 1 - i), held on its output wires.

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

class ReducingGate final : public Gate {
 public:
  // Extension values take two consecutive wires, component 0 first.
  static constexpr size_t WIRES_OUTPUT = 0;
  static constexpr size_t WIRES_ALPHA = 2;
  static constexpr size_t WIRES_OLD_ACC = 4;
  static constexpr size_t START_COEFFS = 6;

  explicit ReducingGate(size_t num_coeffs) : num_coeffs(num_coeffs) {}
  // The most coefficients that fit the row, with the coefficients on routed wires.
  static size_t max_coeffs_len(size_t num_wires, size_t num_routed_wires) {
    return std::min(num_wires >= 4 ? (num_wires - 4) / 3 : 0, num_routed_wires >= 6 ? num_routed_wires - 6 : 0);
  }
  static ReducingGate new_from_config(const CircuitConfig& config) {
    return ReducingGate(max_coeffs_len(config.num_wires, config.num_routed_wires));
  }

  static constexpr size_t wire_coeff(size_t i) { return START_COEFFS + i; }
  // First wire of accumulator i; the last accumulator is the output.
  size_t wires_accs(size_t i) const { return i + 1 == num_coeffs ? WIRES_OUTPUT : START_COEFFS + num_coeffs + 2 * i; }

  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override;
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars) const override;
  void eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const override;
  // The values of the per-point loop, computed step-major.
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const override;
  std::vector<WitnessGeneratorRef> generators(size_t row,
                                              std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return 3 * num_coeffs + 4; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 2; }
  size_t num_constraints() const override { return 2 * num_coeffs; }

  size_t num_coeffs;
};

namespace reducing {

class ReducingGenerator final : public SimpleGenerator {
 public:
  ReducingGenerator(size_t row, ReducingGate gate) : row(row), gate(gate) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "ReducingGenerator"; }
  std::vector<Target> dependencies() const override;
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  ReducingGate gate;
};

}  // namespace reducing

}  // namespace varnak2
