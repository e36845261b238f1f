/*
 * Builds the basic Merkle gadgets: membership of one leaf, replacement of one leaf, and
 * append-only forms of both, along with hash helpers that other gadgets reuse. Each gadget takes
 * index, values and siblings as virtual inputs, splits the index into bits and folds the path
 * upward, so its roots are computed by the circuit. The setters then fill the inputs, skipping
 * those whose option flag is set. Siblings run from the leaf level up, matching the index bits
 * from lowest to highest.
 */
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"

#include <cstdio>

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"
#include "vyn_common_circuit/builder/hash/core.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

using F = field::GoldilocksField;

namespace {

struct FlagName {
  uint64_t bit;
  const char* name;
};

// Lists the names of the set flags, then any leftover bits in hex so that unknown ones still show.
// If 0x1 is the only named flag, 0x5 prints as its name followed by 0x4, and 0 prints as 0x0.
std::string flags_text(uint64_t bits, std::initializer_list<FlagName> names) {
  std::string out;
  uint64_t rest = bits;
  for (const FlagName& n : names) {
    // All bits of a flag must be set for its name to appear. A zero flag would match any input, so
    // it is excluded.
    if ((bits & n.bit) == n.bit && n.bit != 0) {
      if (!out.empty()) out += " | ";
      out += n.name;
      rest &= ~n.bit;
    }
  }
  if (rest != 0 || out.empty()) {
    if (!out.empty()) out += " | ";
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(rest));
    out += buf;
  }
  return out;
}


}  // namespace

std::string MerkleProofGadgetOptionFlags::to_string() const {
  return flags_text(bits, {{root, "root"}, {value, "value"}, {index, "index"}, {siblings, "siblings"}});
}
std::string MerkleProofGadgetOptionFlags::debug_string() const {
  return "MerkleProofGadgetOptionFlags(" + to_string() + ")";
}
std::string DeltaMerkleProofGadgetOptionFlags::to_string() const {
  return flags_text(bits, {{old_root, "old_root"},
                           {old_value, "old_value"},
                           {index, "index"},
                           {siblings, "siblings"},
                           {new_root, "new_root"},
                           {new_value, "new_value"}});
}
std::string DeltaMerkleProofGadgetOptionFlags::debug_string() const {
  return "DeltaMerkleProofGadgetOptionFlags(" + to_string() + ")";
}

std::string hash_targets_debug(std::span<const HashOutTarget> hs) {
  std::string out = "[";
  for (size_t i = 0; i < hs.size(); ++i) {
    if (i) out += ", ";
    out += hs[i].to_debug_string();
  }
  return out + "]";
}

// bits needs at least as many entries as siblings. With no siblings the leaf itself is the root.
HashOutTarget fold_merkle_path(CircuitBuilder& builder, const HashOutTarget& leaf, std::span<const HashOutTarget> siblings,
                               std::span<const BoolTarget> bits) {
  HashOutTarget cur = leaf;
  for (size_t i = 0; i < siblings.size(); ++i) cur = builder::two_to_one_swapped(builder, cur, siblings[i], bits[i]);
  return cur;
}

// level counts up from the leaves, so the constant for level i stands in for an empty sibling at
// step i of a fold.
HashOutTarget zero_hash_constant(CircuitBuilder& builder, size_t level) {
  return builder.constant_hash(vyn_crypto::hash::get_zero_hash<varnak2::HashOut>(level));
}

// Picks x when b is set and y otherwise, so the argument order matters to callers.
HashOutTarget select_hash(CircuitBuilder& builder, BoolTarget b, const HashOutTarget& x, const HashOutTarget& y) {
  HashOutTarget out;
  for (size_t j = 0; j < 4; ++j) out.elements[j] = builder.select(b, x.elements[j], y.elements[j]);
  return out;
}

namespace {
std::vector<HashOutTarget> virtual_siblings(CircuitBuilder& builder, size_t height) {
  std::vector<HashOutTarget> s;
  s.reserve(height);
  for (size_t i = 0; i < height; ++i) s.push_back(builder.new_virtual_hash());
  return s;
}
}  // namespace

