/*
 * Plans the coordinator's share of one block. Three handlers each read a queue (deployments,
 * registrations, realm aggregates), apply what they take to the store under the block's checkpoint
 * id, write encoded job inputs to the proof store and return a plan with job levels and a
 * dependency graph. The block's task plan then chains these levels behind shared barriers. Job ids
 * are derived from the checkpoint, group, level and index, so planning a block again over the same
 * items names the same jobs. The handlers peek, and save a shorter read when a block takes a
 * prefix. An error is returned at once and ends the handler.
 */
#include "vyn_node/coordinator/state/processor.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <set>

#include "common/clock.hpp"
#include "common/default_sinks_logger.hpp"
#include "coordinator/state/context_helpers.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/treeprover/planner.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/guta/proof_input.hpp"
#include "vyn_data/protocol/circuit_inputs.hpp"
#include "vyn_data/vstore/reader.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace vyn_node::coordinator::state {

namespace {

using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using W = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;
using T = vyn_core::ProvingJobCircuitType;
using F = field::GoldilocksField;
using H = vyn_crypto::hash::PoseidonHash;
using vyn_core::MerkleProofCore;
using vyn_core::ProvingJobDataType;
using vyn_core::VJobTopic;
using vyn_crypto::hash::CircuitInputWithDependencies;
using vyn_crypto::hash::SimpleMerkleNodeKey;
using SubtreeAppendProof = vyn_crypto::hash::SubtreeAppendProof<VHashOut>;
namespace pi = vyn_data::guta::proof_input;
namespace ci = vyn_data::protocol::circuit_inputs;

// The function-local static builds the logger on the first call and keeps it for later ones, so
// the returned reference stays valid between calls.
spdlog::logger& log() {
  static const auto l = vyn_node::detail::logger_on_default_sinks(std::string(LOG_TARGET));
  return *l;
}
// Guards the debug lines whose arguments are costly: a log call evaluates its arguments before the
// logger tests the level, so an unguarded pretty() would build the whole JSON text even with debug
// logging off.
bool debug_on() { return log().should_log(spdlog::level::debug); }

using detail::error;
using detail::pretty;
using vyn_node::detail::system_now_ms;
using processor::CONTRACT_TREE_LEAVES;
using processor::REGISTRATION_TREE_LEAVES;
// The handlers work out the room left in a tree from these constants. A tree of height h has 2^h
// leaves (height 3 gives 8), so changing a height without its constant stops the build instead of
// letting a block run past the last leaf.
static_assert(REGISTRATION_TREE_LEAVES == uint64_t{1} << vyn_data::vstore::trees::USER_REGISTRATION.height);
static_assert(CONTRACT_TREE_LEAVES == uint64_t{1} << vyn_data::vstore::trees::CONTRACT.height);

bool same_hash(const VHashOut& a, const VHashOut& b) { return a == b; }

// The store reader's answer for a key without a user record.
constexpr std::string_view USER_NOT_FOUND = "User not found";

// Bytes 10..13 of the fixed form: the group id, little-endian.
uint32_t group_of_fixed(std::string_view key) {
  // A key of another length is not an id in the fixed form; UINT32_MAX keeps it from matching an
  // ordinary group. For a full key the loop starts at the high byte: bytes 2, 1, 0, 0 give 0, 0,
  // 1, then 1 * 256 + 2 = 258. The cast to uint8_t keeps bytes above 127 from being sign-extended.
  if (key.size() != VProvingJobDataID::SIZE) return UINT32_MAX;
  uint32_t g = 0;
  for (int i = 3; i >= 0; --i) g = (g << 8) | static_cast<uint8_t>(key[10 + i]);
  return g;
}

}  // namespace

// ---- ids and plans ----------------------------------------------------------------------

VProvingJobDataID coordinator_job_id(const CoordinatorConfig& config, uint64_t checkpoint_id, T circuit_type,
                                     uint32_t sub_group_id, uint32_t task_index, VJobTopic topic) {
  // Made in the input form, the one that job inputs are stored under. Sub-group and task index
  // tell apart jobs of the same circuit type and topic within a block, so callers must not use a
  // pair twice.
  return {topic, checkpoint_id, circuit_type, config.job_group_id, sub_group_id, task_index,
          ProvingJobDataType::InputWitness, 0};
}
// The two forms of one job's id: inputs are stored and levels are listed under the input form,
// while the dependency graph and the dependency lists of job inputs use the output form. Mixing
// them up would make a job wait for an input instead of a proof.
VProvingJobDataID input_id(const VProvingJobDataID& id) { return id.with_data(ProvingJobDataType::InputWitness, 0); }
VProvingJobDataID output_id(const VProvingJobDataID& id) { return id.with_data(ProvingJobDataType::OutputProof, 0); }

// Notification and barriers prove nothing and share the circuit type Unknown. The topic separates
// the notification from the barriers, and task indexes 0 to 3 separate the barriers from each
// other.
BlockJobIds block_job_ids(const CoordinatorConfig& c, uint64_t n) {
  BlockJobIds ids;
  ids.transition = coordinator_job_id(c, n, T::GenerateRollupStateTransitionProof, 0, 0);
  ids.notification = coordinator_job_id(c, n, T::Unknown, 0, 0, VJobTopic::NotifyCoordinatorComplete);
  ids.combination = coordinator_job_id(c, n, T::AggUserRegisterDeployContractsGUTA, 0, 0);
  for (uint32_t k = 0; k < 4; ++k) ids.barriers[k] = coordinator_job_id(c, n, T::Unknown, 0, k, VJobTopic::AggregateJobs);
  return ids;
}

// Joins the three level plans into one order of work: the chains run to barriers 1 to 3, these
// lead to the combination, then come barrier 0, the state transition and last the notification.
// Empty level lists give a chain with no tasks, still tied to its barrier.
BlockTaskPlan make_block_task_plan(const BlockJobIds& ids, const JobLevels& registrations, const JobLevels& deployments,
                                   const JobLevels& gutas) {
  using vyn_core::VProvingTask;
  BlockTaskPlan plan;
  const VProvingTask transition = VProvingTask::new_task({ids.transition});
  const VProvingTask notification = VProvingTask::new_task({ids.notification});
  const VProvingTask combination = VProvingTask::new_task({ids.combination});
  const VProvingTask barrier0 = VProvingTask::new_task({ids.barriers[0]});
  // A pair holds a task and the one that follows it. The pairs are listed from the end of the
  // block backwards, so the notification, which nothing follows, appears just as a second member.
  plan.next_tasks.emplace_back(transition, notification);
  plan.next_tasks.emplace_back(barrier0, transition);
  plan.next_tasks.emplace_back(combination, barrier0);
  // Holds ids.barriers[1] to [3] at positions 0 to 2, because barrier 0 has its own place after
  // the combination. The combination is named as the follower of these three, one for each chain.
  std::array<VProvingTask, 3> barriers;
  for (size_t k = 1; k <= 3; ++k) {
    barriers[k - 1] = VProvingTask::new_task({ids.barriers[k]});
    plan.next_tasks.emplace_back(barriers[k - 1], combination);
  }
  // The order here fixes which barrier closes which chain: registrations end at ids.barriers[1],
  // deployments at [2] and aggregates at [3]. A level becomes one task holding its jobs, so the
  // jobs of one level must not depend on each other.
  const std::array<const JobLevels*, 3> plans{&registrations, &deployments, &gutas};
  for (size_t k = 0; k < 3; ++k) {
    std::vector<VProvingTask> tasks;
    tasks.reserve(plans[k]->size());
    for (const auto& level : *plans[k]) tasks.push_back(VProvingTask::new_task(level));
    plan.chains.emplace_back(std::move(tasks), barriers[k]);
  }
  return plan;
}

