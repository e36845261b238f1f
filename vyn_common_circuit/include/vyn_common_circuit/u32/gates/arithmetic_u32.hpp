#pragma once
// a * b + c = low + 2^32 * high for 32-bit a, b, c, several operations to a row. Both
// halves are recomposed from 2-bit limbs; an inverse wire rules out high = 2^32 - 1 with
// low != 0, the one 64-bit pattern that is no canonical field element.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "util/codec.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/plonk/config.hpp"
#include "varnak2/plonk/vars.hpp"

namespace vyn_common_circuit::u32::gates {

class U32ArithmeticGate final : public varnak2::PackedEvaluableBase<U32ArithmeticGate> {
 public:
  static constexpr size_t ROUTED_PER_OP = 6;
  static constexpr size_t LIMBS_PER_OP = 32;

  explicit U32ArithmeticGate(size_t num_ops) : num_ops_(num_ops) {}
  static U32ArithmeticGate new_from_config(const varnak2::CircuitConfig& config);

  size_t ops() const { return num_ops_; }

  static constexpr size_t wire_ith_multiplicand_0(size_t i) { return 6 * i; }
  static constexpr size_t wire_ith_multiplicand_1(size_t i) { return 6 * i + 1; }
  static constexpr size_t wire_ith_addend(size_t i) { return 6 * i + 2; }
  static constexpr size_t wire_ith_output_low_half(size_t i) { return 6 * i + 3; }
  static constexpr size_t wire_ith_output_high_half(size_t i) { return 6 * i + 4; }
  static constexpr size_t wire_ith_inverse(size_t i) { return 6 * i + 5; }
  size_t wire_ith_output_jth_limb(size_t i, size_t j) const { return 6 * num_ops_ + 32 * i + j; }

  std::string id() const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const varnak2::EvaluationVars& vars) const override;
  void eval_unfiltered_base_packed(const varnak2::EvaluationVarsBasePacked& vars,
                                   varnak2::StridedConstraintSink& sink) const;
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(
      const varnak2::EvaluationVarsBaseBatch& vars) const override;
  std::vector<varnak2::ExtensionTarget> eval_unfiltered_circuit(varnak2::CircuitBuilder& builder,
                                                                const varnak2::EvaluationTargets& vars) const override;
  std::vector<varnak2::WitnessGeneratorRef> generators(
      size_t row, std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return 38 * num_ops_; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 4; }
  size_t num_constraints() const override { return 36 * num_ops_; }

 private:
  size_t num_ops_;
};

class U32ArithmeticGenerator final : public varnak2::SimpleGenerator {
 public:
  U32ArithmeticGenerator(U32ArithmeticGate gate, size_t row, size_t i) : gate(gate), row(row), i(i) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "U32ArithmeticGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  U32ArithmeticGate gate;
  size_t row;
  size_t i;
};

}  // namespace vyn_common_circuit::u32::gates
