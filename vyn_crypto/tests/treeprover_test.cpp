/*
 * Tests how a list of leaf proofs becomes a tree of aggregation jobs. BinaryTreePlanner fixes the
 * shape, and plan_tree_prover_from_leaves walks it, merges the state transitions of the children,
 * writes one input record per aggregation job to the store and returns job ids by level with a
 * dependency graph. The batch types and the in-memory store stand in for real inputs and storage,
 * so the tests can read back what was written and in which order. Record sizes and JSON forms are
 * checked too, as stored data depends on them.
 */
#include <gtest/gtest.h>

#include <map>

#include "vyn_crypto/common/witnesses/vrecursion.hpp"
#include "vyn_crypto/hash/merkle/treeprover/job_inputs.hpp"
#include "vyn_crypto/hash/merkle/treeprover/planner.hpp"
#include "vyn_crypto/json.hpp"

using namespace vyn_crypto;
using namespace vyn_crypto::hash;
using vyn_core::ProvingJobCircuitType;

namespace {

// Puts one number in the first element, so a root can be named by a number and a chain of roots
// reads as 0, 1, 2.
VHashOut h(uint64_t a) { return VHashOut::from_elements(a, 0, 0, 0); }
TreePosition P(uint64_t l, uint64_t i) { return {l, i}; }
BinaryTreeJob J(TreePosition p, TreePosition l, TreePosition r) { return {p, l, r}; }

// Supplies the get_agg_state_transition call through which a leaf input yields its start and end
// roots. This one wraps a single proof, RegisterBatch a list of them.
struct DeployBatch {
  vyn_core::DeltaMerkleProofCore<> proof;
  CryptoResult<AggStateTransition> get_agg_state_transition() const { return agg_state_transition_of(proof); }
};
struct RegisterBatch {
  std::vector<vyn_core::DeltaMerkleProofCore<>> proofs;
  CryptoResult<AggStateTransition> get_agg_state_transition() const { return agg_state_transition_of(proofs); }
};

struct MemoryStore {
  std::map<VProvingJobDataID, std::vector<uint8_t>> items;
  // The map sorts by id, so the order of writes has to be kept separately.
  std::vector<VProvingJobDataID> order;
  // Number of writes still allowed before the store reports an error. Negative means no limit; 1
  // lets one write pass, drops to 0 and fails the next.
  int fail_after = -1;
  vyn_core::CoreResult<void> set_bytes_by_id(const VProvingJobDataID& id, std::span<const uint8_t> bytes) {
    if (fail_after == 0) return std::unexpected(vyn_core::CoreError{vyn_core::CoreErrorKind::Store, "store full"});
    if (fail_after > 0) --fail_after;
    items[id].assign(bytes.begin(), bytes.end());
    order.push_back(id);
    return {};
  }
};

// The output type and data index 3 differ from the InputWitness and 0 expected on planned jobs, so
// a leaf id copied without resetting these fields would be noticed.
VProvingJobDataID leaf_id(ProvingJobCircuitType t, uint32_t task) {
  VProvingJobDataID id;
  id.circuit_type = t;
  id.goal_id = 9;
  id.sub_group_id = 0;
  id.task_index = task;
  id.data_type = vyn_core::ProvingJobDataType::OutputProof;
  id.data_index = 3;
  return id;
}

std::vector<CircuitInputWithJobId<DeployBatch>> deploy_leaves(size_t n) {
  std::vector<CircuitInputWithJobId<DeployBatch>> v;
  for (size_t i = 0; i < n; ++i) {
    vyn_core::DeltaMerkleProofCore<> d;
    // Leaf i leads from root i to root i + 1, so neighbours join without a gap and n leaves
    // together lead from h(0) to h(n).
    d.old_root = h(i);
    d.new_root = h(i + 1);
    v.push_back({{d}, leaf_id(ProvingJobCircuitType::BatchDeployContracts, static_cast<uint32_t>(i))});
  }
  return v;
}

}  // namespace

