#pragma once
// The coordinator processor's block builder: the shared handles a block is built with,
// the planning of the three kinds of queued work into proving jobs, and the block
// itself. Nothing here commits: state goes into the journal overlay, job inputs into
// the proof store, the job graphs into the task store's memory.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyn_core/data/sync_records.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_core/job/drain_queue.hpp"
#include "vyn_core/job/graph.hpp"
#include "vyn_core/job/proof_store.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_crypto/hash/merkle/subtree_append.hpp"
#include "vyn_crypto/hash/merkle/treeprover/job_inputs.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_data/vblock/deploy_contract.hpp"
#include "vyn_node/common/job_wait.hpp"
#include "vyn_node/coordinator/processor/config.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"
#include "vyn_store/store/journal.hpp"

namespace vyn_data::guta::api {
// Realm aggregates travel on the coordinator's GUTA channel, one item id per realm.
inline vyn_core::DrainQueueMetadata drain_metadata(const SubmitGUTARealmResultAPIQueueItem& item) {
  return {item.guta_channel_id, item.checkpoint_id, item.realm_id};
}
}  // namespace vyn_data::guta::api

namespace vyn_node::coordinator::state {

using processor::CoordinatorConfig;
using vyn_core::CoreError;
using vyn_core::CoreErrorKind;
using vyn_core::CoreResult;
using vyn_core::GlobalUserTreeAggregatorHeader;
using vyn_core::JobBytes;
using vyn_core::JobGraph;
using vyn_core::Task;
using vyn_core::VHashOut;
using vyn_core::VProvingJobDataID;
using vyn_crypto::hash::AggStateTransition;
using vyn_data::guta::api::SubmitGUTARealmResultAPIQueueItem;
using vyn_data::vblock::cmds::deploy_contract::VBCDeployContractWithRoot;
using vyn_store::queue::ProofStoreRedisAsync;
using vyn_store::queue::task_queue::VProvingTaskStore;
using vyn_store::store::JournalStore;

using DeployQueueItem = vyn_core::WithDrainQueueMetadata<VBCDeployContractWithRoot>;
using RegistrationQueueItem = vyn_core::ZKPublicKeyInfo;
using JobLevels = std::vector<std::vector<VProvingJobDataID>>;
using JobInputBatch = std::vector<std::pair<VProvingJobDataID, JobBytes>>;

inline constexpr std::string_view LOG_TARGET = "vyn_node::coordinator::state::processor";
inline constexpr uint64_t KEPT_PROOF_CHECKPOINTS = 256;
// How far back the historical leaf of an upgraded realm aggregate is looked for.
inline constexpr uint64_t UPGRADE_LOOKBACK = 256;
// How long a block waits on its workers without one of its jobs completing.
using vyn_node::JOB_WAIT;
inline constexpr auto STOP_POLL = std::chrono::milliseconds(500);
inline constexpr std::string_view STOPPED_TEXT = "the processor is stopping";

inline constexpr const char* TOP_LINE_NOT_ALLOWED = "right now guta proofs with top line are not allowed";

// The marks of queued registrations, one Redis hash: a field per queued key (its
// `to_string` text) holding the item's ticket, and PUSHED_FIELD, the number of items the
// edge ever pushed. The list holds the last LLEN items pushed, so a mark names its item
// while that item is still queued; a lost item leaves a mark that names nothing.
inline std::string registration_marks_key(std::string_view biz_key) { return "REGMARKS-" + std::string(biz_key); }
inline constexpr std::string_view PUSHED_FIELD = "#pushed";

// Forgets the marks of the registrations a saved read covers, before they are trimmed:
// the store answers for them from their commit on.
Task<void> forget_registration_marks(const ProofStoreRedisAsync& queue, const vyn_store::queue::QueueOffsetState& read);

struct DeployContractsPlan {
  JobLevels levels;
  JobGraph graph;
  AggStateTransition transition;
  uint32_t next_contract_id = 0;
  // Deployments taken from the queue that the deploy circuit could not prove: consumed
  // with the block, recorded under `deploy_left_out_key`, given no contract id.
  std::vector<std::string> left_out;
};

struct UserRegistrationsPlan {
  JobLevels levels;
  JobGraph graph;
  AggStateTransition transition;
  std::vector<vyn_core::VBCRegisterUser> registered_users;
  std::vector<VHashOut> pivot_siblings;
  uint64_t number_registered = 0;
};

// A realm aggregate that was taken from the queue but cannot be planned; it is consumed
// with the block all the same, and recorded for its realm's operator under
// `left_out_key` (a hash: one JSON event per item, kept a week).
struct LeftOutItem {
  SubmitGUTARealmResultAPIQueueItem item;
  std::string reason;
};

inline constexpr uint64_t LEFT_OUT_KEPT_SECONDS = 7 * 24 * 3600;
inline std::string left_out_key(std::string_view biz_key, uint64_t checkpoint_id) {
  return fmt::format("GUTALEFTOUT-{}-{}", biz_key, checkpoint_id);
}
// The deployments a block leaves out, as `left_out_key` holds the aggregates.
inline std::string deploy_left_out_key(std::string_view biz_key, uint64_t checkpoint_id) {
  return fmt::format("DEPLOYLEFTOUT-{}-{}", biz_key, checkpoint_id);
}

struct GutaPlan {
  JobLevels levels;
  GlobalUserTreeAggregatorHeader header;
  JobGraph graph;
  std::vector<LeftOutItem> left_out;
  // Realm aggregates the plan takes, and the realms they come from (one each), ascending.
  uint64_t aggregates = 0;
  std::vector<uint64_t> realms;
};

// What the last block built names for its rewards: its GUTA jobs, the realm aggregates it
// took and their realms (whose blocks' jobs the realms report themselves).
struct BlockRewardsNote {
  uint64_t checkpoint_id = 0;
  std::vector<VProvingJobDataID> guta_jobs;
  uint64_t aggregates = 0;
  std::vector<uint64_t> realms;
};

// The ids of the jobs a block adds around the three plans.
struct BlockJobIds {
  VProvingJobDataID transition;
  VProvingJobDataID notification;
  VProvingJobDataID combination;
  std::array<VProvingJobDataID, 4> barriers;
};

// The job ids of one block: goal = checkpoint, group = the coordinator's job group,
// input form (data type InputWitness, index 0).
VProvingJobDataID coordinator_job_id(const CoordinatorConfig& config, uint64_t checkpoint_id,
                                     vyn_core::ProvingJobCircuitType circuit_type, uint32_t sub_group_id,
                                     uint32_t task_index,
                                     vyn_core::VJobTopic topic = vyn_core::VJobTopic::GenerateStandardProof);
VProvingJobDataID input_id(const VProvingJobDataID& id);
VProvingJobDataID output_id(const VProvingJobDataID& id);
BlockJobIds block_job_ids(const CoordinatorConfig& config, uint64_t checkpoint_id);

// The tasks of one block in the order the task store is told of them.
struct BlockTaskPlan {
  std::vector<std::pair<vyn_core::VProvingTask, vyn_core::VProvingTask>> next_tasks;  // (current, next)
  std::vector<std::pair<std::vector<vyn_core::VProvingTask>, vyn_core::VProvingTask>> chains;
};
BlockTaskPlan make_block_task_plan(const BlockJobIds& ids, const JobLevels& registrations, const JobLevels& deployments,
                                   const JobLevels& gutas);

// An aggregation tree over leaf jobs (input ids), as the coordinator plans its
// registration and deployment appends: dependencies and graph nodes name proofs
// (OutputProof ids), levels name the jobs to claim (input ids). No leaf: one dummy job.
struct TreeLeaf {
  VProvingJobDataID job_id;  // input form
  AggStateTransition transition;
};
struct TreePlan {
  JobLevels levels;
  JobGraph graph;
  AggStateTransition transition;
};
CoreResult<TreePlan> plan_append_tree(std::span<const TreeLeaf> leaves, const VProvingJobDataID& dummy_job_id,
                                      const VHashOut& root_before, const VHashOut& whitelist_root, JobInputBatch& batch);

// The contract leaves of each deployment job: one job per append proof, in the proofs'
// order, each list holding its sub-tree's new leaves at their slots (the slots before the
// batch's first id stay zero). `hashes` are the leaves' hashes; a proof whose sub-tree or
// appended leaves are not the batch's is an error.
CoreResult<std::vector<std::vector<vyn_data::vdata::VYNContractLeaf>>> deploy_job_leaves(
    uint64_t base, uint8_t sub_tree_height, std::span<const vyn_data::vdata::VYNContractLeaf> leaves,
    std::span<const VHashOut> hashes, std::span<const vyn_crypto::hash::SubtreeAppendProof<VHashOut>> proofs);

// Removes what a failed attempt at the checkpoint left in the proof store: every entry
// of the coordinator's job group (realm proofs keep theirs) and leftover completion
// notices.
Task<void> remove_block_entries(const ProofStoreRedisAsync& store, uint64_t checkpoint_id, uint32_t job_group_id);

class CoordinatorProcessorContext {
 public:
  std::shared_ptr<JournalStore> store;
  ProofStoreRedisAsync drain_queue;
  ProofStoreRedisAsync history_queue;
  ProofStoreRedisAsync worker_queue;
  ProofStoreRedisAsync proof_store;
  std::shared_ptr<VProvingTaskStore> task_store;
  // Not used while building; kept for the roles that check proofs.
  std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier> verifier;
  CoordinatorConfig config;
  // Milliseconds since the Unix epoch (tests inject a clock).
  std::function<uint64_t()> now_ms;
  // How long each wait on workers lasts while no job completes; each completed job (the
  // task store's count) starts it again.
  std::chrono::nanoseconds job_wait = JOB_WAIT;
  // Set when the role is to stop: a block being built gives up at its next step or within
  // STOP_POLL of a wait, and is rolled back to be built again after a restart.
  std::shared_ptr<const std::atomic<bool>> stop;
  // Written by each block built (copies of the context share it).
  std::shared_ptr<BlockRewardsNote> rewards_note = std::make_shared<BlockRewardsNote>();
  // What each realm's pending list holds by the coordinator's count, through a committed
  // checkpoint: where the next count goes on from (copies share it).
  struct RealmBacklogs {
    uint64_t through = 0;
    std::vector<uint64_t> users;
  };
  std::shared_ptr<RealmBacklogs> realm_backlogs = std::make_shared<RealmBacklogs>();

