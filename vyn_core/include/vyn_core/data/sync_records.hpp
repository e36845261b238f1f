/*
 * Holds plain aggregate records that describe themselves: a static record_name and a fields()
 * tuple, which pairs each member's key with a member pointer, let generic code walk a value
 * without code of its own for each record. Small records nest into larger ones: block counters,
 * leaf statistics and state roots go into VYNCheckpointSyncInfoCompact, which CheckpointSyncInfo
 * wraps with the realm's own data. Some records also declare a vfhash, whose input order is set
 * separately and can differ from that of fields(). A new member must go into both the struct and
 * its fields() tuple, since the defaulted operator== looks only at the struct.
 */
#pragma once
// The checkpoint synchronisation and aggregation records that the node program
// exchanges: their fields, field order, JSON, compact binary and debug forms. Hashes
// and other operations on them live with the state records.
//
// Scalars: "64-bit word" fields are uint64_t, field elements GoldilocksField (written
// as their stored word). JSON keys are the field names letter for letter, the
// misspelt "regsitered_users_start_pivot_siblings" included.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "field/goldilocks.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_core/job/traits.hpp"

namespace vyn_core {

// The change of one node of a tree (level 0 is the root).
struct SubTreeNodeStateTransition {
  VHashOut old_node_value;
  VHashOut new_node_value;
  // Index and level are field elements, like the parts of the hashes, so they fit the sponge input
  // of the aggregator header as they are: 1 + 4 + 4 + 1 = 10 elements. That input starts with the
  // index, whereas fields() starts with old_node_value, so the two orders must be kept apart.
  field::GoldilocksField node_index;
  field::GoldilocksField node_level;

  static constexpr std::string_view record_name = "SubTreeNodeStateTransition";
  // The tuple's order is the field order that a walker of the record sees, so moving an entry
  // changes any positional form of the data. The strings fix the keys independently of the C++
  // member names. Being static, the function leaves the struct an aggregate that can be built with
  // braces.
  static constexpr auto fields() {
    using T = SubTreeNodeStateTransition;
    return std::tuple{record::field("old_node_value", &T::old_node_value), record::field("new_node_value", &T::new_node_value),
                      record::field("node_index", &T::node_index), record::field("node_level", &T::node_level)};
  }
  // Compares the members themselves in declaration order, without going through fields(). It
  // becomes deleted if a member's type has no operator==, which matters when a new kind of member
  // is added.
  friend bool operator==(const SubTreeNodeStateTransition&, const SubTreeNodeStateTransition&) = default;
};

// Statistics of the user activity under one node of the global user tree.
struct GUTAStats {
  // Member order is also the element order of as_hash, with fees_collected as element 0. That
  // method only packs and does not hash: counters 5, 2, 3, 7 become the elements [5, 2, 3, 7] and
  // can be read back from them.
  field::GoldilocksField fees_collected;
  field::GoldilocksField user_ops_processed;
  field::GoldilocksField total_transactions;
  field::GoldilocksField slots_modified;

  // Element-wise field sums; neither input changes.
  GUTAStats combine_with(const GUTAStats& o) const {
    // The braces fill the result by position and the four members share one type, so reordering
    // the members without this list would swap counters with no compile error. For example {5, 2,
    // 3, 7} with {1, 1, 4, 0} gives {6, 3, 7, 7}. Sums wrap modulo the Goldilocks order, not at
    // 2^64.
    return {fees_collected + o.fees_collected, user_ops_processed + o.user_ops_processed,
            total_transactions + o.total_transactions, slots_modified + o.slots_modified};
  }
  // The four counters taken as one hash value.
  VHashOut as_hash() const { return VHashOut{varnak2::HashOut{{fees_collected, user_ops_processed, total_transactions, slots_modified}}}; }

  static constexpr std::string_view record_name = "GUTAStats";
  static constexpr auto fields() {
    using T = GUTAStats;
    return std::tuple{record::field("fees_collected", &T::fees_collected), record::field("user_ops_processed", &T::user_ops_processed),
                      record::field("total_transactions", &T::total_transactions), record::field("slots_modified", &T::slots_modified)};
  }
  friend bool operator==(const GUTAStats&, const GUTAStats&) = default;
};

// The public statement of a global-user-tree-aggregation proof.
struct GlobalUserTreeAggregatorHeader {
  // The whitelist enters vfhash last and the statistics first. Code that already has the combined
  // hash of transition and stats therefore needs two more two_to_one calls to bind it to a
  // checkpoint root and then to a whitelist.
  VHashOut guta_circuit_whitelist;
  VHashOut checkpoint_tree_root;
  SubTreeNodeStateTransition state_transition;
  GUTAStats stats;

