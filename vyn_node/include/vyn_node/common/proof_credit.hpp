#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "varnak2/plonk/proof.hpp"
#include "vyn_core/data/vhashout.hpp"

namespace vyn_node {

// A proof's reward leaf: public inputs 4 to 7, the recipient's user id then three zeros.
inline std::optional<vyn_core::VHashOut> reward_leaf(const varnak2::ProofWithPublicInputs& proof) {
  const auto& pi = proof.public_inputs;
  if (pi.size() < 8) return std::nullopt;
  return vyn_core::VHashOut::from_elements(pi[4].to_canonical_u64(), pi[5].to_canonical_u64(), pi[6].to_canonical_u64(),
                                           pi[7].to_canonical_u64());
}

// Whom a job's proof pays: `sender` when the reward leaf is the sender's own user id
// (`sender_user_id`, none for a key with no user); otherwise the leaf's own text, so that a
// proof copied from another worker, or stored for an earlier job, pays nothing to the key
// that only sent it.
inline std::string bound_credit(const varnak2::ProofWithPublicInputs& proof, const std::string& sender,
                                std::optional<uint64_t> sender_user_id) {
  const auto leaf = reward_leaf(proof);
  if (!leaf) return std::string();
  if (sender_user_id && *leaf == vyn_core::VHashOut::from_elements(*sender_user_id, 0, 0, 0)) return sender;
  return leaf->to_string();
}

// The same, the sender's user id asked of `user_of` (a key's user id, none for a key with
// no user or one that could not be read) only when it can change the answer: a leaf that
// is no user id pays itself whoever sent it, and a sender that is no key has no user.
template <class UserOf>
boost::asio::awaitable<std::string> proof_credit(const varnak2::ProofWithPublicInputs& proof, std::string sender,
                                                 UserOf user_of) {
  std::optional<uint64_t> sender_user_id;
  const auto leaf = reward_leaf(proof);
  const std::string_view text = sender.starts_with("0x") ? std::string_view(sender).substr(2) : std::string_view(sender);
  auto key = vyn_core::VHashOut::parse(text);
  if (leaf && key && leaf->hash.elements[1].to_canonical_u64() == 0 && leaf->hash.elements[2].to_canonical_u64() == 0 &&
      leaf->hash.elements[3].to_canonical_u64() == 0)
    sender_user_id = co_await user_of(*key);
  co_return bound_credit(proof, sender, sender_user_id);
}

}  // namespace vyn_node
