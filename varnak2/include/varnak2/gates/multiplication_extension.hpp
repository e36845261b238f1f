#pragma once
// Extension-field multiplication without addend: output_i = const_0 * multiplicand_0,i *
// multiplicand_1,i. Dropping the addend fits more operations into a row.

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

class MulExtensionGate final : public Gate {
 public:
  explicit MulExtensionGate(size_t num_ops) : num_ops_(num_ops) {}
  static MulExtensionGate new_from_config(const CircuitConfig& config) {
    return MulExtensionGate(config.num_routed_wires / 6);
  }

  static constexpr size_t wires_ith_multiplicand_0(size_t i) { return 6 * i; }
  static constexpr size_t wires_ith_multiplicand_1(size_t i) { return 6 * i + 2; }
  static constexpr size_t wires_ith_output(size_t i) { return 6 * i + 4; }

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

  size_t num_wires() const override { return 6 * num_ops_; }
  size_t num_constants() const override { return 1; }
  size_t degree() const override { return 3; }
  size_t num_constraints() const override { return 2 * num_ops_; }

 private:
  size_t num_ops_;
};

class MulExtensionGenerator final : public SimpleGenerator {
 public:
  MulExtensionGenerator(size_t row, field::GoldilocksField const_0, size_t i) : row(row), const_0(const_0), i(i) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "MulExtensionGenerator"; }
  std::vector<Target> dependencies() const override;
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  field::GoldilocksField const_0;
  size_t i;
};

}  // namespace varnak2
