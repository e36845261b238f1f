// Reward proofs and the job-graph view of the coordinator edge.

#include "vyn_node/coordinator/edge/rewards.hpp"
#include "vyn_node/coordinator/edge/params.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vyn_core/job/proof_store.hpp"
#include "vyn_core/job/traits.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace vyn_node::coordinator::edge {

namespace asio = boost::asio;
using rpc::Json;
using vyn_core::JobGraph;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VariableHeightProofSibling;
using vyn_core::VariableHeightRewardMerkleProof;
using vyn_core::VHashOut;
using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using F = field::GoldilocksField;

namespace {

// The three kinds of job that can earn a reward proof. The family picks both the sub-graph a job
// is looked up in and the reward root its proof is compared with, so the two choices cannot drift
// apart.
enum class Family { Registrations, Gutas, Deployments };

// Maps the numeric circuit type to its family: 9 lies within 7 to 15 and gives Gutas, 48 gives
// Registrations, and 16 matches nothing and gives nullopt. A new circuit type has no reward proofs
// until its number is added here.
std::optional<Family> family_of(ProvingJobCircuitType t) {
  const auto v = static_cast<unsigned>(t);
  if (v == 0 || v == 1 || v == 48) return Family::Registrations;
  if ((v >= 7 && v <= 15) || v == 55 || v == 56) return Family::Gutas;
  if (v == 18 || v == 19 || v == 54) return Family::Deployments;
  return std::nullopt;
}

// The pointer leads into g and is valid only as long as g is. Null means that the job's type
// belongs to no family.
const JobGraph* sub_graph(const vyn_core::VProvingJobGraph& g, const VProvingJobDataID& id) {
  const auto f = family_of(id.circuit_type);
  if (!f) return nullptr;
  switch (*f) {
    case Family::Registrations: return &g.user_registrations_graph;
    case Family::Gutas: return &g.guta_graph;
    case Family::Deployments: return &g.deploy_contracts_graph;
  }
  return nullptr;
}

// The graph keeps a job that only feeds another one among the dependents' keys, never
// as a node of its own (a tree's leaves, a realm's aggregate): either side counts.
bool holds(const JobGraph& g, const VProvingJobDataID& id) { return g.has_node(id) || g.get_dependents(id) != nullptr; }

// Compares canonical values because a 64-bit word can hold some Goldilocks elements in two forms:
// the raw words 0 and p, the field's order, are the same element, and comparing raw words would
// call them different.
bool same_root(const VHashOut& a, const VHashOut& b) {
  for (size_t i = 0; i < 4; ++i)
    if (a.hash.elements[i].to_canonical_u64() != b.hash.elements[i].to_canonical_u64()) return false;
  return true;
}

NodeError read_error(const vyn_core::CoreError& e) { return NodeError(e.message); }

}  // namespace

