/*
 * Builds small circuits from the Poseidon layers and from the constraint formulas of two gates,
 * then checks that their witness values match the native field code. A Fixture pairs each input
 * target with a value, the code under test adds its operations to the same builder, and a
 * CircuitEvaluator made afterwards yields the values to compare. The number of routed wires
 * decides how an MDS layer is built: from 48 upwards it takes a gate row, below that plain
 * arithmetic, so the tests run on both sides of that limit.
 */
#include "varnak2/hash/poseidon_circuit.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "circuit_eval_testing.hpp"
#include "varnak2/gates/poseidon.hpp"
#include "varnak2/gates/poseidon_mds.hpp"
#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/hash/poseidon.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace {

using circuit_eval::CircuitEvaluator;
using circuit_eval::rows_of;
using field::GoldilocksField;
using field::QuadraticExtension;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::ExtensionTarget;
using varnak2::ExtStateTarget;
using varnak2::Poseidon;

using F = GoldilocksField;
using FE = QuadraticExtension;
using ExtState = Poseidon::State<FE>;

const std::string MDS_ID = varnak2::PoseidonMdsGate{}.id();

CircuitConfig routed(size_t n) {
  CircuitConfig c;
  c.num_routed_wires = n;
  return c;
}

// The builder and the input values belong together: a target from input() is created in b, and its
// value is recorded only in inputs.
struct Fixture {
  CircuitBuilder b;
  varnak2::PartialWitness inputs;
  std::mt19937_64 rng;

  explicit Fixture(CircuitConfig config, uint64_t seed = 1) : b(config), rng(seed) {}

  // The modulo keeps both words canonical. C++ leaves the order of the two draws open, so a seed
  // may give swapped coordinates under another compiler; no expected value here may depend on
  // them.
  FE random_fe() { return FE(F{rng() % F::ORDER}, F{rng() % F::ORDER}); }
  ExtensionTarget input(const FE& v) {
    const ExtensionTarget t = b.new_virtual_extension_target();
    EXPECT_TRUE(inputs.set_extension_target(t, v).has_value());
    return t;
  }
  std::pair<ExtStateTarget, ExtState> random_state() {
    ExtStateTarget t;
    ExtState v;
    for (size_t i = 0; i < 12; ++i) t[i] = input(v[i] = random_fe());
    return {t, v};
  }
};

void expect_state(const CircuitEvaluator& eval, const ExtStateTarget& t, const ExtState& v) {
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(eval.ext(t[i]), v[i]) << "element " << i;
}

// Every layer's witness values equal the native layer, on both MDS paths.
TEST(PoseidonLayersCircuit, LayersMatchNative) {
  // An MDS row needs 48 routed wires: 12 inputs and 12 outputs of two coordinates each. 48 and 47
  // sit on either side of that limit.
  for (size_t routed_wires : {80, 48, 47, 40}) {
    SCOPED_TRACE(routed_wires);
    Fixture f(routed(routed_wires));
    auto [s, v] = f.random_state();

    const ExtStateTarget mds = varnak2::mds_layer_circuit(f.b, s);
    EXPECT_EQ(rows_of(f.b, MDS_ID), routed_wires >= 48 ? 1u : 0u);
    // The S-box and constant layers overwrite their argument, so each works on a copy and s
    // remains the common input; the MDS functions return a new state instead.
    ExtStateTarget sbox = s;
    varnak2::sbox_layer_circuit(f.b, sbox);
    ExtStateTarget c0 = s, c29 = s, first = s;
    varnak2::constant_layer_circuit(f.b, c0, 0);
    varnak2::constant_layer_circuit(f.b, c29, 29);
    varnak2::partial_first_constant_layer_circuit(f.b, first);
    const ExtStateTarget init = varnak2::mds_partial_layer_init_circuit(f.b, s);
    const ExtStateTarget fast0 = varnak2::mds_partial_layer_fast_circuit(f.b, s, 0);
    const ExtStateTarget fast21 = varnak2::mds_partial_layer_fast_circuit(f.b, s, 21);

    CircuitEvaluator eval(f.b, f.inputs);
    expect_state(eval, mds, Poseidon::mds_layer_field(v));
    ExtState e = v;
    Poseidon::sbox_layer_field(e);
    expect_state(eval, sbox, e);
    e = v, Poseidon::constant_layer_field(e, 0);
    expect_state(eval, c0, e);
    e = v, Poseidon::constant_layer_field(e, 29);
    expect_state(eval, c29, e);
    e = v, Poseidon::partial_first_constant_layer_field(e);
    expect_state(eval, first, e);
    expect_state(eval, init, Poseidon::mds_partial_layer_init_field(v));
    expect_state(eval, fast0, Poseidon::mds_partial_layer_fast_field(v, 0));
    expect_state(eval, fast21, Poseidon::mds_partial_layer_fast_field(v, 21));
    eval.expect_rows_satisfied();
  }
}

