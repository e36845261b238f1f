/*
 * Describes how two updated sub-trees combine into one update of the node where their paths meet,
 * and checks such a join. Each child is a delta proof from a changed node up to a child of the
 * common ancestor, and verify() ties depths, positions and hashes together before accepting the
 * ancestor's old and new values. A batch stores its joins in one list with a dependency pair for
 * each, and get_index_levels turns these pairs into an order in which they can be processed. The
 * codec at the top lets those pairs be stored as JSON and binary.
 */
#pragma once
// Nearest-common-ancestor joins: two changed sub-trees of one tree are joined at their
// nearest common ancestor, and the joins of one batch form a binary tree of their own.
// Levels here are depths from the root.

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/error.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/utils/common.hpp"

namespace vyn_core::record {
// A dependency pair: a two-element JSON array of integers; binary two i64 little-endian.
template <>
struct Codec<std::pair<int64_t, int64_t>> {
  using P = std::pair<int64_t, int64_t>;
  static void to_json(Json& j, const P& v) { j = Json::array({v.first, v.second}); }
  static ReadResult<P> from_json(const Json& j) {
    if (!j.is_array() || j.size() != 2 || !j[0].is_number_integer() || !j[1].is_number_integer())
      return read_error("invalid type: " + json_type_text(j) + ", expected a tuple of size 2");
    // is_number_integer() also accepts unsigned values, and one above INT64_MAX would turn
    // negative when read as int64_t. So 9223372036854775808 is refused, while 9223372036854775807
    // passes.
    if ((j[0].is_number_unsigned() && j[0].get<uint64_t>() > uint64_t(INT64_MAX)) ||
        (j[1].is_number_unsigned() && j[1].get<uint64_t>() > uint64_t(INT64_MAX)))
      return read_error("invalid value: " + j.dump() + ", expected a pair of signed 64-bit integers");
    return P{j[0].get<int64_t>(), j[1].get<int64_t>()};
  }
  static void encode(util::ByteWriter& w, const P& v) {
    // Negative numbers keep their two's complement bits: -1 is written as eight 0xFF bytes, and
    // the cast in decode brings it back.
    w.put_u64(static_cast<uint64_t>(v.first));
    w.put_u64(static_cast<uint64_t>(v.second));
  }
  static util::DecodeResult<P> decode(util::ByteReader& r) {
    auto a = r.get_u64();
    if (!a) return std::unexpected(a.error());
    auto b = r.get_u64();
    if (!b) return std::unexpected(b.error());
    return P{static_cast<int64_t>(*a), static_cast<int64_t>(*b)};
  }
  static void debug(std::string& out, const P& v) {
    out += '(' + std::to_string(v.first) + ", " + std::to_string(v.second) + ')';
  }
};
}  // namespace vyn_core::record

namespace vyn_crypto::hash {

// The shorter form of a join. It keeps both child proofs and the ancestor's level, and leaves out
// the ancestor's values and index and the depths of the children.
template <HashValue Hash>
struct PartialUpdateNearestCommonAncestorProof {
  DeltaMerkleProofCore<Hash> child_a;
  DeltaMerkleProofCore<Hash> child_b;
  uint8_t nearest_common_ancestor_level = 0;

  static constexpr std::string_view record_name = "PartialUpdateNearestCommonAncestorProof";
  static constexpr auto fields() {
    using T = PartialUpdateNearestCommonAncestorProof;
    using vyn_core::record::field;
    return std::tuple{field("child_a", &T::child_a), field("child_b", &T::child_b),
                      field("nearest_common_ancestor_level", &T::nearest_common_ancestor_level)};
  }
  friend bool operator==(const PartialUpdateNearestCommonAncestorProof&, const PartialUpdateNearestCommonAncestorProof&) = default;
};

// A complete join. The ancestor's level and index address it in the whole tree, while level_a and
// level_b are the depths of the changed nodes at which the two child proofs start.
template <HashValue Hash>
struct UpdateNearestCommonAncestorProof {
  Hash old_nearest_common_ancestor_value;
  Hash new_nearest_common_ancestor_value;
  DeltaMerkleProofCore<Hash> child_a;
  DeltaMerkleProofCore<Hash> child_b;
  uint8_t nearest_common_ancestor_level = 0;
  uint64_t nearest_common_ancestor_index = 0;
  uint8_t level_a = 0;
  uint8_t level_b = 0;

