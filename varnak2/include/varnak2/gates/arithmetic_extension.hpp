#pragma once
// Extension-field multiply-add, several independent operations to a row sharing the
// row's base constants: output_i = const_0 * multiplicand_0,i * multiplicand_1,i, plus
// const_1 * addend_i when `ADDEND`. An extension operand occupies two consecutive wires;
// dropping the addend fits more operations into a row.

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

template <bool ADDEND>
class ExtensionMulAddGate final : public Gate {
 public:
  // Wires of one operation and constants of the row.
  static constexpr size_t OP_WIRES = ADDEND ? 8 : 6;
  static constexpr size_t CONSTANTS = ADDEND ? 2 : 1;

  explicit ExtensionMulAddGate(size_t num_ops) : num_ops_(num_ops) {}
  static ExtensionMulAddGate new_from_config(const CircuitConfig& config) {
    return ExtensionMulAddGate(config.num_routed_wires / OP_WIRES);
  }

  // First wire of each operand; the second component is on the next wire.
  static constexpr size_t wires_ith_multiplicand_0(size_t i) { return OP_WIRES * i; }
  static constexpr size_t wires_ith_multiplicand_1(size_t i) { return OP_WIRES * i + 2; }
  static constexpr size_t wires_ith_addend(size_t i)
    requires ADDEND
  {
    return OP_WIRES * i + 4;
  }
  static constexpr size_t wires_ith_output(size_t i) { return OP_WIRES * i + OP_WIRES - 2; }

  size_t ops() const { return num_ops_; }

  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override;
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars) const override;
  void eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const override;
  // The values of the per-point loop, computed operation-major.
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const override;
  std::vector<WitnessGeneratorRef> generators(size_t row,
                                              std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return OP_WIRES * num_ops_; }
  size_t num_constants() const override { return CONSTANTS; }
  size_t degree() const override { return 3; }
  size_t num_constraints() const override { return 2 * num_ops_; }

 private:
  size_t num_ops_;
};

using ArithmeticExtensionGate = ExtensionMulAddGate<true>;
using MulExtensionGate = ExtensionMulAddGate<false>;

template <bool ADDEND>
class ExtensionMulAddGenerator final : public SimpleGenerator {
 public:
  ExtensionMulAddGenerator(size_t row, field::GoldilocksField const_0, field::GoldilocksField const_1, size_t i)
    requires ADDEND
      : row(row), const_0(const_0), const_1(const_1), i(i) {}
  ExtensionMulAddGenerator(size_t row, field::GoldilocksField const_0, size_t i)
    requires(!ADDEND)
      : row(row), const_0(const_0), i(i) {}

  std::string to_debug_string() const override;
  std::string id() const override { return ADDEND ? "ArithmeticExtensionGenerator" : "MulExtensionGenerator"; }
  std::vector<Target> dependencies() const override;
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  field::GoldilocksField const_0;
  // Unused without an addend.
  field::GoldilocksField const_1 = field::GoldilocksField::ZERO;
  size_t i;
};

using ArithmeticExtensionGenerator = ExtensionMulAddGenerator<true>;
using MulExtensionGenerator = ExtensionMulAddGenerator<false>;

extern template class ExtensionMulAddGate<true>;
extern template class ExtensionMulAddGate<false>;
extern template class ExtensionMulAddGenerator<true>;
extern template class ExtensionMulAddGenerator<false>;

}  // namespace varnak2
