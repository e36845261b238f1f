// Batch reward proofs: the realm part from a stored job graph, the coordinator's part
// from a stand-in, and the refusals that must not stop the edge.

#include <gtest/gtest.h>

#include "support/realm_edge_fixture.hpp"
#include "vyn_core/job/reward.hpp"

namespace {

using namespace vyn_edge_test;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VHashOut;
using vyn_core::VProvingJobDataID;
using F = field::GoldilocksField;

// The id depends on the arguments alone, so a case can build the same id again instead of keeping
// the first one.
VProvingJobDataID job(uint64_t goal, ProvingJobCircuitType t, uint32_t task) {
  VProvingJobDataID id;
  id.goal_id = goal;
  id.circuit_type = t;
  id.task_index = task;
  id.data_type = vyn_core::ProvingJobDataType::OutputProof;
  return id;
}

struct RewardsFixture {
  std::unique_ptr<vyn_test::RedisServer> redis = vyn_test::RedisServer::start();
  std::mutex mu;
  rpc::MethodResult coordinator_answer;
  StandInCoordinator coordinator{{{"vyn_generate_batch_variable_height_reward_proofs", [this](const Json&) {
                                     std::lock_guard l(mu);
                                     return coordinator_answer;
                                   }}}};
  std::unique_ptr<InProcessEdge> edge =
      std::make_unique<InProcessEdge>(redis->url(), 0, whitelist_json(false), coordinator.url());
  // A realm block: R consumes A and B; B consumes C alone.
  VProvingJobDataID a = job(10, ProvingJobCircuitType::GUTATwoGUTA, 1), b = job(10, ProvingJobCircuitType::GUTATwoGUTA, 2),
                    c = job(10, ProvingJobCircuitType::GUTAVerifyToCap, 3), r = job(10, ProvingJobCircuitType::GUTATwoGUTA, 4);
  // The job the coordinator pairs with its proof; the edge hands it back beside each finished
  // proof.
  VProvingJobDataID top = job(10, ProvingJobCircuitType::GenerateRollupStateTransitionProof, 9);