TEST(Planner, ShapesForSmallCounts) {
  using Levels = std::vector<std::vector<BinaryTreeJob>>;
  const TreePosition A = TreePosition::absent();
  EXPECT_EQ(A, P(65535, 0));
  // Leaf jobs have no children, so both child positions hold the absent marker.
  EXPECT_EQ(gen_leaves_binary_tree_planner(2), (std::vector<BinaryTreeJob>{J(P(0, 0), A, A), J(P(0, 1), A, A)}));
  // Indexed by leaf count. No leaves or a single one need no joining, so those plans are empty. An
  // odd node at the end of a level waits until it finds a partner: with 3 leaves (0, 2) joins at
  // level 2, and with 5 leaves (0, 4) waits until level 3.
  const std::vector<Levels> want = {
      {},
      {},
      {{J(P(1, 0), P(0, 0), P(0, 1))}},
      {{J(P(1, 0), P(0, 0), P(0, 1))}, {J(P(2, 0), P(1, 0), P(0, 2))}},
      {{J(P(1, 0), P(0, 0), P(0, 1)), J(P(1, 1), P(0, 2), P(0, 3))}, {J(P(2, 0), P(1, 0), P(1, 1))}},
      {{J(P(1, 0), P(0, 0), P(0, 1)), J(P(1, 1), P(0, 2), P(0, 3))},
       {J(P(2, 0), P(1, 0), P(1, 1))},
       {J(P(3, 0), P(2, 0), P(0, 4))}}};
  for (uint64_t n = 0; n <= 5; ++n) {
    auto plan = BinaryTreePlanner::create(n);
    EXPECT_EQ(plan.levels, want[n]) << n;
    EXPECT_EQ(plan.leaf_count, n);
  }
  for (uint64_t n : {6, 7, 100, 1025}) {
    auto plan = BinaryTreePlanner::create(n);
    size_t jobs = 0;
    for (auto& l : plan.levels) jobs += l.size();
    // Each job turns two nodes into one, so n leaves take n - 1 jobs whatever the shape, and the
    // last level holds just the root.
    EXPECT_EQ(jobs, n - 1);
    EXPECT_EQ(plan.levels.back().size(), 1u);
  }
}

TEST(JobInputs, RecordSizesAndForms) {
  AggStateTransitionInput in{{h(1), h(2)}, {h(2), h(3)}, true, false};
  auto b = vyn_core::encode_record(in);
  // Four hashes of 72 bytes and two flags of one byte: 4 * 72 + 2 = 290. The dummy record below
  // has two hashes, which gives 2 * 72 + 2 = 146.
  EXPECT_EQ(b.size(), 290u);
  EXPECT_EQ(*vyn_core::decode_record<AggStateTransitionInput>(b), in);
  DummyAggStateTransition d{h(1), h(2), true, false};
  EXPECT_EQ(vyn_core::encode_record(d).size(), 146u);
  EXPECT_EQ(vyn_core::to_json_string(AggStateTransition{h(1), h(2)}),
            "{\"state_transition_start\":\"" + h(1).to_string() + "\",\"state_transition_end\":\"" + h(2).to_string() + "\"}");
  CircuitInputWithDependencies<AggStateTransitionInput> w{in, {leaf_id(ProvingJobCircuitType::GUTATwoGUTA, 4)}};
  auto wb = vyn_core::encode_record(w);
  // The dependency list adds an 8-byte count and 24 bytes for its one job id.
  EXPECT_EQ(wb.size(), 290u + 8 + 24);
  EXPECT_EQ(*vyn_core::decode_record<CircuitInputWithDependencies<AggStateTransitionInput>>(wb), w);
  auto js = vyn_core::to_json_value(w);
  EXPECT_EQ(js["dependencies"][0].begin().key(), "topic");
  EXPECT_EQ(*vyn_core::from_json_value<CircuitInputWithDependencies<AggStateTransitionInput>>(js), w);
  // The level is given as ORDER + 4 and must print as 4, so the text shows the reduced value and
  // not the raw word.
  EXPECT_EQ(vyn_core::debug_string(SubTreeNodeStateTransition{h(1), h(2), field::GoldilocksField{3},
                                                              field::GoldilocksField{field::GoldilocksField::ORDER + 4}}),
            "SubTreeNodeStateTransition { old_node_value: VHashOut(HashOut { elements: [1, 0, 0, 0] }), new_node_value: "
            "VHashOut(HashOut { elements: [2, 0, 0, 0] }), node_index: 3, node_level: 4 }");
}

