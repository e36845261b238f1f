#pragma once
// The in-circuit Fiat-Shamir transcript. Observations are only buffered; a draw absorbs
// the buffer 8 at a time by overwriting the rate (one `PoseidonGate` row per chunk), so
// it draws the same challenges as the native `Challenger`, which absorbs as soon as 8
// are buffered.

#include <cstddef>
#include <span>
#include <vector>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace varnak2 {

class RecursiveChallenger {
 public:
  // Twelve copies of the constant 0, both buffers empty.
  explicit RecursiveChallenger(CircuitBuilder& builder);

  // Each observation drops the outputs not yet drawn; none adds a row.
  void observe_element(Target target);
  void observe_elements(std::span<const Target> targets);
  void observe_hash(const HashOutTarget& hash);
  void observe_cap(const MerkleCapTarget& cap);
  // Component 0 first.
  void observe_extension_element(const ExtensionTarget& element);
  void observe_extension_elements(std::span<const ExtensionTarget> elements);

  // After a refill the draws are state positions 7, 6, ..., 0.
  Target get_challenge(CircuitBuilder& builder);
  std::vector<Target> get_n_challenges(CircuitBuilder& builder, size_t n);
  // Four draws, the first as element 0.
  HashOutTarget get_hash(CircuitBuilder& builder);
  // Two draws, the first as component 0.
  ExtensionTarget get_extension_challenge(CircuitBuilder& builder);
  std::vector<ExtensionTarget> get_n_extension_challenges(CircuitBuilder& builder, size_t n);

  const StateTarget& sponge_state() const { return sponge_state_; }
  std::span<const Target> input_buffer() const { return input_buffer_; }
  std::span<const Target> output_buffer() const { return output_buffer_; }

 private:
  void absorb_buffered_inputs(CircuitBuilder& builder);

  StateTarget sponge_state_;
  std::vector<Target> input_buffer_;
  std::vector<Target> output_buffer_;
};

}  // namespace varnak2
