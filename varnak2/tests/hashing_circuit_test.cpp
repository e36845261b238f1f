/*
 * Checks the Poseidon hashing gadgets of the circuit builder against the native hash functions.
 * The usual path is to create input targets together with their values, call a gadget, inspect the
 * rows and copy constraints it left in the builder, then evaluate the circuit and compare its
 * outputs with the native result. The evaluator is made from the builder and the inputs, so it
 * comes after the gadget calls. Some tests look only at the structure and need no values.
 */
#include "varnak2/hash/hashing_circuit.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "circuit_eval_testing.hpp"
#include "varnak2/gates/poseidon.hpp"
#include "varnak2/hash/hashing.hpp"
#include "varnak2/hash/poseidon.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace {

using circuit_eval::CircuitEvaluator;
using field::GoldilocksField;
using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::HashOutTarget;
using varnak2::StateTarget;
using varnak2::Target;

using F = GoldilocksField;

const std::string POSEIDON_ID = varnak2::PoseidonGate{}.id();

// gtest constructs a new fixture for each test, so builder, inputs and random stream start afresh.
// The fixed seed makes the values repeat from run to run.
struct HashCircuit : ::testing::Test {
  CircuitBuilder b{CircuitConfig{}};
  varnak2::PartialWitness inputs;
  std::mt19937_64 rng{11};

  F random_f() { return F{rng() % F::ORDER}; }
  // Creates a target and records its value in one step, so `b` and `inputs` must belong together
  // whenever this is called.
  std::vector<Target> input_list(const std::vector<F>& values) {
    std::vector<Target> ts;
    for (const F& v : values) {
      ts.push_back(b.new_virtual_target());
      EXPECT_TRUE(inputs.set_target(ts.back(), v).has_value());
    }
    return ts;
  }
  std::vector<F> random_values(size_t n) {
    std::vector<F> v(n);
    for (F& x : v) x = random_f();
    return v;
  }
  size_t rows() const { return circuit_eval::rows_of(b, POSEIDON_ID); }
};

TEST_F(HashCircuit, PermuteSwappedLayoutAndValues) {
  const std::vector<F> vals = random_values(12);
  const std::vector<Target> in = input_list(vals);
  StateTarget state;
  std::copy(in.begin(), in.end(), state.begin());
  const Target flag = input_list({F::ONE})[0];
  const StateTarget out = varnak2::permute_swapped(b, state, BoolTarget::new_unsafe(flag));

  ASSERT_EQ(b.row_count(), 1u);
  // The order of the copy constraints is part of the check: the swap flag goes to wire 24 first,
  // then the state to wires 0..11. The outputs are wires 12..23 of the same row.
  EXPECT_EQ(b.copy_constraints()[0].pair, (std::pair<Target, Target>{flag, Target::wire(0, 24)}));
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(b.copy_constraints()[1 + i].pair, (std::pair<Target, Target>{in[i], Target::wire(0, i)}));
    EXPECT_EQ(out[i], Target::wire(0, 12 + i));
  }

  varnak2::PoseidonState swapped;
  std::copy(vals.begin(), vals.end(), swapped.begin());
  // Mirrors what flag = 1 does in the circuit: elements 0..3 trade places with 4..7, while 8..11
  // stay where they are.
  std::swap_ranges(swapped.begin(), swapped.begin() + 4, swapped.begin() + 4);
  const auto expected = varnak2::poseidon_permute(swapped);
  CircuitEvaluator eval(b, inputs);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(eval.value(out[i]), expected[i]) << i;
  eval.expect_rows_satisfied();
}

// (inputs, outputs, rows): ceil(n/8) + ceil(m/8) - 1 rows, and values equal the native sponge.
TEST_F(HashCircuit, SpongeMatchesNativeWithRowCounts) {
  struct Case {
    size_t n, m, rows;
  };
  // The last absorbing row already yields 8 outputs, hence the minus one: {8, 9} needs 1 + 2 - 1 =
  // 2 rows. With no input, the first 8 outputs come from the zero state, so {0, 4} takes no row
  // and {0, 9} takes one.
  const Case cases[] = {{0, 4, 0}, {1, 4, 1}, {7, 4, 1}, {8, 4, 1}, {9, 4, 2}, {16, 4, 2}, {17, 3, 3},
                        {8, 8, 1}, {8, 9, 2}, {5, 17, 3}, {0, 9, 1}, {23, 1, 3}};
  for (const Case& c : cases) {
    CircuitBuilder fresh{CircuitConfig{}};
    // The helpers work on the member `b`, so the new builder is swapped into it. `inputs` is
    // replaced too, since its entries name targets of the previous builder.
    std::swap(b, fresh);
    inputs = varnak2::PartialWitness{};
    const std::vector<F> vals = random_values(c.n);
    const std::vector<Target> in = input_list(vals);
    const std::vector<Target> out = varnak2::hash_n_to_m_no_pad(b, in, c.m);
    ASSERT_EQ(out.size(), c.m);
    EXPECT_EQ(rows(), c.rows) << "n=" << c.n << " m=" << c.m;
    // Equal to the Poseidon row count, which shows that the gadget adds no row of another gate,
    // even where the state starts out as constant zeros.
    EXPECT_EQ(b.row_count(), c.rows);
    CircuitEvaluator eval(b, inputs);
    const std::vector<F> expected = varnak2::hash_n_to_m_no_pad(vals, c.m);
    for (size_t i = 0; i < c.m; ++i) EXPECT_EQ(eval.value(out[i]), expected[i]) << "n=" << c.n << " m=" << c.m;
    eval.expect_rows_satisfied();
  }
}