TEST(JobInputs, ThreeDeploymentBatches) {
  auto leaves = deploy_leaves(3);
  MemoryStore store;
  VProvingJobDataID dummy = leaf_id(ProvingJobCircuitType::DummyBatchDeployContractsAggregate, 0);
  // The dummy id and the roots 50 and 51 serve the case without leaves. Here they must leave no
  // trace in the transition or the store.
  auto plan = plan_tree_prover_from_leaves<DeployBatch>(leaves, 3, store, dummy, h(50), h(51));
  ASSERT_TRUE(plan) << plan.error().message;
  // Level 0 lists the leaf ids as given; the planned aggregation levels follow it.
  ASSERT_EQ(plan->job_id_levels.size(), 3u);
  EXPECT_EQ(plan->job_id_levels[0].size(), 3u);
  EXPECT_EQ(plan->job_id_levels[1].size(), 1u);
  EXPECT_EQ(plan->job_id_levels[2].size(), 1u);
  EXPECT_EQ(plan->state_transition, (AggStateTransition{h(0), h(3)}));
  const auto l1 = plan->job_id_levels[1][0], l2 = plan->job_id_levels[2][0];
  EXPECT_EQ(l1.circuit_type, ProvingJobCircuitType::BatchDeployContractsAggregate);
  // The sub group of a planned job is its tree level and the task index its place within that
  // level.
  EXPECT_EQ(l1.sub_group_id, 1u);
  EXPECT_EQ(l1.task_index, 0u);
  EXPECT_EQ(l1.data_type, vyn_core::ProvingJobDataType::InputWitness);
  EXPECT_EQ(l1.data_index, 0);
  EXPECT_EQ(l2.sub_group_id, 2u);
  // The input of a child job is written before that of its parent, and leaves are not written, as
  // their ids already exist.
  ASSERT_EQ(store.order, (std::vector<VProvingJobDataID>{l1, l2}));
  auto r1 = vyn_core::decode_record<CircuitInputWithDependencies<AggStateTransitionInput>>(store.items[l1]);
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->dependencies, (std::vector<VProvingJobDataID>{leaves[0].job_id, leaves[1].job_id}));
  EXPECT_TRUE(r1->input.left_proof_is_leaf && r1->input.right_proof_is_leaf);
  auto r2 = vyn_core::decode_record<CircuitInputWithDependencies<AggStateTransitionInput>>(store.items[l2]);
  // Dependencies are listed left then right. The right child is leaf 2, carried past level 1, so
  // the two leaf flags of this job differ.
  EXPECT_EQ(r2->dependencies, (std::vector<VProvingJobDataID>{l1, leaves[2].job_id}));
  EXPECT_FALSE(r2->input.left_proof_is_leaf);
  EXPECT_TRUE(r2->input.right_proof_is_leaf);
  EXPECT_EQ(r2->input.left_input, (AggStateTransition{h(0), h(2)}));
  EXPECT_TRUE(plan->job_graph.get_dependencies(l2)->contains(l1));
  EXPECT_TRUE(plan->job_graph.has_node(leaves[2].job_id));
  // A store error stops planning; inputs written before stay.
  MemoryStore failing;
  // Of the two planned writes the first succeeds and the second fails.
  failing.fail_after = 1;
  auto err = plan_tree_prover_from_leaves<DeployBatch>(leaves, 3, failing, dummy, h(50), h(51));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "store full");
  EXPECT_EQ(failing.items.size(), 1u);
}

TEST(JobInputs, OneAndNoBatches) {
  auto leaves = deploy_leaves(1);
  MemoryStore store;
  VProvingJobDataID dummy = leaf_id(ProvingJobCircuitType::DummyBatchDeployContractsAggregate, 0);
  auto one = plan_tree_prover_from_leaves<DeployBatch>(leaves, 1, store, dummy, h(50), h(51));
  ASSERT_TRUE(one);
  // A lone leaf is already the root, so nothing is aggregated or stored and its own id makes up
  // the whole plan.
  EXPECT_TRUE(store.items.empty());
  EXPECT_EQ(one->state_transition, (AggStateTransition{h(0), h(1)}));
  EXPECT_EQ(one->job_id_levels, (std::vector<std::vector<VProvingJobDataID>>{{leaves[0].job_id}}));

  struct Case {
    ProvingJobCircuitType type;
    bool deploy, reg;
  };
  // Without leaves the circuit type of the dummy id decides the two flags of the stored record:
  // deployment, registration or neither.
  for (const Case& c : {Case{ProvingJobCircuitType::DummyBatchDeployContractsAggregate, true, false},
                        Case{ProvingJobCircuitType::DummyAppendUserRegistrationTreeAggregate, false, true},
                        Case{ProvingJobCircuitType::DummyGUTA, false, false}}) {
    MemoryStore s;
    auto id = leaf_id(c.type, 0);
    auto plan = plan_tree_prover_from_leaves<DeployBatch>({}, 0, s, id, h(50), h(51));
    ASSERT_TRUE(plan);
    // An empty plan changes no state, so it starts and ends at root 50. The second hash, 51, goes
    // into the stored record alone.
    EXPECT_EQ(plan->state_transition, (AggStateTransition{h(50), h(50)}));
    EXPECT_EQ(plan->job_id_levels, (std::vector<std::vector<VProvingJobDataID>>{{id}}));
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(*vyn_core::decode_record<DummyAggStateTransition>(s.items[id]), (DummyAggStateTransition{h(50), h(51), c.deploy, c.reg}));
  }
}

