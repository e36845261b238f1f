/*
 * Builds the circuit form of the Poseidon sponge: the functions add gate rows and wire connections
 * and return targets, and no hash value is computed here. Each permutation is one PoseidonGate row
 * added by permute_swapped, and the sponge, compression and permute functions all reach it. The
 * absorb and squeeze steps must stay in line with the native sponge, or a circuit would constrain
 * a different hash from the one computed outside it.
 */
#include "varnak2/hash/hashing_circuit.hpp"

#include <algorithm>

#include "util/assert.hpp"
#include "varnak2/gates/poseidon.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

// Adds one gate row, ties the swap flag and the whole input state to its wires, and returns its
// output wires, which the next permutation can take as inputs.
StateTarget permute_swapped(CircuitBuilder& builder, const StateTarget& inputs, BoolTarget swap) {
  // One shared handle: recursive circuits add thousands of these rows.
  static const GateRef gate = GateRef::make<PoseidonGate>();
  const size_t row = builder.add_gate(gate, {});
  builder.connect(swap.target, Target::wire(row, PoseidonGate::WIRE_SWAP));
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) builder.connect(inputs[i], Target::wire(row, PoseidonGate::wire_input(i)));
  StateTarget out;
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) out[i] = Target::wire(row, PoseidonGate::wire_output(i));
  return out;
}

StateTarget permute(CircuitBuilder& builder, const StateTarget& inputs) {
  // The flag is the constant zero wire, so the swap is off for a plain permutation.
  return permute_swapped(builder, inputs, BoolTarget::new_unsafe(builder.zero()));
}

std::vector<Target> hash_n_to_m_no_pad(CircuitBuilder& builder, std::span<const Target> inputs, size_t num_outputs) {
  VYN_ASSERT(num_outputs > 0, "hash_n_to_m_no_pad needs at least one output");
  StateTarget state;
  state.fill(builder.zero());

  for (size_t start = 0; start < inputs.size(); start += SPONGE_RATE) {
    const size_t k = std::min(SPONGE_RATE, inputs.size() - start);
    // Only k targets are replaced; the rest of the state carries over from the last permutation.
    // With rate 8, 10 inputs cost two rows, the second overwriting just two words.
    std::copy_n(inputs.begin() + static_cast<std::ptrdiff_t>(start), k, state.begin());
    state = permute(builder, state);
  }

  std::vector<Target> outputs;
  outputs.reserve(num_outputs);
  for (;;) {
    for (size_t i = 0; i < SPONGE_RATE; ++i) {
      outputs.push_back(state[i]);
      if (outputs.size() == num_outputs) return outputs;
    }
    // Reached only when more than SPONGE_RATE outputs are wanted, so a shorter result adds no row
    // after absorbing.
    state = permute(builder, state);
  }
}

HashOutTarget hash_n_to_hash_no_pad(CircuitBuilder& builder, std::span<const Target> inputs) {
  return HashOutTarget::from_vec(hash_n_to_m_no_pad(builder, inputs, NUM_HASH_OUT_ELTS));
}

// Up to four targets become the hash directly, filled up with zero, and cost no Poseidon row.
HashOutTarget hash_or_noop(CircuitBuilder& builder, std::span<const Target> inputs) {
  if (inputs.size() <= NUM_HASH_OUT_ELTS) return HashOutTarget::from_partial(inputs, builder.zero());
  return hash_n_to_hash_no_pad(builder, inputs);
}

// Left fills words 0 to 3 and right words 4 to 7; the words after them stay zero. One permutation
// compresses the pair, and swapping the arguments changes the result.
HashOutTarget two_to_one(CircuitBuilder& builder, const HashOutTarget& left, const HashOutTarget& right) {
  StateTarget state;
  state.fill(builder.zero());
  std::copy(left.elements.begin(), left.elements.end(), state.begin());
  std::copy(right.elements.begin(), right.elements.end(), state.begin() + NUM_HASH_OUT_ELTS);
  state = permute(builder, state);
  HashOutTarget out;
  std::copy_n(state.begin(), NUM_HASH_OUT_ELTS, out.elements.begin());
  return out;
}

void connect_hashes(CircuitBuilder& builder, const HashOutTarget& x, const HashOutTarget& y) {
  for (size_t j = 0; j < NUM_HASH_OUT_ELTS; ++j) builder.connect(x.elements[j], y.elements[j]);
}

}  // namespace varnak2

namespace varnak2 {

std::vector<Target> CircuitBuilder::hash_n_to_m_no_pad(std::span<const Target> inputs, size_t num_outputs) {
  // The qualifier is needed, as an unqualified name would find this member instead of the free
  // function.
  return varnak2::hash_n_to_m_no_pad(*this, inputs, num_outputs);
}
HashOutTarget CircuitBuilder::hash_n_to_hash_no_pad(std::span<const Target> inputs) {
  return varnak2::hash_n_to_hash_no_pad(*this, inputs);
}
void CircuitBuilder::connect_hashes(const HashOutTarget& x, const HashOutTarget& y) {
  varnak2::connect_hashes(*this, x, y);
}

}  // namespace varnak2
