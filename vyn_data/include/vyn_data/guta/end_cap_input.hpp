#pragma once
// What travels with a user's end cap to the realm and with a realm's aggregate to the
// coordinator, and the realm edge's checks of a submitted end cap.

#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_crypto/hash/merkle/treeprover/job_inputs.hpp"
#include "vyn_data/error.hpp"
#include "vyn_data/guta/proof_input.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_data/vstore/cst_update.hpp"

namespace vyn_data::guta {

using field::GoldilocksField;
using vyn_core::DeltaMerkleProofCore;
using vyn_core::GUTAStats;
using vyn_core::MerkleProofCore;
using vyn_core::UPSEndCapResultCompact;
using vyn_core::VHashOut;
using vyn_core::VProvingJobDataID;

namespace api {
using vyn_core::SubmitGUTARealmResultAPINoProofInput;
}

namespace end_cap_input {

// Contract id to (state tree height, root of an empty tree of that height).
class SimpleContractHeightCache {
 public:
  SimpleContractHeightCache() = default;
  static SimpleContractHeightCache create() { return {}; }

  void insert(uint64_t contract_id, uint64_t height, const VHashOut& empty_root) {
    map_.insert_or_assign(contract_id, std::pair{height, empty_root});
  }
  const std::pair<uint64_t, VHashOut>* find(uint64_t contract_id) const {
    auto it = map_.find(contract_id);
    return it == map_.end() ? nullptr : &it->second;
  }
  size_t size() const { return map_.size(); }

 private:
  std::unordered_map<uint64_t, std::pair<uint64_t, VHashOut>> map_;
};

struct SubmitUserEndCapNonProofCoreInput {
  GoldilocksField checkpoint_id;
  GUTAStats stats;
  UPSEndCapResultCompact state_transition;
  vdata::VYNUserLeaf new_user_leaf;

  // two_to_one(end-cap result hash, stats).
  VHashOut get_proof_public_inputs_hash() const;

  static constexpr std::string_view record_name = "SubmitUserEndCapNonProofCoreInput";
  static constexpr auto fields() {
    using T = SubmitUserEndCapNonProofCoreInput;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(stats), VYN_F(state_transition), VYN_F(new_user_leaf)};
  }
  VYN_COMPACT_RECORD(SubmitUserEndCapNonProofCoreInput)
  friend bool operator==(const SubmitUserEndCapNonProofCoreInput&, const SubmitUserEndCapNonProofCoreInput&) = default;
};

struct VYNContractStateUpdateHistory {
  DeltaMerkleProofCore<> user_contract_tree_update_proof;
  std::vector<DeltaMerkleProofCore<>> contract_state_tree_updates;

  DataResult<void> ensure_basic_consistency(const SimpleContractHeightCache& cache) const;

  static constexpr std::string_view record_name = "VYNContractStateUpdateHistory";
  static constexpr auto fields() {
    using T = VYNContractStateUpdateHistory;
    return std::tuple{VYN_F(user_contract_tree_update_proof), VYN_F(contract_state_tree_updates)};
  }
  VYN_COMPACT_RECORD(VYNContractStateUpdateHistory)
  friend bool operator==(const VYNContractStateUpdateHistory&, const VYNContractStateUpdateHistory&) = default;
};

struct SubmitUserEndCapNonProofInput {
  SubmitUserEndCapNonProofCoreInput core;
  std::vector<VYNContractStateUpdateHistory> contract_state_updates;

  // The heights the submission itself claims (each contract's first CST proof's sibling
  // count): for a caller that made the end cap or trusts its maker. A realm edge takes the
  // heights the contracts were deployed with instead.
  SimpleContractHeightCache make_height_cache() const;

