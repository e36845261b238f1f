#pragma once
// The coordinator store's checkpoint 0: the genesis contracts, registrations and user
// contract states, written into the journal; or the stored checkpoint to resume at.

#include <cstdint>
#include <optional>

#include "vyn_core/data/genesis.hpp"
#include "vyn_core/job/proof_store.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_store/store/journal.hpp"

namespace vyn_node::coordinator::processor {

// The state tree height of every genesis contract.
inline constexpr uint8_t GENESIS_CONTRACT_STATE_TREE_HEIGHT = 32;

// The user tree of a genesis: every genesis user's leaf with its contract states, as
// checkpoint 0 holds it.
vyn_core::CoreResult<vyn_crypto::hash::SimpleMerkleTree<>> genesis_user_tree(const vyn_core::GenesisConfig& genesis);

// 0 after writing the genesis state into the journal (nothing flushed); the newest
// stored checkpoint when the store already holds a block state, in which case nothing
// is written at all.
vyn_core::Task<uint64_t> initialize_store(vyn_store::store::JournalStore& store,
                                          std::optional<vyn_core::GenesisConfig> genesis);

}  // namespace vyn_node::coordinator::processor