  // Stores a proof that has public inputs only, numbered seed * 100 + i, so a value shows its job
  // and position: 304 is input 4 of the job with seed 3. A count below 8 makes a proof too short
  // to hold two hashes.
  void store_inputs(const VProvingJobDataID& id, uint64_t seed, size_t count = 8) {
    varnak2::ProofWithPublicInputs p;
    for (size_t i = 0; i < count; ++i) p.public_inputs.push_back(F::from_canonical_u64(seed * 100 + i));
    ASSERT_TRUE(edge->runner.run(edge->proof_store->set_proof_by_id(id, p)));
  }
  // The four inputs starting at first, read as one hash: hash_of(3, 4) is 304 to 307. The first
  // half of a job's inputs starts at 0, the second at 4.
  static VHashOut hash_of(uint64_t seed, size_t first) {
    return VHashOut::from_elements(seed * 100 + first, seed * 100 + first + 1, seed * 100 + first + 2, seed * 100 + first + 3);
  }
  RewardsFixture() {
    vyn_core::JobGraph guta;
    // The consuming job comes first, the job it consumes second. The order in which b and a are
    // added under r also decides which is the first child.
    guta.add_edge(r, a);
    guta.add_edge(r, b);
    guta.add_edge(b, c);
    EXPECT_TRUE(edge->runner.run(edge->task_store->set_job_dependency_graph({}, {}, std::move(guta))));
    // Saving names only the checkpoint, so the graph has to be set in the task store beforehand.
    EXPECT_TRUE(edge->runner.run(edge->task_store->save_job_dependency_graph(10)));
    store_inputs(a, 1);
    store_inputs(b, 2);
    store_inputs(c, 3);
    store_inputs(r, 4);
    vyn_core::VariableHeightRewardMerkleProof upper;  // the realm root is the checkpoint root
    // One pair of proof and job, for the one realm root the edge asks about. The default proof has
    // no siblings and height 0, so it adds no level above R.
    coordinator_answer = Json::array({Json::array({Json(upper), Json(top)})});
  }
  Json ask(uint64_t checkpoint, std::vector<VProvingJobDataID> ids) {
    Json list = Json::array();
    for (auto& i : ids) list.push_back(Json(i));
    return edge->call("vyn_generate_batch_variable_height_reward_proofs", Json{{"checkpointId", checkpoint}, {"jobIds", list}});
  }
  // Records gutas_root in the leaf of checkpoint 10, the value that the root of a finished proof
  // is compared with. Without this leaf a request for jobs of checkpoint 10 is refused.
  void store_checkpoint_leaf(const VHashOut& gutas_root) {
    vyn_data::vdata::VYNCheckpointLeaf leaf;
    leaf.stats.pm_rewards_commitment.gutas_root = gutas_root;
    vyn_store::store::VYNStore writable = *edge->store;
    ASSERT_TRUE(writable.set(vyn_data::vdata::VYNCheckpointLeaf::store_key(10).to_bytes(), vyn_core::encode_record(leaf)));
  }
};

TEST(RealmEdgeRewards, ProofsFromTheJobUpToTheCheckpointRoot) {
  RewardsFixture f;
  // The graph of checkpoint 10 is found from checkpoint 7 (k = 3).
  VHashOut expected_root;
  {
    // C: one child of B (zero branch), then B is the second child of R.
    vyn_core::VariableHeightRewardMerkleProof p;
    // C has inputs 300 to 307: the first four are the branch beside its reward, the last four the
    // reward leaf itself.
    p.sibling_branch = RewardsFixture::hash_of(3, 0);
    p.reward_leaf = RewardsFixture::hash_of(3, 4);
    // Each level pairs the neighbouring child's hash with the parent's own reward hash. B has no
    // second child, so the neighbour is zero, and 204 to 207 come from B.
    p.top_siblings.push_back({VHashOut{}, RewardsFixture::hash_of(2, 4)});
    // At R the neighbour is A, hashed from both halves of its inputs, 100 to 103 and 104 to 107; R
    // adds 404 to 407.
    p.top_siblings.push_back(
        {vyn_core::two_to_one(RewardsFixture::hash_of(1, 0), RewardsFixture::hash_of(1, 4)), RewardsFixture::hash_of(4, 4)});
    // Two levels, one for each entry in top_siblings: from C to B, and from B to R.
    p.proof_height = F::from_canonical_u64(2);
    // One bit for each level, lowest first: 0 because C is the first child of B, 1 because B is
    // the second child of R. Binary 10 is 2.
    p.index = F::from_canonical_u64(2);
    expected_root = p.compute_root_and_nullifier_index().first;
    f.store_checkpoint_leaf(expected_root);
    // The search covers five checkpoints, as the refusal "10 to 14" in the next test shows. From 7
    // it spans 7 to 11 and so reaches the graph at 10.
    auto reply = f.ask(7, {f.c, f.r});
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    ASSERT_EQ(reply["result"].size(), 2u);
    EXPECT_EQ(reply["result"][0][0], Json(p));
    EXPECT_EQ(reply["result"][0][1], Json(f.top));
    // The realm root itself: height 0.
    EXPECT_EQ(reply["result"][1][0]["proof_height"], 0);
  }
  // The coordinator was asked for the realm root, by position.
  auto calls = f.coordinator.calls();
  // Two jobs were asked for and two calls arrived. The first names R, although the job was C, and
  // carries checkpoint 7 as the caller gave it, not 10 where the graph was found.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].params, Json::array({7, Json::array({Json(f.r)})}));
}

// The cases share one fixture and run in order, so a coordinator answer set by one case stays in
// place for those after it.
TEST(RealmEdgeRewards, RefusalsKeepTheEdgeServing) {
  RewardsFixture f;
  struct Case {
    const char* what;
    std::function<Json(RewardsFixture&)> ask;
    int64_t code;
    std::string message;
  };
  const Case cases[] = {
      {"a job of no family", [](RewardsFixture& g) { return g.ask(10, {job(10, ProvingJobCircuitType::UserEndCap, 1)}); },
       -32602, "Jobs not found in checkpoints 10 to 14"},
      {"a job in no graph", [](RewardsFixture& g) { return g.ask(20, {g.a}); }, -32602, "Jobs not found in checkpoints 20 to 24"},
      {"stored public inputs under 8",
       [](RewardsFixture& g) {
         vyn_core::JobGraph guta;
         auto lone = job(11, ProvingJobCircuitType::GUTATwoGUTA, 1), parent = job(11, ProvingJobCircuitType::GUTATwoGUTA, 2);
         guta.add_edge(parent, lone);
         (void)g.edge->runner.run(g.edge->task_store->set_job_dependency_graph({}, {}, std::move(guta)));
         (void)g.edge->runner.run(g.edge->task_store->save_job_dependency_graph(11));
         g.store_inputs(lone, 5);
         // Seven inputs, 600 to 606. The level above lone needs the parent's second hash, inputs 4
         // to 7, and input 7 is absent.
         g.store_inputs(parent, 6, 7);
         return g.ask(11, {lone});
       },
       -32603, "Failed to generate proof for job "},
      {"a coordinator proof higher than its siblings",
       [](RewardsFixture& g) {
         vyn_core::VariableHeightRewardMerkleProof bad;
         Json j = bad;
         // The height is changed in the JSON form: the proof claims two levels while it carries no
         // siblings.
         j["proof_height"] = 2;
         g.coordinator_answer = Json::array({Json::array({j, Json(g.top)})});
         return g.ask(10, {g.a});
       },
       -32603, "Failed to get coordinator proof: "},
      {"no coordinator proof",
       [](RewardsFixture& g) {
         g.coordinator_answer = Json::array();
         return g.ask(10, {g.a});
       },
       -32603, "No coordinator proof returned"},
      {"no checkpoint leaf",
       [](RewardsFixture& g) {
         vyn_core::VariableHeightRewardMerkleProof upper;
         // The case before left an empty answer, so a usable one is put back; the request then
         // gets as far as the checkpoint leaf, which has not been stored yet. The calls after the
         // loop rely on this answer too.
         g.coordinator_answer = Json::array({Json::array({Json(upper), Json(g.top)})});
         return g.ask(10, {g.a});
       },
       -32603, "Failed to get checkpoint data for 10: "},
  };
  for (const auto& c : cases) {
    auto reply = c.ask(f);
    ASSERT_TRUE(reply.contains("error")) << c.what << reply.dump();
    EXPECT_EQ(reply["error"]["code"], c.code) << c.what;
    // Only the start of the message is compared, since some of them go on with a job id or an
    // inner error.
    EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind(c.message, 0), 0u) << c.what << ": " << reply.dump();
  }
  // A root that differs from the recorded one is only a warning.
  f.store_checkpoint_leaf(VHashOut::from_elements(1, 1, 1, 1));
  auto reply = f.ask(10, {f.a});
  EXPECT_TRUE(reply.contains("result")) << reply.dump();
  // An empty job list is not an error: it gives an empty list of proofs.
  EXPECT_EQ(f.ask(10, {})["result"], Json::array());
}

}  // namespace
