#pragma once
// The frame of the 32-bit gates that take each operation apart into boolean bit wires:
// ROUTED routed wires per operation (those of all operations first), then BITS bit wires
// per operation, most significant first; one constraint per routed value and per bit.

#include <cstddef>
#include <string>
#include <vector>

#include "varnak2/iop/generator.hpp"
#include "vyn_common_circuit/u32/gates/u32_ops_gate.hpp"

namespace vyn_common_circuit::u32::gates {

template <class G>
class U32BitsGenerator;

// Derived gives `eval_op`, `id`, `eval_unfiltered_circuit` and `GENERATOR_ID`; its
// generator defines `dependencies` and `run_once`.
template <class Derived, size_t ROUTED, size_t NBITS>
class U32BitsGate : public U32OpsGate<Derived, U32BitsGenerator<Derived>> {
 public:
  static constexpr size_t ROUTED_PER_OP = ROUTED;
  static constexpr size_t BITS = NBITS;

  using U32OpsGate<Derived, U32BitsGenerator<Derived>>::U32OpsGate;
  static Derived new_from_config(const varnak2::CircuitConfig& config) {
    return Derived(ops_per_row(config, ROUTED_PER_OP, ROUTED_PER_OP + BITS));
  }

  // Bit k of operation i, most significant first.
  size_t wire_ith_bit(size_t i, size_t k) const { return ROUTED * this->num_ops_ + BITS * i + k; }

  size_t num_wires() const override { return (ROUTED + BITS) * this->num_ops_; }
  size_t degree() const override { return 2; }
  size_t num_constraints() const override { return (ROUTED + BITS) * this->num_ops_; }
};

template <class G>
class U32BitsGenerator final : public U32OpGenerator<G> {
 public:
  using U32OpGenerator<G>::U32OpGenerator;

  std::string to_debug_string() const override { return this->debug_text(false); }
  std::string id() const override { return G::GENERATOR_ID; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
};

}  // namespace vyn_common_circuit::u32::gates
