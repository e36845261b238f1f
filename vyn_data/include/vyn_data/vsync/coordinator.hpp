#pragma once
// Expanding the coordinator's checkpoint description into what a realm applies: the
// checkpoint tree update and the proofs of the users registered in the checkpoint.

#include <vector>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_data/error.hpp"
#include "vyn_data/vdata/records.hpp"

namespace vyn_data::vsync::coordinator {

using vyn_core::DeltaMerkleProofCore;
using vyn_core::MerkleProofCore;
using vyn_core::VHashOut;
using vyn_core::VYNCheckpointSyncInfoCompact;
using vyn_core::ZKPublicKeyInfo;

struct VYNCheckpointSyncInfo {
  DeltaMerkleProofCore<> checkpoint_tree_update_proof;
  std::vector<VHashOut> regsitered_users_start_pivot_siblings;
  std::vector<ZKPublicKeyInfo> registered_users;
  vyn_core::VYNL2BlockState l2_block_state;
  VHashOut new_checkpoint_tree_root;
  VHashOut new_checkpoint_leaf_hash;
  vyn_core::VYNCheckpointGlobalStateRoots state_roots;
  vdata::VYNCheckpointLeaf checkpoint_leaf;
  uint64_t slot = 0;
  friend bool operator==(const VYNCheckpointSyncInfo&, const VYNCheckpointSyncInfo&) = default;
};

// Recomputes the checkpoint leaf and the tree update at index checkpoint_id; compares nothing.
VYNCheckpointSyncInfo to_sync_info(VYNCheckpointSyncInfoCompact compact);

// One proof per registered user, against the registration tree after all of them. More
// registered users than next_user_id is an error (their indices would wrap).
DataResult<std::vector<MerkleProofCore<>>> get_registered_user_merkle_proofs(const VYNCheckpointSyncInfoCompact& compact);

}  // namespace vyn_data::vsync::coordinator
