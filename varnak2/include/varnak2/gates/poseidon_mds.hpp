#pragma once
// The Poseidon MDS layer over extension-field values in one row: 12 inputs and 12
// outputs, each an extension element in two consecutive wires. Recursive verification
// of Poseidon rows uses it for every MDS product.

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

class PoseidonMdsGate final : public Gate {
 public:
  // Wires of input / output i, coordinate 0 first; fatal for i >= 12.
  static IndexRange wires_input(size_t i);
  static IndexRange wires_output(size_t i);

  std::string id() const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars& vars) const override;
  void eval_unfiltered_base_one(const EvaluationVarsBase& vars, StridedConstraintSink& sink) const override;
  // Defined with the circuit builder (gates/circuit/poseidon_circuit.cpp).
  std::vector<ExtensionTarget> eval_unfiltered_circuit(CircuitBuilder& builder,
                                                       const EvaluationTargets& vars) const override;
  std::vector<WitnessGeneratorRef> generators(size_t row,
                                              std::span<const field::GoldilocksField> local_constants) const override;

  size_t num_wires() const override { return 4 * SPONGE_WIDTH; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 1; }
  size_t num_constraints() const override { return 2 * SPONGE_WIDTH; }
};

class PoseidonMdsGenerator final : public SimpleGenerator {
 public:
  explicit PoseidonMdsGenerator(size_t row) : row(row) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "PoseidonMdsGenerator"; }
  std::vector<Target> dependencies() const override;
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
};

}  // namespace varnak2