// Hands back the index bits as well, so a caller can add rules per level without splitting the
// index again. The split also limits index to height bits.
std::pair<MerkleProofGadget, std::vector<BoolTarget>> MerkleProofGadget::add_virtual_to_get_index_bits(
    CircuitBuilder& builder, size_t height) {
  MerkleProofGadget g;
  g.index = builder.new_virtual_target();
  g.value = builder.new_virtual_hash();
  g.siblings = virtual_siblings(builder, height);
  // Two decompositions: the first one's rows are part of the circuit's layout.
  (void)builder.split_le(g.index, height);
  std::vector<BoolTarget> bits = builder.split_le(g.index, height);
  g.root = fold_merkle_path(builder, g.value, g.siblings, bits);
  return {std::move(g), std::move(bits)};
}

MerkleProofGadget MerkleProofGadget::add_virtual_to(CircuitBuilder& builder, size_t height) {
  return add_virtual_to_get_index_bits(builder, height).first;
}

// Forces the siblings to the right of the path to be empty, so nothing after the leaf is filled;
// those on the left are not restricted. For index 5 at height 3 (bits 1, 0, 1) just siblings[1]
// must be a zero hash, that of level 1.
MerkleProofGadget MerkleProofGadget::add_virtual_to_append_only(CircuitBuilder& builder, size_t height) {
  auto [g, bits] = add_virtual_to_get_index_bits(builder, height);
  for (size_t i = 0; i < height; ++i) {
    const HashOutTarget z = zero_hash_constant(builder, i);
    // With a set bit, s is the sibling itself and the connections below hold trivially. With a
    // clear bit, s is the zero hash and the sibling must match it.
    const HashOutTarget s = select_hash(builder, bits[i], g.siblings[i], z);
    for (size_t j = 0; j < 4; ++j) builder.connect(g.siblings[i].elements[j], s.elements[j]);
  }
  // g is a structured binding, which a plain return would copy; the move avoids copying its
  // siblings.
  return std::move(g);
}

// A set flag means the target is not written here and needs its value from elsewhere. The root has
// no write because the circuit computes it. Surplus siblings are ignored, while a short span fails
// after part of the witness is written.
GadgetWitnessResult MerkleProofGadget::set_witness_generic(WitnessWrite& witness, GoldilocksField idx,
                                                           const VHashOut& val,
                                                           std::span<const VHashOut> sibs) const {
  if (!option_flags.contains(MerkleProofGadgetOptionFlags::index)) VYN_GADGET_TRY(witness.set_target(index, idx));
  if (!option_flags.contains(MerkleProofGadgetOptionFlags::value)) VYN_GADGET_TRY(witness.set_hash_target(value, val.hash));
  if (!option_flags.contains(MerkleProofGadgetOptionFlags::siblings)) {
    for (size_t i = 0; i < siblings.size(); ++i) {
      if (i >= sibs.size()) return std::unexpected(GadgetWitnessError::siblings_len());
      VYN_GADGET_TRY(witness.set_hash_target(siblings[i], sibs[i].hash));
    }
  }
  return {};
}

std::string MerkleProofGadget::debug_string() const {
  return "MerkleProofGadget { root: " + root.to_debug_string() + ", value: " + value.to_debug_string() +
         ", index: " + index.to_debug_string() + ", siblings: " + hash_targets_debug(siblings) +
         ", option_flags: " + option_flags.debug_string() + " }";
}

// Both folds use the same siblings and bits, and this sharing is what proves that nothing but the
// leaf at index differs between old_root and new_root.
DeltaMerkleProofGadget DeltaMerkleProofGadget::add_virtual_to(CircuitBuilder& builder, size_t height) {
  DeltaMerkleProofGadget g;
  g.index = builder.new_virtual_target();
  g.old_value = builder.new_virtual_hash();
  g.new_value = builder.new_virtual_hash();
  g.siblings = virtual_siblings(builder, height);
  const std::vector<BoolTarget> bits = builder.split_le(g.index, height);
  g.old_root = fold_merkle_path(builder, g.old_value, g.siblings, bits);
  g.new_root = fold_merkle_path(builder, g.new_value, g.siblings, bits);
  return g;
}

