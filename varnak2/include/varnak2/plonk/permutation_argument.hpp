#pragma once
// Copy constraints as a permutation: a union-find forest over every wire cell and
// virtual target, the partition of the routed wires it yields, and the sigma
// polynomials that point each routed wire at the next one of its class.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "varnak2/iop/target.hpp"

namespace varnak2 {

// Classes of routed wires that must hold one value, each in ascending (row, column)
// order. Class order carries no meaning.
struct WirePartition {
  std::vector<std::vector<Wire>> partition;

  // Entry column * degree + row: column' * degree + row' of the next wire (row', column')
  // of the class of (row, column). Fatal "no entry found for key" when a routed wire lies
  // in no class.
  std::vector<uint64_t> get_sigma_map(size_t degree, size_t num_routed_wires) const;

  // One polynomial per coset shift (routed column): value r of column c is
  // k_is[c'] * subgroup[r'] for the wire (r', c') after (r, c).
  std::vector<field::PolynomialValues<field::GoldilocksField>> get_sigma_polys(
      size_t degree_log, std::span<const field::GoldilocksField> k_is,
      std::span<const field::GoldilocksField> subgroup) const;
};

// Union-find without ranks: a merge keeps the first target's representative.
struct Forest {
  // parents[i] is the parent of node i; a root is its own parent.
  std::vector<uint64_t> parents;
  size_t num_wires = 0;
  size_t num_routed_wires = 0;
  size_t degree = 0;

  // An empty forest with room for every wire cell and virtual target.
  static Forest create(size_t num_wires, size_t num_routed_wires, size_t degree, size_t num_virtual_targets);

  // Wire cells row by row, then virtual targets by index.
  size_t target_index(const Target& t) const { return t.index(num_wires, degree); }

  // Appends the next node as its own root; nodes are added in index order, so the
  // target itself is not read.
  void add(const Target&) { parents.push_back(parents.size()); }

  void merge(const Target& tx, const Target& ty);

  // Points every node straight at its representative.
  void compress_paths();

  // The classes of the routed wires; needs compress_paths() first.
  WirePartition wire_partition() const;

 private:
  // The root of x, with every node on the way pointed at it.
  uint64_t find(uint64_t x);
};

}  // namespace varnak2
