/*
 * Turns copy constraints into the sigma polynomials of the permutation argument. Forest is a
 * union-find structure over wires and virtual targets, and merge joins the two sides of a
 * constraint. compress_paths must run after the last merge, because wire_partition reads each
 * parent once and takes it for the root. Each resulting class becomes a cycle in get_sigma_map,
 * which get_sigma_polys translates into field values.
 */
#include "varnak2/plonk/permutation_argument.hpp"

#include <limits>
#include <string>

#include "parallel/parallel.hpp"
#include "util/assert.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::PolynomialValues;

namespace {

// Marks an unset entry; real class numbers and grid positions are far below it.
constexpr uint64_t NONE = std::numeric_limits<uint64_t>::max();

void check_index(uint64_t index, size_t len) {
  if (index >= len) [[unlikely]]
    util::fatal("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                std::to_string(index));
}

}  // namespace

// Reserves room but adds no nodes, so find fails until parents has been filled.
Forest Forest::create(size_t num_wires, size_t num_routed_wires, size_t degree, size_t num_virtual_targets) {
  Forest f;
  f.num_wires = num_wires;
  f.num_routed_wires = num_routed_wires;
  f.degree = degree;
  f.parents.reserve(num_wires * degree + num_virtual_targets);
  return f;
}

// The first loop walks to the root, the second points every node on the path straight at it. With
// parents 0, 0, 1, 2, find(3) returns 0 and leaves 0, 0, 0, 0.
uint64_t Forest::find(uint64_t x) {
  check_index(x, parents.size());
  uint64_t root = x;
  while (parents[root] != root) {
    root = parents[root];
    check_index(root, parents.size());
  }
  while (x != root) {
    const uint64_t next = parents[x];
    parents[x] = root;
    x = next;
  }
  return root;
}

// The root of tx stays the root of the joined set. There is no ranking by size, so path
// compression alone keeps the chains short.
void Forest::merge(const Target& tx, const Target& ty) {
  const uint64_t rx = find(target_index(tx));
  const uint64_t ry = find(target_index(ty));
  if (rx != ry) parents[ry] = rx;
}

void Forest::compress_paths() {
  for (uint64_t i = 0; i < parents.size(); ++i) find(i);
}

WirePartition Forest::wire_partition() const {
  // Representatives are node indices, so a flat table maps each to its class.
  std::vector<uint64_t> class_of(parents.size(), NONE);
  WirePartition out;
  for (size_t row = 0; row < degree; ++row) {
    for (size_t column = 0; column < num_routed_wires; ++column) {
      // Nodes are row-major with num_wires per row, not num_routed_wires, because unrouted wires
      // take up node numbers too.
      const size_t node = num_wires * row + column;
      check_index(node, parents.size());
      const uint64_t rep = parents[node];
      check_index(rep, parents.size());
      uint64_t& cls = class_of[rep];
      // Classes are numbered as their first routed wire turns up. cls refers into class_of, so the
      // assignment is remembered for the other members. Virtual targets link wires but are not
      // listed.
      if (cls == NONE) {
        cls = out.partition.size();
        out.partition.emplace_back();
      }
      out.partition[cls].push_back(Wire{row, column});
    }
  }
  return out;
}

// Sends each wire to the next one in its class and the last back to the first. With degree 4, a
// class of (row 0, column 0) and (row 2, column 1) gives sigma[0] = 6 and sigma[6] = 0. A wire
// alone in its class maps to itself.
std::vector<uint64_t> WirePartition::get_sigma_map(size_t degree, size_t num_routed_wires) const {
  // The routed wires form a dense grid; index it column-major like the map itself.
  std::vector<uint64_t> sigma(num_routed_wires * degree, NONE);
  for (const auto& cls : partition) {
    const size_t m = cls.size();
    for (size_t n = 0; n < m; ++n) {
      const Wire& w = cls[n];
      if (w.row >= degree || w.column >= num_routed_wires) continue;  // never looked up
      const Wire& next = cls[(n + 1) % m];
      sigma[w.column * degree + w.row] = next.column * degree + next.row;
    }
  }
  // Each routed wire must occur in some class, even if it is the sole member.
  for (uint64_t s : sigma)
    if (s == NONE) [[unlikely]] util::fatal("no entry found for key");
  return sigma;
}

std::vector<PolynomialValues<GoldilocksField>> WirePartition::get_sigma_polys(
    size_t degree_log, std::span<const GoldilocksField> k_is, std::span<const GoldilocksField> subgroup) const {
  const size_t degree = size_t{1} << degree_log;
  const std::vector<uint64_t> sigma = get_sigma_map(degree, k_is.size());
  // One check of the highest index covers all the subgroup reads in the loop below.
  if (subgroup.size() < degree) check_index(degree - 1, subgroup.size());
  std::vector<PolynomialValues<GoldilocksField>> polys(k_is.size());
  for (size_t c = 0; c < k_is.size(); ++c) {
    std::vector<GoldilocksField>& values = polys[c].values;
    values.resize(degree);
    const uint64_t* chunk = sigma.data() + c * degree;
    parallel::for_each_range(
        degree,
        [&](size_t begin, size_t end) {
          for (size_t r = begin; r < end; ++r) {
            const uint64_t s = chunk[r];
            // Undoes the column-major index: with degree 4, s = 6 means column 1, row 2, so the
            // value is k_is[1] * subgroup[2].
            const uint64_t col = s / degree;
            check_index(col, k_is.size());
            values[r] = k_is[col] * subgroup[s % degree];
          }
        },
        1024);
  }
  return polys;
}

}  // namespace varnak2
