#pragma once
// Taking targets apart into bits or base-B limbs and putting bits back together, on
// `BaseSumGate` rows (or arithmetic slots for short recompositions).

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "util/codec.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"

namespace varnak2 {

// One `BaseSumGate<B>` row whose sum is `x`; its limbs, least significant first. Only
// B = 2 and B = 4 are instantiated.
template <size_t B>
std::vector<Target> split_le_base(CircuitBuilder& builder, Target x, size_t num_limbs);

// `num_bits` little-endian bits of `integer` on ceil(num_bits / limbs-per-row) base-2
// rows; the limbs above `num_bits` are tied to 0, so this is also the range check.
std::vector<BoolTarget> split_le(CircuitBuilder& builder, Target integer, size_t num_bits);

// The little-endian sum of `bits`; fatal above 63 bits (the sum could wrap).
Target le_sum(CircuitBuilder& builder, std::span<const BoolTarget> bits);

// Sum wire of a base-2 row from the bits wired to its limbs.
class BaseSumGenerator final : public SimpleGenerator {
 public:
  BaseSumGenerator(size_t row, std::vector<BoolTarget> limbs) : row(row), limbs(std::move(limbs)) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "BaseSumGenerator + Base: 2"; }
  std::vector<Target> dependencies() const override;
  // A limb other than 0 or 1 is a generator error.
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  size_t row;
  std::vector<BoolTarget> limbs;
};

// The sum wires of the rows of one `split_le`, `num_limbs` bits each from the low end.
class WireSplitGenerator final : public SimpleGenerator {
 public:
  WireSplitGenerator(Target integer, std::vector<size_t> gates, size_t num_limbs)
      : integer(integer), gates(std::move(gates)), num_limbs(num_limbs) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "WireSplitGenerator"; }
  std::vector<Target> dependencies() const override { return {integer}; }
  WitnessResult run_once(const PartitionWitness& witness, GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const CommonCircuitData& common) const override;

  Target integer;
  std::vector<size_t> gates;
  size_t num_limbs;
};

}  // namespace varnak2
