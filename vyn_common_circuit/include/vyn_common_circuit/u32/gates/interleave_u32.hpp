#pragma once
// A 32-bit value and its bit-interleaved form (bit j at bit 2j, odd bits zero), several
// operations to a row. The 32 boolean bit wires, most significant first, recompose both,
// so the input is also range-checked to 32 bits.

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

// The interleaved form of a 32-bit value as an integer.
uint64_t interleave_bits(uint32_t x);

class U32InterleaveGate final : public varnak2::PackedEvaluableBase<U32InterleaveGate> {
 public:
  static constexpr size_t ROUTED_PER_OP = 2;
  static constexpr size_t BITS = 32;

  explicit U32InterleaveGate(size_t num_ops) : num_ops_(num_ops) {}
  static U32InterleaveGate new_from_config(const varnak2::CircuitConfig& config);

  size_t ops() const { return num_ops_; }

  static constexpr size_t wire_ith_x(size_t i) { return 2 * i; }
  static constexpr size_t wire_ith_x_interleaved(size_t i) { return 2 * i + 1; }
  // Bit (31 - k) of input i.
  size_t wire_ith_bit(size_t i, size_t k) const { return 2 * num_ops_ + BITS * i + k; }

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

  size_t num_wires() const override { return (ROUTED_PER_OP + BITS) * num_ops_; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 2; }
  size_t num_constraints() const override { return (2 + BITS) * num_ops_; }

 private:
  size_t num_ops_;
};

class U32InterleaveGenerator final : public varnak2::SimpleGenerator {
 public:
  U32InterleaveGenerator(U32InterleaveGate gate, size_t row, size_t i) : gate(gate), row(row), i(i) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "U32InterleaveGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  U32InterleaveGate gate;
  size_t row;
  size_t i;
};

}  // namespace vyn_common_circuit::u32::gates
