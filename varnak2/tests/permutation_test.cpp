/*
 * Tests the union-find over wires and virtual targets and the permutation derived from it. Nodes
 * are added in index order, merge joins two classes, compress_paths points nodes straight at their
 * roots, and wire_partition then extracts the classes of routed wires. get_sigma_map turns those
 * classes into cycles, and get_sigma_polys writes the cycles as shifted subgroup elements. Two
 * numberings are in play: forest nodes run row by row, while sigma entries run column by column.
 */
#include "varnak2/plonk/permutation_argument.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "field/cosets.hpp"

namespace varnak2 {
namespace {

using field::GoldilocksField;
using F = GoldilocksField;

// A forest with every node added, like the build makes it.
Forest full_forest(size_t num_wires, size_t num_routed, size_t degree, size_t num_virtual) {
  Forest f = Forest::create(num_wires, num_routed, degree, num_virtual);
  // The order has to match target_index: rows outside, columns inside, virtual targets last. A
  // node's initial parent is its position in the list, not an index computed from the target, so
  // another order would tie nodes to the wrong targets.
  for (size_t row = 0; row < degree; ++row)
    for (size_t col = 0; col < num_wires; ++col) f.add(Target::wire(row, col));
  for (size_t i = 0; i < num_virtual; ++i) f.add(Target::virtual_target(i));
  return f;
}

// Sorting removes the order in which wire_partition lists its classes, so a test can look for a
// class without depending on it.
std::vector<std::set<Wire>> classes_as_sets(const WirePartition& p) {
  std::vector<std::set<Wire>> out;
  for (const auto& c : p.partition) out.emplace_back(c.begin(), c.end());
  std::sort(out.begin(), out.end());
  return out;
}

// Follows parents without changing them, so a root can be read before compress_paths has run.
uint64_t root_of(const Forest& f, uint64_t x) {
  while (f.parents[x] != x) x = f.parents[x];
  return x;
}

TEST(ForestTest, NodeNumbering) {
  Forest f = Forest::create(5, 3, 4, 2);
  EXPECT_EQ(f.target_index(Target::wire(0, 0)), 0u);
  // Row 2, column 4 with 5 wires per row is 2·5 + 4 = 14. Virtual targets follow the 4·5 = 20
  // wires; the routed count of 3 plays no part.
  EXPECT_EQ(f.target_index(Target::wire(2, 4)), 14u);
  EXPECT_EQ(f.target_index(Target::virtual_target(0)), 20u);
  EXPECT_EQ(f.target_index(Target::virtual_target(1)), 21u);
  // create reserves room for 20 wires and 2 virtual targets but adds no node yet.
  EXPECT_GE(f.parents.capacity(), 22u);
  // The first node added gets parent 0, although virtual target 9 would have index 20 + 9 = 29.
  f.add(Target::virtual_target(9));
  EXPECT_EQ(f.parents, std::vector<uint64_t>{0});
}

TEST(ForestTest, MergeKeepsTheFirstRepresentative) {
  Forest f = full_forest(4, 4, 2, 3);
  const Target a = Target::wire(0, 1), b = Target::wire(1, 2), c = Target::virtual_target(2);
  f.merge(a, b);
  const uint64_t rc = root_of(f, f.target_index(c));
  // The root of the first argument survives: a moves under c's root, and b follows because it
  // already shares a's class.
  f.merge(c, a);
  for (Target t : {a, b, c}) EXPECT_EQ(root_of(f, f.target_index(t)), rc);

  // Self-connections and repeated merges leave the classes as they are.
  const auto before = [&] {
    // Compressing first gives a form that can be compared; otherwise a shortened path could change
    // parents while the classes stay the same.
    f.compress_paths();
    return f.parents;
  }();
  f.merge(a, a);
  f.merge(b, a);
  f.merge(c, b);
  f.compress_paths();
  EXPECT_EQ(f.parents, before);
}

TEST(ForestTest, CompressPathsPointsEveryNodeAtItsRoot) {
  Forest f = full_forest(1, 1, 64, 0);
  // A long chain: each merge hangs the previous class below the next wire.
  for (size_t r = 1; r < 64; ++r) f.merge(Target::wire(r, 0), Target::wire(r - 1, 0));
  f.compress_paths();
  // Wire r stays the root when it is merged with r - 1, so after the last merge the root is 63.
  for (uint64_t i = 0; i < 64; ++i) EXPECT_EQ(f.parents[i], 63u);
  EXPECT_EQ(f.wire_partition().partition.size(), 1u);
}

TEST(ForestTest, PartitionThroughVirtualTargets) {
  const size_t degree = 4;
  Forest f = full_forest(6, 3, degree, 3);
  // Two wires connected only through a virtual target form one class; unrouted wires
  // and virtual targets connected among themselves add nothing.
  f.merge(Target::wire(0, 1), Target::virtual_target(0));
  f.merge(Target::wire(3, 2), Target::virtual_target(0));
  f.merge(Target::virtual_target(1), Target::virtual_target(2));
  f.merge(Target::wire(2, 0), Target::wire(2, 5));
  f.compress_paths();
  const WirePartition p = f.wire_partition();
  size_t total = 0;
  for (const auto& c : p.partition) {
    total += c.size();
    EXPECT_TRUE(std::is_sorted(c.begin(), c.end()));
  }
  // The 4·3 = 12 routed wires must all be covered, and one merged pair leaves 11 classes. Wire (2,
  // 0) stays alone because its partner in column 5 is not routed.
  EXPECT_EQ(total, degree * 3);
  EXPECT_EQ(p.partition.size(), degree * 3 - 1);
  const auto sets = classes_as_sets(p);
  EXPECT_NE(std::find(sets.begin(), sets.end(), std::set<Wire>{{0, 1}, {3, 2}}), sets.end());

  const auto sigma = p.get_sigma_map(degree, 3);
  // The index is column · degree + row: (0, 1) is 4 and (3, 2) is 11, and a class of two maps each
  // onto the other.
  EXPECT_EQ(sigma[1 * degree + 0], 2 * degree + 3);
  EXPECT_EQ(sigma[2 * degree + 3], 1 * degree + 0);
  for (size_t col = 0; col < 3; ++col)
    for (size_t row = 0; row < degree; ++row) {
      if ((row == 0 && col == 1) || (row == 3 && col == 2)) continue;
      EXPECT_EQ(sigma[col * degree + row], col * degree + row);
    }
}

TEST(WirePartitionTest, SigmaIndicesOfOneClass) {
  const size_t degree = 4;
  const size_t routed = 6;
  Forest f = full_forest(8, routed, degree, 0);
  f.merge(Target::wire(3, 2), Target::wire(0, 5));
  f.merge(Target::wire(3, 1), Target::wire(3, 2));
  f.compress_paths();
  const WirePartition p = f.wire_partition();
  auto it = std::find_if(p.partition.begin(), p.partition.end(), [](const auto& c) { return c.size() == 3; });
  ASSERT_NE(it, p.partition.end());
  EXPECT_EQ(*it, (std::vector<Wire>{{0, 5}, {3, 1}, {3, 2}}));
  const auto sigma = p.get_sigma_map(degree, routed);
  // Sorted members point to the next one and the last wraps to the first: 20 to 7, 7 to 11, 11 to
  // 20.
  EXPECT_EQ(sigma[5 * degree + 0], 1 * degree + 3);
  EXPECT_EQ(sigma[1 * degree + 3], 2 * degree + 3);
  EXPECT_EQ(sigma[2 * degree + 3], 5 * degree + 0);
}

TEST(WirePartitionTest, SigmaPolynomialsAreTheShiftedNeighbours) {
  const size_t degree_log = 3, degree = 8, routed = 4;
  Forest f = full_forest(5, routed, degree, 1);
  f.merge(Target::wire(1, 0), Target::wire(6, 3));
  f.merge(Target::virtual_target(0), Target::wire(2, 2));
  f.merge(Target::wire(7, 1), Target::virtual_target(0));
  f.compress_paths();
  const WirePartition p = f.wire_partition();
  // The shifts put the columns on disjoint cosets, so a single field element identifies both
  // column and row.
  const auto k_is = field::get_unique_coset_shifts(degree, routed);
  std::vector<F> subgroup(degree);
  const F g = F::primitive_root_of_unity(degree_log);
  for (size_t i = 0; i < degree; ++i) subgroup[i] = g.exp_u64(i);

  const auto polys = p.get_sigma_polys(degree_log, k_is, subgroup);
  const auto sigma = p.get_sigma_map(degree, routed);
  ASSERT_EQ(polys.size(), routed);
  for (size_t c = 0; c < routed; ++c) {
    ASSERT_EQ(polys[c].len(), degree);
    for (size_t r = 0; r < degree; ++r) {
      // Division and remainder recover column and row. Wire (6, 3) is 3·8 + 6 = 30, so 30 / 8 = 3
      // picks the shift and 30 % 8 = 6 the subgroup element.
      const uint64_t s = sigma[c * degree + r];
      EXPECT_EQ(polys[c].values[r], k_is[s / degree] * subgroup[s % degree]);
    }
  }
  // Spot values: (1, 0) -> (6, 3), (6, 3) -> (1, 0); untouched cells map to themselves.
  EXPECT_EQ(polys[0].values[1], k_is[3] * subgroup[6]);
  EXPECT_EQ(polys[3].values[6], k_is[0] * subgroup[1]);
  EXPECT_EQ(polys[2].values[5], k_is[2] * subgroup[5]);
}

TEST(PermutationDeathTest, BrokenInputsAreFatal) {
  Forest f = full_forest(2, 2, 2, 0);
  // Without virtual targets the index 2·2 + 0 = 4 is one past the four nodes. The abort happens in
  // a child process, so f stays unmerged here and yields the identity partition further down.
  EXPECT_DEATH(f.merge(Target::wire(0, 0), Target::virtual_target(0)), "index out of bounds");
  Forest partial = Forest::create(2, 2, 2, 0);
  partial.add(Target::wire(0, 0));
  EXPECT_DEATH(partial.wire_partition(), "index out of bounds");

  // Wires (1, 0) and (1, 1) belong to no class, so the map has no successor for them.
  WirePartition missing{{{{0, 0}}, {{0, 1}}}};
  EXPECT_DEATH(missing.get_sigma_map(2, 2), "no entry found for key");
  // Fewer shifts than the partition's columns, or a short subgroup.
  const WirePartition p = f.wire_partition();
  const std::vector<F> one_shift = {F::ONE};
  const std::vector<F> two = {F::ONE, F::NEG_ONE};
  // The first class sends (0, 0) to index 2, which is column 2 / 2 = 1 and needs a second shift.
  WirePartition wide{{{{0, 0}, {0, 1}}, {{1, 0}}, {{1, 1}}}};
  EXPECT_DEATH(wide.get_sigma_polys(1, one_shift, two), "index out of bounds");
  // Here the shifts suffice, but row 1 needs subgroup[1] and the list has one element.
  EXPECT_DEATH(p.get_sigma_polys(1, two, one_shift), "index out of bounds");
}

}  // namespace
}  // namespace varnak2
