/*
 * Names table ids, reads them back from key bytes, and turns Merkle node keys into bytes, text and
 * paths towards the root. Level 0 is the root, a step up halves the index, and flipping the
 * index's lowest bit gives the sibling. The walks change only level and index, so the keys they
 * produce stay in the same tree version.
 */
#include "kvv/base_types.hpp"

namespace kvv::tables {

// The ids skip 16, which falls to the default. The views point at string literals and so stay
// valid for the whole run.
std::string_view table_name(uint16_t table) {
  switch (table) {
    case CHECKPOINT_TREES: return "checkpoint_trees";
    case USER_TREES: return "user_trees";
    case CONTRACT_TREES: return "contract_trees";
    case CONTRACT_FUNCTION_TREES: return "contract_function_trees";
    case DEPOSIT_TREES: return "deposit_trees";
    case WITHDRAWAL_TREES: return "withdrawal_trees";
    case USER_REGISTRATION_TREES: return "user_registration_trees";
    case USER_CONTRACT_TREES: return "user_contract_trees";
    case USER_CONTRACT_STATE_TREES: return "user_contract_state_trees";
    case USER_LEAVES: return "user_leaves";
    case CHECKPOINT_LEAVES: return "checkpoint_leaves";
    case CHECKPOINT_BLOCK_STATES: return "checkpoint_block_states";
    case CONTRACT_LEAVES: return "contract_leaves";
    case CONTRACT_CODES: return "contract_codes";
    case CHECKPOINT_SYNC_INFO: return "checkpoint_sync_info";
    case USER_PUBLIC_KEY_HELPERS: return "user_public_key_helpers";
    default: return "";
  }
}

std::optional<uint16_t> table_of_key(BytesView key) {
  if (key.size() < 2) return std::nullopt;
  // Bytes 00 0A give 10; an id that no table uses is returned just the same.
  return static_cast<uint16_t>((key[0] << 8) | key[1]);
}

}  // namespace kvv::tables

namespace kvv {

std::array<uint8_t, KVVMerkleNodeKey::SIZE> KVVMerkleNodeKey::to_array() const {
  std::array<uint8_t, SIZE> out{};
  size_t pos = 0;
  auto put = [&](uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) out[pos + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
    pos += width;
  };
  // The widths 2+1+8+4+1+8+8 must add up to SIZE, as put does not check the bound. checkpoint_id
  // goes last, in bytes 24 to 31, so that a fuzzy read of VERSION_BYTES varies it alone.
  put(table, 2);
  put(tree_id, 1);
  put(primary_id, 8);
  put(secondary_id, 4);
  put(level, 1);
  put(index, 8);
  put(checkpoint_id, 8);
  return out;
}

std::vector<KVVMerkleNodeKey> KVVMerkleNodeKey::siblings_above(uint64_t count) const {
  std::vector<KVVMerkleNodeKey> out;
  out.reserve(count);
  uint8_t l = level;
  uint64_t i = index;
  for (uint64_t n = 0; n < count; ++n) {
    // From level 3, index 5, three rounds give (3,4), (2,3) and (1,0). Further rounds repeat the
    // level 0 key, since neither value changes there.
    out.push_back(at(l, i ^ 1));
    if (l != 0) {
      i >>= 1;
      --l;
    }
  }
  return out;
}

KVVMerkleNodeKey KVVMerkleNodeKey::parent_at_level(uint8_t target_level) const {
  if (target_level > level) {
    ::util::fatal("Invalid level request: trying to get ancestor at level " + std::to_string(target_level) +
                  " for node at level " + std::to_string(level) + " (index: " + std::to_string(index) +
                  "). Level " + std::to_string(target_level) + " is further from root than current level " +
                  std::to_string(level) + ".");
  }
  // Level 3, index 5 has its level 1 ancestor at 5 >> 2 = 1. Levels reach 255, so the distance can
  // be 64 or more, where a plain shift would be undefined.
  if (target_level != 0) return at(target_level, shr_or_zero(index, level - target_level));
  if (level != 0) return at(0, 0);
  return *this;
}

// The table is left out, so equal positions in two tables print alike.
std::string KVVMerkleNodeKey::debug_string() const {
  return "KVVMerkleNodeKey { tree_id: " + std::to_string(tree_id) + ", primary_id: " + std::to_string(primary_id) +
         ", secondary_id: " + std::to_string(secondary_id) + ", level: " + std::to_string(level) +
         ", index: " + std::to_string(index) + ", checkpoint_id: " + std::to_string(checkpoint_id) + " }";
}

std::string KVVMerkleNodeKey::to_json_text() const {
  return "{\"tree_id\":" + std::to_string(tree_id) + ",\"primary_id\":" + std::to_string(primary_id) +
         ",\"secondary_id\":" + std::to_string(secondary_id) + ",\"level\":" + std::to_string(level) +
         ",\"index\":" + std::to_string(index) + ",\"checkpoint_id\":" + std::to_string(checkpoint_id) + "}";
}

}  // namespace kvv