  // two_to_one(whitelist, two_to_one(checkpoint root, two_to_one(t, stats))), t the
  // sponge over index, old value, new value, level.
  VHashOut vfhash() const;

  static constexpr std::string_view record_name = "GlobalUserTreeAggregatorHeader";
  static constexpr auto fields() {
    using T = GlobalUserTreeAggregatorHeader;
    return std::tuple{record::field("guta_circuit_whitelist", &T::guta_circuit_whitelist),
                      record::field("checkpoint_tree_root", &T::checkpoint_tree_root),
                      record::field("state_transition", &T::state_transition), record::field("stats", &T::stats)};
  }
  friend bool operator==(const GlobalUserTreeAggregatorHeader&, const GlobalUserTreeAggregatorHeader&) = default;
};

// The counters from which the next block continues. In other records it is written
// all little-endian (60 bytes); its own store value form is not this encoding.
struct VYNL2BlockState {
  // The zero initialisers here matter: without them a default-declared state would hold
  // indeterminate integers.
  uint64_t checkpoint_id = 0;
  uint64_t next_add_withdrawal_id = 0;
  uint64_t next_process_withdrawal_id = 0;
  uint64_t next_deposit_id = 0;
  uint64_t total_deposits_claimed_epoch = 0;
  uint64_t next_user_id = 0;
  uint64_t end_balance = 0;
  // The one 32-bit counter in this record; widening it would change both the store form and the
  // nested form.
  uint32_t next_contract_id = 0;

  // Seven 8-byte counters and one 4-byte counter: 7 * 8 + 4 = 60. sizeof is normally 64 because of
  // tail padding, so the struct cannot be copied to or from the store as raw memory.
  static constexpr size_t STORE_SIZE = 60;
  // Store value form: 60 bytes, checkpoint_id big-endian first, the rest little-endian.
  kvv::KVVResult<kvv::Bytes> to_bytes() const;
  // Must be given the store form, not the nested one. Both are 60 bytes long, so length cannot
  // tell them apart: checkpoint_id 1 ends its first eight bytes with 01 in the store form but
  // begins them with 01 in the nested form, and reading one as the other would yield 2^56.
  static kvv::KVVResult<VYNL2BlockState> from_bytes(kvv::BytesView bytes);

  static constexpr std::string_view record_name = "VYNL2BlockState";
  static constexpr auto fields() {
    using T = VYNL2BlockState;
    return std::tuple{record::field("checkpoint_id", &T::checkpoint_id),
                      record::field("next_add_withdrawal_id", &T::next_add_withdrawal_id),
                      record::field("next_process_withdrawal_id", &T::next_process_withdrawal_id),
                      record::field("next_deposit_id", &T::next_deposit_id),
                      record::field("total_deposits_claimed_epoch", &T::total_deposits_claimed_epoch),
                      record::field("next_user_id", &T::next_user_id),
                      record::field("end_balance", &T::end_balance),
                      record::field("next_contract_id", &T::next_contract_id)};
  }
  friend bool operator==(const VYNL2BlockState&, const VYNL2BlockState&) = default;
};

struct PMJobsCompletedStats {
  uint64_t deploy_contracts_completed = 0;
  uint64_t register_users_completed = 0;
  uint64_t gutas_completed = 0;

  static constexpr std::string_view record_name = "PMJobsCompletedStats";
  static constexpr auto fields() {
    using T = PMJobsCompletedStats;
    return std::tuple{record::field("deploy_contracts_completed", &T::deploy_contracts_completed),
                      record::field("register_users_completed", &T::register_users_completed),
                      record::field("gutas_completed", &T::gutas_completed)};
  }
  friend bool operator==(const PMJobsCompletedStats&, const PMJobsCompletedStats&) = default;
};

// The order here is users, gutas, contracts, while PMJobsCompletedStats has contracts, users,
// gutas. Match the two by name and never by position.
struct PMRewardCommitment {
  VHashOut register_users_root;
  VHashOut gutas_root;
  VHashOut deploy_contracts_root;

  static constexpr std::string_view record_name = "PMRewardCommitment";
  static constexpr auto fields() {
    using T = PMRewardCommitment;
    return std::tuple{record::field("register_users_root", &T::register_users_root), record::field("gutas_root", &T::gutas_root),
                      record::field("deploy_contracts_root", &T::deploy_contracts_root)};
  }
  friend bool operator==(const PMRewardCommitment&, const PMRewardCommitment&) = default;
};

// The first four counters bear the names of those in GUTAStats but are plain 64-bit integers here,
// so moving values between the two records takes a conversion to or from field elements.
struct VYNCheckpointLeafStats {
  uint64_t fees_collected = 0;
  uint64_t user_ops_processed = 0;
  uint64_t total_transactions = 0;
  uint64_t slots_modified = 0;
  PMJobsCompletedStats pm_jobs_completed;
  uint64_t block_time = 0;
  VHashOut random_seed;
  PMRewardCommitment pm_rewards_commitment;
  // The length is part of the record's shape: a fixed array keeps the element count of
  // to_vfelts_array constant, and the braces start every counter at zero.
  std::array<uint64_t, 14> da_challenges_claimed{};

