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

#include "vyn_common_circuit/u32/gates/u32_bits_gate.hpp"

namespace vyn_common_circuit::u32::gates {

class UninterleaveToU32Gate final : public U32BitsGate<UninterleaveToU32Gate, 3, 64> {
 public:
  static constexpr const char* GENERATOR_ID = "UninterleaveToU32Generator";

  using U32BitsGate::U32BitsGate;

  static constexpr size_t wire_ith_x_interleaved(size_t i) { return 3 * i; }
  static constexpr size_t wire_ith_x_evens(size_t i) { return 3 * i + 2; }
  static constexpr size_t wire_ith_x_odds(size_t i) { return 3 * i + 1; }

  std::string id() const override;
  // The 67 constraints of operation i.
  template <class T, class Wire, class Push>
  void eval_op(size_t i, Wire wire, Push push) const;
  std::vector<varnak2::ExtensionTarget> eval_unfiltered_circuit(varnak2::CircuitBuilder& builder,
                                                                const varnak2::EvaluationTargets& vars) const override;
};

using UninterleaveToU32Generator = U32BitsGenerator<UninterleaveToU32Gate>;
template <>
std::vector<varnak2::Target> UninterleaveToU32Generator::dependencies() const;
template <>
varnak2::WitnessResult UninterleaveToU32Generator::run_once(const varnak2::PartitionWitness& witness, varnak2::GeneratedValues& out) const;

extern template class U32OpsGate<UninterleaveToU32Gate, UninterleaveToU32Generator>;
extern template class U32OpGenerator<UninterleaveToU32Gate>;

}  // namespace vyn_common_circuit::u32::gates
