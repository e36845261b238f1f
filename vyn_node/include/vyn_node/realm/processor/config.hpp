#pragma once
// The realm processor's built-in constants: one record per realm id, the same in the
// processor and the realm edge. Not the realm option group (`config::RealmConfig`).

#include <cstdint>
#include <ostream>

#include "vyn_core/data/vhashout.hpp"

namespace vyn_node::realm::processor {

using vyn_core::VHashOut;

// 0x22 then "GUTAFR", read big-endian: the base of the realms' end-cap channels.
inline constexpr uint64_t GUTA_CHANNEL_BASE = 0x22475554414652ULL;
// 0x22 then "CSTUPD": the contract-state update tag (carried, not read).
inline constexpr uint64_t STATE_UPDATE_CHANNEL_TAG = 0x22435354555044ULL;
// The drain channel of contract-state updates.
inline constexpr uint64_t STATE_UPDATE_CHANNEL_ID = 0x101337ULL;
// Width of one realm's range of user ids.
inline constexpr uint64_t USERS_PER_REALM = 1ULL << 20;
// Depth of the realms' sub-tree roots in the user tree (16 realm positions).
inline constexpr uint8_t REALM_LEVEL = 4;
// Depth of the user tree's leaves (leaf index = user id).
inline constexpr uint8_t USER_TREE_HEIGHT = 24;

struct RealmConfig {
  VHashOut guta_whitelist_root;
  VHashOut registration_constant_hash;
  uint64_t users_per_realm = USERS_PER_REALM;
  uint64_t guta_channel_id = GUTA_CHANNEL_BASE;
  uint64_t state_update_channel_tag = STATE_UPDATE_CHANNEL_TAG;
  uint32_t realm_id = 0;
  uint8_t realm_level = REALM_LEVEL;

  // The whitelist root comes from the built-in circuit library (parsed once per
  // process); its absence there is a broken build and fatal.
  static RealmConfig get_standard(uint32_t realm_id);

  // First user id of the realm and one past its last.
  uint64_t first_user_id() const { return uint64_t{realm_id} * users_per_realm; }
  uint64_t end_user_id() const { return first_user_id() + users_per_realm; }
  bool holds_user(uint64_t user_id) const { return user_id >= first_user_id() && user_id < end_user_id(); }

  friend bool operator==(const RealmConfig&, const RealmConfig&) = default;
};

// The user state root of a new user, as the register circuits build it in: the zero
// hash of the empty tree of height 24.
VHashOut registration_constant_hash();

std::ostream& operator<<(std::ostream& os, const RealmConfig& c);

}  // namespace vyn_node::realm::processor