TEST(PoseidonLayersCircuit, MdsPaths) {
  // Gate path: one row, 24 connections, outputs are new wires even for constant inputs.
  Fixture gate(routed(48));
  ExtStateTarget constants;
  for (size_t i = 0; i < 12; ++i) constants[i] = gate.b.constant_extension(FE(F::from_canonical_u64(i)));
  const size_t before = gate.b.copy_constraints().size();
  const ExtStateTarget out = varnak2::mds_layer_circuit(gate.b, constants);
  EXPECT_EQ(gate.b.copy_constraints().size(), before + 24);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(out[i], ExtensionTarget::from_range(0, 24 + 2 * i, 26 + 2 * i));
  // Checks the order of the connections: the fourth one ends at wire 3, which is coordinate 1 of
  // input element 1.
  EXPECT_EQ(gate.b.copy_constraints()[before + 3].pair.second, varnak2::Target::wire(0, 3));

  // Arithmetic path: 156 multiply-adds of which the 11 zero-diagonal ones fold away.
  Fixture arith(routed(47));
  auto [s, v] = arith.random_state();
  varnak2::mds_layer_circuit(arith.b, s);
  // 12 rows of 12 products plus one diagonal term each give 156; only the diagonal entry of row 0
  // is non-zero, which leaves 156 - 11 = 145.
  EXPECT_EQ(arith.b.extension_arithmetic_memo().size(), 145u);
  EXPECT_EQ(rows_of(arith.b, MDS_ID), 0u);
}

TEST(PoseidonLayersCircuit, TableIndexChecks) {
  Fixture f(CircuitConfig{});
  auto [s, v] = f.random_state();
  // 30 and 22 are the first indices past the tables; the last valid ones, 29 and 21, are used in
  // LayersMatchNative.
  EXPECT_DEATH(varnak2::constant_layer_circuit(f.b, s, 30), "round constants");
  EXPECT_DEATH(varnak2::mds_partial_layer_fast_circuit(f.b, s, 22), "partial round");
}

// ---- gate circuit forms -----------------------------------------------------------------

// A satisfied Poseidon row: its wires as the gate's generator fills them.
std::vector<FE> valid_poseidon_row(bool swap) {
  CircuitBuilder b{CircuitConfig{}};
  varnak2::PartialWitness in;
  std::mt19937_64 rng(9);
  varnak2::StateTarget state;
  for (auto& t : state) {
    t = b.new_virtual_target();
    EXPECT_TRUE(in.set_target(t, F{rng() % F::ORDER}).has_value());
  }
  varnak2::permute_swapped(b, state, varnak2::BoolTarget::new_unsafe(swap ? b.one() : b.zero()));
  CircuitEvaluator eval(b, in);
  std::vector<FE> wires;
  // Reads row 0, so the permutation's gate row has to be the first one in this builder. Base
  // values are lifted to the extension because the callers evaluate constraints over FE.
  for (size_t c = 0; c < varnak2::PoseidonGate::END; ++c) wires.emplace_back(eval.value(varnak2::Target::wire(0, c)));
  return wires;
}

