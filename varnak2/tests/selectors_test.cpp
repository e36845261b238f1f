/*
 * Checks how gate types are divided into groups that each get one selector column, and which value
 * each row holds in those columns. Stub gates supply just a degree and an id, and rows are
 * described by indices into the gate list, so the expected columns can be written out by hand. The
 * last test does the same for the lookup selectors, which depend on row ranges and not on gate
 * degrees.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varnak2/gates/selectors.hpp"

using namespace varnak2;
using field::GoldilocksField;

namespace {

// A gate type that only has a degree and an id.
class DegreeGate final : public Gate {
 public:
  // The remaining overrides return empty or zero results, so that the degree and the id are all
  // that tells two of these gates apart.
  DegreeGate(size_t degree, std::string name) : degree_(degree), name_(std::move(name)) {}
  std::string id() const override { return name_; }
  void serialize(util::ByteWriter&, const CommonCircuitData&) const override {}
  std::vector<field::QuadraticExtension> eval_unfiltered(const EvaluationVars&) const override { return {}; }
  std::vector<WitnessGeneratorRef> generators(size_t, std::span<const GoldilocksField>) const override { return {}; }
  size_t num_wires() const override { return 0; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return degree_; }
  size_t num_constraints() const override { return 0; }

 private:
  size_t degree_;
  std::string name_;
};

// The id holds position and degree, so degrees {3, 3} give "G0d3" and "G1d3". The position keeps
// equal degrees distinct, and the tests below spell these ids out.
std::vector<GateRef> gates_of(std::vector<size_t> degrees) {
  std::vector<GateRef> g;
  for (size_t i = 0; i < degrees.size(); ++i)
    g.push_back(GateRef::make<DegreeGate>(degrees[i], "G" + std::to_string(i) + "d" + std::to_string(degrees[i])));
  return g;
}

// Each kind is an unchecked index into gates and must be below its size. The rows carry no
// constants.
std::vector<GateInstance> rows_of(const std::vector<GateRef>& gates, std::vector<size_t> kinds) {
  std::vector<GateInstance> rows;
  for (size_t k : kinds) rows.push_back(GateInstance{gates[k], {}});
  return rows;
}

// Converts to canonical integers, so the expected columns can be plain number lists.
std::vector<uint64_t> values(const field::PolynomialValues<GoldilocksField>& p) {
  std::vector<uint64_t> v;
  for (auto x : p.values) v.push_back(x.to_canonical_u64());
  return v;
}

// The value a row holds in the column of a group that its gate does not belong to.
constexpr uint64_t U = UNUSED_SELECTOR;

}  // namespace

TEST(Selectors, SingleSelectorWhenTheDegreeAllows) {
  const auto gates = gates_of({1, 2, 3, 3});
  const auto rows = rows_of(gates, {3, 0, 2, 1, 3});
  // The largest degree is 3 and there are 4 gate types, so one selector needs 3 + 4 - 1 = 6,
  // within the limit of 9. Each row then holds the index of its gate type.
  auto [polys, info] = selector_polynomials(gates, rows, 9);
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(values(polys[0]), (std::vector<uint64_t>{3, 0, 2, 1, 3}));
  EXPECT_EQ(info.to_debug_string(), "SelectorsInfo { selector_indices: [0, 0, 0, 0], groups: [0..4] }");

  // One gate type of degree equal to the maximum still takes the single selector.
  const auto lone = gates_of({5});
  // 5 + 1 - 1 = 5 just meets the limit.
  auto [p1, i1] = selector_polynomials(lone, rows_of(lone, {0, 0}), 5);
  EXPECT_EQ(i1.groups, (std::vector<IndexRange>{{0, 1}}));
  // [3, 3] at 4: 3 + 2 - 1 = 4, one selector.
  const auto two = gates_of({3, 3});
  EXPECT_EQ(selector_polynomials(two, rows_of(two, {0, 1}), 4).second.num_selectors(), 1u);
}

TEST(Selectors, GreedyGroups) {
  const auto gates = gates_of({1, 2, 3, 3});
  const auto rows = rows_of(gates, {0, 1, 2, 3});
  // One selector would need 6, above 5, so groups are filled in order. Types 0 and 1 fit; adding
  // type 2 would give 2 + 3 = 5, which reaches the limit and opens a new group at index 2. Values
  // stay indices into the whole gate list, hence 2 and 3 in the second column.
  auto [polys, info] = selector_polynomials(gates, rows, 5);
  EXPECT_EQ(info.selector_indices, (std::vector<size_t>{0, 0, 1, 1}));
  EXPECT_EQ(info.groups, (std::vector<IndexRange>{{0, 2}, {2, 4}}));
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(values(polys[0]), (std::vector<uint64_t>{0, 1, U, U}));
  EXPECT_EQ(values(polys[1]), (std::vector<uint64_t>{U, U, 2, 3}));
}

TEST(Selectors, RowInTheMiddleGroupOfThree) {
  // max_degree 5 cuts [0..4) (4 + 2 closes it), [4..6) (2 + 3 closes it), [6..8).
  const auto gates = gates_of({1, 1, 1, 1, 2, 2, 3, 3});
  auto [polys, info] = selector_polynomials(gates, rows_of(gates, {5, 0}), 5);
  ASSERT_EQ(info.groups, (std::vector<IndexRange>{{0, 4}, {4, 6}, {6, 8}}));
  ASSERT_EQ(polys.size(), 3u);
  // Gate type 5 sits in group 1: [U, 5, U].
  EXPECT_EQ(values(polys[0])[0], U);
  // Only the column of the row's own group holds the gate index.
  EXPECT_EQ(values(polys[1])[0], 5u);
  EXPECT_EQ(values(polys[2])[0], U);
  EXPECT_EQ(values(polys[0])[1], 0u);
}

TEST(Selectors, FatalCases) {
  // The pattern is a regular expression, so the question mark is escaped.
  EXPECT_DEATH(selector_polynomials({}, {}, 3), "No gates\\?");
  const auto two = gates_of({3, 3});
  // A single selector would need 3 + 2 - 1 = 4, and a degree of 3 already reaches the limit of 3
  // in a group of its own, so no split helps. The message names the last gate.
  EXPECT_DEATH(selector_polynomials(two, rows_of(two, {0}), 3),
               "G1d3 has too high degree. Consider increasing `quotient_degree_factor`.");
  const auto other = gates_of({1});
  const std::vector<GateInstance> stray{GateInstance{GateRef::make<DegreeGate>(1, "stray"), {}}};
  EXPECT_DEATH(selector_polynomials(other, stray, 3), "outside the gate list");
}

TEST(Selectors, MatchesRowsById) {
  // A separately made gate with an equal id counts as that gate type.
  const auto gates = gates_of({1, 2});
  // The id "G1d2" equals that of gates[1], which is why the row gets value 1.
  const std::vector<GateInstance> rows{GateInstance{GateRef::make<DegreeGate>(2, "G1d2"), {}}};
  EXPECT_EQ(values(selector_polynomials(gates, rows, 9).first[0]), (std::vector<uint64_t>{1}));
}

TEST(Selectors, Lookup) {
  const auto gates = gates_of({1});
  const auto rows = rows_of(gates, std::vector<size_t>(12, 0));
  // Without tables the four lookup columns are still present, filled with zeros over the 12 rows,
  // whereas there are no end columns.
  EXPECT_EQ(selectors_lookup(gates, rows, {}).size(), 4u);
  for (const auto& p : selectors_lookup(gates, rows, {})) EXPECT_EQ(values(p), std::vector<uint64_t>(12, 0));
  EXPECT_TRUE(selector_ends_lookups({}, rows).empty());

  // Table A: lookups on 0..1, table on 2..3, no-op 4. Table B: lookups 5..6, table 7..9, no-op 10.
  const std::vector<LookupRowRange> tables{{0, 2, 3}, {5, 7, 9}};
  auto sel = selectors_lookup(gates, rows, tables);
  ASSERT_EQ(sel.size(), 4u);
  // The columns mark, in order, the table rows, the lookup rows, the row just after each table,
  // and the first lookup row of each table.
  EXPECT_EQ(values(sel[0]), (std::vector<uint64_t>{0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0}));
  EXPECT_EQ(values(sel[1]), (std::vector<uint64_t>{1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(values(sel[2]), (std::vector<uint64_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(values(sel[3]), (std::vector<uint64_t>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  auto ends = selector_ends_lookups(tables, rows);
  ASSERT_EQ(ends.size(), 2u);
  // There is one end column per table, with its one at the first table row: 2 for A and 7 for B.
  EXPECT_EQ(values(ends[0]), (std::vector<uint64_t>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(values(ends[1]), (std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));

  // Row 11 is the last valid row, but the no-op after the table would be row 12.
  const std::vector<LookupRowRange> past_end{{9, 10, 11}};
  EXPECT_DEATH(selectors_lookup(gates, rows, past_end), "outside the 12 rows");
}
