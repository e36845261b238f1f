#pragma once
// A value of up to 64 bits split into the word of its odd bits and the word of its even
// bits, several operations to a row; 64 boolean bit wires, most significant first.
//
// The bit recomposition holds modulo p only: for an input z < 2^32 - 1 the bit wires may
// also hold z + p, which gives two other words that still pass as 32-bit values. A caller
// must pin the split with a relation of its own (`and_xor_u32_to_u32` checks
// a + b = xor + 2 * and).

#include <cstddef>
#include <string>
#include <vector>

#include "varnak2/iop/generator.hpp"
#include "vyn_common_circuit/u32/gates/u32_ops_gate.hpp"

namespace vyn_common_circuit::u32::gates {

class UninterleaveToU32Generator;

class UninterleaveToU32Gate final : public U32OpsGate<UninterleaveToU32Gate, UninterleaveToU32Generator> {
 public:
  static constexpr size_t ROUTED_PER_OP = 3;
  static constexpr size_t BITS = 64;

  using U32OpsGate::U32OpsGate;
  static UninterleaveToU32Gate new_from_config(const varnak2::CircuitConfig& config);

  static constexpr size_t wire_ith_x_interleaved(size_t i) { return 3 * i; }
  static constexpr size_t wire_ith_x_evens(size_t i) { return 3 * i + 2; }
  static constexpr size_t wire_ith_x_odds(size_t i) { return 3 * i + 1; }
  // Bit (63 - p) of input i.
  size_t wire_ith_bit(size_t i, size_t p) const { return 3 * num_ops_ + BITS * i + p; }

  std::string id() const override;
  // The 67 constraints of operation i.
  template <class T, class Wire, class Push>
  void eval_op(size_t i, Wire wire, Push push) const;
  std::vector<varnak2::ExtensionTarget> eval_unfiltered_circuit(varnak2::CircuitBuilder& builder,
                                                                const varnak2::EvaluationTargets& vars) const override;

  size_t num_wires() const override { return (ROUTED_PER_OP + BITS) * num_ops_; }
  size_t degree() const override { return 2; }
  size_t num_constraints() const override { return (3 + BITS) * num_ops_; }
};

class UninterleaveToU32Generator final : public U32OpGenerator<UninterleaveToU32Gate> {
 public:
  using U32OpGenerator::U32OpGenerator;

  std::string to_debug_string() const override;
  std::string id() const override { return "UninterleaveToU32Generator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
};

extern template class U32OpsGate<UninterleaveToU32Gate, UninterleaveToU32Generator>;
extern template class U32OpGenerator<UninterleaveToU32Gate>;

}  // namespace vyn_common_circuit::u32::gates
