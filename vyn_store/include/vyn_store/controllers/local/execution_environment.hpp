#pragma once
// A small simulated chain in memory for running contract calls: genesis, then three
// blocks with built-in users and contracts, the caller's users and contracts, and
// random users; the result is a session store of one user at the latest checkpoint.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvv/shared_store.hpp"
#include "vyn_data/vblock/simple_block_processor.hpp"
#include "vyn_data/vstore/reader.hpp"
#include "vyn_store/controllers/local/proving_session.hpp"

namespace vyn_store::controllers::local {

using LocalSession = VYNLocalProvingSessionStore<vyn_data::vstore::KVVStoreStateReader>;
using vyn_data::vblock::cmds::deploy_contract::VBCDeployContract;
// Uniform 64-bit words; the operating system's by default.
using RandomWords = std::function<uint64_t()>;
uint64_t os_random_word();

struct EnvironmentOptions {
  std::optional<uint64_t> session_user_id;      // default 5
  std::optional<uint64_t> session_nonce;        // default 0
  std::optional<uint64_t> session_tree_height;  // default 24
  RandomWords random = os_random_word;
  vyn_data::vblock::BlockClock clock = vyn_data::vblock::system_block_time;
};

// Blocks 1 to 3 over a store that holds the genesis checkpoint.
vyn_data::DataResult<std::shared_ptr<kvv::KVVSimpleMemoryBackingStore>> prepare_environment_blocks(
    std::vector<vyn_core::VBCRegisterUser> register_users, std::vector<VBCDeployContract> deploy_contracts,
    std::shared_ptr<kvv::KVVSimpleMemoryBackingStore> store, const EnvironmentOptions& options = {});

// A new store, its genesis, the three blocks, and the session of the chosen user.
boost::asio::awaitable<vyn_data::DataResult<LocalSession>> prepare_environment_with_real_contract(
    std::vector<vyn_core::VBCRegisterUser> register_users, std::vector<VBCDeployContract> deploy_contracts,
    EnvironmentOptions options = {});

}  // namespace vyn_store::controllers::local