  // `cache` holds the state tree height of every contract the session touches; a path of
  // another length is refused.
  DataResult<void> ensure_simple_self_consistent(const VHashOut& proof_public_inputs_hash,
                                                 const SimpleContractHeightCache& cache) const;
  // Every CST and UCT proof checked and recorded, the UCT chain linked from the user's
  // current state tree root.
  DataResult<vstore::CSTUserUpdate> verify_and_generate_cst_updates(uint64_t next_checkpoint_id,
                                                                   const VHashOut& old_user_state_tree_root) const;

  static constexpr std::string_view record_name = "SubmitUserEndCapNonProofInput";
  static constexpr auto fields() {
    using T = SubmitUserEndCapNonProofInput;
    return std::tuple{VYN_F(core), VYN_F(contract_state_updates)};
  }
  VYN_COMPACT_RECORD(SubmitUserEndCapNonProofInput)
  friend bool operator==(const SubmitUserEndCapNonProofInput&, const SubmitUserEndCapNonProofInput&) = default;
};

struct UserEndCapNonProofCoreInputQueueItem {
  SubmitUserEndCapNonProofCoreInput input;
  MerkleProofCore<> checkpoint_tree_proof;
  VProvingJobDataID proof_id;
  uint64_t checkpoint_id = 0;
  uint64_t channel_id = 0;

  proof_input::VerifyEndCapSimpleStandardInput get_verify_end_cap_simple_input() const {
    return {input.stats, input.state_transition.checkpoint_tree_root_hash, checkpoint_tree_proof};
  }

  static constexpr std::string_view record_name = "UserEndCapNonProofCoreInputQueueItem";
  static constexpr auto fields() {
    using T = UserEndCapNonProofCoreInputQueueItem;
    return std::tuple{VYN_F(input), VYN_F(checkpoint_tree_proof), VYN_F(proof_id), VYN_F(checkpoint_id), VYN_F(channel_id)};
  }
  VYN_COMPACT_RECORD(UserEndCapNonProofCoreInputQueueItem)
  friend bool operator==(const UserEndCapNonProofCoreInputQueueItem&, const UserEndCapNonProofCoreInputQueueItem&) = default;
};

}  // namespace end_cap_input

namespace api {

struct GUTARealmCheckpointResult {
  uint64_t checkpoint_id = 0;
  GUTAStats guta_stats;
  DeltaMerkleProofCore<> top_line_proof;
  VHashOut checkpoint_tree_root;
  VProvingJobDataID proof_id;

  static constexpr std::string_view record_name = "GUTARealmCheckpointResult";
  static constexpr auto fields() {
    using T = GUTARealmCheckpointResult;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(guta_stats), VYN_F(top_line_proof), VYN_F(checkpoint_tree_root), VYN_F(proof_id)};
  }
  VYN_COMPACT_RECORD(GUTARealmCheckpointResult)
  friend bool operator==(const GUTARealmCheckpointResult&, const GUTARealmCheckpointResult&) = default;
};

struct SubmitGUTARealmResultAPIQueueItem {
  uint64_t realm_id = 0;
  uint64_t guta_channel_id = 0;
  uint64_t checkpoint_id = 0;
  GUTAStats guta_stats;
  DeltaMerkleProofCore<> top_line_proof;
  VHashOut checkpoint_tree_root;
  VProvingJobDataID proof_id;

  static constexpr std::string_view record_name = "SubmitGUTARealmResultAPIQueueItem";
  static constexpr auto fields() {
    using T = SubmitGUTARealmResultAPIQueueItem;
    return std::tuple{VYN_F(realm_id),     VYN_F(guta_channel_id),      VYN_F(checkpoint_id), VYN_F(guta_stats),
                      VYN_F(top_line_proof), VYN_F(checkpoint_tree_root), VYN_F(proof_id)};
  }
  VYN_COMPACT_RECORD(SubmitGUTARealmResultAPIQueueItem)
  friend bool operator==(const SubmitGUTARealmResultAPIQueueItem&, const SubmitGUTARealmResultAPIQueueItem&) = default;
};

}  // namespace api

}  // namespace vyn_data::guta
