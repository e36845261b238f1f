#pragma once
// The frame of the 32-bit gates that hold several independent operations to a row:
// every form runs the gate's own `eval_op` operation by operation, and every operation
// has one generator. The members are defined in the library and instantiated beside
// each gate (the `extern template` lines in the gate headers).

#include <algorithm>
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

// As many operations as both the routed wires and all the wires of a row hold.
inline size_t ops_per_row(const varnak2::CircuitConfig& config, size_t routed_per_op, size_t wires_per_op) {
  return std::min(config.num_routed_wires / routed_per_op, config.num_wires / wires_per_op);
}

// Derived gives
//   template <class T, class Wire, class Push> void eval_op(size_t i, Wire wire, Push push) const;
// which pushes the constraints of operation i in order over base or extension values T,
// `wire(k)` reading wire k; and `Generator(const Derived&, row, i)`.
template <class Derived, class Generator>
class U32OpsGate : public varnak2::PackedEvaluableBase<Derived> {
 public:
  explicit U32OpsGate(size_t num_ops) : num_ops_(num_ops) {}

  size_t ops() const { return num_ops_; }

  // The operation count is the gate's one parameter.
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;
  std::vector<field::QuadraticExtension> eval_unfiltered(const varnak2::EvaluationVars& vars) const override;
  void eval_unfiltered_base_packed(const varnak2::EvaluationVarsBasePacked& vars,
                                   varnak2::StridedConstraintSink& sink) const;
  // Constraint-major over contiguous runs, point by point inside each operation; one
  // allocation for the whole batch.
  std::vector<field::GoldilocksField> eval_unfiltered_base_batch(
      const varnak2::EvaluationVarsBaseBatch& vars) const override;
  std::vector<varnak2::WitnessGeneratorRef> generators(
      size_t row, std::span<const field::GoldilocksField> local_constants) const override;
  size_t num_constants() const override { return 0; }

 protected:
  size_t num_ops_;
};

// The generator of operation i of a row of gate G.
template <class G>
class U32OpGenerator : public varnak2::SimpleGenerator {
 public:
  U32OpGenerator(G gate, size_t row, size_t i) : gate(gate), row(row), i(i) {}

  // The gate's own bytes, then row and i.
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  G gate;
  size_t row;
  size_t i;

 protected:
  // "<id> { gate: <gate id>, row: <row>, i: <i>[, _phantom: <field marker>] }"
  std::string debug_text(bool field_marker) const;
};

}  // namespace vyn_common_circuit::u32::gates
