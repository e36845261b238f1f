#include "varnak2/iop/recursive_challenger.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "circuit_eval_testing.hpp"
#include "varnak2/gates/poseidon.hpp"
#include "varnak2/iop/challenger.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace {

using circuit_eval::CircuitEvaluator;
using circuit_eval::rows_of;
using field::GoldilocksField;
using field::QuadraticExtension;
using varnak2::Challenger;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::RecursiveChallenger;
using varnak2::Target;

using F = GoldilocksField;

const std::string POSEIDON_ID = varnak2::PoseidonGate{}.id();

struct ChallengerCircuit : ::testing::Test {
  CircuitBuilder b{CircuitConfig{}};
  varnak2::PartialWitness inputs;
  std::mt19937_64 rng{3};

  F random_f() { return F{rng() % F::ORDER}; }
  std::pair<std::vector<Target>, std::vector<F>> random_inputs(size_t n) {
    std::vector<Target> ts;
    std::vector<F> vs;
    for (size_t i = 0; i < n; ++i) {
      vs.push_back(random_f());
      ts.push_back(b.new_virtual_target());
      EXPECT_TRUE(inputs.set_target(ts.back(), vs.back()).has_value());
    }
    return {ts, vs};
  }
};

// A transcript of observations and draws of every kind, replayed natively and in the
// circuit: the witness gives every drawn target the native challenge.
TEST_F(ChallengerCircuit, TranscriptMatchesNative) {
  RecursiveChallenger rc(b);
  Challenger nc;
  std::vector<std::pair<Target, F>> drawn;
  auto draw = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) drawn.emplace_back(rc.get_challenge(b), nc.get_challenge());
  };
  auto observe = [&](size_t n) {
    auto [ts, vs] = random_inputs(n);
    rc.observe_elements(ts);
    nc.observe_elements(vs);
  };

  draw(3);  // nothing observed: the zero state is permuted
  observe(5);
  draw(9);  // one absorb, then a ninth draw permutes again
  observe(8);
  draw(1);
  observe(21);  // three chunks, the last short
  draw(2);
  observe(1);
  observe(16);

  {
    auto [ts, vs] = random_inputs(6);
    varnak2::MerkleCapTarget cap{{varnak2::HashOutTarget::from_partial(std::span(ts).first(3), b.zero())}};
    varnak2::ExtensionTarget e{{ts[3], ts[4]}};
    rc.observe_cap(cap);
    rc.observe_extension_element(e);
    rc.observe_hash(varnak2::HashOutTarget::from_partial(std::span(ts).subspan(5), ts[0]));
    nc.observe_cap(varnak2::MerkleCap{{varnak2::HashOut{{vs[0], vs[1], vs[2], F::ZERO}}}});
    nc.observe_extension_element(QuadraticExtension(vs[3], vs[4]));
    nc.observe_hash(varnak2::HashOut{{vs[5], vs[0], vs[0], vs[0]}});
  }
  const varnak2::HashOutTarget h = rc.get_hash(b);
  const varnak2::HashOut nh = nc.get_hash();
  const varnak2::ExtensionTarget ext = rc.get_extension_challenge(b);
  const QuadraticExtension next = nc.get_extension_challenge();
  const auto many = rc.get_n_extension_challenges(b, 5);
  const auto nmany = nc.get_n_extension_challenges(5);

  CircuitEvaluator eval(b, inputs);
  for (size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(eval.value(drawn[i].first), drawn[i].second) << "draw " << i;
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(eval.value(h.elements[i]), nh.elements[i]);
  EXPECT_EQ(eval.ext(ext), next);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(eval.ext(many[i]), nmany[i]);
  eval.expect_rows_satisfied();
}

TEST_F(ChallengerCircuit, RowsAndBufferRules) {
  RecursiveChallenger rc(b);
  for (const Target& t : rc.sponge_state()) EXPECT_EQ(t, b.zero());

  auto [ts, vs] = random_inputs(8);
  rc.observe_elements(ts);
  EXPECT_EQ(b.row_count(), 0u);  // observing adds no row
  EXPECT_EQ(rc.input_buffer().size(), 8u);

  // One row for the first draw, none for the next seven: positions 7 down to 0.
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(rc.get_challenge(b), Target::wire(0, 12 + 7 - i));
    EXPECT_EQ(b.row_count(), 1u);
  }
  EXPECT_EQ(rc.get_challenge(b), Target::wire(1, 12 + 7));
  EXPECT_EQ(rc.output_buffer().size(), 7u);

  // Observing drops the remaining outputs; the next draw overwrites the rate of the
  // current state with the new input and permutes.
  rc.observe_element(ts[0]);
  EXPECT_TRUE(rc.output_buffer().empty());
  EXPECT_EQ(rc.get_challenge(b), Target::wire(2, 19));
  std::vector<std::pair<Target, Target>> row2;
  for (const auto& cc : b.copy_constraints())
    if (cc.pair.second.is_wire() && cc.pair.second.as_wire().row == 2) row2.push_back(cc.pair);
  ASSERT_EQ(row2.size(), 13u);
  EXPECT_EQ(row2[0].first, b.zero());  // swap flag
  EXPECT_EQ(row2[1].first, ts[0]);
  for (size_t i = 1; i < 12; ++i) EXPECT_EQ(row2[1 + i].first, Target::wire(1, 12 + i));
  EXPECT_EQ(rows_of(b, POSEIDON_ID), 3u);
}

}  // namespace
