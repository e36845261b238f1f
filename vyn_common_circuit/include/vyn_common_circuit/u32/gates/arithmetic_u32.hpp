#pragma once
// a * b + c = low + 2^32 * high for 32-bit a, b, c, several operations to a row. Both
// halves are recomposed from 2-bit limbs; an inverse wire rules out high = 2^32 - 1 with
// low != 0, the one 64-bit pattern that is no canonical field element.

#include <cstddef>
#include <string>
#include <vector>

#include "varnak2/iop/generator.hpp"
#include "vyn_common_circuit/u32/gates/u32_ops_gate.hpp"

namespace vyn_common_circuit::u32::gates {

class U32ArithmeticGenerator;

class U32ArithmeticGate final : public U32OpsGate<U32ArithmeticGate, U32ArithmeticGenerator> {
 public:
  static constexpr size_t ROUTED_PER_OP = 6;
  static constexpr size_t LIMBS_PER_OP = 32;

  using U32OpsGate::U32OpsGate;
  static U32ArithmeticGate new_from_config(const varnak2::CircuitConfig& config);

  static constexpr size_t wire_ith_multiplicand_0(size_t i) { return 6 * i; }
  static constexpr size_t wire_ith_multiplicand_1(size_t i) { return 6 * i + 1; }
  static constexpr size_t wire_ith_addend(size_t i) { return 6 * i + 2; }
  static constexpr size_t wire_ith_output_low_half(size_t i) { return 6 * i + 3; }
  static constexpr size_t wire_ith_output_high_half(size_t i) { return 6 * i + 4; }
  static constexpr size_t wire_ith_inverse(size_t i) { return 6 * i + 5; }
  size_t wire_ith_output_jth_limb(size_t i, size_t j) const { return 6 * num_ops_ + 32 * i + j; }

  std::string id() const override;
  // The 36 constraints of operation i.
  template <class T, class Wire, class Push>
  void eval_op(size_t i, Wire wire, Push push) const;
  std::vector<varnak2::ExtensionTarget> eval_unfiltered_circuit(varnak2::CircuitBuilder& builder,
                                                                const varnak2::EvaluationTargets& vars) const override;

  size_t num_wires() const override { return 38 * num_ops_; }
  size_t degree() const override { return 4; }
  size_t num_constraints() const override { return 36 * num_ops_; }
};

class U32ArithmeticGenerator final : public U32OpGenerator<U32ArithmeticGate> {
 public:
  using U32OpGenerator::U32OpGenerator;

  std::string to_debug_string() const override;
  std::string id() const override { return "U32ArithmeticGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
};

extern template class U32OpsGate<U32ArithmeticGate, U32ArithmeticGenerator>;
extern template class U32OpGenerator<U32ArithmeticGate>;

}  // namespace vyn_common_circuit::u32::gates
