/*
 * Holds the state of a proving session in two halves, the fixed context it started from and the
 * current state that its transactions move on, joined under the root of the allowed step circuits.
 * Each half hashes itself with vfhash(), and the header combines both results with the whitelist
 * root, so a change in any nested field alters the one hash that a step commits to.
 */
#pragma once
// The user proving session header: what every step proof of a session carries forward
// and commits to through its field hash.

#include <tuple>

#include "vyn_data/vdata/records.hpp"

namespace vyn_data::ups {

using field::GoldilocksField;
using vyn_core::VHashOut;
using vyn_data::vdata::VYNUserLeaf;

struct UserProvingSessionStartContext {
  // A Goldilocks element, not a raw integer: values count modulo 2^64 - 2^32 + 1. In vfhash() it
  // is hashed in front of a 4-element digest, 5 elements in all.
  GoldilocksField checkpoint_id;
  VHashOut checkpoint_tree_root;
  VHashOut checkpoint_leaf_hash;
  VYNUserLeaf start_session_user_leaf;

  // v_hash_many([checkpoint_id, two_to_one(two_to_one(root, leaf hash), H(user leaf))]).
  VHashOut vfhash() const;

  static constexpr std::string_view record_name = "UserProvingSessionStartContext";
  static constexpr auto fields() {
    using T = UserProvingSessionStartContext;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(checkpoint_tree_root), VYN_F(checkpoint_leaf_hash),
                      VYN_F(start_session_user_leaf)};
  }
  friend bool operator==(const UserProvingSessionStartContext&, const UserProvingSessionStartContext&) = default;
};

struct UserProvingSessionCurrentState {
  // Starts out from the same user as start_session_user_leaf but is kept apart from it, because
  // the signature data covers both the start and the end leaf hash.
  VYNUserLeaf user_leaf;
  VHashOut deferred_tx_debt_tree_root;
  VHashOut inline_tx_debt_tree_root;
  VHashOut tx_hash_stack;
  // Hashed after the 4 elements of tx_hash_stack here, while session_digest() puts the count
  // first, so the two inner hashes are not interchangeable.
  GoldilocksField tx_count;

  // two_to_one(H(user leaf), two_to_one(two_to_one(deferred, inline),
  // v_hash_many([tx_hash_stack, tx_count]))).
  VHashOut vfhash() const;

  static constexpr std::string_view record_name = "UserProvingSessionCurrentState";
  static constexpr auto fields() {
    using T = UserProvingSessionCurrentState;
    return std::tuple{VYN_F(user_leaf), VYN_F(deferred_tx_debt_tree_root), VYN_F(inline_tx_debt_tree_root),
                      VYN_F(tx_hash_stack), VYN_F(tx_count)};
  }
  friend bool operator==(const UserProvingSessionCurrentState&, const UserProvingSessionCurrentState&) = default;
};

struct UserProvingSessionHeader {
  VHashOut ups_step_circuit_whitelist_root;
  UserProvingSessionStartContext session_start_context;
  UserProvingSessionCurrentState current_state;

  // two_to_one(whitelist root, two_to_one(start context hash, current state hash)).
  VHashOut vfhash() const;

  static constexpr std::string_view record_name = "UserProvingSessionHeader";
  static constexpr auto fields() {
    using T = UserProvingSessionHeader;
    return std::tuple{VYN_F(ups_step_circuit_whitelist_root), VYN_F(session_start_context), VYN_F(current_state)};
  }
  friend bool operator==(const UserProvingSessionHeader&, const UserProvingSessionHeader&) = default;
};

}  // namespace vyn_data::ups
