#pragma once
// A value of up to 64 bits split into the word of its odd bits and the word of its even
// bits, several operations to a row; 64 boolean bit wires, most significant first.
//
// The bit recomposition holds modulo p only: for an input z < 2^32 - 1 the bit wires may
// also hold z + p, which gives two other words that still pass as 32-bit values. A caller
// must pin the split with a relation of its own (`and_xor_u32_to_u32` checks
// a + b = xor + 2 * and).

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

class UninterleaveToU32Gate final : public varnak2::PackedEvaluableBase<UninterleaveToU32Gate> {
 public:
  static constexpr size_t ROUTED_PER_OP = 3;
  static constexpr size_t BITS = 64;

  explicit UninterleaveToU32Gate(size_t num_ops) : num_ops_(num_ops) {}
  static UninterleaveToU32Gate new_from_config(const varnak2::CircuitConfig& config);

  size_t ops() const { return num_ops_; }

  static constexpr size_t wire_ith_x_interleaved(size_t i) { return 3 * i; }
  static constexpr size_t wire_ith_x_evens(size_t i) { return 3 * i + 2; }
  static constexpr size_t wire_ith_x_odds(size_t i) { return 3 * i + 1; }
  // Bit (63 - p) of input i.
  size_t wire_ith_bit(size_t i, size_t p) const { return 3 * num_ops_ + BITS * i + p; }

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
  size_t num_constraints() const override { return (3 + BITS) * num_ops_; }

 private:
  size_t num_ops_;
};

class UninterleaveToU32Generator final : public varnak2::SimpleGenerator {
 public:
  UninterleaveToU32Generator(UninterleaveToU32Gate gate, size_t row, size_t i) : gate(gate), row(row), i(i) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "UninterleaveToU32Generator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  UninterleaveToU32Gate gate;
  size_t row;
  size_t i;
};

}  // namespace vyn_common_circuit::u32::gates
