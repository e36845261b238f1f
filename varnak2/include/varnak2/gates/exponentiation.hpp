#pragma once
// base^(sum bit_i 2^i) on one row by square-and-multiply from the most significant bit,
// every intermediate power on a wire of its own. The bits are not constrained to be
// boolean here: callers pass boolean targets.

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

class ExponentiationGate final : public PackedEvaluableBase<ExponentiationGate> {
 public:
  static constexpr size_t WIRE_BASE = 0;

  explicit ExponentiationGate(size_t num_power_bits) : num_power_bits(num_power_bits) {}
  // The most bits that fit the row with the base, bits and output routed.
  static size_t max_power_bits(size_t num_wires, size_t num_routed_wires) {
    return std::min(num_wires >= 2 ? (num_wires - 2) / 2 : 0, num_routed_wires >= 2 ? num_routed_wires - 2 : 0);
  }
  static ExponentiationGate new_from_config(const CircuitConfig& config) {
    return ExponentiationGate(max_power_bits(config.num_wires, config.num_routed_wires));
  }

  // Bit 0 is the least significant.
  static constexpr size_t wire_power_bit(size_t i) { return 1 + i; }
  size_t wire_output() const { return 1 + num_power_bits; }
  // The power after the i + 1 most significant bits.
  size_t wire_intermediate_value(size_t i) const { return 2 + num_power_bits + i; }

  // The record form; the id appends the extension degree.
  std::string to_debug_string() const;
  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override;
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars) const override;
  void eval_unfiltered_base_packed(const EvaluationVarsBasePacked& vars, StridedConstraintSink& sink) const;
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const override;
  std::vector<WitnessGeneratorRef> generators(size_t row,
                                              std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return 2 * num_power_bits + 2; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 4; }
  size_t num_constraints() const override { return num_power_bits + 1; }

  size_t num_power_bits;
};

class ExponentiationGenerator final : public SimpleGenerator {
 public:
  ExponentiationGenerator(size_t row, ExponentiationGate gate) : row(row), gate(gate) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "ExponentiationGenerator"; }
  std::vector<Target> dependencies() const override;
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  ExponentiationGate gate;
};

}  // namespace varnak2
