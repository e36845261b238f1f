#pragma once
// The coordinator's fixed constants, shared by its edge and its processor so that both
// agree on the drain channels, whitelists and job group.

#include <array>
#include <cstdint>

#include "field/goldilocks.hpp"
#include "vyn_core/data/vhashout.hpp"

namespace vyn_node::coordinator::processor {

// Read big-endian: a zero byte, 0xCC and six ASCII letters.
inline constexpr uint64_t GUTA_CHANNEL_ID = 0x00CC475554414652ULL;            // GUTAFR
inline constexpr uint64_t REGISTER_USER_CHANNEL_ID = 0x00CC524547555352ULL;   // REGUSR
inline constexpr uint64_t DEPLOY_CONTRACT_CHANNEL_ID = 0x00CC444550434F4EULL;  // DEPCON
// The notification list on which the edge asks for a block.
inline constexpr uint64_t MAKE_BLOCK_NOTIFICATION_CHANNEL = 0xCC544F5245414C4DULL;
// The leaves of the append-only trees the edge feeds: past them nothing can be appended,
// so the edge refuses what would not fit and a block takes at most what is left.
inline constexpr uint64_t REGISTRATION_TREE_LEAVES = uint64_t{1} << 24;
inline constexpr uint64_t CONTRACT_TREE_LEAVES = uint64_t{1} << 24;
// What one realm block takes of its pending users.
inline constexpr uint64_t REALM_BLOCK_USERS = 32;

struct CoordinatorConfig {
  std::array<field::GoldilocksField, 8> registration_whitelist{};
  std::array<field::GoldilocksField, 8> deploy_whitelist{};
  vyn_core::VHashOut group_inclusion_root;
  uint64_t users_per_realm = 1048576;
  uint64_t guta_channel_id = GUTA_CHANNEL_ID;
  uint64_t register_user_channel_id = REGISTER_USER_CHANNEL_ID;
  uint64_t deploy_contract_channel_id = DEPLOY_CONTRACT_CHANNEL_ID;
  uint64_t append_proof_chunk_size = 4;
  uint32_t job_group_id = 16;
  uint8_t user_top_tree_height = 4;
  uint8_t registration_append_param = 8;
  uint8_t contract_append_param = 8;
  // The most queued registrations and deployments one block takes (the processor's
  // options); the rest wait for later blocks, so one burst cannot outgrow a block's wait.
  uint64_t max_registrations_per_block = 256;
  uint64_t max_deployments_per_block = 64;
  // The most registrations one block hands a realm: what that realm's block takes, so that
  // its pending list never grows faster than it drains; the rest wait in the queue.
  uint64_t max_registrations_per_realm_block = REALM_BLOCK_USERS;
  // The most users handed to a realm and not yet taken by its blocks: the bound of its
  // pending list. Past it the realm's next users wait in the queue until its blocks land.
  uint64_t max_pending_users_per_realm = 4 * REALM_BLOCK_USERS;

  // From the built-in circuit library (loaded once per process).
  static CoordinatorConfig get_standard();

  vyn_core::VHashOut registration_whitelist_root() const { return first_hash(registration_whitelist); }
  vyn_core::VHashOut deploy_whitelist_root() const { return first_hash(deploy_whitelist); }
  // Realms live at the user tree's top level: 2^height of them.
  uint64_t realm_count() const { return uint64_t{1} << user_top_tree_height; }

  friend bool operator==(const CoordinatorConfig&, const CoordinatorConfig&) = default;

 private:
  static vyn_core::VHashOut first_hash(const std::array<field::GoldilocksField, 8>& w) {
    return vyn_core::VHashOut{varnak2::HashOut{{w[0], w[1], w[2], w[3]}}};
  }
};

}  // namespace vyn_node::coordinator::processor
