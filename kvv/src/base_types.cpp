#include "kvv/base_types.hpp"

namespace kvv::tables {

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
  return static_cast<uint16_t>((key[0] << 8) | key[1]);
}

}  // namespace kvv::tables
