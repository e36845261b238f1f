/*
 * Derives challenges from a running transcript with a Poseidon sponge. Observed values collect in
 * an input buffer; a permutation absorbs them and refills the output buffer from which challenges
 * are popped. The order of calls is part of the result: two parties get equal challenges only if
 * they observe and draw in the same sequence.
 */
#include "varnak2/iop/challenger.hpp"

#include <algorithm>

#include "util/assert.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;

// With no pending input it still permutes, which is how more challenges are squeezed once the
// outputs run out.
void Challenger::duplexing() {
  VYN_ASSERT(input_len_ <= SPONGE_RATE, "assertion failed: self.input_buffer.len() <= H::Permutation::RATE");
  // Overwrite mode: the inputs replace the rate elements they cover; the rest stay.
  std::copy_n(input_buffer_.begin(), input_len_, sponge_state_.begin());
  input_len_ = 0;
  sponge_state_ = poseidon_permute(sponge_state_);
  std::copy_n(sponge_state_.begin(), SPONGE_RATE, output_buffer_.begin());
  output_len_ = SPONGE_RATE;
}

void Challenger::observe_element(GoldilocksField element) {
  // Leftover outputs were computed before this element, so they are dropped; otherwise the next
  // challenge would not depend on it.
  output_len_ = 0;
  input_buffer_[input_len_++] = element;
  if (input_len_ == SPONGE_RATE) duplexing();
}

void Challenger::observe_elements(std::span<const GoldilocksField> elements) {
  for (auto e : elements) observe_element(e);
}

void Challenger::observe_hash(const HashOut& hash) { observe_elements(hash.elements); }

void Challenger::observe_cap(const MerkleCap& cap) {
  for (const auto& h : cap.hashes) observe_hash(h);
}

void Challenger::observe_extension_element(const QuadraticExtension& element) {
  observe_elements(element.to_basefield_array());
}

void Challenger::observe_extension_elements(std::span<const QuadraticExtension> elements) {
  for (const auto& e : elements) observe_extension_element(e);
}

GoldilocksField Challenger::get_challenge() {
  if (input_len_ > 0 || output_len_ == 0) duplexing();
  // Outputs leave from the back: the first one after a permutation is index SPONGE_RATE - 1.
  return output_buffer_[--output_len_];
}

std::vector<GoldilocksField> Challenger::get_n_challenges(size_t n) {
  std::vector<GoldilocksField> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(get_challenge());
  return out;
}

HashOut Challenger::get_hash() {
  HashOut h;
  for (auto& e : h.elements) e = get_challenge();
  return h;
}

QuadraticExtension Challenger::get_extension_challenge() {
  // Named locals fix the draw order; as constructor arguments the two calls could be evaluated in
  // either order.
  const GoldilocksField c0 = get_challenge();
  const GoldilocksField c1 = get_challenge();
  return QuadraticExtension(c0, c1);
}

std::vector<QuadraticExtension> Challenger::get_n_extension_challenges(size_t n) {
  std::vector<QuadraticExtension> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(get_extension_challenge());
  return out;
}

}  // namespace varnak2
