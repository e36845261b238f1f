/*
 * Joins two reward Merkle proofs into one taller proof and converts proofs to and from JSON.
 * Reading is strict: a missing field, a number at or above the field order and a height greater
 * than the count of siblings each end in a JSON exception. Writing and joining do no shape check,
 * so a proof built in code can be written out and then refused on reading.
 */
#include "vyn_core/job/reward.hpp"

#include <nlohmann/json.hpp>

namespace vyn_core {

// Consumes both proofs. The sibling branch and reward leaf stay those of the lower proof; upper
// contributes just its siblings, index and height.
VariableHeightRewardMerkleProof VariableHeightRewardMerkleProof::combine_with(VariableHeightRewardMerkleProof upper) && {
  VariableHeightRewardMerkleProof out = std::move(*this);
  // Taken before the heights are added, because the shift needs the lower proof's own height.
  uint64_t self_height = out.proof_height.to_canonical_u64();
  out.top_siblings.insert(out.top_siblings.end(), std::make_move_iterator(upper.top_siblings.begin()),
                          std::make_move_iterator(upper.top_siblings.end()));
  // The lower index keeps the low bits and the upper index sits above them. A lower proof of
  // height 2 with index 1 and an upper index of 3 give (3 << 2) | 1 = 13.
  out.index = field::GoldilocksField{(upper.index.to_canonical_u64() << (self_height % 64)) |
                                     out.index.to_canonical_u64()};
  out.proof_height = out.proof_height + upper.proof_height;
  return out;
}

namespace {

template <class T>
T required(const nlohmann::json& j, const char* key, const char* expectation) {
  // Checked first because find on a non-object returns end, and the error would then speak of a
  // missing field.
  if (!j.is_object())
    throw nlohmann::json::type_error::create(302, std::string("invalid type: ") + j.type_name() + ", expected " + expectation, &j);
  auto it = j.find(key);
  if (it == j.end()) throw nlohmann::json::other_error::create(501, std::string("missing field `") + key + "`", &j);
  return it->template get<T>();
}

// A canonical word: one value, one text.
field::GoldilocksField word(const nlohmann::json& j, const char* key, const char* expectation) {
  const uint64_t v = required<uint64_t>(j, key, expectation);
  // ORDER itself is already refused, as it would name the same element as 0.
  if (v >= field::GoldilocksField::ORDER)
    throw nlohmann::json::other_error::create(
        501, "invalid value: non-canonical field element " + std::to_string(v) + " in `" + key + "`", &j);
  return field::GoldilocksField{v};
}

}  // namespace

void to_json(nlohmann::json& j, const VariableHeightProofSibling& s) {
  j = nlohmann::json{{"sibling_branch", s.sibling_branch}, {"sibling_reward_leaf", s.sibling_reward_leaf}};
}

void from_json(const nlohmann::json& j, VariableHeightProofSibling& s) {
  constexpr const char* E = "struct VariableHeightProofSibling";
  s.sibling_branch = required<VHashOut>(j, "sibling_branch", E);
  s.sibling_reward_leaf = required<VHashOut>(j, "sibling_reward_leaf", E);
}

void to_json(nlohmann::json& j, const VariableHeightRewardMerkleProof& p) {
  j = nlohmann::json::object();
  j["top_siblings"] = p.top_siblings;
  j["sibling_branch"] = p.sibling_branch;
  j["reward_leaf"] = p.reward_leaf;
  j["proof_height"] = p.proof_height.to_canonical_u64();
  j["index"] = p.index.to_canonical_u64();
}

// Fields are assigned one at a time, so a throw leaves p partly filled.
void from_json(const nlohmann::json& j, VariableHeightRewardMerkleProof& p) {
  constexpr const char* E = "struct VariableHeightRewardMerkleProof";
  p.top_siblings = required<std::vector<VariableHeightProofSibling>>(j, "top_siblings", E);
  p.sibling_branch = required<VHashOut>(j, "sibling_branch", E);
  p.reward_leaf = required<VHashOut>(j, "reward_leaf", E);
  p.proof_height = word(j, "proof_height", E);
  p.index = word(j, "index", E);
  // Has to come last, since it compares two fields that were read above.
  if (auto shape = p.check_shape(); !shape) throw nlohmann::json::other_error::create(501, shape.error().message, &j);
}

// Siblings beyond the height are allowed: height 2 with three siblings passes, height 3 with two
// does not.
CoreResult<void> VariableHeightRewardMerkleProof::check_shape() const {
  const uint64_t h = proof_height.to_canonical_u64();
  if (h > top_siblings.size())
    return std::unexpected(CoreError{CoreErrorKind::InvalidLength, "invalid value: proof height " + std::to_string(h) +
                                                                       " but top_siblings only has " +
                                                                       std::to_string(top_siblings.size()) + " elements"});
  return {};
}

}  // namespace vyn_core
