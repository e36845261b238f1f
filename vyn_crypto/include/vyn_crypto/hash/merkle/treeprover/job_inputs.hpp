/*
 * Turns the leaf jobs of one batch into a binary tree of aggregation jobs and records what each
 * one needs. Each leaf input yields a start and end state value,
 * generate_tree_inputs_with_position folds these upwards along the planner's levels, and
 * plan_tree_prover_from_leaves gives the resulting jobs ids, writes their encoded inputs to the
 * store and links them in a graph. Levels must be built from the leaves up, because a job reads
 * the outputs and ids of levels finished before it. Zero leaves give one dummy job, and a single
 * leaf needs no aggregation job.
 */
#pragma once
// Aggregation-tree job inputs: the state transition each proof proves, the input of each
// aggregation job, the dummy job of an empty tree, and the planning that writes them
// into a proof store. The wrapper CircuitInputWithDependencies carries many other job
// inputs too.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_core/job/proof_store.hpp"
#include "vyn_core/utils/graph.hpp"
#include "vyn_crypto/error.hpp"
#include "vyn_crypto/hash/merkle/treeprover/planner.hpp"

namespace vyn_core::record {
// A job id: its JSON object (fields in declaration order) and its fixed 24-byte form.
template <>
struct Codec<VProvingJobDataID> {
  static void to_json(Json& j, const VProvingJobDataID& id) {
    j = Json::object();
    j["topic"] = to_u8(id.topic);
    j["goal_id"] = id.goal_id;
    j["circuit_type"] = to_u8(id.circuit_type);
    j["group_id"] = id.group_id;
    j["sub_group_id"] = id.sub_group_id;
    j["task_index"] = id.task_index;
    j["data_type"] = to_u8(id.data_type);
    j["data_index"] = id.data_index;
  }
  // The value is dumped to text and parsed again so that vyn_core::from_json receives a plain
  // nlohmann::json. An nlohmann exception, such as one for a missing key or a wrong type, becomes
  // a read error instead of leaving this function.
  static ReadResult<VProvingJobDataID> from_json(const Json& j) {
    try {
      VProvingJobDataID id;
      vyn_core::from_json(nlohmann::json::parse(j.dump()), id);
      return id;
    } catch (const nlohmann::json::exception& e) {
      return read_error(e.what());
    }
  }
  static void encode(util::ByteWriter& w, const VProvingJobDataID& id) { id.encode(w); }
  static util::DecodeResult<VProvingJobDataID> decode(util::ByteReader& r) { return VProvingJobDataID::decode(r); }
  static void debug(std::string& out, const VProvingJobDataID& id) { out += id.debug_string(); }
};
}  // namespace vyn_core::record

namespace vyn_crypto::hash {

using vyn_core::SubTreeNodeStateTransition;
using vyn_core::VProvingJobDataID;
using vyn_core::VHashOut;

// One step of a tree's state, from the value before to the value after. Where nothing changes both
// are equal, as in the plan of an empty tree.
struct AggStateTransition {
  VHashOut state_transition_start;
  VHashOut state_transition_end;

  static constexpr std::string_view record_name = "AggStateTransition";
  static constexpr auto fields() {
    using T = AggStateTransition;
    using vyn_core::record::field;
    return std::tuple{field("state_transition_start", &T::state_transition_start),
                      field("state_transition_end", &T::state_transition_end)};
  }
  friend bool operator==(const AggStateTransition&, const AggStateTransition&) = default;
};

// Two neighbouring transitions joined by one job. With left A to B and right B to C, output()
// gives A to C, so the middle value appears only in the inputs.
struct AggStateTransitionInput {
  AggStateTransition left_input;
  AggStateTransition right_input;
  // Set when that child is a leaf job at level 0 and not an aggregation. With three leaves the top
  // job joins the aggregation of leaves 0 and 1 with the carried leaf 2, so left is false and
  // right is true.
  bool left_proof_is_leaf = false;
  bool right_proof_is_leaf = false;

  // The transition of the job's own proof.
  AggStateTransition output() const { return {left_input.state_transition_start, right_input.state_transition_end}; }

  static constexpr std::string_view record_name = "AggStateTransitionInput";
  static constexpr auto fields() {
    using T = AggStateTransitionInput;
    using vyn_core::record::field;
    return std::tuple{field("left_input", &T::left_input), field("right_input", &T::right_input),
                      field("left_proof_is_leaf", &T::left_proof_is_leaf),
                      field("right_proof_is_leaf", &T::right_proof_is_leaf)};
  }
  friend bool operator==(const AggStateTransitionInput&, const AggStateTransitionInput&) = default;
};

// Input of the job that stands in for a tree without leaves. Both flags stay false when the dummy
// job's circuit type is neither of the two that the planner compares with.
struct DummyAggStateTransition {
  VHashOut state_transition_hash;
  VHashOut allowed_circuit_hashes_root;
  bool is_deploy_contracts = false;
  bool is_register_users = false;

