#pragma once
// One sub-tree touched by a batched append: the delta proof of its root in the tree
// above, and its leaves before and after.

#include <tuple>
#include <vector>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_crypto::hash {

template <HashValue Hash = VHashOut>
struct SubtreeAppendProof {
  vyn_core::DeltaMerkleProofCore<Hash> top_line_proof;
  std::vector<Hash> web_proof_old_leaves;
  std::vector<Hash> web_proof_new_leaves;

  static constexpr std::string_view record_name = "SubtreeAppendProof";
  static constexpr auto fields() {
    using T = SubtreeAppendProof;
    using vyn_core::record::field;
    return std::tuple{field("top_line_proof", &T::top_line_proof), field("web_proof_old_leaves", &T::web_proof_old_leaves),
                      field("web_proof_new_leaves", &T::web_proof_new_leaves)};
  }
  friend bool operator==(const SubtreeAppendProof&, const SubtreeAppendProof&) = default;
};

}  // namespace vyn_crypto::hash