  // 4 scalars + 3 job counters + 1 block time + 4 seed elements + 3 * 4 root elements + 14
  // challenge counters = 38. Adding a member or resizing the array means changing this number
  // together with the conversion.
  static constexpr size_t VFELTS_LEN = 38;
  // Scalars, pm_jobs_completed, block_time, random_seed, the three reward roots, the
  // 14 challenge counters: 38 elements.
  std::array<field::GoldilocksField, VFELTS_LEN> to_vfelts_array() const;
  std::vector<field::GoldilocksField> to_vfelts() const;
  VHashOut vfhash() const;

  static constexpr std::string_view record_name = "VYNCheckpointLeafStats";
  // Nested records and the array count as one entry each, so the tuple has 9 entries against the
  // 38 elements of the hash input.
  static constexpr auto fields() {
    using T = VYNCheckpointLeafStats;
    return std::tuple{record::field("fees_collected", &T::fees_collected),
                      record::field("user_ops_processed", &T::user_ops_processed),
                      record::field("total_transactions", &T::total_transactions),
                      record::field("slots_modified", &T::slots_modified),
                      record::field("pm_jobs_completed", &T::pm_jobs_completed),
                      record::field("block_time", &T::block_time),
                      record::field("random_seed", &T::random_seed),
                      record::field("pm_rewards_commitment", &T::pm_rewards_commitment),
                      record::field("da_challenges_claimed", &T::da_challenges_claimed)};
  }
  friend bool operator==(const VYNCheckpointLeafStats&, const VYNCheckpointLeafStats&) = default;
};

struct VYNCheckpointGlobalStateRoots {
  // The hash tree over these five roots is lopsided. Showing that contract_tree_root belongs to
  // the result takes three siblings (the deposit root, the user and withdrawal pair, the
  // registration root), while user_registration_tree_root takes only one, the hash of the other
  // four.
  VHashOut contract_tree_root;
  VHashOut deposit_tree_root;
  VHashOut user_tree_root;
  VHashOut withdrawal_tree_root;
  VHashOut user_registration_tree_root;

  // two_to_one(two_to_one(two_to_one(contract, deposit), two_to_one(user, withdrawal)),
  // user_registration).
  VHashOut vfhash() const;

  static constexpr std::string_view record_name = "VYNCheckpointGlobalStateRoots";
  static constexpr auto fields() {
    using T = VYNCheckpointGlobalStateRoots;
    return std::tuple{record::field("contract_tree_root", &T::contract_tree_root),
                      record::field("deposit_tree_root", &T::deposit_tree_root),
                      record::field("user_tree_root", &T::user_tree_root),
                      record::field("withdrawal_tree_root", &T::withdrawal_tree_root),
                      record::field("user_registration_tree_root", &T::user_registration_tree_root)};
  }
  friend bool operator==(const VYNCheckpointGlobalStateRoots&, const VYNCheckpointGlobalStateRoots&) = default;
};

// What the coordinator tells the realms about one committed checkpoint.
struct VYNCheckpointSyncInfoCompact {
  VYNL2BlockState l2_block_state;
  VYNCheckpointLeafStats stats;
  VYNCheckpointGlobalStateRoots state_roots;
  // Entry 0 pairs with the leaf and the last entry with a child of the root, so a root is
  // recomputed by folding from the front; reversing the list would give a different root.
  std::vector<VHashOut> checkpoint_tree_update_siblings;        // bottom first
  // The JSON key comes from the string in fields(), not from this identifier. Renaming the member
  // alone leaves the JSON as it is, whereas correcting the string would break exchange with peers
  // that use the present key.
  std::vector<VHashOut> regsitered_users_start_pivot_siblings;  // bottom first
  // Position carries meaning, and vectors compare element by element, so the same users in another
  // order make an unequal record.
  std::vector<ZKPublicKeyInfo> registered_users;                // in user-id order
  VHashOut old_checkpoint_leaf_hash;
  uint64_t slot = 0;

