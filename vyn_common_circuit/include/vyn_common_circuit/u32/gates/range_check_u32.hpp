/*
 * Ties the wire layout of a range-check row to the generator that fills in its limbs. The
 * generator holds its own copy of the gate together with a row number, so the wire indices it uses
 * come from the same layout functions as the constraints. The wire and constraint counts both
 * follow from num_input_limbs and the number of limbs per input.
 */
#pragma once
// Each of num_input_limbs values in a row is below 2^32: sixteen 2-bit limbs per value,
// least significant first, recompose it. One generator fills the whole row.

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

class U32RangeCheckGate final : public varnak2::Gate {
 public:
  static constexpr size_t AUX_LIMB_BITS = 2;
  static constexpr size_t BASE = 4;

  explicit U32RangeCheckGate(size_t num_input_limbs) : num_input_limbs(num_input_limbs) {}

  static size_t aux_limbs_per_input_limb();
  static constexpr size_t wire_ith_input_limb(size_t i) { return i; }
  // The inputs take the lowest wires and the limbs follow, grouped by input. With 3 inputs and 16
  // limbs each, limb 2 of input 1 is wire 3 + 16 * 1 + 2 = 21.
  size_t wire_ith_input_limb_jth_aux_limb(size_t i, size_t j) const {
    return num_input_limbs + aux_limbs_per_input_limb() * i + j;
  }

  std::string id() const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const varnak2::EvaluationVars& vars) const override;
  void eval_unfiltered_base_one(const varnak2::EvaluationVarsBase& vars,
                                varnak2::StridedConstraintSink& sink) const override;
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(
      const varnak2::EvaluationVarsBaseBatch& vars) const override;
  std::vector<varnak2::ExtensionTarget> eval_unfiltered_circuit(varnak2::CircuitBuilder& builder,
                                                                const varnak2::EvaluationTargets& vars) const override;
  std::vector<varnak2::WitnessGeneratorRef> generators(
      size_t row, std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return num_input_limbs * (1 + aux_limbs_per_input_limb()); }
  size_t num_constants() const override { return 0; }
  // A limb l is held to 0..3 by l (l - 1)(l - 2)(l - 3) = 0; these four linear factors set the
  // degree, so a larger BASE would raise it.
  size_t degree() const override { return 4; }
  // One recomposition per input plus one check per limb, which happens to equal the wire count: 3
  // inputs give 3 + 48 = 51.
  size_t num_constraints() const override { return num_wires(); }

  size_t num_input_limbs;
};

class U32RangeCheckGenerator final : public varnak2::SimpleGenerator {
 public:
  U32RangeCheckGenerator(U32RangeCheckGate gate, size_t row) : gate(gate), row(row) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "U32RangeCheckGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  // `row` first, then the gate's input count.
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  U32RangeCheckGate gate;
  size_t row;
};

}  // namespace vyn_common_circuit::u32::gates
