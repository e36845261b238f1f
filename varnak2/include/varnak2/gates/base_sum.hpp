#pragma once
// A value and its little-endian digits in base B on one row: wire 0 holds the sum,
// wires 1 to num_limbs the digits, each constrained to 0 .. B - 1. B is part of the
// type (2 for bit splitting, 4 for base-4 digits).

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

template <size_t B>
class BaseSumGate final : public PackedEvaluableBase<BaseSumGate<B>> {
  static_assert(B >= 2);

 public:
  static constexpr size_t WIRE_SUM = 0;
  static constexpr size_t START_LIMBS = 1;

  explicit BaseSumGate(size_t num_limbs) : num_limbs(num_limbs) {}
  // As many limbs as the routed wires hold and the field keeps apart: the weighted sum
  // of the limbs stays below p.
  static BaseSumGate new_from_config(const CircuitConfig& config);

  static constexpr size_t wire_limb(size_t j) { return START_LIMBS + j; }

  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override;
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder, const EvaluationTargets& vars) const override;
  void eval_unfiltered_base_packed(const EvaluationVarsBasePacked& vars, StridedConstraintSink& sink) const;
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const override;
  std::vector<WitnessGeneratorRef> generators(size_t row,
                                              std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return num_limbs + 1; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return B; }
  size_t num_constraints() const override { return 1 + num_limbs; }

  size_t num_limbs;
};

// Splits the sum wire of its row into the row's limbs.
template <size_t B>
class BaseSplitGenerator final : public SimpleGenerator {
 public:
  BaseSplitGenerator(size_t row, size_t num_limbs) : row(row), num_limbs(num_limbs) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "BaseSplitGenerator + Base: " + std::to_string(B); }
  std::vector<Target> dependencies() const override { return {Target::wire(row, BaseSumGate<B>::WIRE_SUM)}; }
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  size_t num_limbs;
};

extern template class BaseSumGate<2>;
extern template class BaseSumGate<4>;
extern template class BaseSplitGenerator<2>;
extern template class BaseSplitGenerator<4>;

}  // namespace varnak2
