#pragma once
// A 32-bit value and its bit-interleaved form (bit j at bit 2j, odd bits zero), several
// operations to a row. The 32 boolean bit wires, most significant first, recompose both,
// so the input is also range-checked to 32 bits.

#include <cstddef>
#include <string>
#include <vector>

#include "varnak2/iop/generator.hpp"
#include "vyn_common_circuit/u32/gates/u32_ops_gate.hpp"

namespace vyn_common_circuit::u32::gates {

// The interleaved form of a 32-bit value as an integer.
uint64_t interleave_bits(uint32_t x);

class U32InterleaveGenerator;

class U32InterleaveGate final : public U32OpsGate<U32InterleaveGate, U32InterleaveGenerator> {
 public:
  static constexpr size_t ROUTED_PER_OP = 2;
  static constexpr size_t BITS = 32;

  using U32OpsGate::U32OpsGate;
  static U32InterleaveGate new_from_config(const varnak2::CircuitConfig& config);

  static constexpr size_t wire_ith_x(size_t i) { return 2 * i; }
  static constexpr size_t wire_ith_x_interleaved(size_t i) { return 2 * i + 1; }
  // Bit (31 - k) of input i.
  size_t wire_ith_bit(size_t i, size_t k) const { return 2 * num_ops_ + BITS * i + k; }

  std::string id() const override;
  // The 34 constraints of operation i.
  template <class T, class Wire, class Push>
  void eval_op(size_t i, Wire wire, Push push) const;
  std::vector<varnak2::ExtensionTarget> eval_unfiltered_circuit(varnak2::CircuitBuilder& builder,
                                                                const varnak2::EvaluationTargets& vars) const override;

  size_t num_wires() const override { return (ROUTED_PER_OP + BITS) * num_ops_; }
  size_t degree() const override { return 2; }
  size_t num_constraints() const override { return (2 + BITS) * num_ops_; }
};

class U32InterleaveGenerator final : public U32OpGenerator<U32InterleaveGate> {
 public:
  using U32OpGenerator::U32OpGenerator;

  std::string to_debug_string() const override;
  std::string id() const override { return "U32InterleaveGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
};

extern template class U32OpsGate<U32InterleaveGate, U32InterleaveGenerator>;
extern template class U32OpGenerator<U32InterleaveGate>;

}  // namespace vyn_common_circuit::u32::gates
