/*
 * Checks the gate that computes one MDS layer over extension elements: 12 inputs on wires 0 to 23
 * and 12 outputs on wires 24 to 47, two wires per element. filled_row lets the generator compute
 * the outputs; the constraints must vanish on that row, and exactly one must fail once a single
 * output coordinate changes.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gate_testing.hpp"
#include "varnak2/gates/poseidon_mds.hpp"
#include "varnak2/hash/poseidon.hpp"

using namespace varnak2;
using namespace gate_testing;

namespace {

using F = GoldilocksField;

const PoseidonMdsGate kGate;

// A row completed by the generator from 12 extension inputs.
std::vector<F> filled_row(const std::array<QuadraticExtension, SPONGE_WIDTH>& in) {
  // The 24 output wires stay empty for the generator.
  std::vector<std::optional<F>> wires(kGate.num_wires());
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
    wires[2 * i] = in[i][0];
    wires[2 * i + 1] = in[i][1];
  }
  RowResult r = run_generators(kGate, {}, wires);
  EXPECT_FALSE(r.error.has_value());
  return r.wires;
}

// As the layer is linear, feeding unit(k) yields column k of its matrix.
std::array<QuadraticExtension, SPONGE_WIDTH> unit(size_t k) {
  std::array<QuadraticExtension, SPONGE_WIDTH> a{};
  a[k] = QuadraticExtension(F{1});
  return a;
}

TEST(PoseidonMdsGate, Shape) {
  EXPECT_EQ(kGate.num_wires(), 48u);
  EXPECT_EQ(kGate.num_constants(), 0u);
  // One constraint per output coordinate, each linear in the wires, hence degree 1.
  EXPECT_EQ(kGate.degree(), 1u);
  EXPECT_EQ(kGate.num_constraints(), 24u);
  EXPECT_EQ(kGate.num_ops(), 1u);
  EXPECT_TRUE(kGate.extra_constant_wires().empty());
  EXPECT_EQ(kGate.id(), "PoseidonMdsGate(PhantomData<varnak2_field::goldilocks_field::GoldilocksField>)<WIDTH=12>");
  EXPECT_TRUE(gate_bytes(kGate).empty());
  EXPECT_EQ(PoseidonMdsGate::wires_input(3), (IndexRange{6, 8}));
  EXPECT_EQ(PoseidonMdsGate::wires_output(11), (IndexRange{46, 48}));

  const auto gens = kGate.generators(5, {});
  ASSERT_EQ(gens.size(), 1u);
  EXPECT_EQ(gens[0]->id(), "PoseidonMdsGenerator");
  EXPECT_EQ(generator_bytes(*gens[0]), words({5}));
  EXPECT_EQ(gens[0]->watch_list(), Target::wires_from_range(5, 0, 24));
}

TEST(PoseidonMdsGate, FormsAgree) {
  Rng rng;
  expect_forms_agree(kGate, rng, 4);
}

TEST(PoseidonMdsGate, GeneratorWritesTheMdsLayer) {
  struct Case {
    std::array<QuadraticExtension, SPONGE_WIDTH> in;
    std::array<uint64_t, SPONGE_WIDTH> out;  // coordinate 0; coordinate 1 stays zero
  };
  std::array<QuadraticExtension, SPONGE_WIDTH> ones;
  ones.fill(QuadraticExtension(F{1}));
  // The matrix is circulant with 8 added at entry (0, 0): column 1 is column 0 moved down by one,
  // except that 25 = 17 + 8 becomes 17. Each row of the circulant part sums to 256, so all-one
  // inputs give 256, and 264 in row 0.
  const Case cases[] = {
      {{}, {}},
      {unit(0), {25, 20, 34, 18, 39, 13, 13, 28, 2, 16, 41, 15}},
      {unit(1), {15, 17, 20, 34, 18, 39, 13, 13, 28, 2, 16, 41}},
      {ones, {264, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256}},
  };
  for (const Case& c : cases) {
    const std::vector<F> row = filled_row(c.in);
    for (size_t r = 0; r < SPONGE_WIDTH; ++r) {
      EXPECT_EQ(row[24 + 2 * r], F{c.out[r]}) << r;
      EXPECT_EQ(row[25 + 2 * r], F{0}) << r;
    }
    EXPECT_TRUE(all_zero(eval_lifted(kGate, {}, row)));
  }

  // Random extension inputs: the extension form vanishes on the generated row.
  Rng rng;
  std::array<QuadraticExtension, SPONGE_WIDTH> in;
  for (auto& x : in) x = rng.fe();
  const std::vector<F> row = filled_row(in);
  const auto expected = Poseidon::mds_layer_field(Poseidon::State<QuadraticExtension>(in));
  for (size_t r = 0; r < SPONGE_WIDTH; ++r) EXPECT_EQ(QuadraticExtension(row[24 + 2 * r], row[25 + 2 * r]), expected[r]);
  EXPECT_TRUE(all_zero(eval_lifted(kGate, {}, row)));
  EXPECT_TRUE(all_zero(lift(eval_batch(kGate, {{}}, {row}))));
}

TEST(PoseidonMdsGate, WrongCoordinateViolatesExactlyItsConstraint) {
  Rng rng;
  std::array<QuadraticExtension, SPONGE_WIDTH> in;
  for (auto& x : in) x = rng.fe();
  const std::vector<F> good = filled_row(in);
  for (size_t r : {size_t{0}, size_t{7}, size_t{11}})
    for (size_t k = 0; k < 2; ++k) {
      std::vector<F> row = good;
      row[24 + 2 * r + k] += F{3};
      // An output coordinate occurs in its own constraint only: r = 7, k = 1 changes wire 39 and
      // shows up at 15.
      EXPECT_EQ(nonzero(eval_lifted(kGate, {}, row)), std::vector<size_t>{2 * r + k});
    }
}

TEST(PoseidonMdsGateDeathTest, IndexAndShortRows) {
  EXPECT_DEATH(PoseidonMdsGate::wires_input(12), "assertion failed: i < SPONGE_WIDTH");
  EXPECT_DEATH(PoseidonMdsGate::wires_output(12), "assertion failed: i < SPONGE_WIDTH");
  const std::vector<F> short_row(30);
  // Output 3 covers wires 30 and 31, so its range, ending at 32, is the first to exceed 30 wires.
  EXPECT_DEATH(eval_lifted(kGate, {}, short_row), "range end index 32 out of range for slice of length 30");
  EXPECT_DEATH(eval_batch(kGate, {{}}, {short_row}), "Invalid access");
}

}  // namespace
