#pragma once
// The native Fiat-Shamir transcript: a duplex sponge in overwrite mode over the Poseidon
// permutation, rate 8, capacity 4. The in-circuit transcript performs the same
// overwrites and permutations, so both draw the same challenges from the same
// observations.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/hash/merkle_proofs.hpp"
#include "varnak2/hash/poseidon.hpp"

namespace varnak2 {

class Challenger {
 public:
  // All-zero state, both buffers empty.
  Challenger() = default;

  // Drops any squeezed outputs, so that no later challenge predates this value; the
  // eighth buffered input absorbs at once.
  void observe_element(field::GoldilocksField element);
  void observe_elements(std::span<const field::GoldilocksField> elements);
  void observe_hash(const HashOut& hash);
  void observe_cap(const MerkleCap& cap);
  // Component 0 first.
  void observe_extension_element(const field::QuadraticExtension& element);
  void observe_extension_elements(std::span<const field::QuadraticExtension> elements);

  // After a duplexing the draws come out as state elements 7, 6, ..., 0; a ninth draw
  // without an observation in between permutes again.
  field::GoldilocksField get_challenge();
  std::vector<field::GoldilocksField> get_n_challenges(size_t n);
  // Four draws, the first as element 0.
  HashOut get_hash();
  // Two draws, the first as component 0.
  field::QuadraticExtension get_extension_challenge();
  std::vector<field::QuadraticExtension> get_n_extension_challenges(size_t n);

  const PoseidonState& sponge_state() const { return sponge_state_; }
  std::span<const field::GoldilocksField> input_buffer() const { return {input_buffer_.data(), input_len_}; }
  std::span<const field::GoldilocksField> output_buffer() const { return {output_buffer_.data(), output_len_}; }

 private:
  // Overwrites the rate with the buffered inputs, permutes, and refills the outputs
  // with the rate part.
  void duplexing();

  PoseidonState sponge_state_{};
  std::array<field::GoldilocksField, SPONGE_RATE> input_buffer_{};
  size_t input_len_ = 0;
  std::array<field::GoldilocksField, SPONGE_RATE> output_buffer_{};
  size_t output_len_ = 0;
};

}  // namespace varnak2