// Works in passes over one path: collect the (child, parent) pairs upwards, read the sibling data
// for each level, work out the index bits, then add the job's own leaf. A job without dependents
// is its own root and gets a proof of height 0 and index 0.
asio::awaitable<NodeResult<RewardProofPart>> reward_proof_in_graph(const ProofStoreRedisAsync& store, const JobGraph& graph,
                                                                   const VProvingJobDataID& job) {
  // The path: each job's first dependent, up to the tree's root. A decoded graph may
  // hold a cycle; no path is longer than the graph has jobs.
  const size_t bound = graph.dependencies().size() + graph.dependents().size();
  // Ordered from the job upwards: levels[0] starts at the job itself, and the parent in each pair
  // is the child in the next. The position here is also the position in top_siblings and the bit
  // number in the index.
  std::vector<std::pair<VProvingJobDataID, VProvingJobDataID>> levels;
  VProvingJobDataID current = job;
  for (;;) {
    const auto* parents = graph.get_dependents(current);
    // A job that nothing depends on is the root of its tree, and current is left pointing at it.
    if (!parents || parents->empty()) break;
    const VProvingJobDataID parent = *parents->begin();
    levels.emplace_back(current, parent);
    current = parent;
    // Checked on every step, since a cycle would otherwise keep the loop running and levels
    // growing without end.
    if (levels.size() > bound) co_return std::unexpected(NodeError("job graph has a cycle above the job"));
  }

  RewardProofPart out;
  out.root_job = current;
  out.proof.top_siblings.resize(levels.size());
  for (size_t i = 0; i < levels.size(); ++i) {
    const auto& [child, parent] = levels[i];
    const auto* deps = graph.get_dependencies(parent);
    // A parent may have one or two dependencies. For another count this pass leaves the entry at
    // its default, and the index pass below refuses the whole proof.
    const size_t n = deps ? deps->size() : 0;
    VariableHeightProofSibling& s = out.proof.top_siblings[i];
    if (n == 2) {
      auto it = deps->begin();
      const VProvingJobDataID first = *it;
      const VProvingJobDataID second = *++it;
      // If the child is neither of the two, this settles on the first one; the index pass then
      // finds the mismatch and returns an error, so such an entry never leaves the function.
      const VProvingJobDataID& sibling = child == first ? second : first;
      auto c = co_await vyn_core::get_job_commitment(store, sibling);
      if (!c) co_return std::unexpected(read_error(c.error()));
      auto k = co_await vyn_core::get_job_worker_public_key(store, sibling);
      if (!k) co_return std::unexpected(read_error(k.error()));
      auto pk = co_await vyn_core::get_job_worker_public_key(store, parent);
      if (!pk) co_return std::unexpected(read_error(pk.error()));
      // The sibling's commitment comes first and its worker's key second; the hash depends on that
      // order. The reward leaf stored next to it is the parent's worker key, not the sibling's.
      s.sibling_branch = vyn_core::two_to_one(*c, *k);
      s.sibling_reward_leaf = *pk;
    } else if (n == 1) {
      auto pk = co_await vyn_core::get_job_worker_public_key(store, parent);
      if (!pk) co_return std::unexpected(read_error(pk.error()));
      // An only child has no sibling to hash, so a default hash takes its place. The parent's
      // worker key is still needed at this level.
      s.sibling_branch = VHashOut{};
      s.sibling_reward_leaf = *pk;
    }
  }

  // Bit i is set when the child at level i is its parent's second dependency. A path that goes
  // second, first, second from the job upwards gives 1 + 4 = 5. An only child counts as the first
  // and leaves its bit at 0.
  uint64_t index = 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    const auto& [child, parent] = levels[i];
    const auto* deps = graph.get_dependencies(parent);
    const size_t n = deps ? deps->size() : 0;
    bool right = false;
    if (n == 2) {
      auto it = deps->begin();
      const VProvingJobDataID first = *it;
      const VProvingJobDataID second = *++it;
      if (child == first) right = false;
      else if (child == second) right = true;
      else co_return std::unexpected(NodeError("Child not found in dependencies"));
    } else if (n == 1) {
      if (!(*deps->begin() == child)) co_return std::unexpected(NodeError("Child not found in single dependency"));
    } else {
      co_return std::unexpected(NodeError(fmt::format("Invalid number of dependencies: {}", n)));
    }
    // The bound on i keeps the shift defined: moving a 64-bit value by 64 or more is undefined
    // behaviour.
    if (right && i < 64) index |= uint64_t{1} << i;
  }

  auto c = co_await vyn_core::get_job_commitment(store, job);
  if (!c) co_return std::unexpected(read_error(c.error()));
  auto k = co_await vyn_core::get_job_worker_public_key(store, job);
  if (!k) co_return std::unexpected(read_error(k.error()));
  // At the bottom of the proof these two fields hold the job's own commitment and its own worker's
  // key, unlike the entries above, which describe siblings and parents.
  out.proof.sibling_branch = *c;
  out.proof.reward_leaf = *k;
  out.proof.proof_height = F::from_canonical_u64(levels.size());
  out.proof.index = F::from_canonical_u64(index);
  co_return out;
}

