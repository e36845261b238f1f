#pragma once
// A 32-bit value and its bit-interleaved form (bit j at bit 2j, odd bits zero), several
// operations to a row. The 32 boolean bit wires, most significant first, recompose both,
// so the input is also range-checked to 32 bits.

#include <cstddef>
#include <string>
#include <vector>

#include "vyn_common_circuit/u32/gates/u32_bits_gate.hpp"

namespace vyn_common_circuit::u32::gates {

// The interleaved form of a 32-bit value as an integer.
uint64_t interleave_bits(uint32_t x);

class U32InterleaveGate final : public U32BitsGate<U32InterleaveGate, 2, 32> {
 public:
  static constexpr const char* GENERATOR_ID = "U32InterleaveGenerator";

  using U32BitsGate::U32BitsGate;

  static constexpr size_t wire_ith_x(size_t i) { return 2 * i; }
  static constexpr size_t wire_ith_x_interleaved(size_t i) { return 2 * i + 1; }

  std::string id() const override;
  // The 34 constraints of operation i.
  template <class T, class Wire, class Push>
  void eval_op(size_t i, Wire wire, Push push) const;
  std::vector<varnak2::ExtensionTarget> eval_unfiltered_circuit(varnak2::CircuitBuilder& builder,
                                                                const varnak2::EvaluationTargets& vars) const override;
};

using U32InterleaveGenerator = U32BitsGenerator<U32InterleaveGate>;
template <>
std::vector<varnak2::Target> U32InterleaveGenerator::dependencies() const;
template <>
varnak2::WitnessResult U32InterleaveGenerator::run_once(const varnak2::PartitionWitness& witness, varnak2::GeneratedValues& out) const;

extern template class U32OpsGate<U32InterleaveGate, U32InterleaveGenerator>;
extern template class U32OpGenerator<U32InterleaveGate>;

}  // namespace vyn_common_circuit::u32::gates
