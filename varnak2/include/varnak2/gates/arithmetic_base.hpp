/*
 * Packs independent multiply-adds side by side on a row, four consecutive wires apiece, and pairs
 * their constraints with the generators that compute the outputs. The wire index functions fix the
 * layout that ties the gate to its generators. One generator covers the output of one operation.
 * Because the constants belong to the row, operations with different constant pairs need different
 * rows.
 */
#pragma once
// Base-field multiply-add, several independent operations to a row sharing the row's
// two constants: output_i = const_0 * multiplicand_0,i * multiplicand_1,i + const_1 * addend_i.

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

class ArithmeticGate final : public PackedEvaluableBase<ArithmeticGate> {
 public:
  explicit ArithmeticGate(size_t num_ops) : num_ops_(num_ops) {}
  // As many operations as the routed wires hold.
  static ArithmeticGate new_from_config(const CircuitConfig& config) {
    // Rounds down: 80 routed wires give 20 operations, 83 also give 20 with three wires left over,
    // and fewer than 4 give none.
    return ArithmeticGate(config.num_routed_wires / 4);
  }

  // Operation 2 takes wires 8 to 11: two factors, addend, output.
  static constexpr size_t wire_ith_multiplicand_0(size_t i) { return 4 * i; }
  static constexpr size_t wire_ith_multiplicand_1(size_t i) { return 4 * i + 1; }
  static constexpr size_t wire_ith_addend(size_t i) { return 4 * i + 2; }
  static constexpr size_t wire_ith_output(size_t i) { return 4 * i + 3; }

  // The record field `num_ops` (`Gate::num_ops` counts the same through the generators).
  size_t ops() const { return num_ops_; }

  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override;
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars) const override;
  // Not virtual: the batch loop in PackedEvaluableBase reaches it through a static cast to this
  // class, and the inherited one-point form is fatal.
  void eval_unfiltered_base_packed(const EvaluationVarsBasePacked& vars, StridedConstraintSink& sink) const;
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const override;
  std::vector<WitnessGeneratorRef> generators(size_t row,
                                              std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return 4 * num_ops_; }
  size_t num_constants() const override { return 2; }
  // The product term has three factors, const_0 and two wires; the constant counts because it
  // varies by row as the wires do.
  size_t degree() const override { return 3; }
  size_t num_constraints() const override { return num_ops_; }

 private:
  size_t num_ops_;
};

// Fills the output wire of operation `i` of an ArithmeticGate row.
class ArithmeticBaseGenerator final : public SimpleGenerator {
 public:
  // The constants are held by value, so the generator keeps no reference to the gate.
  ArithmeticBaseGenerator(size_t row, field::GoldilocksField const_0, field::GoldilocksField const_1, size_t i)
      : row(row), const_0(const_0), const_1(const_1), i(i) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "ArithmeticBaseGenerator"; }
  std::vector<Target> dependencies() const override;
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  field::GoldilocksField const_0;
  field::GoldilocksField const_1;
  size_t i;
};

}  // namespace varnak2
