// In-circuit forms of the Poseidon gates, bound to the circuit builder.

#include <string>

#include "util/assert.hpp"
#include "varnak2/gates/gate_circuit.hpp"
#include "varnak2/gates/poseidon.hpp"
#include "varnak2/gates/poseidon_mds.hpp"
#include "varnak2/hash/poseidon_circuit.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

using field::GoldilocksField;

namespace {

constexpr GoldilocksField NEG_ONE = GoldilocksField::NEG_ONE;

[[noreturn]] void wire_out_of_range(size_t len, size_t index) {
  util::fatal("index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(index));
}

}  // namespace

// Replays the permutation over targets. Before a non-linear step the computed state is compared
// with an S-box input wire and then replaced by it, so each constraint spans only one S-box layer.
// The constraints run in order: swap, deltas, first full rounds, partial rounds, last full rounds,
// outputs.
std::vector<ExtensionTarget> PoseidonGate::eval_unfiltered_circuit(CircuitBuilder& builder,
                                                                   const EvaluationTargets& vars) const {
  const auto& w = vars.local_wires;
  // The swap wire is read first.
  if (w.size() <= WIRE_SWAP) wire_out_of_range(w.size(), WIRE_SWAP);
  if (w.size() < END) wire_out_of_range(w.size(), w.size());

  std::vector<ExtensionTarget> constraints;
  constraints.reserve(NUM_CONSTRAINTS);
  const ExtensionTarget one = builder.one_extension();
  // a - b as 1 * one * a - b.
  auto sub = [&](const ExtensionTarget& a, const ExtensionTarget& b) {
    return builder.arithmetic_extension(GoldilocksField::ONE, NEG_ONE, one, a, b);
  };

  const ExtensionTarget swap = w[WIRE_SWAP];
  // swap * swap - swap vanishes only for 0 and 1.
  constraints.push_back(builder.arithmetic_extension(GoldilocksField::ONE, NEG_ONE, swap, swap, swap));
  for (size_t i = 0; i < 4; ++i) {
    // Each delta wire must equal swap * (right - left) for the first two groups of four inputs.
    const ExtensionTarget diff = sub(w[wire_input(i + 4)], w[wire_input(i)]);
    constraints.push_back(builder.arithmetic_extension(GoldilocksField::ONE, NEG_ONE, swap, diff, w[wire_delta(i)]));
  }

  ExtStateTarget state;
  state.fill(builder.zero_extension());
  // Adding delta on the left and subtracting it on the right swaps the halves without a further
  // product. For left 10 and right 25, swap 1 gives delta 15 and the state 25, 10; swap 0 gives
  // delta 0 and leaves them in place.
  for (size_t i = 0; i < 4; ++i) {
    state[i] = builder.arithmetic_extension(GoldilocksField::ONE, GoldilocksField::ONE, one, w[wire_input(i)],
                                            w[wire_delta(i)]);
    state[i + 4] = sub(w[wire_input(i + 4)], w[wire_delta(i)]);
  }
  for (size_t i = 8; i < SPONGE_WIDTH; ++i) state[i] = w[wire_input(i)];

  size_t round = 0;
  for (size_t r = 0; r < HALF_N_FULL_ROUNDS; ++r, ++round) {
    constant_layer_circuit(builder, state, round);
    // In the first round the state is still linear in the wires, so it enters the S-box directly
    // and needs no S-box wires or constraints.
    if (r != 0)
      for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
        const ExtensionTarget sbox_in = w[wire_full_sbox_0(r, i)];
        constraints.push_back(sub(state[i], sbox_in));
        // Carrying on from the wire instead of the computed target resets the degree for the next
        // S-box.
        state[i] = sbox_in;
      }
    sbox_layer_circuit(builder, state);
    state = mds_layer_circuit(builder, state);
  }