// Builds the tree of aggregation jobs over leaf jobs that are already in the batch. Level 0 holds
// the leaves, and a later level pairs results of earlier ones. The leaves must come in the order
// their appends were made, as a parent joins the transitions of its left and right child. Inputs
// are added to the batch but not stored; the caller stores it.
CoreResult<TreePlan> plan_append_tree(std::span<const TreeLeaf> leaves, const VProvingJobDataID& dummy_job_id,
                                      const VHashOut& root_before, const VHashOut& whitelist_root, JobInputBatch& batch) {
  TreePlan plan;
  // With nothing to append, the block still needs a job for this tree, so one dummy job proves
  // that the root stays as it is. It forms the sole level and has no dependencies.
  if (leaves.empty()) {
    // The two flags say which tree the dummy stands for, read from the circuit type of the id the
    // caller passed: a deployment dummy sets the first, a registration dummy the second.
    const vyn_crypto::hash::DummyAggStateTransition dummy{
        root_before, whitelist_root, dummy_job_id.circuit_type == T::DummyBatchDeployContractsAggregate,
        dummy_job_id.circuit_type == T::DummyAppendUserRegistrationTreeAggregate};
    batch.emplace_back(input_id(dummy_job_id), vyn_core::encode_record(dummy));
    plan.levels = {{input_id(dummy_job_id)}};
    plan.graph.add_node(output_id(dummy_job_id));
    plan.transition = {root_before, root_before};
    return plan;
  }
  std::vector<VProvingJobDataID> level0;
  std::vector<AggStateTransition> level0_t;
  for (const auto& l : leaves) {
    level0.push_back(input_id(l.job_id));
    level0_t.push_back(l.transition);
    plan.graph.add_node(output_id(l.job_id));
  }
  // From here on plan.levels and transitions grow together: the entry at [level][index] in one
  // belongs to the same job as that entry in the other. Child positions from the planner index
  // both.
  plan.levels.push_back(std::move(level0));
  std::vector<std::vector<AggStateTransition>> transitions{std::move(level0_t)};
  const auto planner = vyn_crypto::hash::BinaryTreePlanner::create(leaves.size());
  // Taken from the first leaf and used for the parents on every level, so the leaves must share
  // one circuit type.
  const T parent_type = vyn_core::tree_parent_circuit_type(leaves.front().job_id.circuit_type);
  for (const auto& level : planner.levels) {
    std::vector<VProvingJobDataID> ids;
    std::vector<AggStateTransition> ts;
    for (const auto& job : level) {
      // The lookups below index plan.levels without a bounds check. A level is pushed after its
      // last job is made, so a job may refer to finished levels but not to its own or a later one.
      if (job.left.level >= plan.levels.size() || job.right.level >= plan.levels.size())
        return std::unexpected(error("aggregation job above a level not yet planned"));
      const VProvingJobDataID left = plan.levels[job.left.level].at(job.left.index);
      const VProvingJobDataID right = plan.levels[job.right.level].at(job.right.index);
      // Copying a leaf id carries over topic, checkpoint and group. The planner's level and index
      // then replace sub-group and task index, which gives the parent its own id for its place in
      // the tree.
      VProvingJobDataID id = leaves.front().job_id;
      id.circuit_type = parent_type;
      id.sub_group_id = static_cast<uint32_t>(job.position.level);
      id.task_index = static_cast<uint32_t>(job.position.index);
      id = input_id(id);
      const AggStateTransition& lt = transitions[job.left.level].at(job.left.index);
      const AggStateTransition& rt = transitions[job.right.level].at(job.right.index);
      // The two flags tell the circuit whether a child is a leaf job (level 0) or itself an
      // aggregate. They are set separately because one parent can join children of different
      // levels, as an uneven number of leaves may need.
      const vyn_crypto::hash::AggStateTransitionInput in{lt, rt, job.left.level == 0, job.right.level == 0};
      // Dependencies are listed left, then right, in the same order as the transitions in the
      // input; swapping one without the other would match a proof with the wrong transition.
      const CircuitInputWithDependencies<vyn_crypto::hash::AggStateTransitionInput> rec{in, {output_id(left), output_id(right)}};
      batch.emplace_back(id, vyn_core::encode_record(rec));
      plan.graph.add_edge(output_id(id), output_id(left));
      plan.graph.add_edge(output_id(id), output_id(right));
      ids.push_back(id);
      ts.push_back(in.output());
    }
    plan.levels.push_back(std::move(ids));
    transitions.push_back(std::move(ts));
  }
  // The last job of the last level covers the whole batch. When the planner adds no level, this is
  // the transition of the last leaf job itself.
  plan.transition = transitions.back().back();
  return plan;
}