// The circuit form's witness values equal the native constraints at the same wires.
void expect_gate_circuit_matches_native(const varnak2::Gate& gate, CircuitConfig config, std::vector<FE> wires,
                                        uint64_t seed) {
  Fixture f(config, seed);
  // An empty vector asks for a random row. Such a row generally breaks the gate's constraints, so
  // non-zero constraint values get compared too, which a satisfied row cannot offer.
  if (wires.empty())
    for (size_t i = 0; i < gate.num_wires(); ++i) wires.push_back(f.random_fe());
  std::vector<ExtensionTarget> targets;
  for (const FE& w : wires) targets.push_back(f.input(w));
  // The native side gets a default hash, the circuit side gets hash targets that never receive a
  // value, and constants are empty on both. The helper therefore suits only gates whose
  // constraints read neither.
  const varnak2::HashOut hash{};
  const std::vector<FE> native = gate.eval_unfiltered(varnak2::EvaluationVars{{}, wires, &hash});
  const auto in_circuit =
      gate.eval_unfiltered_circuit(f.b, varnak2::EvaluationTargets{{}, targets, f.b.new_virtual_hash()});
  ASSERT_EQ(in_circuit.size(), native.size());
  CircuitEvaluator eval(f.b, f.inputs);
  for (size_t k = 0; k < native.size(); ++k) EXPECT_EQ(eval.ext(in_circuit[k]), native[k]) << "constraint " << k;
  // This concerns the rows the circuit form added to compute the constraints, not the row
  // described by wires, so it must hold for random wires as well.
  eval.expect_rows_satisfied();
}

TEST(PoseidonGateCircuit, MatchesNativeOnBothRoutes) {
  const varnak2::PoseidonGate gate;
  const std::vector<FE> valid = valid_poseidon_row(true);
  for (FE& x : std::vector<FE>(gate.eval_unfiltered(varnak2::EvaluationVars{{}, valid, nullptr})))
    ASSERT_TRUE(x.is_zero());
  for (size_t routed_wires : {80, 48, 47, 40}) {
    SCOPED_TRACE(routed_wires);
    expect_gate_circuit_matches_native(gate, routed(routed_wires), {}, routed_wires);
    expect_gate_circuit_matches_native(gate, routed(routed_wires), valid, 1);
  }
}

TEST(PoseidonGateCircuit, RouteAndCallCounts) {
  const varnak2::PoseidonGate gate;
  for (size_t routed_wires : {48, 47}) {
    Fixture f(routed(routed_wires));
    std::vector<ExtensionTarget> wires;
    for (size_t i = 0; i < gate.num_wires(); ++i) wires.push_back(f.input(f.random_fe()));
    const auto out = gate.eval_unfiltered_circuit(f.b, varnak2::EvaluationTargets{{}, wires, f.b.new_virtual_hash()});
    EXPECT_EQ(out.size(), 123u);
    // Round-by-round: one MDS row per round; fast form: none.
    EXPECT_EQ(rows_of(f.b, MDS_ID), routed_wires >= 48 ? 30u : 0u);
  }
  Fixture f(CircuitConfig{});
  // Wires 0 to 23 are inputs and outputs, so the swap flag at 24 is the first read that fails.
  std::vector<ExtensionTarget> short_row(24);
  EXPECT_DEATH(gate.eval_unfiltered_circuit(f.b, varnak2::EvaluationTargets{{}, short_row, {}}), "index is 24");
}

TEST(PoseidonMdsGateCircuit, MatchesNative) {
  const varnak2::PoseidonMdsGate gate;
  expect_gate_circuit_matches_native(gate, CircuitConfig{}, {}, 3);
  // A satisfied row: outputs are the MDS layer of the inputs.
  std::mt19937_64 rng(4);
  ExtState in;
  for (FE& x : in) x = FE(F{rng() % F::ORDER}, F{rng() % F::ORDER});
  const ExtState out = Poseidon::mds_layer_field(in);
  std::vector<FE> wires;
  // Each element fills two neighbouring wires, coordinate 0 first, with the 12 inputs before the
  // 12 outputs.
  for (const FE& x : in) wires.insert(wires.end(), {FE(x[0]), FE(x[1])});
  for (const FE& x : out) wires.insert(wires.end(), {FE(x[0]), FE(x[1])});
  expect_gate_circuit_matches_native(gate, CircuitConfig{}, wires, 5);

  Fixture f(CircuitConfig{});
  std::vector<ExtensionTarget> short_row(47);
  EXPECT_DEATH(gate.eval_unfiltered_circuit(f.b, varnak2::EvaluationTargets{{}, short_row, {}}), "index out of bounds");
}

}  // namespace
