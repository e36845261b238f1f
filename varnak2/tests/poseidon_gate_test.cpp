/*
 * Checks the Poseidon gate from three sides: its fixed shape and wire layout, the agreement of its
 * extension, base and batch constraint forms, and the rows its generator fills. Tests that need a
 * satisfied row get it from filled_row, then alter a wire or compare the row with the native
 * permutation. The index checks rely on a fixed order of constraints: the flag at 0, deltas at 1
 * to 4, S-box inputs at 5 to 110, outputs from 111.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gate_testing.hpp"
#include "varnak2/gates/poseidon.hpp"
#include "varnak2/hash/poseidon.hpp"

using namespace varnak2;
using namespace gate_testing;

namespace {

using F = GoldilocksField;
using G = PoseidonGate;

const PoseidonGate kGate;

// A row completed by the gate's generator from the 12 inputs and the swap flag.
std::vector<F> filled_row(const std::array<F, SPONGE_WIDTH>& inputs, F swap) {
  // 13 of the 135 wires are given; the 122 left empty are the generator's to fill.
  std::vector<std::optional<F>> in(G::END);
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) in[i] = inputs[i];
  in[G::WIRE_SWAP] = swap;
  RowResult r = run_generators(kGate, {}, in);
  EXPECT_FALSE(r.error.has_value());
  return r.wires;
}

std::array<F, SPONGE_WIDTH> random_inputs(Rng& rng) {
  std::array<F, SPONGE_WIDTH> a;
  for (auto& x : a) x = rng.f();
  return a;
}

// Every form's constraints on a base row: the extension form on the lifted row, and the
// batch (constraint-major) form, which must agree.
std::vector<QuadraticExtension> constraints(const std::vector<F>& row) {
  const std::vector<QuadraticExtension> ext = eval_lifted(kGate, {}, row);
  const std::vector<F> batch = eval_batch(kGate, {{}}, {row});
  EXPECT_EQ(ext.size(), G::NUM_CONSTRAINTS);
  EXPECT_EQ(batch.size(), G::NUM_CONSTRAINTS);
  for (size_t j = 0; j < std::min(ext.size(), batch.size()); ++j) EXPECT_EQ(ext[j], QuadraticExtension(batch[j])) << j;
  return ext;
}

TEST(PoseidonGate, Shape) {
  EXPECT_EQ(kGate.num_wires(), 135u);
  EXPECT_EQ(kGate.num_constants(), 0u);
  EXPECT_EQ(kGate.degree(), 7u);
  // 1 flag check + 4 deltas + 36 + 22 + 48 S-box inputs + 12 outputs = 123.
  EXPECT_EQ(kGate.num_constraints(), 123u);
  EXPECT_EQ(kGate.num_ops(), 1u);
  EXPECT_TRUE(kGate.extra_constant_wires().empty());
  EXPECT_EQ(kGate.id(), "PoseidonGate(PhantomData<varnak2_field::goldilocks_field::GoldilocksField>)<WIDTH=12>");
  EXPECT_EQ(kGate.id().find(' '), std::string::npos);
  EXPECT_TRUE(gate_bytes(kGate).empty());
  EXPECT_EQ(GateRef::make<PoseidonGate>(), GateRef::make<PoseidonGate>());
  // Layout anchors the hashing gadgets and copy constraints rely on.
  EXPECT_EQ(G::wire_delta(0), 25u);
  // Round 0 has no stored S-box inputs, so round 1 follows the four deltas directly: 25 + 4 = 29.
  EXPECT_EQ(G::wire_full_sbox_0(1, 0), 29u);
  EXPECT_EQ(G::wire_partial_sbox(0), 65u);
  EXPECT_EQ(G::wire_partial_sbox(21), 86u);
  EXPECT_EQ(G::wire_full_sbox_1(3, 11), 134u);

  const auto gens = kGate.generators(7, {});
  ASSERT_EQ(gens.size(), 1u);
  EXPECT_EQ(gens[0]->id(), "PoseidonGenerator");
  EXPECT_EQ(generator_bytes(*gens[0]), words({7}));
  std::vector<Target> deps = Target::wires_from_range(7, 0, 12);
  deps.push_back(Target::wire(7, 24));
  EXPECT_EQ(gens[0]->watch_list(), deps);
}

TEST(PoseidonGate, ExtensionAndBaseFormsAgree) {
  Rng rng;
  expect_forms_agree(kGate, rng, 4);
  // Non-canonical words (value + p) give the same constraints as their canonical forms.
  std::vector<F> row = rng.fs(G::END), shifted = row;
  // value + p fits in 64 bits only for values below 2^64 - p = 2^32 - 1, which is EPSILON; a
  // larger one would wrap to a different element. Wire 5 is set by hand below so that at least one
  // pair differs in representation whatever the draw gave.
  for (size_t k = 0; k < G::END; k += 3)
    if (row[k].value < F::EPSILON) shifted[k] = F{row[k].value + F::ORDER};
  shifted[5] = F{F::ORDER + 5};
  row[5] = F{5};
  EXPECT_EQ(constraints(row), constraints(shifted));
}

// The batch form takes whole groups of points through the vector lanes and the rest one
// at a time: on a table of rows (satisfying, random, all p - 1, zeros, words of p and
// above) every point's constraints equal the one-point form's.
TEST(PoseidonGate, VectorBatchEqualsOnePointForm) {
  Rng rng;
  std::vector<std::vector<F>> rows;
  for (size_t p = 0; p < 37; ++p) {
    std::vector<F> row;
    switch (p % 5) {
      case 0:
        row = filled_row(random_inputs(rng), F{p % 10 == 0 ? 1u : 0u});
        break;
      case 1:
        row = rng.fs(G::END);
        break;
      case 2:
        row.assign(G::END, F{F::ORDER - 1});
        break;
      case 3:
        row.assign(G::END, F{0});
        break;
      default:
        row = rng.fs(G::END);
        // The offset is below EPSILON, so the sum tops out at 2^64 - 1 without wrapping. The start
        // index alternates, so even wires are non-canonical in one such row and odd wires in the
        // next.
        for (size_t k = p % 2; k < G::END; k += 2) row[k] = F{F::ORDER + rng.gen() % F::EPSILON};
        row[G::WIRE_SWAP] = F{~uint64_t{0}};
    }
    rows.push_back(std::move(row));
  }
  // 37 leaves a remainder for lane groups of 4 or 8, 32 leaves none, and 3 is too few to fill one
  // group.
  for (size_t n : {size_t{37}, size_t{32}, size_t{3}}) {
    SCOPED_TRACE(n);
    const std::vector<std::vector<F>> part(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
    // Values are stored wire by wire: wire i of point p sits at i * n + p, so with n = 3 wire 2 of
    // point 1 is at 7.
    Batch b{n, {}, std::vector<F>(G::END * n)};
    for (size_t p = 0; p < n; ++p)
      for (size_t i = 0; i < G::END; ++i) b.wires[i * n + p] = part[p][i];
    const std::vector<F> batch = eval_batch(kGate, {}, part);
    const std::vector<F> one = eval_point_by_point(kGate, b.vars());
    ASSERT_EQ(batch.size(), one.size());
    for (size_t k = 0; k < batch.size(); ++k)
      ASSERT_EQ(batch[k], one[k]) << "constraint " << k / n << " point " << k % n;
    // Rows 0, 5, 10 and so on came from the generator, so here the constraints must be zero, not
    // just equal in both forms.
    for (size_t p = 0; p < n; p += 5)
      for (size_t c = 0; c < G::NUM_CONSTRAINTS; ++c) ASSERT_TRUE(batch[c * n + p].is_zero()) << p << " " << c;
  }
}

TEST(PoseidonGate, GeneratedRowSatisfiesEveryConstraint) {
  Rng rng;
  const F one_noncanonical{F::ORDER + 1};
  for (F swap : {F{0}, F{1}, one_noncanonical}) {
    for (int t = 0; t < 3; ++t) {
      const auto in = t == 0 ? std::array<F, SPONGE_WIDTH>{} : random_inputs(rng);
      const std::vector<F> row = filled_row(in, swap);
      ASSERT_EQ(row.size(), G::END);
      EXPECT_TRUE(all_zero(constraints(row))) << "swap " << swap.value;

      PoseidonState expected_in;
      for (size_t i = 0; i < SPONGE_WIDTH; ++i) expected_in[i] = in[i];
      if (swap.is_one())
        for (size_t i = 0; i < 4; ++i) std::swap(expected_in[i], expected_in[i + 4]);
      const PoseidonState out = poseidon_permute(expected_in);
      for (size_t i = 0; i < SPONGE_WIDTH; ++i) EXPECT_EQ(row[G::wire_output(i)], out[i]) << i;
      for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(row[G::wire_delta(i)], swap.is_one() ? in[i + 4] - in[i] : F{0});
    }
  }
}

TEST(PoseidonGate, ZeroStateStoresRoundOneInputs) {
  // Wires 29 to 40 hold the state after round 0 and round 1's constants, just before the S-box.
  const std::vector<F> row = filled_row({}, F{0});
  Poseidon::State<F> s{};
  Poseidon::constant_layer_field(s, 0);
  Poseidon::sbox_layer_field(s);
  s = Poseidon::mds_layer_field(s);
  Poseidon::constant_layer_field(s, 1);
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) EXPECT_EQ(row[29 + i], s[i]) << i;
}

TEST(PoseidonGate, SwapFlagTwoViolatesOnlyTheFlagCheckAndRounds) {
  Rng rng;
  const auto in = random_inputs(rng);
  // The generator accepts the flag 2 and scales the deltas by it, so constraints 1 to 4 hold,
  // while the flag check gives 2 * (2 - 1) = 2.
  const std::vector<F> row = filled_row(in, F{2});
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(row[G::wire_delta(i)], (in[i + 4] - in[i]) * F{2});
  const auto c = constraints(row);
  EXPECT_EQ(c[0], QuadraticExtension(F{2}));
  for (size_t i = 1; i <= 4; ++i) EXPECT_TRUE(c[i].is_zero()) << i;
  EXPECT_FALSE(c[5].is_zero());  // the gate starts from input + delta, not the unswapped input
}

// Where one wrong wire shows up: (wire, constraints that become non-zero).
TEST(PoseidonGate, WrongWireViolatesItsConstraint) {
  Rng rng;
  const std::vector<F> good = filled_row(random_inputs(rng), F{1});
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) {
    std::vector<F> row = good;
    row[G::wire_output(i)] += F{1};
    const auto c = constraints(row);
    EXPECT_EQ(nonzero(c), std::vector<size_t>{111 + i});
    // The constraint is the computed output minus the wire, so raising the wire by 1 turns 0 into
    // -1.
    EXPECT_EQ(c[111 + i], QuadraticExtension(F::NEG_ONE));
  }
  {
    std::vector<F> row = good;
    row[134] += F{1};
    // Wire 134 is the S-box input of element 11 in the last round: its own constraint 110 fails,
    // and the final MDS layer carries the error into all 12 outputs.
    std::vector<size_t> expected{110};
    for (size_t j = 111; j < 123; ++j) expected.push_back(j);
    EXPECT_EQ(nonzero(constraints(row)), expected);
  }
  for (size_t wire : {size_t{0}, size_t{24}, size_t{26}, size_t{40}, size_t{86}}) {
    std::vector<F> row = good;
    row[wire] += F{1};
    const auto nz = nonzero(constraints(row));
    ASSERT_FALSE(nz.empty()) << wire;
    if (wire == 86) {
      // 5 + 36 + 21 = 62 is the last partial round's own constraint; nothing earlier reads wire
      // 86.
      EXPECT_EQ(nz.front(), 62u);
    }
    if (wire == 40) {
      EXPECT_EQ(nz.front(), 5u + 11);  // the S-box input of element 11 in full round 1
    }
  }
}

TEST(PoseidonGate, GeneratorWritesEveryStoredWireInOrder) {
  Rng rng;
  const auto in = random_inputs(rng);
  std::vector<size_t> reps(G::END);
  // Each wire is its own representative, so no write reaches another wire through a copy.
  for (size_t i = 0; i < G::END; ++i) reps[i] = i;
  PartitionWitness witness(G::END, 1, reps);
  for (size_t i = 0; i < SPONGE_WIDTH; ++i) ASSERT_TRUE(witness.set_target(Target::wire(0, i), in[i]).has_value());
  ASSERT_TRUE(witness.set_target(Target::wire(0, G::WIRE_SWAP), F{0}).has_value());
  GeneratedValues out;
  ASSERT_TRUE(PoseidonGenerator(0).run_once(witness, out).has_value());
  ASSERT_EQ(out.writes.size(), 122u);
  std::vector<size_t> columns;
  for (const auto& [t, v] : out.writes) columns.push_back(t.as_wire().column);
  std::vector<size_t> expected;
  // Deltas and S-box inputs come first and the outputs last, although the outputs have lower
  // columns: 110 + 12 = 122 writes.
  for (size_t k = 25; k < 135; ++k) expected.push_back(k);
  for (size_t k = 12; k < 24; ++k) expected.push_back(k);
  EXPECT_EQ(columns, expected);
  for (const auto& [t, v] : out.writes) EXPECT_LT(v.value, F::ORDER) << "written in canonical form";
}

TEST(PoseidonGateDeathTest, ShortRows) {
  const std::vector<F> short_row(24), partial_row(100);
  // A row fails at the first wire it lacks: the flag for 24 wires; for 100 wires, element 1 in the
  // second of the last four full rounds, since 87 + 12 + 1 = 100.
  EXPECT_DEATH(eval_lifted(kGate, {}, short_row), "index out of bounds: the len is 24 but the index is 24");
  EXPECT_DEATH(eval_lifted(kGate, {}, partial_row), "index out of bounds: the len is 100 but the index is 100");
  EXPECT_DEATH(eval_batch(kGate, {{}}, {partial_row}), "invalid memory access in PackedStridedView");
}

}  // namespace