// Splits a run of new contract leaves into one list for each sub-tree it touches, matching the
// append proofs. In a list, position is the slot in the sub-tree. Counts, sub-tree indexes and
// leaf hashes are checked against the proofs, so a mismatch is an error here and not a job that
// cannot be proven.
CoreResult<std::vector<std::vector<vyn_data::vdata::VYNContractLeaf>>> deploy_job_leaves(
    uint64_t base, uint8_t sub_tree_height, std::span<const vyn_data::vdata::VYNContractLeaf> leaves,
    std::span<const VHashOut> hashes, std::span<const SubtreeAppendProof> proofs) {
  std::vector<std::vector<vyn_data::vdata::VYNContractLeaf>> jobs;
  // No leaves means no jobs. The return is also needed for the arithmetic below, where end - 1 has
  // to name an existing leaf.
  if (leaves.empty()) return jobs;
  if (hashes.size() != leaves.size()) return std::unexpected(error("deployment leaves and their hashes differ in count"));
  const uint64_t size = uint64_t{1} << sub_tree_height;
  const uint64_t end = base + leaves.size();
  const uint64_t first = base >> sub_tree_height;
  // Counts sub-trees from the first to the last leaf. With height 2 (4 slots), base 6 and 3
  // leaves, end is 9, first is 6 >> 2 = 1 and touched is (8 >> 2) - 1 + 1 = 2, although 3 leaves
  // would fit in one sub-tree.
  const uint64_t touched = ((end - 1) >> sub_tree_height) - first + 1;
  if (proofs.size() != touched)
    return std::unexpected(error(fmt::format("the contract tree gave {} append proofs for deployments {} to {}, which touch {} sub-trees",
                                             proofs.size(), base, end - 1, touched)));
  jobs.reserve(proofs.size());
  for (size_t k = 0; k < proofs.size(); ++k) {
    const auto& proof = proofs[k];
    const uint64_t start = (first + k) << sub_tree_height;
    // Cuts the run to this sub-tree. Continuing with base 6 and 3 leaves: sub-tree 1 starts at 4
    // and takes ids 6 and 7, sub-tree 2 starts at 8 and takes id 8.
    const uint64_t from = std::max(base, start), to = std::min(end, start + size);
    // The proof has to name the expected sub-tree and carry a hash for each of its slots, since
    // the loop below indexes these hashes by slot without a further check.
    if (proof.top_line_proof.index != first + k || proof.web_proof_new_leaves.size() != size)
      return std::unexpected(error(fmt::format("append proof {} is not the one of contract sub-tree {}", k, first + k)));
    // Slots before the batch's first id belong to earlier contracts and are filled with default
    // leaves, so that a new leaf sits at its own slot. For ids 6 and 7 in the sub-tree starting at
    // 4, the list is two default leaves followed by two real ones. Slots after the last new leaf
    // are left off.
    std::vector<vyn_data::vdata::VYNContractLeaf> job(from - start);
    job.reserve(to - start);
    for (uint64_t id = from; id < to; ++id) {
      // Ties the leaf data to the proof: the hash at this slot must be that of the contract whose
      // data goes into the job.
      if (!(proof.web_proof_new_leaves[id - start] == hashes[id - base]))
        return std::unexpected(error(fmt::format("append proof {} does not hold the leaf of contract {}", k, id)));
      job.push_back(leaves[id - base]);
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Clears what this job group stored for a checkpoint: its proof entries, the same fields in the
// public inputs hash, and the goal completion key. Entries are chosen by the group id inside the
// key, because other groups can keep entries in the same checkpoint hash. Run it before the block
// is planned again, since fresh entries of the group would be removed as well.
Task<void> remove_block_entries(const ProofStoreRedisAsync& store, uint64_t checkpoint_id, uint32_t job_group_id) {
  using vyn_store::queue::RedisCommand;
  auto conn = co_await store.pool().get();
  if (!conn) co_return std::unexpected(CoreError{CoreErrorKind::Store, conn.error().message});
  const std::string hash = store.proof_hash_key(checkpoint_id);
  RedisCommand keys_cmd("HKEYS");
  keys_cmd.arg(hash);
  auto keys = co_await (*conn)->command(keys_cmd);
  if (!keys) co_return std::unexpected(CoreError{CoreErrorKind::Store, keys.error().message});
  // Matching names are copied out first, so both HDEL commands below are built from the same list.
  std::vector<std::string> ours;
  for (const auto& k : keys->elements)
    if (group_of_fixed(k.str) == job_group_id) ours.push_back(k.str);
  std::vector<RedisCommand> cmds;
  // HDEL without a field is an error in Redis, so the two commands are added just when something
  // matched. The completion key is deleted either way.
  if (!ours.empty()) {
    RedisCommand del_proofs("HDEL");
    del_proofs.arg(hash);
    RedisCommand del_inputs("HDEL");
    del_inputs.arg(store.public_inputs_key());
    for (const auto& k : ours) {
      del_proofs.arg(std::string_view(k));
      del_inputs.arg(std::string_view(k));
    }
    cmds.push_back(std::move(del_proofs));
    cmds.push_back(std::move(del_inputs));
  }
  RedisCommand del_notices("DEL");
  del_notices.arg(store.goal_completion_key());
  cmds.push_back(std::move(del_notices));
  // One transaction, so no other client sees the proofs gone while their public inputs remain.
  auto r = co_await (*conn)->transaction(cmds);
  if (!r) co_return std::unexpected(CoreError{CoreErrorKind::Store, r.error().message});
  // A transaction that ran can still hold a failed command, and Redis does not undo the others.
  // The replies are therefore checked one by one.
  for (const auto& reply : *r)
    if (reply.is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, reply.str});
  if (!ours.empty())
    SPDLOG_LOGGER_INFO(&log(), "Removed {} entries of an earlier attempt at checkpoint {}", ours.size(), checkpoint_id);
  co_return CoreResult<void>{};
}

// Deletes the registration marks of the items in one recorded queue read. It reads the items back
// from the drain list to learn their keys, so it has to run while they are still in that list.
// Items that do not decode are skipped.
Task<void> forget_registration_marks(const ProofStoreRedisAsync& queue, const vyn_store::queue::QueueOffsetState& read) {
  using vyn_store::queue::RedisCommand;
  // LRANGE includes both ends, so even 0 to 0 names one item. An empty read cannot be expressed as
  // such a range and must stop here.
  if (read.consumed_count == 0) co_return CoreResult<void>{};
  auto conn = co_await queue.pool().get();
  if (!conn) co_return std::unexpected(CoreError{CoreErrorKind::Store, conn.error().message});
  RedisCommand range("LRANGE");
  range.arg(queue.drain_list_key(read.channel_id)).arg(read.start_position).arg(read.end_position);
  auto items = co_await (*conn)->command(range);
  if (!items) co_return std::unexpected(CoreError{CoreErrorKind::Store, items.error().message});
  if (items->type != vyn_store::queue::RedisReply::Type::Array) co_return CoreResult<void>{};
  RedisCommand forget("HDEL");
  forget.arg(registration_marks_key(queue.biz_key()));
  size_t fields = 0;
  for (const auto& item : items->elements) {
    auto info = vyn_store::queue::decode_item<RegistrationQueueItem>(
        std::span(reinterpret_cast<const uint8_t*>(item.str.data()), item.str.size()));
    if (!info) continue;  // a mark of an unreadable item names nothing the store could answer for
    // The key is derived from the item in the same way as in handle_user_registrations, and its
    // text form is the field name. Changing either text form would leave marks behind.
    forget.arg(vyn_core::VBCRegisterUser::from_info(*info).get_public_key().to_string());
    ++fields;
  }
  // When no item decoded, the command would have no field, which Redis refuses.
  if (fields == 0) co_return CoreResult<void>{};
  auto r = co_await (*conn)->command(forget);
  if (!r) co_return std::unexpected(CoreError{CoreErrorKind::Store, r.error().message});
  if (r->is_error()) co_return std::unexpected(CoreError{CoreErrorKind::Store, r->str});
  co_return CoreResult<void>{};
}

// ---- the context ------------------------------------------------------------------------

CoordinatorProcessorContext::CoordinatorProcessorContext(
    std::shared_ptr<JournalStore> s, const ProofStoreRedisAsync& queue, std::shared_ptr<VProvingTaskStore> ts,
    std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier> v, CoordinatorConfig c)
    : store(std::move(s)),
      drain_queue(queue),
      history_queue(queue),
      worker_queue(queue),
      proof_store(queue),
      task_store(std::move(ts)),
      verifier(std::move(v)),
      config(std::move(c)),
      now_ms(system_now_ms) {}

// Stops at the first queue that holds something and does not ask the later ones. A failed length
// read is returned as an error, not taken for an empty queue. True does not promise a change to
// the state: a handler may leave out what it reads. The checkpoint id is used for the trace line
// alone.
Task<bool> CoordinatorProcessorContext::has_pending_tasks(uint64_t checkpoint_id) const {
  // Lengths only: the items are read, in bounded slices, by the block that takes them.
  const std::pair<const char*, uint64_t> queues[] = {{"deploy contracts", config.deploy_contract_channel_id},
                                                     {"user registration", config.register_user_channel_id},
                                                     {"GUTA", config.guta_channel_id}};
  for (const auto& [name, channel] : queues) {
    auto n = co_await drain_queue.cdq_len_imm(channel);
    if (!n) co_return std::unexpected(std::move(n.error()));
    SPDLOG_LOGGER_TRACE(&log(), "Checking {} queue: {} items, checkpoint: {}", name, *n, checkpoint_id);
    if (*n > 0) co_return true;
  }
  co_return false;
}

// Encodes one deployment job and appends it to the batch without storing it, so that leaf and
// aggregate inputs can be written together later. Leaves must be in slot order, as
// deploy_job_leaves returns them. The task index must differ between the block's deployment jobs;
// sub-group 0 is the leaf level.
CoreResult<VProvingJobDataID> CoordinatorProcessorContext::push_deploy_contracts_request(
    uint64_t goal_id, uint32_t group_id, uint32_t task_index, JobInputBatch& batch, SubtreeAppendProof proof,
    std::vector<vyn_data::vdata::VYNContractLeaf> leaves) const {
  const ci::VCBatchDeployContractsCircuitInput in{config.deploy_whitelist_root(), std::move(proof), std::move(leaves)};
  const VProvingJobDataID id{VJobTopic::GenerateStandardProof, goal_id, T::BatchDeployContracts, group_id, 0, task_index,
                             ProvingJobDataType::InputWitness, 0};
  batch.emplace_back(id, vyn_core::encode_record(in));
  return id;
}

// The registration counterpart of push_deploy_contracts_request. Here one job carries a run of
// consecutive append proofs, so the caller has to pass them in append order.
CoreResult<VProvingJobDataID> CoordinatorProcessorContext::push_user_registration_request(
    uint64_t goal_id, uint32_t group_id, uint32_t task_index, JobInputBatch& batch,
    std::vector<SubtreeAppendProof> proofs) const {
  const ci::VCAppendUserRegistrationTreeCircuitInput in{config.registration_whitelist_root(), std::move(proofs)};
  const VProvingJobDataID id{VJobTopic::GenerateStandardProof, goal_id, T::AppendUserRegistrationTree, group_id, 0, task_index,
                             ProvingJobDataType::InputWitness, 0};
  batch.emplace_back(id, vyn_core::encode_record(in));
  return id;
}

// Turns queued deployments into contracts with consecutive ids from the latest state's
// next_contract_id. The steps are: peek and sort out the items, write code, whitelists and leaves,
// append the leaf hashes to the tree, then plan and store the proving jobs. Nothing is taken off
// the queue here.
Task<DeployContractsPlan> CoordinatorProcessorContext::handle_deploy_contracts(uint64_t n) const {
  auto& s = *store;
  auto state = co_await R::get_latest_l2_block_state(s);
  if (!state) co_return std::unexpected(std::move(state.error()));
  const uint64_t base = state->next_contract_id;
  // Has to be read before the append below: it is the start of the block's transition, and the
  // unchanged root of the dummy job when there are no deployments.
  auto root_before = co_await R::get_contract_tree_root(s, n);
  if (!root_before) co_return std::unexpected(std::move(root_before.error()));
  auto peeked = co_await drain_queue.peek_with_position<DeployQueueItem>(config.max_deployments_per_block,
                                                                        config.deploy_contract_channel_id, n);
  if (!peeked) co_return std::unexpected(std::move(peeked.error()));
  DeployContractsPlan plan;
  // Consumed with the block but given no leaf: queued before the edge checked what the
  // circuit proves, such an item would fail this block on every attempt. The block ends
  // at the tree's last leaf; what lies past it stays queued, unconsumed.
  const uint64_t room = base < CONTRACT_TREE_LEAVES ? CONTRACT_TREE_LEAVES - base : 0;
  std::vector<std::pair<std::string, std::string>> records;
  std::vector<DeployQueueItem> items;
  size_t consumed = 0;
  for (auto& item : peeked->first) {
    const auto& code = item.data.code_definition;
    auto fits = vyn_data::vblock::cmds::deploy_contract::check_contract_state_tree_height(code.state_tree_height);
    if (fits) {
      // The room is tested for items that need a leaf, so unfit ones are still consumed at a full
      // tree. With room 2 and the items fit, unfit, fit, unfit, fit, four are consumed, two get a
      // leaf, and the fifth ends the loop.
      if (items.size() == room) break;
      ++consumed;
      items.push_back(std::move(item));
      continue;
    }
    ++consumed;
    const std::string deployer = item.data.deployer.to_string();
    SPDLOG_LOGGER_ERROR(&log(), "❌ Deployment of deployer {} left out of checkpoint {}: {}", deployer, n, fits.error().message);
    const vyn_core::record::Json event{{"checkpoint_id", n},
                                       {"deployer", deployer},
                                       {"state_tree_height", code.state_tree_height},
                                       {"functions", code.functions.size()},
                                       {"function_whitelist_root", item.data.function_whitelist_root.to_string()},
                                       {"reason", fits.error().message}};
    // The running number keeps two refused items of one deployer in separate fields. It depends on
    // queue order alone, so a block planned again over the same read writes the same fields.
    records.emplace_back(fmt::format("{}-{}", records.size(), deployer), event.dump());
    plan.left_out.push_back(fits.error().message);
  }
  // The peek covered the whole slice. Saving a read of just the consumed prefix keeps the items
  // after it in the queue for a later block.
  if (consumed < peeked->first.size()) {
    SPDLOG_LOGGER_WARN(&log(), "Contract tree full at id {}: {} deployments stay queued", base + items.size(),
                       peeked->first.size() - consumed);
    auto saved = co_await drain_queue.save_drain_read(
        vyn_store::queue::QueueOffsetState::of_read(consumed, n, config.deploy_contract_channel_id));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
  }
  if (!records.empty()) co_await record_left_out(deploy_left_out_key(drain_queue.biz_key(), n), "deployments", n, records);

  std::vector<vyn_data::vdata::VYNContractLeaf> leaves;
  std::vector<VHashOut> hashes;
  leaves.reserve(items.size());
  // Leaves and hashes have to be taken before the next loop, which moves the whitelists out of the
  // items and then clears them.
  for (const auto& item : items) {
    leaves.push_back({item.data.deployer, item.data.function_whitelist_root, item.data.code_definition.state_tree_height});
    hashes.push_back(leaves.back().vfhash());
  }
  for (size_t i = 0; i < items.size(); ++i) {
    // Each deployment's trees are CPU work: a stop, and the role's other tasks, are let in
    // between two.
    if (stopping()) co_return std::unexpected(error(std::string(STOPPED_TEXT)));
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    auto& cmd = items[i].data;
    // Ids follow the position among the accepted items, so a refused one leaves no gap. With base
    // 10 and the second of three items refused, the other two become contracts 10 and 11.
    auto code = co_await W::set_contract_code_definition_imm(s, n, base + i, cmd.code_definition);
    if (!code) co_return std::unexpected(std::move(code.error()));
    auto wl = co_await W::set_contract_function_whitelist_imm(s, n, base + i, std::move(cmd.function_whitelist));
    if (!wl) co_return std::unexpected(std::move(wl.error()));
    // Releases the code of this deployment once it is written, so a block does not hold them all
    // to the end. After this, items is good for its size alone.
    cmd = {};
  }
  for (size_t j = 0; j < leaves.size(); ++j) {
    auto r = co_await W::set_contract_leaf_data_imm(s, n, base + j, leaves[j]);
    if (!r) co_return std::unexpected(std::move(r.error()));
  }
  // Counts the deployments that got a leaf, not those consumed: base 10 with three items read and
  // one refused gives 12.
  plan.next_contract_id = static_cast<uint32_t>(base + items.size());
  JobInputBatch batch;
  std::vector<TreeLeaf> tree_leaves;
  // Without accepted items the append is skipped and tree_leaves stays empty, which makes
  // plan_append_tree produce the dummy job.
  if (!hashes.empty()) {
    auto proofs = co_await W::batch_append_contract_tree_imm(s, n, base, config.contract_append_param, hashes);
    if (!proofs) co_return std::unexpected(std::move(proofs.error()));
    // One job per append proof, each with the leaves of its own sub-tree at their slots:
    // a batch that starts inside a sub-tree touches one more sub-tree than it has chunks.
    auto jobs = deploy_job_leaves(base, config.contract_append_param, leaves, hashes, *proofs);
    if (!jobs) co_return std::unexpected(std::move(jobs.error()));
    for (size_t k = 0; k < proofs->size(); ++k) {
      // The job's transition comes from its own append proof. deploy_job_leaves has checked that
      // proof k is that of the k-th touched sub-tree, so the jobs line up in append order as the
      // aggregation tree requires.
      const AggStateTransition t{(*proofs)[k].top_line_proof.old_root, (*proofs)[k].top_line_proof.new_root};
      auto id = push_deploy_contracts_request(n, config.job_group_id, static_cast<uint32_t>(k), batch, (*proofs)[k],
                                              std::move((*jobs)[k]));
      if (!id) co_return std::unexpected(std::move(id.error()));
      tree_leaves.push_back({*id, t});
    }
  }
  // Passed along whether or not it is needed; plan_append_tree uses it just for an empty leaf
  // list.
  const VProvingJobDataID dummy = coordinator_job_id(config, n, T::DummyBatchDeployContractsAggregate, 0, 0);
  auto tree = plan_append_tree(tree_leaves, dummy, *root_before, config.deploy_whitelist_root(), batch);
  if (!tree) co_return std::unexpected(std::move(tree.error()));
  // By now the batch holds the leaf jobs and the aggregates above them, or the dummy alone, so one
  // call stores the inputs of the whole tree.
  auto stored = co_await proof_store.set_bytes_by_id_batch(batch);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // Read after the append, so together with root_before it spans the block's change of the
  // contract tree. For a block without deployments the two are equal.
  auto root_after = co_await R::get_contract_tree_root(s, n);
  if (!root_after) co_return std::unexpected(std::move(root_after.error()));
  plan.levels = std::move(tree->levels);
  plan.graph = std::move(tree->graph);
  plan.transition = {*root_before, *root_after};
  co_return plan;
}

// Gives queued keys consecutive registration indexes from the latest state's next_user_id. For an
// item, repeated keys are dropped first, then the tree's room and the limits of the target realm
// are tested; the first item that hits a limit ends the block's prefix. The accepted ones are
// recorded, appended to the registration tree and split into proving jobs.
Task<UserRegistrationsPlan> CoordinatorProcessorContext::handle_user_registrations(uint64_t n) const {
  auto& s = *store;
  auto state = co_await R::get_latest_l2_block_state(s);
  if (!state) co_return std::unexpected(std::move(state.error()));
  const uint64_t start = state->next_user_id;
  auto root_before = co_await R::get_user_registration_tree_root(s, n);
  if (!root_before) co_return std::unexpected(std::move(root_before.error()));
  auto peeked = co_await drain_queue.peek_with_position<RegistrationQueueItem>(config.max_registrations_per_block,
                                                                              config.register_user_channel_id, n);
  if (!peeked) co_return std::unexpected(std::move(peeked.error()));

  UserRegistrationsPlan plan;
  std::vector<vyn_data::vdata::VYNUserPublicKeyRecord> records;
  std::vector<VHashOut> keys;
  std::set<std::string> in_block;
  // The block takes a prefix of the queue: it ends at the tree's last leaf, or where the
  // next id's realm has been handed what its own block takes; the rest stays queued.
  const uint64_t room = start < REGISTRATION_TREE_LEAVES ? REGISTRATION_TREE_LEAVES - start : 0;
  // Registrations this block has given to a realm so far, indexed by realm id like the backlogs
  // counted up to the latest state.
  std::vector<uint64_t> handed(config.realm_count(), 0);
  auto backlogs = co_await count_realm_backlogs(state->checkpoint_id);
  if (!backlogs) co_return std::unexpected(std::move(backlogs.error()));
  size_t consumed = 0;
  std::string_view stop;
  for (const auto& info : peeked->first) {
    const auto cmd = vyn_core::VBCRegisterUser::from_info(info);
    const VHashOut pk = cmd.get_public_key();
    // A key has one user id: a registration queued twice (its first one committed while the
    // edge pushed again, or a mark lost with Redis) is dropped and consumed with the block.
    if (in_block.contains(pk.to_string())) {
      SPDLOG_LOGGER_WARN(&log(), "🛑 Registration of key {} dropped from checkpoint {}: queued twice", pk.to_string(), n);
      ++consumed;
      continue;
    }
    // Looks for an id from an earlier block; in_block covers the current one. The reader reports
    // an absent key through its message, so USER_NOT_FOUND has to match that text exactly, or an
    // unregistered key would fail the block.
    auto existing = co_await R::get_first_user_id(s, pk);
    if (existing) {
      SPDLOG_LOGGER_WARN(&log(), "🛑 Registration of key {} dropped from checkpoint {}: already registered with id {}",
                         pk.to_string(), n, *existing);
      ++consumed;
      continue;
    }
    // Only an absent record lets the key through: a failed read fails the block, which is retried.
    if (existing.error().message != USER_NOT_FOUND) co_return std::unexpected(std::move(existing.error()));
    // Tested after the duplicate checks, so repeats are consumed even when the tree is full.
    if (records.size() == room) {
      stop = "the registration tree is full";
      break;
    }
    // The index counts accepted records, so a dropped repeat leaves no gap. The realm is worked
    // out from the user id and not from the index, as the two need not be equal.
    const uint64_t user_id = vyn_crypto::common::get_user_id_from_registration_id(start + records.size());
    const uint64_t realm = user_id / config.users_per_realm;
    // The loop has to break here and not skip the item: the next key would be given the same user
    // id, hence the same realm and the same limit. The size test guards the index, since a realm
    // beyond the configured count has no counter.
    if (realm < handed.size() && handed[realm] >= config.max_registrations_per_realm_block) {
      stop = "the next user's realm takes no more this checkpoint";
      break;
    }
    // Users still waiting from earlier blocks and those given in this one count together. With a
    // limit of 100, a backlog of 90 and 10 already handed over, 90 + 10 >= 100 ends the prefix.
    if (realm < handed.size() && (*backlogs)[realm] + handed[realm] >= config.max_pending_users_per_realm) {
      stop = "the next user's realm holds its most pending users";
      break;
    }
    // Counted after the last limit test, so an item that stays queued uses up nothing.
    if (realm < handed.size()) ++handed[realm];
    ++consumed;
    in_block.insert(pk.to_string());
    records.push_back({cmd.public_key_param, cmd.fingerprint, pk, user_id, n});
    keys.push_back(pk);
    plan.registered_users.push_back(cmd);
  }
  // A shorter count comes from a break, and each break sets stop first, so the log line has its
  // reason. The saved read covers accepted and dropped items but not the one that stopped the
  // loop.
  if (consumed < peeked->first.size()) {
    SPDLOG_LOGGER_INFO(&log(), "Checkpoint {} takes {} of {} queued registrations: {}", n, consumed, peeked->first.size(), stop);
    auto saved = co_await drain_queue.save_drain_read(
        vyn_store::queue::QueueOffsetState::of_read(consumed, n, config.register_user_channel_id));
    if (!saved) co_return std::unexpected(std::move(saved.error()));
  }
  plan.number_registered = plan.registered_users.size();
  SPDLOG_LOGGER_INFO(&log(), "injest_checkpoint_sync_data_imm: start_registration_user_id: {}, new_user_records len: {}", start,
                     records.size());
  JobInputBatch batch;
  std::vector<TreeLeaf> tree_leaves;
  if (!records.empty()) {
    auto written = co_await W::set_user_public_key_records(s, std::move(records));
    if (!written) co_return std::unexpected(std::move(written.error()));
    // Keys are in the order of their registration indexes, the first one at start. This order must
    // match the records written above, or a key would sit at the leaf of another user.
    auto proofs =
        co_await W::batch_append_user_registration_tree_imm(s, n, start, config.registration_append_param, std::move(keys));
    if (!proofs) co_return std::unexpected(std::move(proofs.error()));
    VYN_ASSERT(config.append_proof_chunk_size != 0, "chunk size must be non-zero");
    const size_t chunk = config.append_proof_chunk_size;
    // Groups consecutive proofs into jobs, the last one possibly smaller. With 7 proofs and a
    // chunk of 3, jobs 0, 1 and 2 get 3, 3 and 1; at k = 3 the test 9 < 7 ends the loop. A chunk
    // of zero would never end it, hence the assertion above.
    for (size_t k = 0; k * chunk < proofs->size(); ++k) {
      std::vector<SubtreeAppendProof> part(proofs->begin() + static_cast<ptrdiff_t>(k * chunk),
                                           proofs->begin() + static_cast<ptrdiff_t>(std::min(proofs->size(), (k + 1) * chunk)));
      // Spans the chunk, from the root before its first proof to the root after its last. It must
      // be taken before part is moved into the job on the next line.
      const AggStateTransition t{part.front().top_line_proof.old_root, part.back().top_line_proof.new_root};
      auto id = push_user_registration_request(n, config.job_group_id, static_cast<uint32_t>(k), batch, std::move(part));
      if (!id) co_return std::unexpected(std::move(id.error()));
      tree_leaves.push_back({*id, t});
    }
    if (!tree_leaves.empty()) {
      // The path of the first new leaf, read after the append. Its siblings are handed on in the
      // plan; without new registrations pivot_siblings stays as constructed.
      auto pivot = co_await R::get_user_registration_tree_merkle_proof(s, n, start);
      if (!pivot) co_return std::unexpected(std::move(pivot.error()));
      plan.pivot_siblings = pivot->siblings;
    }
  }
  const VProvingJobDataID dummy = coordinator_job_id(config, n, T::DummyAppendUserRegistrationTreeAggregate, 0, 0);
  auto tree = plan_append_tree(tree_leaves, dummy, *root_before, config.registration_whitelist_root(), batch);
  if (!tree) co_return std::unexpected(std::move(tree.error()));
  auto stored = co_await proof_store.set_bytes_by_id_batch(batch);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  auto root_after = co_await R::get_user_registration_tree_root(s, n);
  if (!root_after) co_return std::unexpected(std::move(root_after.error()));
  plan.levels = std::move(tree->levels);
  plan.graph = std::move(tree->graph);
  plan.transition = {*root_before, *root_after};
  co_return plan;
}

// Estimates how many registered users each realm has yet to take into its tree, by walking the
// checkpoints after the remembered one. In a checkpoint, a changed realm root lowers that realm's
// count and new registrations raise counts. The tally is kept between calls through
// realm_backlogs, so a later call walks just the checkpoints added since.
Task<std::vector<uint64_t>> CoordinatorProcessorContext::count_realm_backlogs(uint64_t latest) const {
  auto& memo = *realm_backlogs;
  // A store set back (restored) is counted afresh; genesis users are in their realms'
  // trees from the start.
  if (memo.through > latest || memo.users.size() != config.realm_count()) memo = {0, std::vector<uint64_t>(config.realm_count(), 0)};
  auto& s = *store;
  if (memo.through == latest) co_return memo.users;
  // Kept one checkpoint behind cur, so the difference of their next_user_id values is what the
  // checkpoint registered. From 10 to 13, the indexes 10, 11 and 12 are new.
  auto before = co_await R::get_l2_block_state(s, memo.through);
  if (!before) co_return std::unexpected(std::move(before.error()));
  for (uint64_t c = memo.through + 1; c <= latest; ++c) {
    auto cur = co_await R::get_l2_block_state(s, c);
    if (!cur) co_return std::unexpected(std::move(cur.error()));
    for (uint64_t realm = 0; realm < memo.users.size(); ++realm) {
      // A realm with nothing pending takes nothing, whatever its block did.
      if (memo.users[realm] == 0) continue;
      auto root = co_await R::get_user_top_tree_cap_root(s, c, config.user_top_tree_height, realm);
      if (!root) co_return std::unexpected(std::move(root.error()));
      auto root_before = co_await R::get_user_top_tree_cap_root(s, c - 1, config.user_top_tree_height, realm);
      if (!root_before) co_return std::unexpected(std::move(root_before.error()));
      // A changed root shows that the realm made a block, not how many users it took, so up to a
      // full block's worth is subtracted. The min keeps the unsigned count from wrapping: with 5
      // pending and a larger block size the result is 0.
      if (!same_hash(*root, *root_before)) memo.users[realm] -= std::min(memo.users[realm], processor::REALM_BLOCK_USERS);
    }
    // Comes after the subtraction, so users registered at this checkpoint are not counted as taken
    // by a realm block of the same checkpoint.
    for (uint64_t r = before->next_user_id; r < cur->next_user_id; ++r) {
      const uint64_t realm = vyn_crypto::common::get_user_id_from_registration_id(r) / config.users_per_realm;
      if (realm < memo.users.size()) ++memo.users[realm];
    }
    memo.through = c;
    before = std::move(cur);
  }
  co_return memo.users;
}

// ---- realm aggregates -------------------------------------------------------------------

Task<std::optional<MerkleProofCore<>>> CoordinatorProcessorContext::historical_checkpoint_proof(uint64_t prev,
                                                                                               const VHashOut& root) const {
  const auto& s = *store;
  // Looks for a past checkpoint whose tree root is the given one, from prev backwards, and returns
  // the proof for it. The lower bound is cut at 0 so that the subtraction cannot wrap for early
  // checkpoints.
  const uint64_t lowest = prev > UPGRADE_LOOKBACK ? prev - UPGRADE_LOOKBACK : 0;
  // The decrement sits in the test, so the body sees prev first and lowest last, and the loop also
  // ends correctly at 0. With prev 5 and a lookback of 3, lowest is 2 and the checkpoints 5, 4, 3
  // and 2 are tried; the newest match wins.
  for (uint64_t l = prev + 1; l-- > lowest;) {
    auto r = co_await R::get_checkpoint_tree_root(s, l);
    if (!r) co_return std::unexpected(std::move(r.error()));
    if (same_hash(*r, root)) {
      // The proof is for leaf l but in the tree as of prev, which links the old root to the
      // current one. Callers rely on this when they compare the proof's root with the last
      // checkpoint root.
      auto proof = co_await R::get_checkpoint_tree_merkle_proof(s, prev, l);
      if (!proof) co_return std::unexpected(std::move(proof.error()));
      co_return std::optional<MerkleProofCore<>>(std::move(*proof));
    }
  }
  // An empty optional means that no root in the window matched. This differs from a store error
  // and lets the caller leave the item out instead of failing the block.
  co_return std::optional<MerkleProofCore<>>();
}

// Takes at most one aggregate per realm for checkpoint n. Items are tested against the committed
// state, refused ones are reported, and one of three planners is chosen by how many are left.
// Those planners rely on the tests made here: distinct realms inside the user tree, matching old
// roots, and a checkpoint tree root that can be found.
Task<GutaPlan> CoordinatorProcessorContext::handle_guta_from_realms(uint64_t n) const {
  SPDLOG_LOGGER_DEBUG(&log(), "Processing checkpoint checkpoint_id={}", n);
  // A block takes one aggregate per realm. The edge queues one per realm and checkpoint,
  // for the checkpoint after the latest only: a read finds this checkpoint's and those
  // late for the one before. The slice holds twice that, for repeats after a realm's mark
  // has expired; the rest waits for the next block.
  const uint64_t slice = 4 * config.realm_count();
  auto peeked =
      co_await drain_queue.peek_with_position<SubmitGUTARealmResultAPIQueueItem>(slice, config.guta_channel_id, n);
  if (!peeked) co_return std::unexpected(std::move(peeked.error()));
  const uint64_t prev = n == 0 ? 0 : n - 1;
  auto last = co_await R::get_checkpoint_tree_root(*store, prev);
  if (!last) co_return std::unexpected(std::move(last.error()));
  SPDLOG_LOGGER_DEBUG(&log(), "last_checkpoint_tree_root: {}", last->to_string());

  // Items that cannot be planned are left out and consumed with the block, so that one
  // bad item never stops every later block.
  std::vector<SubmitGUTARealmResultAPIQueueItem> items;
  std::vector<LeftOutItem> left_out;
  std::set<uint64_t> realms;
  for (auto& item : peeked->first) {
    if (item.checkpoint_id > n) continue;
    // An empty reason means accepted so far. The cheap tests come first, and the store is asked
    // just while the reason is still empty, so the realm id is known to be in range by then.
    std::string reason;
    if (item.checkpoint_id < n)
      reason = fmt::format("aggregate for checkpoint {}, which is committed", item.checkpoint_id);
    else if (item.realm_id >= config.realm_count())
      reason = fmt::format("realm {} outside the user tree", item.realm_id);
    else if (item.top_line_proof.index != item.realm_id)
      reason = TOP_LINE_NOT_ALLOWED;
    else if (realms.contains(item.realm_id))
      reason = fmt::format("realm {} already submitted an aggregate for checkpoint {}", item.realm_id, n);
    if (reason.empty()) {
      // The realm's proof joins its old root, which the checkpoint proof hashes into the
      // previous leaf: an aggregate built on another root could never be proven.
      auto stored = co_await R::get_user_top_tree_cap_root(*store, prev, config.user_top_tree_height, item.realm_id);
      if (!stored) co_return std::unexpected(std::move(stored.error()));
      if (!same_hash(*stored, item.top_line_proof.old_root))
        reason = fmt::format("the aggregate's old root {} is not realm {}'s root {} at checkpoint {}",
                             item.top_line_proof.old_root.to_string(), item.realm_id, stored->to_string(), prev);
    }
    // An aggregate built on an older checkpoint is still usable if that checkpoint can be found.
    // The proof is looked up again by the planner; testing it here leaves out the one item,
    // whereas a failure there would fail the whole plan.
    if (reason.empty() && !same_hash(item.checkpoint_tree_root, *last)) {
      auto hist = co_await historical_checkpoint_proof(prev, item.checkpoint_tree_root);
      if (!hist) co_return std::unexpected(std::move(hist.error()));
      if (!*hist)
        reason = fmt::format("no checkpoint from {} back holds the aggregate's checkpoint tree root {}", prev,
                             item.checkpoint_tree_root.to_string());
    }
    if (!reason.empty()) {
      SPDLOG_LOGGER_ERROR(&log(), "❌ GUTA queue item of realm {} left out of checkpoint {}: {}", item.realm_id, n, reason);
      left_out.push_back({std::move(item), std::move(reason)});
      continue;
    }
    // Marked after the tests, so a refused aggregate does not shut out a later, good one of the
    // same realm.
    realms.insert(item.realm_id);
    items.push_back(std::move(item));
  }
  if (!left_out.empty()) co_await report_left_out(n, left_out);
  // Must be counted before the planners run, as two of them move the items away.
  const uint64_t taken = items.size();
  GutaPlan plan;
  // No aggregate gives a proof that the user tree is unchanged, one is lifted straight to the
  // root, and two or more are merged pairwise first.
  if (items.empty()) {
    auto p = co_await plan_no_change(n, prev, std::move(left_out));
    if (!p) co_return p;
    plan = std::move(*p);
  } else if (items.size() == 1) {
    auto p = co_await plan_single(n, prev, *last, std::move(items.front()), std::move(left_out));
    if (!p) co_return p;
    plan = std::move(*p);
  } else {
    auto p = co_await plan_several(n, prev, *last, std::move(items), std::move(left_out));
    if (!p) co_return p;
    plan = std::move(*p);
  }
  plan.aggregates = taken;
  // Copied from a set, so the ids are in ascending order and without repeats.
  plan.realms.assign(realms.begin(), realms.end());
  co_return plan;
}

boost::asio::awaitable<void> CoordinatorProcessorContext::report_left_out(uint64_t n,
                                                                         const std::vector<LeftOutItem>& left_out) const {
  // One field per item, by its place in the block's read: a block planned again writes the
  // same fields.
  std::vector<std::pair<std::string, std::string>> records;
  // Pairs the item's place with its realm id: the first refused item, from realm 7, gets the field
  // 0-7. Two refused items of one realm therefore keep separate records.
  for (size_t k = 0; k < left_out.size(); ++k) {
    const auto& [item, reason] = left_out[k];
    const vyn_core::record::Json event{{"checkpoint_id", n},
                                       {"realm_id", item.realm_id},
                                       {"item_checkpoint_id", item.checkpoint_id},
                                       {"proof_id", item.proof_id.debug_string()},
                                       {"reason", reason}};
    records.emplace_back(fmt::format("{}-{}", k, item.realm_id), event.dump());
  }
  co_await record_left_out(left_out_key(drain_queue.biz_key(), n), "GUTA items", n, records);
}

// Writes the records for operators to read and gives them an expiry. It returns nothing: a failure
// is logged and the block goes on. Records must not be empty, because HSET needs at least one
// field; both callers test this first.
boost::asio::awaitable<void> CoordinatorProcessorContext::record_left_out(
    const std::string& key, std::string_view what, uint64_t n,
    const std::vector<std::pair<std::string, std::string>>& records) const {
  vyn_store::queue::RedisCommand hset("HSET");
  hset.arg(key);
  for (const auto& [field, record] : records) hset.arg(field).arg(record);
  vyn_store::queue::RedisCommand expire("EXPIRE");
  expire.arg(key).arg(uint64_t{LEFT_OUT_KEPT_SECONDS});
  auto conn = co_await drain_queue.pool().get();
  if (!conn) {
    SPDLOG_LOGGER_ERROR(&log(), "❌ Left-out {} of checkpoint {} not recorded: {}", what, n, conn.error().message);
    co_return;
  }
  // HSET has to go first, since EXPIRE does nothing on a key that does not exist. The first
  // failure ends the loop, so no expiry is sent after a failed write.
  for (const auto* c : {&hset, &expire}) {
    auto r = co_await (*conn)->command(*c);
    if (!r || r->is_error()) {
      SPDLOG_LOGGER_ERROR(&log(), "❌ Left-out {} of checkpoint {} not recorded: {}", what, n, r ? r->str : r.error().message);
      co_return;
    }
  }
}

// Plans the single job of a block without usable aggregates: it shows that the user root stays
// what the previous checkpoint holds. The refused items are still passed on in the plan.
Task<GutaPlan> CoordinatorProcessorContext::plan_no_change(uint64_t n, uint64_t prev, std::vector<LeftOutItem> left_out) const {
  SPDLOG_LOGGER_DEBUG(&log(), "No GUTA queue items");
  const auto& s = *store;
  auto roots = co_await R::get_checkpoint_global_state_roots(s, prev);
  if (!roots) co_return std::unexpected(std::move(roots.error()));
  auto proof = co_await R::get_checkpoint_tree_merkle_proof(s, n, prev);
  if (!proof) co_return std::unexpected(std::move(proof.error()));
  auto leaf = co_await R::get_checkpoint_leaf_data(s, prev);
  if (!leaf) co_return std::unexpected(std::move(leaf.error()));
  GutaPlan plan;
  plan.left_out = std::move(left_out);
  const VHashOut users = roots->user_tree_root;
  // Old and new value are the same user root, at index 0 and level 0, which is the root node of
  // the user tree. The statistics are left at their defaults, as no realm did work.
  plan.header = {config.group_inclusion_root, proof->root, {users, users, F{0}, F{0}}, {}};
  if (debug_on())
    SPDLOG_LOGGER_DEBUG(&log(), "GUTA header guta_header={} guta_header_hash={}", vyn_core::debug_string(plan.header),
                        plan.header.vfhash().to_string());
  // Joins the path of the previous checkpoint's leaf with that leaf in compact form and the state
  // roots, from which the unchanged user root is taken.
  const pi::GUTANoChangeFullInput in{*proof, {leaf->to_compact(), *roots}};
  if (debug_on()) SPDLOG_LOGGER_DEBUG(&log(), "Single GUTA input input={}", pretty(in));
  const VProvingJobDataID id = coordinator_job_id(config, n, T::GUTANoChange, 0, 0);
  const auto bytes = vyn_core::encode_record(in);
  auto stored = co_await proof_store.set_bytes_by_id(id, bytes);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // One level with one job, and a graph node without edges, because the job waits for no other
  // proof.
  plan.levels = {{id}};
  plan.graph.add_node(output_id(id));
  co_return plan;
}

// Plans a block with one aggregate. There is nothing to merge, so one job verifies the realm's
// proof and carries its change up to the root of the user tree. Which circuit does this depends on
// whether the aggregate was built on the last checkpoint tree root.
Task<GutaPlan> CoordinatorProcessorContext::plan_single(uint64_t n, uint64_t prev, const VHashOut& last,
                                                        SubmitGUTARealmResultAPIQueueItem item,
                                                        std::vector<LeftOutItem> left_out) const {
  SPDLOG_LOGGER_DEBUG(&log(), "Processing single GUTA queue item");
  auto& s = *store;
  const uint8_t top = config.user_top_tree_height;
  auto top_tree = co_await R::get_user_top_tree_merkle_proof(s, n, top, item.realm_id);
  if (!top_tree) co_return std::unexpected(std::move(top_tree.error()));
  const auto& tl = item.top_line_proof;
  const GlobalUserTreeAggregatorHeader base{
      config.group_inclusion_root,
      item.checkpoint_tree_root,
      {tl.old_root, tl.new_root, F{tl.index}, F{static_cast<uint64_t>(top) + tl.siblings.size()}},
      item.guta_stats};
  // Siblings run from the bottom up: first the realm's own top line, then the path through the top
  // tree. At level 6 that is 2 + 4 siblings, one for each step to the root; the reverse order
  // would hash to another root.
  std::vector<VHashOut> siblings = tl.siblings;
  siblings.insert(siblings.end(), top_tree->siblings.begin(), top_tree->siblings.end());

  const bool current = same_hash(item.checkpoint_tree_root, last);
  GutaPlan plan;
  plan.left_out = std::move(left_out);
  JobBytes bytes;
  T circuit = T::GUTAVerifyToCap;
  const std::vector<VProvingJobDataID> deps{item.proof_id};
  // The proof can be used directly when it refers to the last root. Otherwise the input also needs
  // a historical proof, so that the resulting header can refer to the current checkpoint.
  if (current) {
    const pi::VerifyGUTAToCapCircuitInputSimple in{base, siblings};
    if (debug_on()) SPDLOG_LOGGER_DEBUG(&log(), "Register witness rw={}", pretty(in));
    plan.header = in.get_new_guta_header();
    bytes = vyn_core::encode_record(CircuitInputWithDependencies<pi::VerifyGUTAToCapCircuitInputSimple>{in, deps});
  } else {
    SPDLOG_LOGGER_WARN(&log(), "Checkpoint tree root in GUTA queue item does not match last checkpoint tree root");
    auto hist = co_await historical_checkpoint_proof(prev, item.checkpoint_tree_root);
    if (!hist) co_return std::unexpected(std::move(hist.error()));
    if (!*hist) co_return std::unexpected(error("no historical checkpoint for the aggregate's checkpoint tree root"));
    // Recomputes both roots from the one proof. The tests below tie them to the last checkpoint
    // root and to the aggregate's own root, so a proof that does not link the two ends the plan
    // here and not in the prover.
    const auto [historical_root, current_root] = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(**hist);
    if (!same_hash((*hist)->root, last))
      co_return std::unexpected(error("assertion failed: historical_checkpoint_proof.root == last_checkpoint_tree_root"));
    if (!same_hash(current_root, (*hist)->root))
      co_return std::unexpected(error("assertion failed: current_root == historical_checkpoint_proof.root"));
    if (!same_hash(current_root, last))
      co_return std::unexpected(error("assertion failed: current_root == last_checkpoint_tree_root"));
    if (!same_hash(historical_root, item.checkpoint_tree_root))
      co_return std::unexpected(error("assertion failed: historical_root == guta_queue_items[0].checkpoint_tree_root"));
    const pi::VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple in{base, siblings, **hist};
    if (debug_on()) SPDLOG_LOGGER_DEBUG(&log(), "Register witness rw={}", pretty(in));
    plan.header = in.get_new_guta_header();
    circuit = T::GUTAVerifyToCapWithCheckpointUpgrade;
    bytes = vyn_core::encode_record(
        CircuitInputWithDependencies<pi::VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple>{in, deps});
  }
  if (debug_on()) SPDLOG_LOGGER_DEBUG(&log(), "First GUTA queue item guta_item={}", pretty(item));
  const VProvingJobDataID id = coordinator_job_id(config, n, circuit, 0, 0);
  std::vector<std::pair<SimpleMerkleNodeKey, VHashOut>> nodes;
  // Writes the realm's new root as a node at the top tree's height; the store then updates the
  // nodes above it for this checkpoint.
  nodes.emplace_back(SimpleMerkleNodeKey{item.realm_id, top}, tl.new_root);
  auto res = co_await W::injest_user_tree_nodes_imm(s, n, 0, std::move(nodes));
  if (!res) co_return std::unexpected(std::move(res.error()));
  if (debug_on()) SPDLOG_LOGGER_DEBUG(&log(), "GUTA result res={}", pretty(*res));
  auto good_old = co_await R::get_user_top_tree_cap_root(s, prev, res->nearest_common_ancestor_level,
                                                         res->nearest_common_ancestor_index);
  if (!good_old) co_return std::unexpected(std::move(good_old.error()));
  SPDLOG_LOGGER_DEBUG(&log(), "Good old value good_old={}", good_old->to_string());
  auto stored = co_await proof_store.set_bytes_by_id(id, bytes);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  plan.graph.add_node(output_id(id));
  // The realm's proof is a dependency from outside this plan: it appears in the graph but not in
  // the levels.
  for (const auto& d : deps) plan.graph.add_edge(output_id(id), d);
  plan.levels = {{id}};
  co_return plan;
}

// Merges two or more realm aggregates into one. The store ingests the realm roots and returns the
// merges to prove, each at the nearest common ancestor of its two sides. A merge becomes one job,
// in the order returned, and a last job carries the result to the root if the merges end below it.
// The checkpoint proofs of outdated aggregates are dealt with inside the merges.
Task<GutaPlan> CoordinatorProcessorContext::plan_several(uint64_t n, uint64_t prev, const VHashOut& last,
                                                         std::vector<SubmitGUTARealmResultAPIQueueItem> items,
                                                         std::vector<LeftOutItem> left_out) const {
  auto& s = *store;
  // The position in this sorted list matters from here on: nodes are ingested in the same order,
  // and the merges refer to realm items by that position.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.realm_id < b.realm_id; });
  if (debug_on()) {
    vyn_core::record::Json all = vyn_core::record::Json::array();
    for (const auto& i : items) all.push_back(vyn_core::to_json_value(i));
    SPDLOG_LOGGER_DEBUG(&log(), "All GUTA queue items guta_queue_items={}", all.dump(2));
  }
  std::vector<std::pair<SimpleMerkleNodeKey, VHashOut>> nodes;
  for (const auto& i : items)
    nodes.emplace_back(SimpleMerkleNodeKey{i.realm_id, config.user_top_tree_height}, i.top_line_proof.new_root);
  auto res = co_await W::injest_user_tree_nodes_imm(s, n, 0, std::move(nodes));
  if (!res) co_return std::unexpected(std::move(res.error()));
  if (debug_on()) SPDLOG_LOGGER_DEBUG(&log(), "GUTA aggregation result res={}", pretty(*res));
  // The code below indexes dependencies by merge and reads the root merge by root_proof_index
  // without further bounds checks.
  if (res->nca_proofs.empty() || res->dependencies.size() != res->nca_proofs.size() ||
      res->root_proof_index >= res->nca_proofs.size())
    co_return std::unexpected(error("the user tree ingest returned no consistent merge tree"));

  // What a later merge needs from an earlier one. Entry i of results belongs to nca_proofs[i], so
  // each pass of the loop must push exactly one.
  struct Combined {
    VProvingJobDataID output;
    vyn_core::GUTAStats stats;
  };
  std::vector<Combined> results;
  JobInputBatch batch;
  GutaPlan plan;
  plan.left_out = std::move(left_out);
  const auto is_current = [&](size_t i) { return same_hash(items[i].checkpoint_tree_root, last); };
  // Realm items are named by negative references, as the complement of their position: -1 is item
  // 0, -2 is item 1, -3 is item 2. A non-negative reference turns into a huge number and is
  // refused.
  const auto item_at = [&](int64_t ref) -> CoreResult<size_t> {
    const uint64_t i = ~static_cast<uint64_t>(ref);
    if (i >= items.size()) return std::unexpected(error("merge names a realm item outside the list"));
    return static_cast<size_t>(i);
  };
  // Non-negative references name earlier merges. The list grows by one per merge, so a merge that
  // names itself or a later one is refused; a negative reference becomes huge in the cast and is
  // refused too.
  const auto result_at = [&](int64_t ref) -> CoreResult<size_t> {
    if (static_cast<uint64_t>(ref) >= results.size()) return std::unexpected(error("merge names a merge not yet made"));
    return static_cast<size_t>(ref);
  };

  for (size_t i = 0; i < res->nca_proofs.size(); ++i) {
    const auto& p = res->nca_proofs[i];
    if (debug_on()) SPDLOG_LOGGER_DEBUG(&log(), "NCA proof verification i={} verify_result={}", i, p.verify());
    const auto [left, right] = res->dependencies[i];
    // The level and index of the common ancestor serve as sub-group and task index, which ties the
    // id to a node of the tree. The circuit type may still change below, so the id must not be
    // used as a key before the cases are through.
    VProvingJobDataID id = coordinator_job_id(config, n, T::GUTATwoGUTA, p.nearest_common_ancestor_level,
                                              static_cast<uint32_t>(p.nearest_common_ancestor_index));
    std::vector<VProvingJobDataID> deps;
    JobBytes bytes;
    vyn_core::GUTAStats stats_a, stats_b;
    // Encodes a merge without checkpoint upgrade. It reads stats_a, stats_b and deps by reference,
    // so these must be set before the call.
    const auto standard = [&](const VHashOut& ra, const VHashOut& rb, const char* message) {
      const pi::VerifyTwoGUTAProofGadgetStandardInputSimple in{ra, rb, stats_a, stats_b, p.to_partial()};
      if (debug_on()) SPDLOG_LOGGER_DEBUG(&log(), "{} input={}", message, pretty(in));
      bytes = vyn_core::encode_record(CircuitInputWithDependencies<pi::VerifyTwoGUTAProofGadgetStandardInputSimple>{in, deps});
    };
    if (left >= 0 && right >= 0) {
      auto l = result_at(left);
      auto r = result_at(right);
      if (!l || !r) co_return std::unexpected(l ? r.error() : l.error());
      deps = {results[*l].output, results[*r].output};
      stats_a = results[*l].stats;
      stats_b = results[*r].stats;
      SPDLOG_LOGGER_DEBUG(&log(), "LeftRightCoordinatorGuta");
      // Results of earlier merges already refer to the last checkpoint tree root, so it is given
      // for both sides.
      standard(last, last, "Two GUTA input");
    } else {
      // a: the coordinator side of a mixed merge, else the left realm; b: the (other) realm.
      std::optional<size_t> coord, item_a;
      size_t item_b = 0;
      if (left < 0 && right < 0) {
        auto a = item_at(left);
        auto b = item_at(right);
        if (!a || !b) co_return std::unexpected(a ? b.error() : a.error());
        item_a = *a;
        item_b = *b;
      } else {
        // The coordinator's result becomes side a wherever it lies in the tree. With left = -3 and
        // right = 1, coord is results[1] and item_b is items[2].
        auto c = result_at(left >= 0 ? left : right);
        auto b = item_at(left >= 0 ? right : left);
        if (!c || !b) co_return std::unexpected(c ? b.error() : c.error());
        coord = *c;
        item_b = *b;
      }
      const bool realm_realm = item_a.has_value();
      // One outdated realm is enough to send the whole merge to the upgrade circuit. An up-to-date
      // realm in the same merge then gets its historical proof too, found at once because the
      // search starts at prev.
      const bool upgrade = realm_realm ? !(is_current(*item_a) && is_current(item_b)) : !is_current(item_b);
      const char* case_name = realm_realm ? (upgrade ? "LeftRightRealmGutaWithCheckpointUpgrade" : "LeftRightRealmGuta")
                              : left >= 0 ? (upgrade ? "LeftCoordinatorGutaRightRealmGutaWithCheckpointUpgrade"
                                                     : "LeftCoordinatorGutaRightRealmGuta")
                                          : (upgrade ? "LeftRealmGutaRightCoordinatorGutaWithCheckpointUpgrade"
                                                     : "LeftRealmGutaRightCoordinatorGuta");
      SPDLOG_LOGGER_DEBUG(&log(), "{}", case_name);
      // Dependencies and statistics follow the order a, b, not left, right. Both must keep to it,
      // as the input pairs them with the checkpoint roots or proofs of a and b.
      deps = {realm_realm ? items[*item_a].proof_id : results[*coord].output, items[item_b].proof_id};
      stats_a = realm_realm ? items[*item_a].guta_stats : results[*coord].stats;
      stats_b = items[item_b].guta_stats;
      if (!upgrade) {
        if (realm_realm) standard(items[*item_a].checkpoint_tree_root, items[item_b].checkpoint_tree_root, "Two GUTA input");
        else standard(last, last, "Two GUTA input");
      } else {
        // Must happen before the id goes into results, graph and batch below, or a merge that
        // depends on this one would wait for an id no job has.
        id.circuit_type = T::GUTATwoGUTAWithCheckpointUpgrade;
        MerkleProofCore<> proof_a, proof_b;
        if (realm_realm) {
          auto ha = co_await historical_checkpoint_proof(prev, items[*item_a].checkpoint_tree_root);
          if (!ha) co_return std::unexpected(std::move(ha.error()));
          if (!*ha) co_return std::unexpected(error("two guta upgrade checkpoint historical_checkpoint_proof_a not match"));
          proof_a = std::move(**ha);
        } else {
          // A merge result refers to the last root already. The proof of the newest leaf in the
          // tree as of prev has that root as its historical one, so it fits the circuit without a
          // real upgrade.
          auto own = co_await R::get_checkpoint_tree_merkle_proof(s, prev, prev);
          if (!own) co_return std::unexpected(std::move(own.error()));
          proof_a = std::move(*own);
        }
        auto hb = co_await historical_checkpoint_proof(prev, items[item_b].checkpoint_tree_root);
        if (!hb) co_return std::unexpected(std::move(hb.error()));
        if (!*hb) co_return std::unexpected(error("two guta upgrade checkpoint historical_checkpoint_proof_b not match"));
        proof_b = std::move(**hb);
        const pi::VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple in{proof_a, proof_b, stats_a, stats_b, p.to_partial()};
        if (realm_realm && debug_on()) SPDLOG_LOGGER_DEBUG(&log(), "Two GUTA upgrade input input={}", pretty(in));
        // Tests the input while planning, so two checkpoint proofs or a merge that do not fit
        // together give an error now instead of a failed proving job.
        auto checked = in.check_witness();
        if (!checked) co_return std::unexpected(error(checked.error().message));
        bytes = vyn_core::encode_record(
            CircuitInputWithDependencies<pi::VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple>{in, deps});
      }
    }
    // Statistics add up from merge to merge, so the entry of the root merge covers every aggregate
    // below it.
    results.push_back({output_id(id), stats_a.combine_with(stats_b)});
    for (const auto& d : deps) plan.graph.add_edge(output_id(id), d);
    batch.emplace_back(id, std::move(bytes));
  }
  auto stored = co_await proof_store.set_bytes_by_id_batch(batch);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // Groups the merges into levels by their dependencies. The groups hold merge indexes, which
  // results turns back into job ids in the input form.
  auto index_levels = res->get_index_levels();
  if (!index_levels) co_return std::unexpected(error(index_levels.error().message));
  for (const auto& level : *index_levels) {
    std::vector<VProvingJobDataID> ids;
    for (size_t k : level) ids.push_back(input_id(results.at(k).output));
    plan.levels.push_back(std::move(ids));
  }
  // The cap job below takes the last job of the last level as its dependency, so both must exist.
  if (plan.levels.empty() || plan.levels.back().empty()) co_return std::unexpected(error("No GUTA jobs found"));
  const auto& root = res->nca_proofs[res->root_proof_index];
  // Describes the root merge: the old and new value of its ancestor node, where that node lies,
  // and the summed statistics. The checkpoint root is the last one, since outdated aggregates were
  // upgraded in their merges.
  const GlobalUserTreeAggregatorHeader final_header{
      config.group_inclusion_root,
      last,
      {root.old_nearest_common_ancestor_value, root.new_nearest_common_ancestor_value, F{root.nearest_common_ancestor_index},
       F{root.nearest_common_ancestor_level}},
      results[res->root_proof_index].stats};
  if (debug_on())
    SPDLOG_LOGGER_DEBUG(&log(), "Final GUTA guta={} guta_hash={}", pretty(final_header), final_header.vfhash().to_string());
  // Level 0 is the root of the user tree. When the merges reach it, as they do if realms from both
  // halves of the tree take part, the root merge is the final job and nothing is left to lift.
  if (root.nearest_common_ancestor_level == 0) {
    plan.header = final_header;
    co_return plan;
  }
  const VProvingJobDataID root_job = output_id(plan.levels.back().back());
  // The link proof holds the path from the root merge's node to the tree's root. If, say, realms 0
  // and 1 of 8 took part, their merge sits at level 2 and two more siblings lead to the root.
  const pi::VerifyGUTAToCapCircuitInputSimple in{final_header, res->link_proof.siblings};
  const VProvingJobDataID cap_id = coordinator_job_id(config, n, T::GUTAVerifyToCap, 0, 0);
  plan.graph.add_edge(output_id(cap_id), root_job);
  const auto cap_bytes =
      vyn_core::encode_record(CircuitInputWithDependencies<pi::VerifyGUTAToCapCircuitInputSimple>{in, {root_job}});
  auto cap_stored = co_await proof_store.set_bytes_by_id(cap_id, cap_bytes);
  if (!cap_stored) co_return std::unexpected(std::move(cap_stored.error()));
  // The cap job needs the root merge's proof, so it gets a level of its own after the merges.
  plan.levels.push_back({cap_id});
  plan.header = final_header;
  // Lifting changes the place and the values, not the work done: checkpoint root and statistics
  // stay, while the transition now names the old and new root of the whole tree at index 0 and
  // level 0.
  plan.header.state_transition = {res->link_proof.old_root, res->link_proof.new_root, F{0}, F{0}};
  if (debug_on())
    SPDLOG_LOGGER_DEBUG(&log(), "GUTA subtree guta={} guta_hash={}", pretty(plan.header), plan.header.vfhash().to_string());
  co_return plan;
}

}  // namespace vyn_node::coordinator::state