  static constexpr std::string_view record_name = "VYNCheckpointSyncInfoCompact";
  static constexpr auto fields() {
    using T = VYNCheckpointSyncInfoCompact;
    return std::tuple{record::field("l2_block_state", &T::l2_block_state),
                      record::field("stats", &T::stats),
                      record::field("state_roots", &T::state_roots),
                      record::field("checkpoint_tree_update_siblings", &T::checkpoint_tree_update_siblings),
                      record::field("regsitered_users_start_pivot_siblings", &T::regsitered_users_start_pivot_siblings),
                      record::field("registered_users", &T::registered_users),
                      record::field("old_checkpoint_leaf_hash", &T::old_checkpoint_leaf_hash),
                      record::field("slot", &T::slot)};
  }
  friend bool operator==(const VYNCheckpointSyncInfoCompact&, const VYNCheckpointSyncInfoCompact&) = default;
};

// The sync record of one checkpoint as the realm edge keeps it.
struct CheckpointSyncInfo {
  // The block state inside compact has a checkpoint_id of its own. The type does not link the two,
  // so code that fills this record has to set both.
  uint64_t latest_checkpoint_id = 0;
  // An absent value and an empty string are different states and compare unequal; the same goes
  // for source_coordinator_edge_id.
  std::optional<std::string> description;
  std::optional<std::string> source_coordinator_edge_id;
  uint64_t sync_timestamp = 0;
  // Kept as one nested member, so the coordinator's record stays whole and the realm's additions
  // sit beside it.
  VYNCheckpointSyncInfoCompact compact;
  VHashOut realm_root;

  static constexpr std::string_view record_name = "CheckpointSyncInfo";
  static constexpr auto fields() {
    using T = CheckpointSyncInfo;
    return std::tuple{record::field("latest_checkpoint_id", &T::latest_checkpoint_id),
                      record::field("description", &T::description),
                      record::field("source_coordinator_edge_id", &T::source_coordinator_edge_id),
                      record::field("sync_timestamp", &T::sync_timestamp),
                      record::field("compact", &T::compact),
                      record::field("realm_root", &T::realm_root)};
  }
  friend bool operator==(const CheckpointSyncInfo&, const CheckpointSyncInfo&) = default;
};

// The state transition that an end cap proves for one user.
struct UPSEndCapResultCompact {
  VHashOut start_user_leaf_hash;
  VHashOut end_user_leaf_hash;
  VHashOut checkpoint_tree_root_hash;
  // Last in fields() but first in the inner hash input, which has 1 + 4 + 4 + 1 = 10 elements. The
  // checkpoint root is left out of that input and joined in the outer step.
  field::GoldilocksField user_id;

  // two_to_one(checkpoint root, v_hash_many([user_id, start, end, 24])).
  VHashOut vfhash() const;

  static constexpr std::string_view record_name = "UPSEndCapResultCompact";
  static constexpr auto fields() {
    using T = UPSEndCapResultCompact;
    return std::tuple{record::field("start_user_leaf_hash", &T::start_user_leaf_hash),
                      record::field("end_user_leaf_hash", &T::end_user_leaf_hash),
                      record::field("checkpoint_tree_root_hash", &T::checkpoint_tree_root_hash),
                      record::field("user_id", &T::user_id)};
  }
  friend bool operator==(const UPSEndCapResultCompact&, const UPSEndCapResultCompact&) = default;
};

// A realm's aggregate result as submitted to the coordinator, beside its proof.
struct SubmitGUTARealmResultAPINoProofInput {
  uint64_t realm_id = 0;
  uint64_t checkpoint_id = 0;
  // These statistics and checkpoint_tree_root have counterparts in GlobalUserTreeAggregatorHeader;
  // the circuit whitelist of that header is not carried here.
  GUTAStats guta_stats;
  DeltaMerkleProofCore<> top_line_proof;
  VHashOut checkpoint_tree_root;
  // Starts as Unknown so that a record built by default does not name a particular circuit;
  // whoever fills the record has to set it.
  ProvingJobCircuitType circuit_type = ProvingJobCircuitType::Unknown;

  static constexpr std::string_view record_name = "SubmitGUTARealmResultAPINoProofInput";
  static constexpr auto fields() {
    using T = SubmitGUTARealmResultAPINoProofInput;
    return std::tuple{record::field("realm_id", &T::realm_id),
                      record::field("checkpoint_id", &T::checkpoint_id),
                      record::field("guta_stats", &T::guta_stats),
                      record::field("top_line_proof", &T::top_line_proof),
                      record::field("checkpoint_tree_root", &T::checkpoint_tree_root),
                      record::field("circuit_type", &T::circuit_type)};
  }
  friend bool operator==(const SubmitGUTARealmResultAPINoProofInput&, const SubmitGUTARealmResultAPINoProofInput&) = default;
};

}  // namespace vyn_core
