#pragma once
// Consecutive elements out of the leaf values of consecutive Merkle proofs, starting at a
// 2-bit offset into the first leaf: element k is flattened value offset + k.

#include <string>
#include <vector>

#include "varnak2/iop/generator.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

class MerkleArrayGenerator final : public varnak2::SimpleGenerator {
 public:
  MerkleArrayGenerator(Target offset, std::vector<Target> merkle_values, std::vector<Target> values)
      : offset(offset), merkle_values(std::move(merkle_values)), values(std::move(values)) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "MerkleArrayGenerator"; }
  // merkle_values, then offset.
  std::vector<Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  Target offset;
  std::vector<Target> merkle_values;
  std::vector<Target> values;
};

// `count` targets bound to the proofs' values at offset + k (the offset read as 3 when it
// is not 0, 1 or 2). Fatal "not enough merkle proofs to use an array helper" unless
// count + 3 <= 4 * proofs, so that every offset fits.
std::vector<Target> enforce_merkle_array_helper_new_values_2_bit(CircuitBuilder& builder, Target offset, size_t count,
                                                                 std::span<const MerkleProofGadget> proofs);

}  // namespace vyn_common_circuit::hash::merkle::gadgets
