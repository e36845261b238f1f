#pragma once
// Checkpoint c's own records as the coordinator commits them, in a journal: its leaf in the
// checkpoint tree, its block state and its sync record with the roots its trees stand at. A
// restore counts a checkpoint only once the store stands at it, so a backup made of other
// pairs alone restores nothing.

#include <stdexcept>
#include <string>

#include "support/backup_await.hpp"
#include "support/realm_processor_world.hpp"

namespace realm_test {

inline void commit_checkpoint_records(vyn_store::store::JournalStore& j, uint64_t c, uint64_t next_user_id = 0) {
  const auto must = [](const auto& r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().message);
  };
  auto roots = vyn_test::await(CR::get_checkpoint_global_state_roots(j, c));
  must(roots, "roots");
  vyn_data::vdata::VYNCheckpointLeaf leaf;
  leaf.global_chain_root = roots->vfhash();
  leaf.stats.block_time = 1000 + c;
  auto update = vyn_test::await(CW::set_checkpoint_tree_leaf_hash_imm(j, c, leaf.vfhash()));
  must(update, "checkpoint tree leaf");
  must(vyn_test::await(CW::set_checkpoint_leaf_data_imm(j, c, leaf)), "checkpoint leaf");
  vyn_core::VYNL2BlockState s{};
  s.checkpoint_id = c;
  s.next_user_id = next_user_id;
  must(vyn_test::await(CW::set_l2_block_state_imm(j, s)), "block state");
  vyn_core::VYNCheckpointSyncInfoCompact sync;
  sync.l2_block_state = s;
  sync.stats = leaf.stats;
  sync.state_roots = *roots;
  sync.checkpoint_tree_update_siblings = update->siblings;
  sync.old_checkpoint_leaf_hash = update->old_value;
  must(vyn_test::await(CW::set_checkpoint_sync_info_imm(j, sync)), "sync record");
}

}  // namespace realm_test
