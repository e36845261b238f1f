#pragma once
// a <= b in one row: both values cut into num_chunks chunks of ceil(num_bits /
// num_chunks) bits, every chunk range-checked, the most significant differing chunk
// found through equality flags, and the sign of its difference read from the top bit of
// 2^w + d. Wire 2 holds the boolean answer.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "util/codec.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/plonk/vars.hpp"

namespace vyn_common_circuit::u32::gates {

class ComparisonGate final : public varnak2::PackedEvaluableBase<ComparisonGate> {
 public:
  ComparisonGate(size_t num_bits, size_t num_chunks) : num_bits(num_bits), num_chunks(num_chunks) {}

  // Chunk width; a zero chunk count is a broken invariant (fatal division by zero).
  size_t chunk_bits() const;

  static constexpr size_t wire_first_input() { return 0; }
  static constexpr size_t wire_second_input() { return 1; }
  static constexpr size_t wire_result_bool() { return 2; }
  static constexpr size_t wire_most_significant_diff() { return 3; }
  size_t wire_first_chunk_val(size_t i) const { return 4 + i; }
  size_t wire_second_chunk_val(size_t i) const { return 4 + num_chunks + i; }
  size_t wire_equality_dummy(size_t i) const { return 4 + 2 * num_chunks + i; }
  size_t wire_chunks_equal(size_t i) const { return 4 + 3 * num_chunks + i; }
  size_t wire_intermediate_value(size_t i) const { return 4 + 4 * num_chunks + i; }
  size_t wire_most_significant_diff_bit(size_t j) const { return 4 + 5 * num_chunks + j; }

  std::string id() const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const varnak2::EvaluationVars& vars) const override;
  void eval_unfiltered_base_packed(const varnak2::EvaluationVarsBasePacked& vars,
                                   varnak2::StridedConstraintSink& sink) const;
  std::vector<varnak2::ExtensionTarget> eval_unfiltered_circuit(varnak2::CircuitBuilder& builder,
                                                                const varnak2::EvaluationTargets& vars) const override;
  std::vector<varnak2::WitnessGeneratorRef> generators(
      size_t row, std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return 5 * num_chunks + chunk_bits() + 5; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return size_t{1} << (chunk_bits() % 64); }
  size_t num_constraints() const override { return 5 * num_chunks + chunk_bits() + 6; }

  size_t num_bits;
  size_t num_chunks;
};

class ComparisonGenerator final : public varnak2::SimpleGenerator {
 public:
  ComparisonGenerator(size_t row, ComparisonGate gate) : row(row), gate(gate) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "ComparisonGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  size_t row;
  ComparisonGate gate;
};

}  // namespace vyn_common_circuit::u32::gates
