/*
 * Derives challenges inside a circuit with a sponge over targets. Observed targets only queue up
 * in an input buffer; the next challenge request absorbs them, permutes the state and refills an
 * output buffer that later requests drain. The order of observations and requests therefore
 * determines each challenge, and whoever mirrors this transcript must follow the same order.
 */
#include "varnak2/iop/recursive_challenger.hpp"

#include <algorithm>

#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

RecursiveChallenger::RecursiveChallenger(CircuitBuilder& builder) { sponge_state_.fill(builder.zero()); }

void RecursiveChallenger::observe_element(Target target) {
  // Outputs squeezed before this observation don't depend on the new target, so they are dropped
  // and the next challenge has to absorb it first.
  output_buffer_.clear();
  input_buffer_.push_back(target);
}

void RecursiveChallenger::observe_elements(std::span<const Target> targets) {
  for (const Target& t : targets) observe_element(t);
}

void RecursiveChallenger::observe_hash(const HashOutTarget& hash) { observe_elements(hash.elements); }

void RecursiveChallenger::observe_cap(const MerkleCapTarget& cap) {
  for (const HashOutTarget& h : cap.hashes) observe_hash(h);
}

void RecursiveChallenger::observe_extension_element(const ExtensionTarget& element) {
  observe_elements(element.to_target_array());
}

void RecursiveChallenger::observe_extension_elements(std::span<const ExtensionTarget> elements) {
  for (const ExtensionTarget& e : elements) observe_extension_element(e);
}

void RecursiveChallenger::absorb_buffered_inputs(CircuitBuilder& builder) {
  for (size_t start = 0; start < input_buffer_.size(); start += SPONGE_RATE) {
    const size_t k = std::min(SPONGE_RATE, input_buffer_.size() - start);
    // Each chunk overwrites the front of the state instead of being added to it. A final chunk of
    // k < SPONGE_RATE elements leaves the positions from k on as the last permutation left them,
    // with no padding.
    std::copy_n(input_buffer_.begin() + static_cast<std::ptrdiff_t>(start), k, sponge_state_.begin());
    sponge_state_ = permute(builder, sponge_state_);
  }
  output_buffer_.assign(sponge_state_.begin(), sponge_state_.begin() + SPONGE_RATE);
  input_buffer_.clear();
}

Target RecursiveChallenger::get_challenge(CircuitBuilder& builder) {
  // Pending inputs take priority. With none pending, leftover outputs are used up before another
  // permutation is added to the circuit.
  if (!input_buffer_.empty()) {
    absorb_buffered_inputs(builder);
  } else if (output_buffer_.empty()) {
    sponge_state_ = permute(builder, sponge_state_);
    output_buffer_.assign(sponge_state_.begin(), sponge_state_.begin() + SPONGE_RATE);
  }
  // Outputs are taken from the back, so the first challenge after a permutation is state element
  // SPONGE_RATE - 1 and the last one is element 0.
  const Target t = output_buffer_.back();
  output_buffer_.pop_back();
  return t;
}

std::vector<Target> RecursiveChallenger::get_n_challenges(CircuitBuilder& builder, size_t n) {
  std::vector<Target> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(get_challenge(builder));
  return out;
}

HashOutTarget RecursiveChallenger::get_hash(CircuitBuilder& builder) {
  HashOutTarget h;
  for (Target& e : h.elements) e = get_challenge(builder);
  return h;
}

ExtensionTarget RecursiveChallenger::get_extension_challenge(CircuitBuilder& builder) {
  const Target c0 = get_challenge(builder);
  const Target c1 = get_challenge(builder);
  return ExtensionTarget{{c0, c1}};
}

std::vector<ExtensionTarget> RecursiveChallenger::get_n_extension_challenges(CircuitBuilder& builder, size_t n) {
  std::vector<ExtensionTarget> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(get_extension_challenge(builder));
  return out;
}

}  // namespace varnak2