  static constexpr std::string_view record_name = "DummyAggStateTransition";
  static constexpr auto fields() {
    using T = DummyAggStateTransition;
    using vyn_core::record::field;
    return std::tuple{field("state_transition_hash", &T::state_transition_hash),
                      field("allowed_circuit_hashes_root", &T::allowed_circuit_hashes_root),
                      field("is_deploy_contracts", &T::is_deploy_contracts),
                      field("is_register_users", &T::is_register_users)};
  }
  friend bool operator==(const DummyAggStateTransition&, const DummyAggStateTransition&) = default;
};

template <class I>
struct CircuitInputWithDependencies {
  I input;
  // Jobs whose proofs this one needs. For an aggregation job the order is left, then right,
  // matching left_input and right_input.
  std::vector<VProvingJobDataID> dependencies;

  static constexpr std::string_view record_name = "CircuitInputWithDependencies";
  static constexpr auto fields() {
    using T = CircuitInputWithDependencies;
    using vyn_core::record::field;
    return std::tuple{field("input", &T::input), field("dependencies", &T::dependencies)};
  }
  friend bool operator==(const CircuitInputWithDependencies&, const CircuitInputWithDependencies&) = default;
};

// A leaf as the planner takes it: the input supplies the state transition, and the id becomes an
// entry of level 0 in the plan.
template <class I>
struct CircuitInputWithJobId {
  I input;
  VProvingJobDataID job_id;
};

// One aggregation job before it has an id. The left and right positions may lie on different
// levels, since an odd node is carried up, but both lie below the job's own.
template <class I>
struct TreeAggJob {
  TreePosition position;
  TreePosition left;
  TreePosition right;
  I input;
};

struct TreeProverPlan {
  // Entry 0 holds the leaf ids, so a TreePosition indexes this list directly. This differs from
  // BinaryTreePlanner::levels, whose first entry is level 1.
  std::vector<std::vector<VProvingJobDataID>> job_id_levels;
  AggStateTransition state_transition;
  // Edges are added from a parent job to each of the two jobs it depends on.
  vyn_core::utils::BidirectionalGraph<VProvingJobDataID> job_graph;
};

// A batch job's input that proves one state transition of its tree.
template <class L>
concept AggStateTransitionLeaf = requires(const L& leaf) {
  { leaf.get_agg_state_transition() } -> std::same_as<CryptoResult<AggStateTransition>>;
};

// A contract-deployment batch: its contract-tree update proof's roots.
inline AggStateTransition agg_state_transition_of(const vyn_core::DeltaMerkleProofCore<>& proof) {
  return {proof.old_root, proof.new_root};
}
// A registration batch: old root of the first update, new root of the last; an empty
// batch proves no transition.
inline CryptoResult<AggStateTransition> agg_state_transition_of(std::span<const vyn_core::DeltaMerkleProofCore<>> proofs) {
  // Must come before front() and back(), which are undefined on an empty span.
  if (proofs.empty())
    return crypto_error(CryptoErrorKind::InvalidInput, "a user registration batch must hold at least one update proof");
  return AggStateTransition{proofs.front().old_root, proofs.back().new_root};
}

// Computes the input of each aggregation job without ids or storage. Only the first n leaves are
// used, in their given order, and the first leaf that cannot give its transition ends the call
// with that error.
template <AggStateTransitionLeaf L>
CryptoResult<std::vector<std::vector<TreeAggJob<AggStateTransitionInput>>>> generate_tree_inputs_with_position(
    std::span<const CircuitInputWithJobId<L>> leaves, uint64_t n) {
  if (n > leaves.size())
    return crypto_error(CryptoErrorKind::InvalidInput,
                        "tree of " + std::to_string(n) + " leaves planned over " + std::to_string(leaves.size()) + " inputs");
  std::vector<AggStateTransition> leaf_st;
  leaf_st.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    auto st = leaves[i].input.get_agg_state_transition();
    if (!st) return std::unexpected(st.error());
    leaf_st.push_back(*st);
  }
  const BinaryTreePlanner planner = BinaryTreePlanner::create(n);
  std::vector<std::vector<TreeAggJob<AggStateTransitionInput>>> out;
  out.reserve(planner.levels.size());
  // Level 0 reads the leaf list, while level k reads out[k - 1] because out holds no leaves. The
  // result is returned by value, since output() builds a temporary that a reference would outlive.
  auto transition_at = [&](const TreePosition& p) -> const AggStateTransition {
    if (p.level == 0) return leaf_st[p.index];
    return out[p.level - 1][p.index].input.output();
  };
  for (const auto& level : planner.levels) {
    std::vector<TreeAggJob<AggStateTransitionInput>> jobs;
    jobs.reserve(level.size());
    for (const BinaryTreeJob& j : level) {
      AggStateTransitionInput in{transition_at(j.left), transition_at(j.right), j.left.level == 0, j.right.level == 0};
      jobs.push_back({j.position, j.left, j.right, in});
    }
    // Appended only once the level is complete, so the next level finds its children under
    // out[level - 1].
    out.push_back(std::move(jobs));
  }
  return out;
}

