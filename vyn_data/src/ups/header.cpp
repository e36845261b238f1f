/*
 * Hashes a proving session header as a small tree: the whitelist root is joined with a hash of the
 * start context and the current state, which each hash their own fields first.
 */
#include "vyn_data/ups/header.hpp"

#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_data::ups {

using vyn_crypto::hash::two_to_one;
using vyn_crypto::hash::v_hash_many;

VHashOut UserProvingSessionStartContext::vfhash() const {
  const VHashOut a = two_to_one(checkpoint_tree_root, checkpoint_leaf_hash);
  const auto b = two_to_one(a, start_session_user_leaf.vfhash()).elements();
  // checkpoint_id is a single element, so it goes in front of the four elements of the inner hash
  // instead of being paired by two_to_one.
  const std::array<GoldilocksField, 5> in{checkpoint_id, b[0], b[1], b[2], b[3]};
  return v_hash_many(in);
}

VHashOut UserProvingSessionCurrentState::vfhash() const {
  const VHashOut d = two_to_one(deferred_tx_debt_tree_root, inline_tx_debt_tree_root);
  const auto& s = tx_hash_stack.elements();
  const std::array<GoldilocksField, 5> in{s[0], s[1], s[2], s[3], tx_count};
  const VHashOut t = v_hash_many(in);
  return two_to_one(user_leaf.vfhash(), two_to_one(d, t));
}

VHashOut UserProvingSessionHeader::vfhash() const {
  return two_to_one(ups_step_circuit_whitelist_root, two_to_one(session_start_context.vfhash(), current_state.vfhash()));
}

}  // namespace vyn_data::ups