// Finds one checkpoint whose graph holds all the jobs, then builds a proof for each job in the
// order given. The first failure ends the call with an error, so a caller never gets a partial
// list.
asio::awaitable<rpc::MethodResult> generate_batch_variable_height_reward_proofs(const CoordinatorEdgeHandler& handler,
                                                                                uint64_t checkpoint_id,
                                                                                std::vector<VProvingJobDataID> job_ids) {
  const EdgeLimits& limits = handler.limits;
  if (job_ids.size() > limits.max_reward_proof_jobs)
    co_return std::unexpected(params::too_many_job_ids(job_ids.size(), limits.max_reward_proof_jobs));
  // One deadline covers the search and the proofs together. It is tested before each checkpoint
  // and before each job, so a step already under way runs to its end.
  const auto deadline = std::chrono::steady_clock::now() + limits.reward_proof_timeout;
  const auto past_deadline = [&] {
    return rpc::ErrorObject::internal(fmt::format("Failed to generate reward proofs: the call's deadline of {} ms has passed",
                                                  limits.reward_proof_timeout.count()));
  };
  // The lowest of the next few checkpoints whose graph holds every job.
  std::optional<vyn_core::VProvingJobGraph> graph;
  uint64_t found = 0;
  for (uint64_t i = 0; i < REWARD_CHECKPOINT_SEARCH && !graph; ++i) {
    if (std::chrono::steady_clock::now() >= deadline) co_return std::unexpected(past_deadline());
    const uint64_t candidate = checkpoint_id + i;
    auto g = co_await handler.task_store->load_job_dependency_graph(candidate);
    // A checkpoint whose graph cannot be loaded is passed over like one that lacks a job, and the
    // search goes on with the next.
    if (!g) continue;
    // Stays true for an empty job list, so the first graph that loads is accepted and the reply is
    // an empty array.
    bool all = true;
    for (const auto& id : job_ids) {
      // An unsupported job type has no sub-graph in any checkpoint, so it ends the search with the
      // "not found" error.
      const JobGraph* sg = sub_graph(*g, id);
      if (!sg || !holds(*sg, id)) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    graph = std::move(*g);
    found = candidate;
  }
  if (!graph)
    co_return std::unexpected(rpc::ErrorObject::invalid_params(fmt::format(
        "Jobs not found in checkpoints {} to {}", checkpoint_id, checkpoint_id + (REWARD_CHECKPOINT_SEARCH - 1))));

  // Reads the leaf of the checkpoint the jobs were found in, which may be later than the one asked
  // for: the expected roots have to belong to the same checkpoint as the graph.
  auto leaf = co_await R::get_checkpoint_leaf_data(*handler.store, found);
  if (!leaf)
    co_return std::unexpected(
        rpc::ErrorObject::internal(fmt::format("Failed to get checkpoint data for {}: {}", found, leaf.error().message)));
  const auto& commitment = leaf->stats.pm_rewards_commitment;

  Json result = Json::array();
  // The reply's bytes so far ("[" and a comma or "]" per entry): the result stops growing
  // at the bound rather than being cut after it is whole.
  size_t reply_bytes = 1;
  for (const auto& job : job_ids) {
    const auto f = family_of(job.circuit_type);
    if (!f)
      co_return std::unexpected(rpc::ErrorObject::invalid_params(
          fmt::format("Job type {} not supported for proof generation", vyn_core::name(job.circuit_type))));
    if (std::chrono::steady_clock::now() >= deadline) co_return std::unexpected(past_deadline());
    const VHashOut& expected = *f == Family::Registrations ? commitment.register_users_root
                               : *f == Family::Gutas       ? commitment.gutas_root
                                                           : commitment.deploy_contracts_root;
    const std::string hex = job.to_hex_string();
    SPDLOG_DEBUG("job_id: {}", hex);
    // The sub-graph cannot be null here, because the search accepted this graph only after finding
    // one for every job in the list.
    auto part = co_await reward_proof_in_graph(*handler.proof_store, *sub_graph(*graph, job), job);
    if (!part) {
      const std::string msg = fmt::format("Failed to generate proof for job {}: {}", job.debug_string(), part.error().message);
      spdlog::error("{}", msg);
      co_return std::unexpected(rpc::ErrorObject::internal(msg));
    }
    // The level is tested first so that the proof is turned into indented JSON only when the line
    // will be logged.
    if (spdlog::should_log(spdlog::level::debug))
      spdlog::debug("coordinator proof: {}, root_job_id: {}", Json(part->proof).dump(2), part->root_job.to_hex_string());
    const VHashOut root = part->proof.compute_root_and_nullifier_index().first;
    // A root that differs from the checkpoint's is logged as a warning, and the entry still goes
    // into the reply.
    if (!same_root(root, expected))
      spdlog::warn("Root mismatch for job({}): expected {}, got {}", hex, expected.to_string(), root.to_string());
    Json entry = Json::array();
    entry.push_back(Json(part->proof));
    entry.push_back(Json(part->root_job));
    // With entries of 500 and 700 bytes the count goes from 1 to 502 to 1203, which is exactly the
    // length of the two entries with both brackets and the comma.
    reply_bytes += entry.dump().size() + 1;
    if (reply_bytes > limits.dispatch.reply_limit)
      co_return std::unexpected(rpc::ErrorObject::response_too_large(limits.dispatch.reply_limit));
    result.push_back(std::move(entry));
  }
  co_return result;
}

// Hands back the drawing as one JSON string. A graph that fails to load and one that fails to
// render give the same message, apart from the detail at its end.
asio::awaitable<rpc::MethodResult> get_graphviz(const CoordinatorEdgeHandler& handler, uint64_t checkpoint_id) {
  auto g = co_await handler.task_store->load_job_dependency_graph(checkpoint_id);
  if (!g)
    co_return std::unexpected(rpc::ErrorObject::internal(
        fmt::format("Failed to load job dependency graph for checkpoint {}: {}", checkpoint_id, g.error().message)));
  auto text = g->get_graphviz();
  if (!text)
    co_return std::unexpected(rpc::ErrorObject::internal(
        fmt::format("Failed to load job dependency graph for checkpoint {}: {}", checkpoint_id, text.error().message)));
  co_return Json(std::move(*text));
}

}  // namespace vyn_node::coordinator::edge
