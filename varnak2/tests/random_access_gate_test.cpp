/*
 * Pins down RandomAccessGate, which proves that a claimed element equals the list item at a given
 * index, several copies to a row. The tests fix its sizes, wire layout and serialized form, then
 * fill rows through the generators and evaluate the constraints. Altered wires must break exactly
 * the expected constraint numbers, so these tests depend on constraint order: per copy, the bit
 * checks, the index recomposition and the fold, with the extra constants after all copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gate_testing.hpp"
#include "varnak2/gates/random_access.hpp"

using namespace varnak2;
using namespace gate_testing;

namespace {

const char* const PHANTOM = "PhantomData<varnak2_field::goldilocks_field::GoldilocksField>";

TEST(RandomAccessGate, StandardSizingTable) {
  struct Row {
    size_t bits, copies, extra, wires, constraints, degree;
  };
  // For b bits, a copy takes 2 + 2^b routed wires and b bit wires, and yields b + 2 constraints.
  // With b = 4 that is 4 * (18 + 4) + 2 = 90 wires, 4 * 6 + 2 = 26 constraints and degree b + 1 =
  // 5.
  const Row table[] = {{1, 20, 0, 100, 60, 2}, {2, 13, 2, 106, 54, 3}, {3, 8, 0, 104, 40, 4},
                       {4, 4, 2, 90, 26, 5},   {5, 2, 2, 80, 16, 6},   {6, 1, 2, 74, 10, 7}};
  const CircuitConfig config = CircuitConfig::standard_recursion_config();
  for (const Row& r : table) {
    SCOPED_TRACE(r.bits);
    const auto g = RandomAccessGate::new_from_config(config, r.bits);
    EXPECT_EQ(g.num_copies, r.copies);
    EXPECT_EQ(g.num_extra_constants, r.extra);
    EXPECT_EQ(g.num_wires(), r.wires);
    EXPECT_EQ(g.num_constraints(), r.constraints);
    EXPECT_EQ(g.degree(), r.degree);
    EXPECT_EQ(g.num_constants(), r.extra);
    EXPECT_EQ(g.num_ops(), r.copies);
  }
  // One copy would need 2 + 128 = 130 routed wires, so none fits; the result is a count of zero,
  // not an error.
  EXPECT_EQ(RandomAccessGate::new_from_config(config, 7).num_copies, 0u);
}

TEST(RandomAccessGate, StandardFourBitGate) {
  const auto g = RandomAccessGate::new_from_config(CircuitConfig::standard_recursion_config(), 4);
  EXPECT_EQ(g.id(), std::string("RandomAccessGate { bits: 4, num_copies: 4, num_extra_constants: 2, _phantom: ") +
                        PHANTOM + " }<D=2>");
  // Four copies of 18 wires fill 0 to 71, and the two extra constants follow at 72 and 73. The bit
  // wires come after them, so bit i of copy k is wire 74 + 4k + i.
  EXPECT_EQ(g.num_routed_wires(), 74u);
  EXPECT_EQ(g.extra_constant_wires(), (std::vector<std::pair<size_t, size_t>>{{0, 72}, {1, 73}}));
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(g.wire_bit(0, k), 74 + 4 * k);
    EXPECT_EQ(g.wire_bit(3, k), 77 + 4 * k);
  }
  EXPECT_EQ(gate_bytes(g), words({4, 4, 2}));

  auto gens = g.generators(10, {});
  ASSERT_EQ(gens.size(), 4u);
  EXPECT_EQ(gens[3]->id(), "RandomAccessGenerator");
  EXPECT_EQ(generator_bytes(*gens[3]), words({10, 3, 4, 4, 2}));
  // Copy 3 starts at 3 * 18 = 54 with its index, and its items are wires 56 to 71. Wire 55 is the
  // claimed element, an output, so the generator must not wait for it.
  std::vector<Target> deps = {Target::wire(10, 54)};
  for (size_t i = 0; i < 16; ++i) deps.push_back(Target::wire(10, 56 + i));
  EXPECT_EQ(gens[3]->watch_list(), deps);
  // The debug form of the gate lacks the "<D=2>" suffix that id() adds.
  EXPECT_EQ(RandomAccessGenerator(10, g, 3).to_debug_string(),
            std::string("RandomAccessGenerator { row: 10, gate: RandomAccessGate { bits: 4, num_copies: 4, "
                        "num_extra_constants: 2, _phantom: ") +
                PHANTOM + " }, copy: 3 }");
}

TEST(RandomAccessGate, BatchAgreesWithExtensionForm) {
  Rng rng;
  const CircuitConfig config = CircuitConfig::standard_recursion_config();
  // Zero bits is the smallest case: a list of one item and no bit wires.
  for (size_t b = 0; b <= 6; ++b) expect_forms_agree(RandomAccessGate::new_from_config(config, b), rng);
  // More points than one tile of the batch loop.
  expect_forms_agree(RandomAccessGate::new_from_config(config, 3), rng, 70);
}

// Every copy gets random list items and an index; the generators fill the rest, the
// extra constant wires are set to the row's constants as the builder's constant
// handling does.
struct FilledRow {
  std::vector<GoldilocksField> constants;
  RowResult row;
};

FilledRow fill(const RandomAccessGate& g, const std::vector<uint64_t>& indices, Rng& rng) {
  FilledRow r;
  r.constants = rng.fs(g.num_extra_constants);
  // Wires left without a value here, the claimed elements and the bits, are the ones the
  // generators must produce. indices needs an entry for each copy.
  std::vector<std::optional<GoldilocksField>> in(g.num_wires());
  for (size_t k = 0; k < g.num_copies; ++k) {
    in[g.wire_access_index(k)] = f(indices[k]);
    for (size_t i = 0; i < g.vec_size(); ++i) in[g.wire_list_item(i, k)] = rng.f();
  }
  for (size_t j = 0; j < g.num_extra_constants; ++j) in[g.wire_extra_constant(j)] = r.constants[j];
  r.row = run_generators(g, r.constants, in);
  return r;
}

TEST(RandomAccessGate, GeneratorSelectsTheItemAndSatisfiesConstraints) {
  Rng rng;
  const RandomAccessGate g(4, 4, 2);
  // Indices 0 and 15 are the two ends of a 16-item list.
  FilledRow r = fill(g, {5, 0, 15, 9}, rng);
  ASSERT_FALSE(r.row.error) << r.row.error->message;
  const auto& w = r.row.wires;
  EXPECT_EQ(w[g.wire_claimed_element(0)], w[g.wire_list_item(5, 0)]);
  EXPECT_EQ(w[g.wire_claimed_element(2)], w[g.wire_list_item(15, 2)]);
  // 5 = 1 + 4, so its bits from the lowest up are 1, 0, 1, 0.
  const GoldilocksField bits5[] = {f(1), f(0), f(1), f(0)};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(w[g.wire_bit(i, 0)], bits5[i]);
  EXPECT_TRUE(all_zero(eval_lifted(g, r.constants, w)));
  EXPECT_TRUE(all_zero(lift(eval_batch(g, {r.constants}, {w}))));
}

TEST(RandomAccessGate, WrongValuesBreakConstraints) {
  Rng rng;
  const RandomAccessGate g(4, 4, 2);
  const FilledRow r = fill(g, {5, 1, 2, 3}, rng);
  ASSERT_FALSE(r.row.error);

  // Copy 1's constraints are 6..11: bits 6..9, recomposition 10, fold 11.
  auto bad = r.row.wires;
  bad[g.wire_bit(1, 1)] = f(2);  // bit 1 of index 1 is 0
  auto res = eval_lifted(g, r.constants, bad);
  // Constraint 6 + 1 = 7 is b * (b - 1), here 2 * 1 = 2.
  EXPECT_EQ(res[7], QuadraticExtension(f(2)));
  auto nz = nonzero(res);
  // The bits now recompose to 1 + 2 * 2 = 5 instead of 1. Only this entry is looked for, because
  // the fold may change too, depending on the random items.
  EXPECT_TRUE(std::find(nz.begin(), nz.end(), 10u) != nz.end());

  // Restored from the good row each time, so the exact list of broken constraints shows the effect
  // of one change.
  bad = r.row.wires;
  bad[g.wire_claimed_element(1)] += GoldilocksField::ONE;
  EXPECT_EQ(nonzero(eval_lifted(g, r.constants, bad)), std::vector<size_t>{11});
  EXPECT_EQ(nonzero(lift(eval_batch(g, {r.constants}, {bad}))), std::vector<size_t>{11});

  // An extra constant wire that differs from its gate constant: constraint (b + 2) c + j.
  bad = r.row.wires;
  // With b = 4, c = 4 copies and j = 1 the constraint number is 6 * 4 + 1 = 25.
  bad[g.wire_extra_constant(1)] += GoldilocksField::ONE;
  EXPECT_EQ(nonzero(eval_lifted(g, r.constants, bad)), std::vector<size_t>{25});
}

TEST(RandomAccessGate, FoldOrderIsLeastSignificantBitFirst) {
  // b = 2, list [a, b, c, d], bits (1, 0): [b, d] after the first halving, then b.
  const RandomAccessGate g(2, 1, 0);
  const GoldilocksField a = f(10), b = f(20), c = f(30), d = f(40);
  std::vector<GoldilocksField> w(g.num_wires());
  w[g.wire_access_index(0)] = f(1);
  w[g.wire_claimed_element(0)] = b;
  w[g.wire_list_item(0, 0)] = a;
  w[g.wire_list_item(1, 0)] = b;
  w[g.wire_list_item(2, 0)] = c;
  w[g.wire_list_item(3, 0)] = d;
  w[g.wire_bit(0, 0)] = f(1);
  w[g.wire_bit(1, 0)] = f(0);
  EXPECT_TRUE(all_zero(eval_lifted(g, {}, w)));
  // c is the item at index 2, which bits (1, 0) would select if read highest first. The index and
  // bits still agree, so only the fold, constraint b + 1 = 3, fails.
  w[g.wire_claimed_element(0)] = c;
  EXPECT_EQ(nonzero(eval_lifted(g, {}, w)), std::vector<size_t>{3});
}

TEST(RandomAccessGate, ExtensionPointFold) {
  // With extension bits the fold is still the nested affine combination.
  Rng rng;
  const RandomAccessGate g(2, 1, 0);
  std::vector<QuadraticExtension> w = rng.fes(g.num_wires());
  const QuadraticExtension b0 = w[g.wire_bit(0, 0)], b1 = w[g.wire_bit(1, 0)];
  auto item = [&](size_t i) { return w[g.wire_list_item(i, 0)]; };
  const QuadraticExtension l0 = item(0) + b0 * (item(1) - item(0));
  const QuadraticExtension l1 = item(2) + b0 * (item(3) - item(2));
  // Claimed element and index are computed from the random bits and items, so the fold and the
  // recomposition hold even though the bits are not 0 or 1.
  w[g.wire_claimed_element(0)] = l0 + b1 * (l1 - l0);
  w[g.wire_access_index(0)] = b0 + b1.double_();
  const auto res = eval_ext(g, {}, w);
  EXPECT_EQ(nonzero(res), (std::vector<size_t>{0, 1}));  // only the booleanity of random bits
}

TEST(RandomAccessGate, IndexOutOfRangeLeavesTheGeneratorPending) {
  Rng rng;
  const RandomAccessGate g(2, 2, 0);
  // Valid indices for two bits are 0 to 3, so 4 stops copy 0, while copy 1 runs with index 1. That
  // leaves one generator pending.
  const FilledRow r = fill(g, {4, 1}, rng);
  ASSERT_TRUE(r.row.error);
  EXPECT_EQ(r.row.error->message, "1 generators weren't run");

  // Directly: the run fails with a message and writes nothing.
  std::vector<size_t> reps(g.num_wires());
  // Each wire represents itself, meaning no copy constraints join any of them.
  for (size_t i = 0; i < reps.size(); ++i) reps[i] = i;
  PartitionWitness w(g.num_wires(), 1, reps);
  ASSERT_TRUE(w.set_target(Target::wire(0, g.wire_access_index(0)), f(GoldilocksField::ORDER - 1)));
  for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(w.set_target(Target::wire(0, g.wire_list_item(i, 0)), f(i)));
  GeneratedValues out;
  const WitnessResult res = RandomAccessGenerator(0, g, 0).run_once(w, out);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().message.find("out of range"), std::string::npos);
  EXPECT_TRUE(out.empty());

  // A non-canonical index reads as its residue.
  ASSERT_TRUE(w.set_target(Target::wire(0, g.wire_access_index(1)), GoldilocksField{GoldilocksField::ORDER + 3}));
  for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(w.set_target(Target::wire(0, g.wire_list_item(i, 1)), f(100 + i)));
  ASSERT_TRUE(RandomAccessGenerator(0, g, 1).run_once(w, out));
  // The failed run above wrote nothing to out, so the first write belongs to copy 1: index ORDER +
  // 3 reads as 3, and item 3 is 103.
  EXPECT_EQ(out.writes[0].second, f(103));
}

}  // namespace
