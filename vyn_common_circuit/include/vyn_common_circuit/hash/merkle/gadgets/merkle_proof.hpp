#pragma once
// Inclusion of one leaf and change of one leaf in a tree of fixed height, each with an
// append-only variant; the in-circuit twins of MerkleProofCore and DeltaMerkleProofCore.
// Index bit i set: the path node at height i is a right child (its sibling on the left).

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/witness_error.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/vhashout.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

using field::GoldilocksField;
using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::HashOutTarget;
using varnak2::Target;
using varnak2::WitnessWrite;
using vyn_core::VHashOut;

// A set flag keeps the setter from writing the named field.
struct MerkleProofGadgetOptionFlags {
  uint64_t bits = 0;
  static constexpr uint64_t none_value_placeholder = 0;
  static constexpr uint64_t root = 0x1;
  static constexpr uint64_t value = 0x2;
  static constexpr uint64_t index = 0x4;
  static constexpr uint64_t siblings = 0x8;

  bool contains(uint64_t flag) const { return (bits & flag) == flag; }
  // "root | index | 0x40"; the empty set is "0x0".
  std::string to_string() const;
  // MerkleProofGadgetOptionFlags(...)
  std::string debug_string() const;
  friend bool operator==(const MerkleProofGadgetOptionFlags&, const MerkleProofGadgetOptionFlags&) = default;
};

struct DeltaMerkleProofGadgetOptionFlags {
  uint64_t bits = 0;
  static constexpr uint64_t none_value_placeholder = 0;
  static constexpr uint64_t old_root = 0x1;
  static constexpr uint64_t old_value = 0x2;
  static constexpr uint64_t index = 0x4;
  static constexpr uint64_t siblings = 0x8;
  static constexpr uint64_t new_root = 0x10;
  static constexpr uint64_t new_value = 0x20;

  bool contains(uint64_t flag) const { return (bits & flag) == flag; }
  std::string to_string() const;
  std::string debug_string() const;
  friend bool operator==(const DeltaMerkleProofGadgetOptionFlags&, const DeltaMerkleProofGadgetOptionFlags&) = default;
};

// The root of `leaf` along the path: one swapped two-to-one row per level.
HashOutTarget fold_merkle_path(CircuitBuilder& builder, const HashOutTarget& leaf, std::span<const HashOutTarget> siblings,
                               std::span<const BoolTarget> bits);
// Z(level) as four builder constants.
HashOutTarget zero_hash_constant(CircuitBuilder& builder, size_t level);
// select(b, x[j], y[j]) for j = 0..3.
HashOutTarget select_hash(CircuitBuilder& builder, BoolTarget b, const HashOutTarget& x, const HashOutTarget& y);

struct MerkleProofGadget {
  HashOutTarget root;
  HashOutTarget value;
  Target index;
  std::vector<HashOutTarget> siblings;
  MerkleProofGadgetOptionFlags option_flags;

  static MerkleProofGadget add_virtual_to(CircuitBuilder& builder, size_t height);
  // The gadget and its index bits, bit 0 first.
  static std::pair<MerkleProofGadget, std::vector<BoolTarget>> add_virtual_to_get_index_bits(CircuitBuilder& builder,
                                                                                          size_t height);
  // Every sibling to the right of the path is the zero hash of its height.
  static MerkleProofGadget add_virtual_to_append_only(CircuitBuilder& builder, size_t height);

  // Extra siblings are ignored; a short list fails at the first missing level.
  GadgetWitnessResult set_witness_generic(WitnessWrite& witness, GoldilocksField index, const VHashOut& value,
                                          std::span<const VHashOut> siblings) const;
  GadgetWitnessResult set_witness_proof(WitnessWrite& witness, const vyn_core::MerkleProofCore<VHashOut>& proof) const {
    return set_witness_generic(witness, GoldilocksField{proof.index}, proof.value, proof.siblings);
  }

  size_t height() const { return siblings.size(); }
  std::string debug_string() const;
};

struct DeltaMerkleProofGadget {
  HashOutTarget old_root;
  HashOutTarget old_value;
  HashOutTarget new_root;
  HashOutTarget new_value;
  Target index;
  std::vector<HashOutTarget> siblings;
  DeltaMerkleProofGadgetOptionFlags option_flags;

  static DeltaMerkleProofGadget add_virtual_to(CircuitBuilder& builder, size_t height);
  // The old leaf is empty, every leaf before it filled and every leaf after it empty.
  static DeltaMerkleProofGadget add_virtual_to_append_only(CircuitBuilder& builder, size_t height);

  // index, old value, siblings, new value; a short sibling list fails at the first
  // missing level, with "siblings len is not equal to height".
  GadgetWitnessResult set_witness(WitnessWrite& witness, GoldilocksField index, const VHashOut& old_value,
                                  const VHashOut& new_value, std::span<const VHashOut> siblings) const;
  GadgetWitnessResult set_witness_proof(WitnessWrite& witness,
                                        const vyn_core::DeltaMerkleProofCore<VHashOut>& proof) const {
    return set_witness(witness, GoldilocksField{proof.index}, proof.old_value, proof.new_value, proof.siblings);
  }

  size_t height() const { return siblings.size(); }
  std::string debug_string() const;
};

// "[h0, h1, ...]" of hash-target debug texts.
std::string hash_targets_debug(std::span<const HashOutTarget> hs);

}  // namespace vyn_common_circuit::hash::merkle::gadgets
