#pragma once
// x - y - borrow_in = result - 2^32 * borrow_out, several operations to a row; result
// recomposed from 2-bit limbs, borrow_out boolean.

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

class U32SubtractionGate final : public varnak2::PackedEvaluableBase<U32SubtractionGate> {
 public:
  static constexpr size_t ROUTED_PER_OP = 5;
  static constexpr size_t LIMBS_PER_OP = 16;

  explicit U32SubtractionGate(size_t num_ops) : num_ops_(num_ops) {}
  static U32SubtractionGate new_from_config(const varnak2::CircuitConfig& config);

  size_t ops() const { return num_ops_; }

  static constexpr size_t wire_ith_input_x(size_t i) { return 5 * i; }
  static constexpr size_t wire_ith_input_y(size_t i) { return 5 * i + 1; }
  static constexpr size_t wire_ith_input_borrow(size_t i) { return 5 * i + 2; }
  static constexpr size_t wire_ith_output_result(size_t i) { return 5 * i + 3; }
  static constexpr size_t wire_ith_output_borrow(size_t i) { return 5 * i + 4; }
  size_t wire_ith_output_jth_limb(size_t i, size_t j) const { return 5 * num_ops_ + 16 * i + j; }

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

  size_t num_wires() const override { return 21 * num_ops_; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 4; }
  size_t num_constraints() const override { return 19 * num_ops_; }

 private:
  size_t num_ops_;
};

class U32SubtractionGenerator final : public varnak2::SimpleGenerator {
 public:
  U32SubtractionGenerator(U32SubtractionGate gate, size_t row, size_t i) : gate(gate), row(row), i(i) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "U32SubtractionGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  U32SubtractionGate gate;
  size_t row;
  size_t i;
};

}  // namespace vyn_common_circuit::u32::gates