  // Cheap checks of depth and position come first, then both delta proofs, and last the two hashes
  // that join their roots. The first mismatch returns false.
  template <class Hasher = PoseidonHash>
  bool verify() const {
    // Number of levels between the ancestor and the roots of the child proofs: 1 for two different
    // children, 0 when both are equal.
    const uint8_t c = child_a == child_b ? 0 : 1;
    const uint8_t nca = nearest_common_ancestor_level;
    // A child's depth is the ancestor's level plus c plus its sibling count. With the ancestor on
    // level 1, a child with two siblings starts at level 4 and one without siblings at level 2.
    if (level_a != static_cast<uint8_t>(nca + c + child_a.siblings.size())) return false;
    if (level_b != static_cast<uint8_t>(nca + c + child_b.siblings.size())) return false;
    // Dropping the low level_a - nca bits of the position must lead to the ancestor. Index 13 on
    // level 4 gives 13 >> 3 = 1 on level 1, and index 2 on level 2 gives 2 >> 1 = 1, so both meet
    // at node 1.
    if (shr(child_a.index, static_cast<uint8_t>(level_a - nca)) != nearest_common_ancestor_index) return false;
    if (shr(child_b.index, static_cast<uint8_t>(level_b - nca)) != nearest_common_ancestor_index) return false;
    if (!verify_delta_merkle_proof_core<Hash, Hasher>(child_a)) return false;
    if (!verify_delta_merkle_proof_core<Hash, Hasher>(child_b)) return false;
    // The children may be stored in either order and at different depths, but two_to_one depends
    // on the order of its arguments. Position 13 on level 4 becomes 3 on level 2, which is greater
    // than 2, so that child is hashed as the right one.
    const bool a_right = SimpleMerkleNodeKey{child_a.index, level_a}.is_on_the_right_of({child_b.index, level_b});
    const auto& left = a_right ? child_b : child_a;
    const auto& right = a_right ? child_a : child_b;
    // Old and new values use the same left and right order, since an update changes values and not
    // positions.
    if (!(Hasher::two_to_one(left.old_root, right.old_root) == old_nearest_common_ancestor_value)) return false;
    return Hasher::two_to_one(left.new_root, right.new_root) == new_nearest_common_ancestor_value;
  }

  PartialUpdateNearestCommonAncestorProof<Hash> to_partial() const {
    return {child_a, child_b, nearest_common_ancestor_level};
  }

  static constexpr std::string_view record_name = "UpdateNearestCommonAncestorProof";
  static constexpr auto fields() {
    using T = UpdateNearestCommonAncestorProof;
    using vyn_core::record::field;
    return std::tuple{field("old_nearest_common_ancestor_value", &T::old_nearest_common_ancestor_value),
                      field("new_nearest_common_ancestor_value", &T::new_nearest_common_ancestor_value),
                      field("child_a", &T::child_a),
                      field("child_b", &T::child_b),
                      field("nearest_common_ancestor_level", &T::nearest_common_ancestor_level),
                      field("nearest_common_ancestor_index", &T::nearest_common_ancestor_index),
                      field("level_a", &T::level_a),
                      field("level_b", &T::level_b)};
  }
  friend bool operator==(const UpdateNearestCommonAncestorProof&, const UpdateNearestCommonAncestorProof&) = default;
};

// Orders positions 0..n-1 into levels, each depending only on earlier ones. A missing
// entry, a position outside the list and a cycle are errors.
CryptoResult<std::vector<std::vector<size_t>>> get_index_levels(const std::vector<std::pair<int64_t, int64_t>>& dependencies,
                                                               size_t n);

// The joins of one batch together with the order they depend on. The link fields hold a further
// delta proof with its own level and index, next to the level and index of an ancestor.
template <HashValue Hash>
struct UpdateNCAProofsWithDependencies {
  std::vector<UpdateNearestCommonAncestorProof<Hash>> nca_proofs;
  // Runs parallel to nca_proofs: the pair at position i belongs to the join at position i, and a
  // missing entry makes get_index_levels fail.
  std::vector<std::pair<int64_t, int64_t>> dependencies;
  uint64_t root_proof_index = 0;
  uint8_t nearest_common_ancestor_level = 0;
  uint64_t nearest_common_ancestor_index = 0;
  uint8_t link_level = 0;
  uint64_t link_index = 0;
  DeltaMerkleProofCore<Hash> link_proof;

  CryptoResult<std::vector<std::vector<size_t>>> get_index_levels() const {
    // The namespace is spelled out because this member's name hides the free function. The number
    // of joins is passed as n, so the result holds positions in nca_proofs.
    return hash::get_index_levels(dependencies, nca_proofs.size());
  }

  static constexpr std::string_view record_name = "UpdateNCAProofsWithDependencies";
  static constexpr auto fields() {
    using T = UpdateNCAProofsWithDependencies;
    using vyn_core::record::field;
    return std::tuple{field("nca_proofs", &T::nca_proofs),
                      field("dependencies", &T::dependencies),
                      field("root_proof_index", &T::root_proof_index),
                      field("nearest_common_ancestor_level", &T::nearest_common_ancestor_level),
                      field("nearest_common_ancestor_index", &T::nearest_common_ancestor_index),
                      field("link_level", &T::link_level),
                      field("link_index", &T::link_index),
                      field("link_proof", &T::link_proof)};
  }
  friend bool operator==(const UpdateNCAProofsWithDependencies&, const UpdateNCAProofsWithDependencies&) = default;
};

}  // namespace vyn_crypto::hash