TEST(JobInputs, RegistrationBatchesChainAndEmptyBatchIsAnError) {
  std::vector<CircuitInputWithJobId<RegisterBatch>> leaves;
  for (uint32_t i = 0; i < 4; ++i) {
    RegisterBatch b;
    for (uint64_t k = 0; k < 2; ++k) {
      vyn_core::DeltaMerkleProofCore<> d;
      // Roots chain within a batch: batch 3 goes 30, 31, 32. The whole plan runs from the start of
      // the first batch to the end of the last, so from 0 to 32.
      d.old_root = h(10 * i + k);
      d.new_root = h(10 * i + k + 1);
      b.proofs.push_back(d);
    }
    leaves.push_back({b, leaf_id(ProvingJobCircuitType::AppendUserRegistrationTree, i)});
  }
  MemoryStore store;
  auto dummy = leaf_id(ProvingJobCircuitType::DummyAppendUserRegistrationTreeAggregate, 0);
  auto plan = plan_tree_prover_from_leaves<RegisterBatch>(leaves, 4, store, dummy, h(0), h(0));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->state_transition, (AggStateTransition{h(0), h(32)}));
  EXPECT_EQ(plan->job_id_levels[1][1].task_index, 1u);
  EXPECT_EQ(plan->job_id_levels[2][0].circuit_type, ProvingJobCircuitType::AppendUserRegistrationTreeAggregate);
  // A batch takes its start and end from its first and last proof, so an empty one has no
  // transition to offer and planning stops with an error.
  leaves[2].input.proofs.clear();
  auto err = plan_tree_prover_from_leaves<RegisterBatch>(leaves, 4, store, dummy, h(0), h(0));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "a user registration batch must hold at least one update proof");
  auto over = plan_tree_prover_from_leaves<RegisterBatch>(leaves, 5, store, dummy, h(0), h(0));
  EXPECT_FALSE(over);
}

TEST(RecursionWitnesses, JsonForms) {
  using namespace vyn_crypto::common;
  MerkleProofCore<> p{h(1), h(2), 3, {h(4)}};
  SimpleVTreeRecursionManagerInclusionProofs r{p, p, p, p, p, h(9)};
  auto js = vyn_core::to_json_value(r);
  // A field the record does not know is skipped while reading, unlike a missing or repeated one.
  js["extra"] = 5;
  auto back = record_from_json_text<SimpleVTreeRecursionManagerInclusionProofs>(js.dump(2));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  auto missing = js;
  missing.erase("two_agg_circuit_merkle_proof");
  auto m = record_from_json_text<SimpleVTreeRecursionManagerInclusionProofs>(missing.dump());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "missing field `two_agg_circuit_merkle_proof`");
  std::string text = vyn_core::to_json_string(r);
  // The repeated key has to be spliced into the text right after the opening brace, since a JSON
  // object in memory keeps one value per key.
  text.insert(1, "\"circuit_whitelist_tree_root\":\"" + h(1).to_string() + "\",");
  auto dup = record_from_json_text<SimpleVTreeRecursionManagerInclusionProofs>(text);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `circuit_whitelist_tree_root`");

  // The two inputs differ in the JSON name of their hash field, so a reader of one must not find
  // the name of the other.
  auto a = vyn_core::to_json_value(AttestProofInTreeInput{h(1), h(2), p});
  EXPECT_TRUE(a.contains("public_inputs_hash"));
  EXPECT_FALSE(a.contains("inner_public_inputs_hash"));
  auto t = vyn_core::to_json_value(AttestTreeAwareProofInTreeInput{h(1), h(2), p, p});
  EXPECT_TRUE(t.contains("inner_public_inputs_hash"));
  EXPECT_FALSE(t.contains("public_inputs_hash"));
  VRecursionAggStandardHeader hd{h(1), h(2), h(3)};
  EXPECT_EQ(*record_from_json_text<VRecursionAggStandardHeader>(vyn_core::to_json_string(hd)), hd);
}