// Chooses among three shapes: a dummy job for n = 0, the leaf itself for n = 1, and a full
// aggregation tree from n = 2 on. Leaf inputs are never written here, so the store receives only
// the dummy or aggregation records. A failed write returns its error without a plan, and nothing
// here removes records written before it.
template <AggStateTransitionLeaf L, vyn_core::VProofStoreWriterSync W>
CryptoResult<TreeProverPlan> plan_tree_prover_from_leaves(std::span<const CircuitInputWithJobId<L>> leaves, uint64_t n,
                                                          W& store, const VProvingJobDataID& dummy_job_id,
                                                          const VHashOut& unchanged_root,
                                                          const VHashOut& allowed_circuit_hashes_root) {
  using vyn_core::ProvingJobCircuitType;
  TreeProverPlan plan;
  // Handled before the size check and without reading the leaves, so an empty span is fine here.
  if (n == 0) {
    DummyAggStateTransition dummy{unchanged_root, allowed_circuit_hashes_root,
                                  dummy_job_id.circuit_type == ProvingJobCircuitType::DummyBatchDeployContractsAggregate,
                                  dummy_job_id.circuit_type == ProvingJobCircuitType::DummyAppendUserRegistrationTreeAggregate};
    auto w = store.set_bytes_by_id(dummy_job_id, vyn_core::encode_record(dummy));
    if (!w) return std::unexpected(CryptoError::from(w.error()));
    plan.job_id_levels = {{dummy_job_id}};
    // An empty batch leaves the tree as it was, so start and end are the same root.
    plan.state_transition = {unchanged_root, unchanged_root};
    plan.job_graph.add_node(dummy_job_id);
    return plan;
  }
  if (n > leaves.size())
    return crypto_error(CryptoErrorKind::InvalidInput,
                        "tree of " + std::to_string(n) + " leaves planned over " + std::to_string(leaves.size()) + " inputs");
  // A lone leaf is already the root of its tree: its own job id and transition make up the plan,
  // and nothing is stored.
  if (n == 1) {
    auto st = leaves[0].input.get_agg_state_transition();
    if (!st) return std::unexpected(st.error());
    plan.job_id_levels = {{leaves[0].job_id}};
    plan.state_transition = *st;
    plan.job_graph.add_node(leaves[0].job_id);
    return plan;
  }
  // All transitions are worked out before the first write, so a failing leaf leaves the store
  // untouched.
  auto jobs = generate_tree_inputs_with_position(leaves, n);
  if (!jobs) return std::unexpected(jobs.error());
  std::vector<VProvingJobDataID> level0;
  level0.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    level0.push_back(leaves[i].job_id);
    plan.job_graph.add_node(leaves[i].job_id);
  }
  // Has to be the first level pushed, as the lookups below use job.left.level and job.right.level
  // as direct indices.
  plan.job_id_levels.push_back(std::move(level0));
  for (const auto& level : *jobs) {
    std::vector<VProvingJobDataID> ids;
    ids.reserve(level.size());
    for (const auto& job : level) {
      const VProvingJobDataID left = plan.job_id_levels[job.left.level][job.left.index];
      const VProvingJobDataID right = plan.job_id_levels[job.right.level][job.right.index];
      // The parent's id is derived from the left child alone. A carried node is only ever a right
      // child, so the left one always comes from the level directly below the parent.
      const VProvingJobDataID id = left.get_tree_parent_proof_input_id();
      plan.job_graph.add_edge(id, left);
      plan.job_graph.add_edge(id, right);
      CircuitInputWithDependencies<AggStateTransitionInput> rec{job.input, {left, right}};
      auto w = store.set_bytes_by_id(id, vyn_core::encode_record(rec));
      if (!w) return std::unexpected(CryptoError::from(w.error()));
      ids.push_back(id);
    }
    plan.job_id_levels.push_back(std::move(ids));
  }
  // The last level holds the single root job, whose output spans leaf 0 to leaf n - 1. With n of
  // at least 2 there is such a level.
  plan.state_transition = jobs->back().front().input.output();
  return plan;
}

}  // namespace vyn_crypto::hash
