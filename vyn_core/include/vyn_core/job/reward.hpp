#pragma once
// Reward Merkle proofs: every job node carries a reward leaf of its own, so a node's
// value is H(H(children), reward leaf) and proofs climb a variable number of levels.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "field/goldilocks.hpp"
#include "varnak2/hash/poseidon.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/error.hpp"

namespace vyn_core {

struct VariableHeightProofSibling {
  VHashOut sibling_branch;
  VHashOut sibling_reward_leaf;
  friend bool operator==(const VariableHeightProofSibling&, const VariableHeightProofSibling&) = default;
};

// The two-to-one compression: the permutation of (l, r, 0, 0, 0, 0), first four outputs.
template <class Permuter = varnak2::Permuter<field::GoldilocksField>>
VHashOut two_to_one(const VHashOut& l, const VHashOut& r) {
  varnak2::PoseidonState s{};
  for (size_t i = 0; i < 4; ++i) {
    s[i] = l.hash.elements[i];
    s[4 + i] = r.hash.elements[i];
  }
  s = Permuter::permute(s);
  VHashOut out;
  for (size_t i = 0; i < 4; ++i) out.hash.elements[i] = s[i];
  return out;
}

struct VariableHeightRewardMerkleProof {
  std::vector<VariableHeightProofSibling> top_siblings;  // from the proven node upward
  VHashOut sibling_branch;                               // the hash of the proven node's children
  VHashOut reward_leaf;
  field::GoldilocksField proof_height;
  field::GoldilocksField index;  // bit i: right (1) or left (0) child at level i

  // The root and the node's number in level order across all levels (2^h - 1 + index).
  // A height above the number of siblings is a broken invariant.
  template <class Permuter = varnak2::Permuter<field::GoldilocksField>>
  std::pair<VHashOut, uint64_t> compute_root_and_nullifier_index() const {
    uint64_t h = proof_height.to_canonical_u64();
    uint64_t x = index.to_canonical_u64();
    if (h != 0 && top_siblings.size() < h)
      util::fatal("Proof height " + std::to_string(h) + " but top_siblings only has " +
                  std::to_string(top_siblings.size()) + " elements");
    VHashOut current = two_to_one<Permuter>(sibling_branch, reward_leaf);
    for (uint64_t i = 0; i < h; ++i) {
      const auto& s = top_siblings[i];
      bool right = i < 64 && ((x >> i) & 1);
      VHashOut t = right ? two_to_one<Permuter>(s.sibling_branch, current) : two_to_one<Permuter>(current, s.sibling_branch);
      current = two_to_one<Permuter>(t, s.sibling_reward_leaf);
    }
    uint64_t levels_before = h >= 64 ? ~uint64_t{0} : (uint64_t{1} << h) - 1;
    return {current, levels_before + x};
  }

  // What a reader checks before the proof is used: a height no greater than the
  // number of siblings.
  CoreResult<void> check_shape() const;

  // Climbs this proof's levels, then `upper`'s.
  VariableHeightRewardMerkleProof combine_with(VariableHeightRewardMerkleProof upper) &&;

  friend bool operator==(const VariableHeightRewardMerkleProof&, const VariableHeightRewardMerkleProof&) = default;
};

void to_json(nlohmann::json& j, const VariableHeightProofSibling& s);
void from_json(const nlohmann::json& j, VariableHeightProofSibling& s);
void to_json(nlohmann::json& j, const VariableHeightRewardMerkleProof& p);
// The reader refuses a non-canonical height or index and a height above the number of
// siblings (nlohmann::json::other_error 501).
void from_json(const nlohmann::json& j, VariableHeightRewardMerkleProof& p);

}  // namespace vyn_core
