/*
 * Emits Poseidon's round layers as circuit constraints over a state of extension-field targets.
 * The constant and S-box layers rewrite the state in place, while the three matrix layers return a
 * new one and leave their input intact. The caller sequences them: partial rounds start with their
 * first constants, then the init matrix, then one fast step per partial round index.
 */
#include "varnak2/hash/poseidon_circuit.hpp"

#include "util/assert.hpp"
#include "varnak2/gates/gate_circuit.hpp"
#include "varnak2/gates/poseidon_mds.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

using field::GoldilocksField;

namespace {


ExtensionTarget mul_add(CircuitBuilder& b, const ExtensionTarget& x, const ExtensionTarget& y,
                        const ExtensionTarget& z) {
  // With both coefficients one, this yields x * y + z.
  return b.arithmetic_extension(GoldilocksField::ONE, GoldilocksField::ONE, x, y, z);
}

}  // namespace

ExtStateTarget mds_layer_circuit(CircuitBuilder& builder, const ExtStateTarget& state) {
  const PoseidonMdsGate gate;
  // The gate's inputs and outputs are tied to other targets by copy constraints, which need routed
  // wires; narrower configurations spell out the same matrix in arithmetic below.
  if (builder.config().num_routed_wires >= gate.num_wires()) {
    const size_t row = builder.add_gate(gate, {});
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
      const IndexRange in = PoseidonMdsGate::wires_input(i);
      // An extension element has two coordinates, held on consecutive wires and connected
      // separately.
      builder.connect(state[i][0], Target::wire(row, in.start));
      builder.connect(state[i][1], Target::wire(row, in.start + 1));
    }
    ExtStateTarget out;
    for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
      const IndexRange o = PoseidonMdsGate::wires_output(i);
      out[i] = ExtensionTarget::from_range(row, o.start, o.end);
    }
    return out;
  }

  ExtStateTarget out;
  out.fill(builder.zero_extension());
  for (size_t r = 0; r < SPONGE_WIDTH; ++r) {
    ExtensionTarget res = builder.zero_extension();
    // Row r is the circulant rotated by r: for r = 11, i = 2 reads state[(2 + 11) % 12] =
    // state[1].
    for (size_t i = 0; i < SPONGE_WIDTH; ++i)
      res = mul_add(builder, constant_extension_u64(builder, MDS_CIRCULANT[i]), state[(i + r) % SPONGE_WIDTH], res);
    // Issued for every r; the zero diagonal entries fold away.
    res = mul_add(builder, constant_extension_u64(builder, MDS_DIAGONAL[r]), state[r], res);
    out[r] = res;
  }
  return out;
}

void sbox_layer_circuit(CircuitBuilder& builder, ExtStateTarget& state) {
  for (ExtensionTarget& x : state) x = builder.exp_u64_extension(x, 7);
}

void constant_layer_circuit(CircuitBuilder& builder, ExtStateTarget& state, size_t round) {
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
    // Constants lie flat, one state's width per round: round 2, element 3 reads entry 27.
    VYN_ASSERT(SPONGE_WIDTH * round + i < ROUND_CONSTANTS.size(), "index out of bounds: round constants");
    const ExtensionTarget c = constant_extension_u64(builder, ROUND_CONSTANTS[SPONGE_WIDTH * round + i]);
    const ExtensionTarget one = builder.one_extension();
    state[i] = mul_add(builder, one, state[i], c);
  }
}

void partial_first_constant_layer_circuit(CircuitBuilder& builder, ExtStateTarget& state) {
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
    const ExtensionTarget c = constant_extension_u64(builder, PARTIAL_FIRST_CONSTANTS[i]);
    const ExtensionTarget one = builder.one_extension();
    state[i] = mul_add(builder, one, state[i], c);
  }
}

ExtStateTarget mds_partial_layer_init_circuit(CircuitBuilder& builder, const ExtStateTarget& state) {
  ExtStateTarget out;
  out.fill(builder.zero_extension());
  out[0] = state[0];
  // Element 0 bypasses the matrix. The source element picks the matrix row, so out[c] sums
  // state[r] * M[r - 1][c - 1] over r.
  for (size_t r = 1; r < SPONGE_WIDTH; ++r)
    for (size_t c = 1; c < SPONGE_WIDTH; ++c) {
      const ExtensionTarget t = constant_extension_u64(builder, PARTIAL_INIT_MATRIX[r - 1][c - 1]);
      out[c] = mul_add(builder, t, state[r], out[c]);
    }
  return out;
}

ExtStateTarget mds_partial_layer_fast_circuit(CircuitBuilder& builder, const ExtStateTarget& state, size_t r) {
  const ExtensionTarget c25 = constant_extension_u64(builder, MDS_CIRCULANT[0] + MDS_DIAGONAL[0]);
  // The zero coefficient drops the addend, leaving c25 * state[0] to start the dot product.
  ExtensionTarget d = builder.arithmetic_extension(GoldilocksField::ONE, GoldilocksField::ZERO, c25, state[0],
                                                   builder.zero_extension());
  VYN_ASSERT(r < N_PARTIAL_ROUNDS, "index out of bounds: partial round");
  for (size_t i = 0; i < SPONGE_WIDTH - 1; ++i)
    d = mul_add(builder, constant_extension_u64(builder, PARTIAL_ROW_VECTORS[r][i]), state[i + 1], d);

  ExtStateTarget out;
  out.fill(builder.zero_extension());
  out[0] = d;
  // Uses the incoming state[0], not the new element d: out[i] = state[i] + state[0] * v[i - 1].
  for (size_t i = 1; i < SPONGE_WIDTH; ++i)
    out[i] = mul_add(builder, constant_extension_u64(builder, PARTIAL_COLUMN_VECTORS[r][i - 1]), state[0], state[i]);
  return out;
}

}  // namespace varnak2
