#pragma once
// Selector polynomials: which gate type each row holds, grouped so that every filtered
// constraint stays within the quotient's degree; and the lookup selectors that mark the
// rows of the lookup argument.

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "varnak2/gates/gate.hpp"

namespace varnak2 {

struct SelectorsInfo {
  // The group (selector polynomial) of each gate type, in gate-type order.
  std::vector<size_t> selector_indices;
  // Consecutive ranges of gate-type positions partitioning all gate types.
  std::vector<IndexRange> groups;

  size_t num_selectors() const { return groups.size(); }
  friend bool operator==(const SelectorsInfo&, const SelectorsInfo&) = default;

  // SelectorsInfo { selector_indices: [0, 1], groups: [0..1, 1..2] }
  std::string to_debug_string() const;
};

// The rows of one lookup table: lookup gates from `first_lookup_row` (L0) to
// `first_table_row` - 1, table gates from `first_table_row` (T0) to `last_table_row`
// (T1), then one no-op row.
struct LookupRowRange {
  size_t first_lookup_row = 0;
  size_t first_table_row = 0;
  size_t last_table_row = 0;

  friend bool operator==(const LookupRowRange&, const LookupRowRange&) = default;
};

// `gates` sorted by (degree, id), so the last has the largest degree; `max_degree` is
// the largest filtered-constraint degree allowed. A row holding gate type i carries i
// in its group's selector and UNUSED_SELECTOR in the others.
std::pair<std::vector<field::PolynomialValues<field::GoldilocksField>>, SelectorsInfo> selector_polynomials(
    std::span<const GateRef> gates, std::span<const GateInstance> instances, size_t max_degree);

// The four lookup selectors: table rows, lookup rows, the row after each table, and the
// first lookup row of each table. The gate list is not used.
std::vector<field::PolynomialValues<field::GoldilocksField>> selectors_lookup(
    std::span<const GateRef> gates, std::span<const GateInstance> instances, std::span<const LookupRowRange> lookup_rows);

// One polynomial per table: 1 at its first table row.
std::vector<field::PolynomialValues<field::GoldilocksField>> selector_ends_lookups(
    std::span<const LookupRowRange> lookup_rows, std::span<const GateInstance> instances);

}  // namespace varnak2
