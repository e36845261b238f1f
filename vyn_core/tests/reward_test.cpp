#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vyn_core/job/reward.hpp"

using namespace vyn_core;
using F = field::GoldilocksField;

namespace {
VHashOut hv(uint64_t seed) { return VHashOut::from_elements(seed, seed + 1, seed + 2, seed + 3); }
VariableHeightProofSibling sib(uint64_t s) { return {hv(s), hv(s + 100)}; }
VHashOut H(const VHashOut& l, const VHashOut& r) { return two_to_one(l, r); }
}  // namespace

TEST(RewardProof, HeightZeroIgnoresSiblings) {
  VariableHeightRewardMerkleProof p{{sib(1)}, hv(10), hv(20), F{0}, F{7}};
  auto [root, nullifier] = p.compute_root_and_nullifier_index();
  EXPECT_EQ(root, H(hv(10), hv(20)));
  EXPECT_EQ(nullifier, 7u);
  EXPECT_NE(H(hv(10), hv(20)), H(hv(20), hv(10)));
}

TEST(RewardProof, SidesFollowTheIndexBits) {
  VariableHeightRewardMerkleProof p{{sib(1), sib(2)}, hv(10), hv(20), F{2}, F{2}};
  VHashOut cur = H(hv(10), hv(20));
  cur = H(H(cur, sib(1).sibling_branch), sib(1).sibling_reward_leaf);  // bit 0 = 0: current on the left
  cur = H(H(sib(2).sibling_branch, cur), sib(2).sibling_reward_leaf);  // bit 1 = 1: current on the right
  auto [root, nullifier] = p.compute_root_and_nullifier_index();
  EXPECT_EQ(root, cur);
  EXPECT_EQ(nullifier, 5u);
}

TEST(RewardProof, HeightAboveSiblingsIsFatal) {
  VariableHeightRewardMerkleProof p{{sib(1), sib(2)}, hv(10), hv(20), F{3}, F{0}};
  EXPECT_DEATH(p.compute_root_and_nullifier_index(), "Proof height 3 but top_siblings only has 2 elements");
}

TEST(RewardProof, CombineWithUpper) {
  VariableHeightRewardMerkleProof lower{{sib(1)}, hv(10), hv(20), F{1}, F{1}};
  // The upper proof starts at the node that the lower proof climbs to.
  VHashOut t = H(sib(1).sibling_branch, H(hv(10), hv(20)));
  VariableHeightRewardMerkleProof upper{{sib(2), sib(3)}, t, sib(1).sibling_reward_leaf, F{2}, F{2}};
  auto upper_root = upper.compute_root_and_nullifier_index().first;
  EXPECT_EQ(lower.compute_root_and_nullifier_index().first, H(upper.sibling_branch, upper.reward_leaf));

  auto combined = std::move(lower).combine_with(upper);
  EXPECT_EQ(combined.proof_height, F{3});
  EXPECT_EQ(combined.index, F{5});
  EXPECT_EQ(combined.top_siblings, (std::vector{sib(1), sib(2), sib(3)}));
  auto [root, nullifier] = combined.compute_root_and_nullifier_index();
  EXPECT_EQ(root, upper_root);
  EXPECT_EQ(nullifier, 12u);
}

TEST(RewardProof, Json) {
  VariableHeightRewardMerkleProof p{{sib(1)}, hv(10), hv(20), F{1}, F{1}};
  nlohmann::json j = p;
  EXPECT_EQ(j["proof_height"], 1);
  EXPECT_EQ(j["reward_leaf"], hv(20).to_string());
  EXPECT_EQ(j["top_siblings"][0]["sibling_branch"], hv(1).to_string());
  j["unknown"] = 1;
  EXPECT_EQ(j.get<VariableHeightRewardMerkleProof>(), p);
  j.erase("index");
  EXPECT_THROW((void)j.get<VariableHeightRewardMerkleProof>(), nlohmann::json::exception);
}

// A reader shape-checks what compute_root_and_nullifier_index would otherwise abort on.
TEST(RewardProof, JsonReaderRefusesBadShapes) {
  VariableHeightRewardMerkleProof p{{sib(1), sib(2)}, hv(10), hv(20), F{2}, F{1}};
  const nlohmann::json good = p;
  struct Case {
    const char* key;
    uint64_t value;
    std::string error;
  };
  const Case cases[] = {
      {"proof_height", 3, "invalid value: proof height 3 but top_siblings only has 2 elements"},
      {"proof_height", F::ORDER + 1, "invalid value: non-canonical field element 18446744069414584322 in `proof_height`"},
      {"index", F::ORDER, "invalid value: non-canonical field element 18446744069414584321 in `index`"},
  };
  for (const auto& c : cases) {
    nlohmann::json j = good;
    j[c.key] = c.value;
    try {
      (void)j.get<VariableHeightRewardMerkleProof>();
      ADD_FAILURE() << "accepted " << c.key << " = " << c.value;
    } catch (const nlohmann::json::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(p.check_shape());
  p.proof_height = F{3};
  EXPECT_EQ(p.check_shape().error().kind, CoreErrorKind::InvalidLength);
}
