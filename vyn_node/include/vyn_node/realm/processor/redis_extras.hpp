#pragma once
// What the realm processor needs of the Redis proof store beyond its own interface,
// built on its public keys and pool: withdrawing a failed block's proof-store entries,
// dropping completion notices left over, and an exact read of one history item.

#include <cstdint>
#include <optional>

#include "vyn_core/data/sync_records.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/queue/rilo_queue.hpp"

namespace vyn_node::realm::processor {

// Removes the entries of checkpoint `checkpoint_id` made by this realm's block (GUTA
// inputs and proofs, the completion input), proofs and public inputs alike; end-cap
// proofs stay. Returns how many entries went.
vyn_core::Task<uint64_t> remove_checkpoint_proofs(const vyn_store::queue::ProofStoreRedisAsync& store,
                                                  uint64_t checkpoint_id, uint32_t realm_id);

// Drops every completion notice still queued.
vyn_core::Task<void> drop_completion_notices(const vyn_store::queue::ProofStoreRedisAsync& store);

// The same over the developer tool's store, whose one proof hash holds every
// checkpoint: the block's group counters and its ids still on the job list go as well,
// so that a rebuilt block starts from zero.
vyn_core::Task<uint64_t> remove_checkpoint_proofs(const vyn_store::queue::ProofStoreRilo& store, uint64_t checkpoint_id,
                                                  uint32_t realm_id);
vyn_core::Task<void> drop_completion_notices(const vyn_store::queue::ProofStoreRilo& store);

// The checkpoint-sync item stored under index `index`, if any.
vyn_core::Task<std::optional<vyn_core::CheckpointSyncInfo>> read_sync_history_item(
    const vyn_store::queue::ProofStoreRedisAsync& store, uint64_t index);

}  // namespace vyn_node::realm::processor
