#pragma once
// One Poseidon permutation per row. The row holds the 12 inputs, the 12 outputs, a swap
// flag exchanging input blocks 0..3 and 4..7 (the two halves of a Merkle step), the four
// deltas of that exchange, and the S-box input of every round but the first, so that
// every constraint has degree at most 7.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "util/codec.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/hash/poseidon_constants.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2 {

class PoseidonGate final : public Gate {
 public:
  // Wire layout.
  static constexpr size_t wire_input(size_t i) { return i; }
  static constexpr size_t wire_output(size_t i) { return SPONGE_WIDTH + i; }
  static constexpr size_t WIRE_SWAP = 2 * SPONGE_WIDTH;
  static constexpr size_t START_DELTA = 2 * SPONGE_WIDTH + 1;
  static constexpr size_t wire_delta(size_t i) { return START_DELTA + i; }
  static constexpr size_t START_FULL_0 = START_DELTA + 4;
  // Full round 0 stores no S-box inputs (they are degree 1 in the inputs): round >= 1.
  static constexpr size_t wire_full_sbox_0(size_t round, size_t i) { return START_FULL_0 + SPONGE_WIDTH * (round - 1) + i; }
  static constexpr size_t START_PARTIAL = START_FULL_0 + SPONGE_WIDTH * (HALF_N_FULL_ROUNDS - 1);
  static constexpr size_t wire_partial_sbox(size_t round) { return START_PARTIAL + round; }
  static constexpr size_t START_FULL_1 = START_PARTIAL + N_PARTIAL_ROUNDS;
  static constexpr size_t wire_full_sbox_1(size_t round, size_t i) { return START_FULL_1 + SPONGE_WIDTH * round + i; }
  static constexpr size_t END = START_FULL_1 + SPONGE_WIDTH * HALF_N_FULL_ROUNDS;

  static constexpr size_t NUM_CONSTRAINTS = 123;

  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override;
  void eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const override;
  // Groups of points side by side in vector lanes where the build has them, the rest one
  // point at a time; the same field values as `eval_unfiltered_base_one` at every point.
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(const EvaluationVarsBaseBatch& vars) const override;
  // Defined with the circuit builder (gates/circuit/poseidon_circuit.cpp).
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder,
                                                       const EvaluationTargets& vars) const override;
  std::vector<WitnessGeneratorRef> generators(size_t row,
                                              std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return END; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 7; }
  size_t num_constraints() const override { return NUM_CONSTRAINTS; }
};

// The debug text of the field-type marker both Poseidon gates carry.
inline constexpr const char* POSEIDON_FIELD_MARKER = "PhantomData<varnak2_field::goldilocks_field::GoldilocksField>";

// Fills wires 25..134 and the outputs of one row from its inputs and swap flag.
class PoseidonGenerator final : public SimpleGenerator {
 public:
  explicit PoseidonGenerator(size_t row) : row(row) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "PoseidonGenerator"; }
  std::vector<Target> dependencies() const override;
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
};

}  // namespace varnak2
