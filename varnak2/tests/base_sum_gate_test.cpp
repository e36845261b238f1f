/*
 * Tests the gate that splits a field element into limbs of a fixed base. Wire 0 holds the sum and
 * the wires after it hold the limbs, lowest first; constraint 0 ties the limbs to the sum and each
 * further constraint keeps one limb in range. Most tests set only the sum, let the generator write
 * the limbs, and evaluate the finished row. Others set wires by hand to make one chosen constraint
 * fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gate_testing.hpp"
#include "varnak2/gates/base_sum.hpp"

using namespace varnak2;
using namespace gate_testing;

namespace {

CircuitConfig routed(size_t r) {
  CircuitConfig c;
  c.num_routed_wires = r;
  return c;
}

TEST(BaseSumGate, ShapesIdsAndBytes) {
  const auto bits = BaseSumGate<2>::new_from_config(CircuitConfig::standard_recursion_config());
  EXPECT_EQ(bits.num_limbs, 63u);
  EXPECT_EQ(bits.num_wires(), 64u);
  EXPECT_EQ(bits.num_constants(), 0u);
  // The degree equals the base, because a limb's range constraint multiplies one factor per
  // allowed digit.
  EXPECT_EQ(bits.degree(), 2u);
  EXPECT_EQ(bits.num_constraints(), 64u);
  EXPECT_EQ(bits.num_ops(), 1u);
  EXPECT_TRUE(bits.extra_constant_wires().empty());
  EXPECT_EQ(bits.id(), "BaseSumGate { num_limbs: 63 } + Base: 2");
  EXPECT_EQ(gate_bytes(bits), (std::vector<uint8_t>{0x3F, 0, 0, 0, 0, 0, 0, 0}));

  const BaseSumGate<4> quads(16);
  EXPECT_EQ(quads.num_wires(), 17u);
  EXPECT_EQ(quads.degree(), 4u);
  EXPECT_EQ(quads.num_constraints(), 17u);
  EXPECT_EQ(quads.id(), "BaseSumGate { num_limbs: 16 } + Base: 4");
  EXPECT_EQ(gate_bytes(quads), (std::vector<uint8_t>{0x10, 0, 0, 0, 0, 0, 0, 0}));

  // One routed wire goes to the sum, so 40 wires leave 39 limbs. In base 2 the count stops at 63
  // however many wires there are: 63 bits stay below the field order, so no limb sum can wrap
  // around.
  EXPECT_EQ(BaseSumGate<2>::new_from_config(routed(40)).num_limbs, 39u);
  EXPECT_EQ(BaseSumGate<2>::new_from_config(routed(64)).num_limbs, 63u);
  EXPECT_EQ(BaseSumGate<2>::new_from_config(routed(200)).num_limbs, 63u);
  // Same limb count, different base: different gate types.
  EXPECT_NE(GateRef::make<BaseSumGate<2>>(16), GateRef::make<BaseSumGate<4>>(16));
}

TEST(BaseSumGate, BatchAgreesWithExtensionForm) {
  Rng rng;
  expect_forms_agree(BaseSumGate<2>(63), rng);
  expect_forms_agree(BaseSumGate<4>(16), rng);
  // With no limbs only the sum constraint is left, the smallest shape the loops must handle.
  expect_forms_agree(BaseSumGate<2>(0), rng);
}

// Sets only the sum wire and lets the generator fill the rest. The returned row still has the sum
// at index 0, so callers skip one element to reach the limbs.
template <size_t B>
std::vector<GoldilocksField> split(size_t num_limbs, GoldilocksField sum) {
  const BaseSumGate<B> g(num_limbs);
  std::vector<std::optional<GoldilocksField>> in(g.num_wires());
  in[0] = sum;
  RowResult row = run_generators(g, {}, in);
  EXPECT_FALSE(row.error);
  return row.wires;
}

// Pads the low limbs with zeros up to the total, so {1, 0, 1} stands for 1 + 4 = 5.
std::vector<GoldilocksField> limbs_of(std::initializer_list<uint64_t> head, size_t total) {
  std::vector<GoldilocksField> v;
  for (uint64_t x : head) v.push_back(f(x));
  v.resize(total, f(0));
  return v;
}

TEST(BaseSumGate, GeneratorSplitsAndSatisfies) {
  struct Case {
    uint64_t sum;
    std::vector<GoldilocksField> limbs;
  };
  const Case bits[] = {
      {5, limbs_of({1, 0, 1}, 63)},
      {(1ULL << 63) - 1, std::vector<GoldilocksField>(63, f(1))},
      {0, limbs_of({}, 63)},
  };
  const BaseSumGate<2> g2(63);
  for (const Case& c : bits) {
    const auto row = split<2>(63, f(c.sum));
    EXPECT_EQ(std::vector<GoldilocksField>(row.begin() + 1, row.end()), c.limbs) << c.sum;
    EXPECT_TRUE(all_zero(eval_lifted(g2, {}, row))) << c.sum;
    EXPECT_TRUE(all_zero(lift(eval_batch(g2, {{}}, {row})))) << c.sum;
  }

  const BaseSumGate<4> g4(16);
  // Sixteen base-4 limbs hold 32 bits, so this is the largest sum that fits, 4^16 - 1, and every
  // limb is 3.
  const auto full = split<4>(16, f(0xFFFFFFFFULL));
  EXPECT_EQ(std::vector<GoldilocksField>(full.begin() + 1, full.end()), std::vector<GoldilocksField>(16, f(3)));
  EXPECT_TRUE(all_zero(eval_lifted(g4, {}, full)));
  EXPECT_TRUE(all_zero(lift(eval_batch(g4, {{}}, {full}))));

  // A non-canonical stored sum splits as its residue.
  const auto nc = split<2>(63, GoldilocksField{GoldilocksField::ORDER + 6});
  // The residue is 6, binary 110, which reads 0, 1, 1 from the lowest limb.
  EXPECT_EQ(std::vector<GoldilocksField>(nc.begin() + 1, nc.end()), limbs_of({0, 1, 1}, 63));
}

TEST(BaseSumGate, SumsTooLargeForTheLimbsFailTheSumConstraint) {
  const BaseSumGate<2> g2(63);
  // 2^63 needs a 64th bit. The generator reports no error and keeps the low 63 bits, all zero, so
  // it is the constraint that rejects the row.
  const auto row = split<2>(63, f(1ULL << 63));
  EXPECT_EQ(std::vector<GoldilocksField>(row.begin() + 1, row.end()), limbs_of({}, 63));
  const auto res = eval_lifted(g2, {}, row);
  EXPECT_EQ(nonzero(res), std::vector<size_t>{0});
  // The constraint is the limb sum minus the sum wire, here 0 - 2^63.
  EXPECT_EQ(res[0], QuadraticExtension(-f(1ULL << 63)));

  // One past the largest sum that fits, as 2^32 = 4^16.
  const auto q = split<4>(16, f(1ULL << 32));
  EXPECT_EQ(std::vector<GoldilocksField>(q.begin() + 1, q.end()), limbs_of({}, 16));
  EXPECT_EQ(nonzero(eval_lifted(BaseSumGate<4>(16), {}, q)), std::vector<size_t>{0});
}

TEST(BaseSumGate, OutOfRangeLimbsBreakTheirRangeConstraint) {
  // Limb 0 = 2 in base 2: 2 * 1 = 2; limb 0 = 4 in base 4: 4 * 3 * 2 * 1 = 24. The sum
  // wire is kept consistent so only the range constraint fires.
  // Written element by element: GCC 12 with AVX-512 builds the braced list {a, a, 0, 0}
  // of 64-bit words as {a, a, a, a}.
  std::vector<GoldilocksField> w2(4, f(0));
  // Wire 0 is the sum and wire 1 is limb 0, whose weight is 1, so equal values keep the sum
  // constraint at zero.
  w2[0] = w2[1] = f(2);
  const auto r2 = eval_lifted(BaseSumGate<2>(3), {}, w2);
  EXPECT_EQ(nonzero(r2), std::vector<size_t>{1});
  EXPECT_EQ(r2[1], QuadraticExtension(f(2)));
  const auto r4 = eval_lifted(BaseSumGate<4>(2), {}, std::vector{f(4), f(4), f(0)});
  EXPECT_EQ(nonzero(r4), std::vector<size_t>{1});
  EXPECT_EQ(r4[1], QuadraticExtension(f(24)));
  const auto b4 = eval_batch(BaseSumGate<4>(2), {{}}, {{f(4), f(4), f(0)}});
  // With a single point the batch result is simply the constraints in order: sum, limb 0, limb 1.
  EXPECT_EQ(b4, (std::vector{f(0), f(24), f(0)}));
}

TEST(BaseSumGate, NoLimbsProvesZero) {
  const BaseSumGate<2> g(0);
  EXPECT_EQ(g.num_wires(), 1u);
  // The empty limb sum is 0, so the constraint is 0 - 9 and only a zero sum wire can satisfy it.
  EXPECT_EQ(eval_lifted(g, {}, std::vector{f(9)}), std::vector{QuadraticExtension(-f(9))});
  const auto row = split<2>(0, f(9));
  EXPECT_EQ(row, std::vector{f(9)});  // nothing written
}

TEST(BaseSumGate, GeneratorIdsAndBytes) {
  auto g2 = BaseSumGate<2>(63).generators(5, {});
  // One generator writes all the limbs of the row, and it waits for the sum wire alone.
  ASSERT_EQ(g2.size(), 1u);
  EXPECT_EQ(g2[0]->id(), "BaseSplitGenerator + Base: 2");
  EXPECT_EQ(g2[0]->watch_list(), std::vector<Target>{Target::wire(5, 0)});
  // The record holds the row and the limb count. The base appears only in the id, so a reader
  // needs the id to restore the right generator.
  EXPECT_EQ(generator_bytes(*g2[0]), words({5, 63}));
  auto g4 = BaseSumGate<4>(16).generators(2, {});
  EXPECT_EQ(g4[0]->id(), "BaseSplitGenerator + Base: 4");
  EXPECT_EQ(generator_bytes(*g4[0]), words({2, 16}));
}

TEST(BaseSumGateDeathTest, ShortRecords) {
  const BaseSumGate<2> g(3);
  EXPECT_DEATH(eval_lifted(g, {}, std::vector<GoldilocksField>{}),
               "index out of bounds: the len is 0 but the index is 0");
  // Three limbs and the sum need 4 wires. The sum can be read from this row of 2, so the failure
  // comes from slicing the limbs.
  EXPECT_DEATH(eval_lifted(g, {}, std::vector{f(0), f(0)}), "range end index 4 out of range for slice of length 2");
  EXPECT_DEATH(eval_batch(g, {{}}, {{f(0), f(0)}}), "Invalid access");
}

}  // namespace
