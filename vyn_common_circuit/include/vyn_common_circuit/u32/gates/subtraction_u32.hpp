/*
 * Packs independent subtractions into one row, each with a generator of its own. The gate fixes
 * the wire positions and the counts, and the base class runs eval_op once per operation. The
 * generator carries a gate copy, a row and an operation index, which together locate its wires.
 */
#pragma once
// x - y - borrow_in = result - 2^32 * borrow_out, several operations to a row; result
// recomposed from 2-bit limbs, borrow_out boolean.

#include <cstddef>
#include <string>
#include <vector>

#include "varnak2/iop/generator.hpp"
#include "vyn_common_circuit/u32/gates/u32_ops_gate.hpp"

namespace vyn_common_circuit::u32::gates {

// Declared ahead because the gate names its generator as a base-class argument, while the
// generator stores a gate by value and so needs the gate complete first.
class U32SubtractionGenerator;

// For x = 3, y = 5 and borrow_in = 0 the difference is -2, so borrow_out = 1 and result = 2^32 - 2
// = 4294967294.
class U32SubtractionGate final : public U32OpsGate<U32SubtractionGate, U32SubtractionGenerator> {
 public:
  static constexpr size_t ROUTED_PER_OP = 5;
  static constexpr size_t LIMBS_PER_OP = 16;

  using U32OpsGate::U32OpsGate;
  static U32SubtractionGate new_from_config(const varnak2::CircuitConfig& config);

  static constexpr size_t wire_ith_input_x(size_t i) { return 5 * i; }
  static constexpr size_t wire_ith_input_y(size_t i) { return 5 * i + 1; }
  static constexpr size_t wire_ith_input_borrow(size_t i) { return 5 * i + 2; }
  static constexpr size_t wire_ith_output_result(size_t i) { return 5 * i + 3; }
  static constexpr size_t wire_ith_output_borrow(size_t i) { return 5 * i + 4; }
  // Limbs start after the five routed wires of all operations. With 2 operations, limb 3 of
  // operation 1 is wire 10 + 16 + 3 = 29.
  size_t wire_ith_output_jth_limb(size_t i, size_t j) const { return 5 * num_ops_ + 16 * i + j; }

  std::string id() const override;
  // The 19 constraints of operation i.
  template <class T, class Wire, class Push>
  void eval_op(size_t i, Wire wire, Push push) const;
  std::vector<varnak2::ExtensionTarget> eval_unfiltered_circuit(varnak2::CircuitBuilder& builder,
                                                                const varnak2::EvaluationTargets& vars) const override;

  size_t num_wires() const override { return 21 * num_ops_; }
  size_t degree() const override { return 4; }
  // Per operation: the subtraction itself, the limb sum, the boolean borrow and sixteen limb
  // checks.
  size_t num_constraints() const override { return 19 * num_ops_; }
};

class U32SubtractionGenerator final : public U32OpGenerator<U32SubtractionGate> {
 public:
  using U32OpGenerator::U32OpGenerator;

  std::string to_debug_string() const override;
  std::string id() const override { return "U32SubtractionGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
};

extern template class U32OpsGate<U32SubtractionGate, U32SubtractionGenerator>;
extern template class U32OpGenerator<U32SubtractionGate>;

}  // namespace vyn_common_circuit::u32::gates