TEST_F(HashCircuit, SpongeStructure) {
  // Empty input: four times the constant 0, no row.
  const auto empty = varnak2::hash_n_to_m_no_pad(b, {}, 4);
  for (const Target& t : empty) EXPECT_EQ(t, b.zero());
  EXPECT_EQ(b.row_count(), 0u);

  // Nine inputs: the second row takes input 8 at position 0 and the first row's outputs
  // 1..11 after it.
  const std::vector<Target> in = input_list(random_values(9));
  varnak2::hash_n_to_m_no_pad(b, in, 4);
  ASSERT_EQ(b.row_count(), 2u);
  // Collects the constraints that feed row 1. There are 13: the swap flag comes first and the 12
  // state elements follow, so state element i is found at second[1 + i].
  std::vector<std::pair<Target, Target>> second;
  for (const auto& cc : b.copy_constraints())
    if (cc.pair.second.is_wire() && cc.pair.second.as_wire().row == 1) second.push_back(cc.pair);
  ASSERT_EQ(second.size(), 13u);
  EXPECT_EQ(second[1].first, in[8]);
  for (size_t i = 1; i < 12; ++i) EXPECT_EQ(second[1 + i].first, Target::wire(0, 12 + i));

  // Nine outputs: the ninth is position 0 of a new permutation of the state.
  CircuitBuilder fresh{CircuitConfig{}};
  const auto nine = varnak2::hash_n_to_m_no_pad(fresh, std::vector<Target>{fresh.new_virtual_target()}, 9);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(nine[i], Target::wire(0, 12 + i));
  EXPECT_EQ(nine[8], Target::wire(1, 12));
}

TEST_F(HashCircuit, HashOrNoopAndTwoToOne) {
  const std::vector<F> four = random_values(4);
  const std::vector<F> three = random_values(3);
  const std::vector<F> five = random_values(5);
  const std::vector<Target> t4 = input_list(four), t3 = input_list(three), t5 = input_list(five);

  // Up to four elements become the hash directly, without a row, and a missing element is filled
  // with the zero target. Five elements take one permutation, and so does joining two hashes,
  // whose 8 elements fit one chunk.
  const HashOutTarget h4 = varnak2::hash_or_noop(b, t4);
  const HashOutTarget h3 = varnak2::hash_or_noop(b, t3);
  EXPECT_EQ(b.row_count(), 0u);
  EXPECT_EQ(h4, HashOutTarget::from_vec(t4));
  EXPECT_EQ(h3.elements[3], b.zero());
  const HashOutTarget h5 = varnak2::hash_or_noop(b, t5);
  EXPECT_EQ(b.row_count(), 1u);
  const HashOutTarget joined = varnak2::two_to_one(b, h4, h5);
  EXPECT_EQ(b.row_count(), 2u);

  CircuitEvaluator eval(b, inputs);
  // Reads a circuit hash back as a native HashOut, so the evaluated h4 and h5 can be fed to the
  // native two_to_one.
  auto value = [&](const HashOutTarget& h) {
    varnak2::HashOut out;
    for (size_t i = 0; i < 4; ++i) out.elements[i] = eval.value(h.elements[i]);
    return out;
  };
  EXPECT_EQ(value(h3), varnak2::PoseidonHash::hash_or_noop(three));
  EXPECT_EQ(value(h5), varnak2::PoseidonHash::hash_or_noop(five));
  EXPECT_EQ(value(joined), varnak2::PoseidonHash::two_to_one(value(h4), value(h5)));
  eval.expect_rows_satisfied();
}

TEST_F(HashCircuit, ConnectHashesAndFatalCases) {
  const HashOutTarget x = b.new_virtual_hash();
  const HashOutTarget y = b.new_virtual_hash();
  varnak2::connect_hashes(b, x, y);
  ASSERT_EQ(b.copy_constraints().size(), 4u);
  for (size_t j = 0; j < 4; ++j)
    EXPECT_EQ(b.copy_constraints()[j].pair, (std::pair<Target, Target>{x.elements[j], y.elements[j]}));

  // EXPECT_DEATH runs its statement in a child process, so the builder in this process is not
  // changed by the aborted call.
  EXPECT_DEATH(varnak2::hash_n_to_m_no_pad(b, {}, 0), "at least one output");
  CircuitConfig narrow;
  // Leaves fewer wires than the Poseidon gate needs. The call below passes one input because an
  // empty one with 4 outputs would add no gate and so never reach the check.
  narrow.num_wires = 100;
  narrow.num_routed_wires = 80;
  CircuitBuilder small{narrow};
  EXPECT_DEATH(varnak2::hash_n_to_m_no_pad(small, std::vector<Target>{small.zero()}, 4), "wires, but our CircuitConfig");
}

}  // namespace

namespace {

TEST(HashCircuitMembers, ForwardToTheGadgets) {
  varnak2::CircuitBuilder b{varnak2::CircuitConfig{}};
  const std::vector<varnak2::Target> in = b.new_virtual_targets(9);
  EXPECT_EQ(b.hash_n_to_m_no_pad(in, 4).size(), 4u);
  EXPECT_EQ(b.row_count(), 2u);
  const varnak2::HashOutTarget h = b.hash_n_to_hash_no_pad(in);
  // The first hash of 9 inputs took rows 0 and 1, so this one takes rows 2 and 3, and its outputs
  // start at wire 12 of the last row.
  EXPECT_EQ(h.elements[0], varnak2::Target::wire(3, 12));
  b.connect_hashes(h, h);
  // The four elements are connected in order, so the last constraint is the one for element 3.
  EXPECT_EQ(b.copy_constraints().back().pair.first, h.elements[3]);
}

}  // namespace