  bool stopping() const { return stop && stop->load(); }

  CoordinatorProcessorContext(std::shared_ptr<JournalStore> store, const ProofStoreRedisAsync& queue,
                              std::shared_ptr<VProvingTaskStore> task_store,
                              std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier> verifier,
                              CoordinatorConfig config);

  // Whether any of the three channels holds an item; the first non-empty one ends the look.
  Task<bool> has_pending_tasks(uint64_t checkpoint_id) const;

  Task<DeployContractsPlan> handle_deploy_contracts(uint64_t checkpoint_id) const;
  Task<UserRegistrationsPlan> handle_user_registrations(uint64_t checkpoint_id) const;
  Task<GutaPlan> handle_guta_from_realms(uint64_t checkpoint_id) const;
  // Per realm, the users handed to it through checkpoint `latest` that its blocks have not
  // yet taken: each checkpoint in which its root changed took what its block takes from
  // the users handed before that checkpoint (the realm built it on the one before).
  Task<std::vector<uint64_t>> count_realm_backlogs(uint64_t latest) const;
  // The error event of the aggregates a block leaves out; a failure is only logged.
  boost::asio::awaitable<void> report_left_out(uint64_t checkpoint_id, const std::vector<LeftOutItem>& left_out) const;
  // One JSON record per field under `key`, kept `LEFT_OUT_KEPT_SECONDS`; a failure is only logged.
  boost::asio::awaitable<void> record_left_out(const std::string& key, std::string_view what, uint64_t checkpoint_id,
                                               const std::vector<std::pair<std::string, std::string>>& records) const;

