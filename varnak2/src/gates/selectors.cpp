/*
 * Records which gate each row holds as selector polynomials and marks the rows where lookups and
 * their tables begin and end. A gate is known by its position in the gate list, and that position
 * is the value written for its rows, so the list order matters. The list must be sorted by
 * ascending degree, since its last gate is taken as the highest. The lookup functions work from
 * row ranges and write ones through mark, which stops on a row outside the trace.
 */
#include "varnak2/gates/selectors.hpp"

#include <unordered_map>

namespace varnak2 {

using field::GoldilocksField;
using Poly = field::PolynomialValues<GoldilocksField>;

std::string SelectorsInfo::to_debug_string() const {
  std::string s = "SelectorsInfo { selector_indices: [";
  for (size_t i = 0; i < selector_indices.size(); ++i) s += (i ? ", " : "") + std::to_string(selector_indices[i]);
  s += "], groups: [";
  for (size_t i = 0; i < groups.size(); ++i) s += (i ? ", " : "") + groups[i].to_debug_string();
  return s + "] }";
}

std::pair<std::vector<Poly>, SelectorsInfo> selector_polynomials(std::span<const GateRef> gates,
                                                                 std::span<const GateInstance> instances,
                                                                 size_t max_degree) {
  if (gates.empty()) util::fatal("No gates?");
  const size_t num_gates = gates.size();
  const size_t max_gate_degree = gates.back()->degree();
  const size_t n = instances.size();

  // Each row's gate type by id; the first of equal ids wins.
  std::unordered_map<GateRef, size_t> index_of;
  for (size_t i = 0; i < num_gates; ++i) index_of.try_emplace(gates[i], i);
  std::vector<size_t> row_gate(n);
  for (size_t r = 0; r < n; ++r) {
    auto it = index_of.find(instances[r].gate_type);
    if (it == index_of.end()) util::fatal("Row " + std::to_string(r) + " holds a gate type outside the gate list");
    row_gate[r] = it->second;
  }

  // One polynomial serves all gates if the top degree plus one for each other gate stays within
  // max_degree: 3 gates with top degree 6 need 6 + 3 - 1 = 8.
  if (max_gate_degree + num_gates - 1 <= max_degree) {
    Poly p{std::vector<GoldilocksField>(n)};
    for (size_t r = 0; r < n; ++r) p.values[r] = GoldilocksField::from_canonical_u64(row_gate[r]);
    return {{std::move(p)}, SelectorsInfo{std::vector<size_t>(num_gates, 0), {IndexRange{0, num_gates}}}};
  }

  // Without this stop such a gate would leave size at 0 in the loop below, and start would never
  // advance.
  if (max_gate_degree >= max_degree)
    util::fatal(gates.back().id() + " has too high degree. Consider increasing `quotient_degree_factor`.");

  SelectorsInfo info;
  info.selector_indices.resize(num_gates);
  for (size_t start = 0; start < num_gates;) {
    // A gate joins while its place in the group plus its degree is below max_degree. Degrees 2, 3,
    // 7 with limit 8: 0 + 2 and 1 + 3 pass, 2 + 7 does not, giving groups [0, 2) and [2, 3).
    size_t size = 0;
    while (start + size < num_gates && size + gates[start + size]->degree() < max_degree) ++size;
    for (size_t i = start; i < start + size; ++i) info.selector_indices[i] = info.groups.size();
    info.groups.push_back(IndexRange{start, start + size});
    start += size;
  }

  const GoldilocksField unused = GoldilocksField::from_canonical_u64(UNUSED_SELECTOR);
  std::vector<Poly> polys(info.groups.size(), Poly{std::vector<GoldilocksField>(n, unused)});
  // The value is the index in the whole list, not in the group; the row keeps the unused mark in
  // the other groups' polynomials.
  for (size_t r = 0; r < n; ++r)
    polys[info.selector_indices[row_gate[r]]].values[r] = GoldilocksField::from_canonical_u64(row_gate[r]);
  return {std::move(polys), std::move(info)};
}

namespace {

void mark(Poly& p, size_t row) {
  if (row >= p.values.size())
    util::fatal("lookup row " + std::to_string(row) + " outside the " + std::to_string(p.values.size()) + " rows");
  p.values[row] = GoldilocksField::ONE;
}

}  // namespace

std::vector<Poly> selectors_lookup(std::span<const GateRef>, std::span<const GateInstance> instances,
                                   std::span<const LookupRowRange> lookup_rows) {
  const size_t n = instances.size();
  std::vector<Poly> polys(4, Poly{std::vector<GoldilocksField>(n, GoldilocksField::ZERO)});
  // For first_lookup_row 3, first_table_row 5 and last_table_row 6, the four polynomials are set
  // at rows 5 and 6, rows 3 and 4, row 7, and row 3. The row after the table must therefore exist.
  for (const LookupRowRange& t : lookup_rows) {
    for (size_t r = t.first_table_row; r <= t.last_table_row; ++r) mark(polys[0], r);
    for (size_t r = t.first_lookup_row; r < t.first_table_row; ++r) mark(polys[1], r);
    mark(polys[2], t.last_table_row + 1);
    mark(polys[3], t.first_lookup_row);
  }
  return polys;
}

std::vector<Poly> selector_ends_lookups(std::span<const LookupRowRange> lookup_rows,
                                        std::span<const GateInstance> instances) {
  std::vector<Poly> polys;
  polys.reserve(lookup_rows.size());
  for (const LookupRowRange& t : lookup_rows) {
    Poly p{std::vector<GoldilocksField>(instances.size(), GoldilocksField::ZERO)};
    mark(p, t.first_table_row);
    polys.push_back(std::move(p));
  }
  return polys;
}

}  // namespace varnak2