// Proves the filling of an empty leaf with nothing filled after it. For index 2 at height 2 (bits
// 0, 1), siblings[0] must equal the level 0 zero hash and siblings[1] must differ from the level 1
// zero hash.
DeltaMerkleProofGadget DeltaMerkleProofGadget::add_virtual_to_append_only(CircuitBuilder& builder, size_t height) {
  DeltaMerkleProofGadget g;
  g.index = builder.new_virtual_target();
  g.old_value = builder.new_virtual_hash();
  g.new_value = builder.new_virtual_hash();
  g.siblings = virtual_siblings(builder, height);
  const std::vector<BoolTarget> bits = builder.split_le(g.index, height);
  Target zeros[4];
  for (auto& z : zeros) z = builder.zero();
  // Pins the old leaf to zero, so a witness with another old value can't satisfy the circuit.
  for (size_t j = 0; j < 4; ++j) builder.connect(g.old_value.elements[j], zeros[j]);
  for (size_t i = 0; i < height; ++i) {
    const HashOutTarget z = zero_hash_constant(builder, i);
    const BoolTarget e = builder::is_equal_hash(builder, g.siblings[i], z);
    // A sibling on the left is a filled sub-tree, never the zero hash.
    const Target p = builder.arithmetic(F::ONE, F::ZERO, e.target, bits[i].target, e.target);
    // p is the product of two booleans, so pinning it to 0 means they are not both set.
    builder.connect(p, builder.zero());
    const HashOutTarget s = select_hash(builder, bits[i], g.siblings[i], z);
    for (size_t j = 0; j < 4; ++j) builder.connect(g.siblings[i].elements[j], s.elements[j]);
  }
  g.old_root = fold_merkle_path(builder, g.old_value, g.siblings, bits);
  g.new_root = fold_merkle_path(builder, g.new_value, g.siblings, bits);
  return g;
}

// new_value is written last, so a short sibling span returns siblings_len with new_value still
// unset.
GadgetWitnessResult DeltaMerkleProofGadget::set_witness(WitnessWrite& witness, GoldilocksField idx,
                                                        const VHashOut& old_val, const VHashOut& new_val,
                                                        std::span<const VHashOut> sibs) const {
  using Flags = DeltaMerkleProofGadgetOptionFlags;
  if (!option_flags.contains(Flags::index)) VYN_GADGET_TRY(witness.set_target(index, idx));
  if (!option_flags.contains(Flags::old_value)) VYN_GADGET_TRY(witness.set_hash_target(old_value, old_val.hash));
  if (!option_flags.contains(Flags::siblings)) {
    for (size_t i = 0; i < siblings.size(); ++i) {
      if (i >= sibs.size()) return std::unexpected(GadgetWitnessError::siblings_len());
      VYN_GADGET_TRY(witness.set_hash_target(siblings[i], sibs[i].hash));
    }
  }
  if (!option_flags.contains(Flags::new_value)) VYN_GADGET_TRY(witness.set_hash_target(new_value, new_val.hash));
  return {};
}

std::string DeltaMerkleProofGadget::debug_string() const {
  return "DeltaMerkleProofGadget { old_root: " + old_root.to_debug_string() + ", old_value: " +
         old_value.to_debug_string() + ", new_root: " + new_root.to_debug_string() + ", new_value: " +
         new_value.to_debug_string() + ", index: " + index.to_debug_string() + ", siblings: " +
         hash_targets_debug(siblings) + ", option_flags: " + option_flags.debug_string() + " }";
}

}  // namespace vyn_common_circuit::hash::merkle::gadgets