  // The test asks whether a PoseidonMdsGate row fits in the routed wires. Both branches add one
  // constraint per partial round on the same wires, so the constraint count and order do not
  // depend on the choice.
  if (builder.config().num_routed_wires < PoseidonMdsGate{}.num_wires()) {
    // Without MDS rows the sparse fast form is far cheaper.
    partial_first_constant_layer_circuit(builder, state);
    state = mds_partial_layer_init_circuit(builder, state);
    for (size_t r = 0; r < N_PARTIAL_ROUNDS; ++r) {
      const ExtensionTarget sbox_in = w[wire_partial_sbox(r)];
      constraints.push_back(sub(state[0], sbox_in));
      state[0] = builder.exp_u64_extension(sbox_in, 7);
      // The fast form adds a constant to element 0 after the S-box in every partial round but the
      // last.
      if (r + 1 < N_PARTIAL_ROUNDS) {
        const ExtensionTarget c = constant_extension_u64(builder, PARTIAL_ROUND_CONSTANTS[r]);
        state[0] = builder.arithmetic_extension(GoldilocksField::ONE, GoldilocksField::ONE, one, state[0], c);
      }
      state = mds_partial_layer_fast_circuit(builder, state, r);
    }
  } else {
    for (size_t r = 0; r < N_PARTIAL_ROUNDS; ++r) {
      // Here the full constant layer comes before the S-box, indexed by absolute round and thus
      // offset by the first full rounds.
      constant_layer_circuit(builder, state, HALF_N_FULL_ROUNDS + r);
      const ExtensionTarget sbox_in = w[wire_partial_sbox(r)];
      constraints.push_back(sub(state[0], sbox_in));
      state[0] = builder.exp_u64_extension(sbox_in, 7);
      state = mds_layer_circuit(builder, state);
    }
  }
  // Neither partial branch advances round, so it is set here to the first index of the closing
  // full rounds.
  round = HALF_N_FULL_ROUNDS + N_PARTIAL_ROUNDS;

  for (size_t r = 0; r < HALF_N_FULL_ROUNDS; ++r, ++round) {
    constant_layer_circuit(builder, state, round);
    // Unlike the opening rounds, round 0 is included, because the state now comes out of the
    // partial rounds and is no longer linear in the wires.
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
      const ExtensionTarget sbox_in = w[wire_full_sbox_1(r, i)];
      constraints.push_back(sub(state[i], sbox_in));
      state[i] = sbox_in;
    }
    sbox_layer_circuit(builder, state);
    state = mds_layer_circuit(builder, state);
  }

  for (size_t i = 0; i < SPONGE_WIDTH; ++i) constraints.push_back(sub(state[i], w[wire_output(i)]));
  return constraints;
}

// Applies the MDS matrix to algebra elements, each held in two wires, and compares every result
// with its output pair.
std::vector<ExtensionTarget> PoseidonMdsGate::eval_unfiltered_circuit(CircuitBuilder& builder,
                                                                      const EvaluationTargets& vars) const {
  const auto& w = vars.local_wires;
  if (w.size() < num_wires()) wire_out_of_range(w.size(), w.size());

  std::array<ExtensionAlgebraTarget, SPONGE_WIDTH> inputs;
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
    const IndexRange in = wires_input(i);
    inputs[i] = ExtensionAlgebraTarget{{w[in.start], w[in.start + 1]}};
  }

  const field::ExtensionAlgebra zero_algebra{};
  std::array<ExtensionAlgebraTarget, SPONGE_WIDTH> computed;
  computed.fill(builder.constant_ext_algebra(zero_algebra));
  for (size_t r = 0; r < SPONGE_WIDTH; ++r) {
    ExtensionAlgebraTarget res = builder.constant_ext_algebra(zero_algebra);
    // Adds c * x to the running row. The constant is a scalar, so the two coordinates are handled
    // separately.
    auto add_scaled = [&](uint64_t c, const ExtensionAlgebraTarget& x) {
      const ExtensionTarget ct = constant_extension_u64(builder, c);
      for (size_t k = 0; k < 2; ++k)
        res[k] = builder.arithmetic_extension(GoldilocksField::ONE, GoldilocksField::ONE, ct, x[k], res[k]);
    };
    // Row r uses the circulant coefficients with the inputs rotated by r; in the last row, i = 3
    // wraps round to input 2. The diagonal term is added on top of the circulant part.
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) add_scaled(MDS_CIRCULANT[i], inputs[(i + r) % SPONGE_WIDTH]);
    add_scaled(MDS_DIAGONAL[r], inputs[r]);
    computed[r] = res;
  }

  std::vector<ExtensionTarget> constraints;
  constraints.reserve(num_constraints());
  for (size_t r = 0; r < SPONGE_WIDTH; ++r) {
    const IndexRange out = wires_output(r);
    const ExtensionAlgebraTarget output{{w[out.start], w[out.start + 1]}};
    // An algebra equality yields two constraints, one per coordinate.
    const ExtensionAlgebraTarget diff = builder.sub_ext_algebra(output, computed[r]);
    constraints.push_back(diff[0]);
    constraints.push_back(diff[1]);
  }
  return constraints;
}

}  // namespace varnak2