  // Leaf inputs; the bytes go into the batch under the returned id.
  CoreResult<VProvingJobDataID> push_deploy_contracts_request(uint64_t goal_id, uint32_t group_id, uint32_t task_index,
                                                              JobInputBatch& batch,
                                                              vyn_crypto::hash::SubtreeAppendProof<VHashOut> proof,
                                                              std::vector<vyn_data::vdata::VYNContractLeaf> leaves) const;
  CoreResult<VProvingJobDataID> push_user_registration_request(
      uint64_t goal_id, uint32_t group_id, uint32_t task_index, JobInputBatch& batch,
      std::vector<vyn_crypto::hash::SubtreeAppendProof<VHashOut>> proofs) const;

  // Plans, publishes and waits for the next checkpoint; writes it into the journal.
  Task<void> build_block(uint64_t slot) const;
  // Writes the block's task graph around the three plans and publishes its layers.
  Task<BlockJobIds> plan_jobs(uint64_t checkpoint_id, const JobLevels& registrations, const JobLevels& deployments,
                              const JobLevels& gutas) const;

 private:
  Task<GutaPlan> plan_no_change(uint64_t checkpoint_id, uint64_t prev, std::vector<LeftOutItem> left_out) const;
  Task<GutaPlan> plan_single(uint64_t checkpoint_id, uint64_t prev, const VHashOut& last_root,
                             SubmitGUTARealmResultAPIQueueItem item, std::vector<LeftOutItem> left_out) const;
  Task<GutaPlan> plan_several(uint64_t checkpoint_id, uint64_t prev, const VHashOut& last_root,
                              std::vector<SubmitGUTARealmResultAPIQueueItem> items, std::vector<LeftOutItem> left_out) const;
  // The newest checkpoint L <= prev (at most UPGRADE_LOOKBACK back) whose checkpoint tree
  // root is `root`, proven in the tree as of prev; none when there is no such checkpoint.
  Task<std::optional<vyn_core::MerkleProofCore<>>> historical_checkpoint_proof(uint64_t prev, const VHashOut& root) const;
};

}  // namespace vyn_node::coordinator::state
