#pragma once
// Reward proofs of the coordinator's jobs: from a job of a checkpoint's job graph up to
// the root of its job tree, checked against the checkpoint leaf's reward commitment.

#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vyn_core/job/graph.hpp"
#include "vyn_core/job/reward.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"

namespace vyn_node::coordinator::edge {

// How many checkpoints from the one asked for are searched for the jobs' graph.
inline constexpr uint64_t REWARD_CHECKPOINT_SEARCH = 5;

// What a call costs in units of work (a plain store read is one): the graphs of the
// search, then each job's walk up its tree, a few proof-store reads a level.
inline constexpr size_t REWARD_PROOF_CALL_COST = REWARD_CHECKPOINT_SEARCH;
inline constexpr size_t REWARD_PROOF_JOB_COST = 8;

struct RewardProofPart {
  vyn_core::VariableHeightRewardMerkleProof proof;
  VProvingJobDataID root_job;
};

// The proof of one job in its sub-graph; reads the proof store only.
boost::asio::awaitable<NodeResult<RewardProofPart>> reward_proof_in_graph(const ProofStoreRedisAsync& store,
                                                                          const vyn_core::JobGraph& graph,
                                                                          const VProvingJobDataID& job);

// The method's reply: one [proof, root job id] pair per requested job, in request order,
// within the handler's limits: at most its job count, its time and its reply bytes.
boost::asio::awaitable<rpc::MethodResult> generate_batch_variable_height_reward_proofs(
    const CoordinatorEdgeHandler& handler, uint64_t checkpoint_id, std::vector<VProvingJobDataID> job_ids);

// The graph of one checkpoint as dot text.
boost::asio::awaitable<rpc::MethodResult> get_graphviz(const CoordinatorEdgeHandler& handler, uint64_t checkpoint_id);

}  // namespace vyn_node::coordinator::edge
