// Reward proofs and the job-graph view of the coordinator edge, through its method table
// over a real redis-server (graphs, public inputs) and LMDB (checkpoint leaves).

#include <spdlog/sinks/ringbuffer_sink.h>

#include "support/coordinator_fixture.hpp"
#include "vyn_core/job/reward.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/coordinator/edge/rewards.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"

namespace coordinator_test {
namespace {

using Json = nlohmann::json;
namespace rpc = vyn_rollup_utils::rpc;
namespace edge = vyn_node::coordinator::edge;
using vyn_core::VariableHeightRewardMerkleProof;

// Two ids name the same job only if all four fields agree, so the jobs of one graph that share a
// goal and a type are told apart by task_index alone. The data type is the one under which
// store_inputs files the public inputs, so the same id serves for the graph and for the proof
// store.
VProvingJobDataID job(uint64_t goal, T t, uint32_t task) {
  VProvingJobDataID id;
  id.goal_id = goal;
  id.circuit_type = t;
  id.task_index = task;
  id.data_type = vyn_core::ProvingJobDataType::OutputProof;
  return id;
}

// The public inputs stored for a job with seed s: s*100 + i.
VHashOut hash_of(uint64_t seed, size_t first) {
  // With seed 3, hash_of(3, 0) gives 300 to 303 and hash_of(3, 4) gives 304 to 307. At most 19
  // inputs are stored per job, well under the step of 100, so no two seeds share a value and a
  // hash taken from the wrong job or the wrong offset shows up as a mismatch.
  return VHashOut::from_elements(seed * 100 + first, seed * 100 + first + 1, seed * 100 + first + 2, seed * 100 + first + 3);
}
// The first four public inputs of a job, its half of a reward node: the tests expect the node of a
// job as two_to_one(commitment, worker).
VHashOut commitment(uint64_t seed) { return hash_of(seed, 0); }
// Public inputs 4 to 7, so a proof needs at least eight inputs for this hash to be readable;
// BrokenJobsFailTheWholeCall stores seven to fall one short.
VHashOut worker(uint64_t seed) { return hash_of(seed, 4); }

// Each test gets a new fixture object, hence its own LMDB directory, handler and method table,
// while the redis-server is shared by the suite and emptied in SetUp. Calls go through the table
// as JSON text, so parameter reading and error codes are tested along with the proofs.
class RewardsTest : public ::testing::Test {
 protected:
  // The suite holds the server through a raw static pointer, so ownership is released here and
  // TearDownTestSuite has to delete it.
  static void SetUpTestSuite() { server_ = vyn_test::RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Graphs and proofs left by the previous test would otherwise still be found by the checkpoint
    // search.
    server_->flush_all();
    auto pool = runner_.run(vyn_store::queue::new_redis_async_pool(server_->url(), 4));
    ASSERT_TRUE(pool) << pool.error().message;
    auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 4));
    ASSERT_TRUE(tasks) << tasks.error().message;
    auto store = vyn_store::store::VYNStore::open(lmdb_backend(dir_.path()));
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::make_shared<vyn_store::store::VYNStore>(std::move(*store));
    handler_ = std::make_shared<edge::CoordinatorEdgeHandler>();
    handler_->proof_store = std::make_shared<ProofStoreRedisAsync>("cq", *pool);
    // One object serves both roles, so the proofs written by store_inputs and whatever the handler
    // reads through either pointer lie under the same "cq" prefix.
    handler_->queue = handler_->proof_store;
    handler_->task_store = *tasks;
    handler_->store = store_;
    table_.emplace(edge::build_method_table(handler_).value());

    // Checkpoint 10: R aggregates A and B, B aggregates C alone; A and C only feed
    // their parents. The registration tree is one root job.
    vyn_core::JobGraph guta, registrations;
    // Edges run from the aggregating job to the job it depends on. The expected proofs take A as
    // the first child of R and B as the second, which sets the index bits, so changing the edges
    // or the ids of A and B can change the expected values.
    guta.add_edge(r, a);
    guta.add_edge(r, b);
    guta.add_edge(b, c);
    registrations.add_node(reg);
    save_graph(10, {}, std::move(registrations), std::move(guta));
    // Checkpoint 12: one deployment job.
    vyn_core::JobGraph deploys;
    deploys.add_node(dep);
    save_graph(12, std::move(deploys), {}, {});
    // The seeds tie each job to its numbers: C has seed 3, so its commitment starts at 300 and its
    // worker hash at 304. The expectations use these seeds directly.
    for (auto [id, seed] : {std::pair{a, 1}, {b, 2}, {c, 3}, {r, 4}, {reg, 5}, {dep, 6}}) store_inputs(id, seed);
  }
  // The table was built from the handler and the handler shares store_, so they are let go in that
  // order, the store last.
  void TearDown() override {
    table_.reset();
    handler_.reset();
    store_.reset();
  }

  // All three graphs have the same type, so a swapped argument still compiles; the order is
  // deployments, registrations, guta. Saving takes only the checkpoint number and so depends on
  // the graphs having been set just before.
  void save_graph(uint64_t checkpoint, vyn_core::JobGraph deploys, vyn_core::JobGraph registrations, vyn_core::JobGraph guta) {
    auto& ts = *handler_->task_store;
    ASSERT_TRUE(runner_.run(ts.set_job_dependency_graph(std::move(deploys), std::move(registrations), std::move(guta))));
    ASSERT_TRUE(runner_.run(ts.save_job_dependency_graph(checkpoint)));
  }
  // A failed ASSERT in this helper, as in save_graph and store_leaf, marks the test as failed but
  // returns only from the helper; the caller goes on.
  void store_inputs(const VProvingJobDataID& id, uint64_t seed, size_t count = 19) {
    varnak2::ProofWithPublicInputs p;
    for (size_t i = 0; i < count; ++i) p.public_inputs.push_back(F::from_canonical_u64(seed * 100 + i));
    ASSERT_TRUE(runner_.run(handler_->proof_store->set_proof_by_id(id, p)));
  }
  void store_leaf(uint64_t checkpoint, const VHashOut& gutas_root, const VHashOut& register_root = {}) {
    vyn_data::vdata::VYNCheckpointLeaf leaf;
    leaf.stats.pm_rewards_commitment.gutas_root = gutas_root;
    leaf.stats.pm_rewards_commitment.register_users_root = register_root;
    // The leaf is written straight under its store key, with no block built, so a test can pair a
    // graph with a matching root, a wrong root or no leaf at all.
    ASSERT_TRUE(store_->set(vyn_data::vdata::VYNCheckpointLeaf::store_key(checkpoint).to_bytes(), vyn_core::encode_record(leaf)));
  }
  // The whole reply object of one call through the table.
  Json call(std::string_view method, Json params) {
    const Json body{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
    auto text = runner_.run(rpc::dispatch(*table_, body.dump()));
    // Without a reply text the result is a null Json, on which contains() is false, so the checks
    // on "result" or "error" fail with a message instead of the parser throwing.
    if (!text) return Json();
    return Json::parse(*text);
  }
  Json ask(uint64_t checkpoint, const std::vector<VProvingJobDataID>& ids) {
    Json list = Json::array();
    for (const auto& i : ids) list.push_back(Json(i));
    return call("vyn_generate_batch_variable_height_reward_proofs", Json::array({checkpoint, list}));
  }

  static inline vyn_test::RedisServer* server_ = nullptr;
  vyn_test::AsioRunner runner_{2};
  TempDir dir_;
  std::shared_ptr<vyn_store::store::VYNStore> store_;
  std::shared_ptr<edge::CoordinatorEdgeHandler> handler_;
  std::optional<rpc::MethodTable> table_;
  // A carries goal 3 although it is saved in the graph of checkpoint 10, so
  // ProofsFromEachJobToItsTreeRoot also shows that a job is found by its place in a graph and not
  // by its goal id.
  VProvingJobDataID a = job(3, T::GUTAVerifyToCap, 1), b = job(10, T::GUTATwoGUTA, 2), c = job(10, T::GUTAVerifyToCap, 3),
                    r = job(10, T::GUTATwoGUTA, 4), reg = job(10, T::AppendUserRegistrationTreeAggregate, 0),
                    dep = job(12, T::BatchDeployContracts, 0);
};

// C's proof by hand: B has C alone (zero branch, bit 0 clear), B is R's second child.
VariableHeightRewardMerkleProof proof_of_c() {
  VariableHeightRewardMerkleProof p;
  p.sibling_branch = commitment(3);
  p.reward_leaf = worker(3);
  p.top_siblings.push_back({VHashOut{}, worker(2)});
  // The sibling here is A's whole reward node, already hashed, paired with the worker hash of R,
  // the parent at this level. The level below has B's worker hash in the same place.
  p.top_siblings.push_back({vyn_core::two_to_one(commitment(1), worker(1)), worker(4)});
  p.proof_height = F::from_canonical_u64(2);
  // One bit per level, lowest first: C is the first child of B (bit 0 = 0) and B the second child
  // of R (bit 1 = 1), so binary 10, which is 2.
  p.index = F::from_canonical_u64(2);
  return p;
}

TEST_F(RewardsTest, ProofsFromEachJobToItsTreeRoot) {
  const auto expected = proof_of_c();
  // The stored root is the one C's proof leads to. The assertions below compare proofs and root
  // jobs and do not look for a root warning; that is left to RootMismatchIsOnlyAWarning.
  store_leaf(10, expected.compute_root_and_nullifier_index().first);
  // Asked from 7, the graph of 10 is the first that holds every job.
  const auto reply = ask(7, {c, r, a, reg, c});
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  const Json& res = reply["result"];
  ASSERT_EQ(res.size(), 5u);
  // Each answer is a pair of the proof and the root job of its tree, in the order of the request:
  // 0 and 4 are C, 1 is R, 2 is A, 3 is the registration job.
  EXPECT_EQ(res[0][0], Json(expected));
  EXPECT_EQ(res[0][1], Json(r));
  EXPECT_EQ(res[4], res[0]);  // listed twice, answered twice
  // A root job: height 0, no siblings, index 0, its own root.
  for (size_t k : {1u, 3u}) {
    EXPECT_EQ(res[k][0]["proof_height"], 0) << k;
    EXPECT_EQ(res[k][0]["index"], 0) << k;
    EXPECT_TRUE(res[k][0]["top_siblings"].empty()) << k;
  }
  EXPECT_EQ(res[1][1], Json(r));
  EXPECT_EQ(res[3][1], Json(reg));
  // A, the first child of R: the sibling branch is B's reward node, bit 0 clear.
  const auto pa = res[2][0].get<VariableHeightRewardMerkleProof>();
  ASSERT_EQ(pa.top_siblings.size(), 1u);
  EXPECT_EQ(pa.top_siblings[0].sibling_branch, vyn_core::two_to_one(commitment(2), worker(2)));
  EXPECT_EQ(pa.top_siblings[0].sibling_reward_leaf, worker(4));
  EXPECT_EQ(pa.index.to_canonical_u64(), 0u);
  EXPECT_EQ(pa.sibling_branch, commitment(1));
  EXPECT_EQ(pa.reward_leaf, worker(1));
  // By name, in either spelling.
  const Json named = call("vyn_generate_batch_variable_height_reward_proofs",
                          Json{{"checkpointId", 10}, {"job_ids", Json::array({Json(c)})}});
  EXPECT_EQ(named["result"][0][0], Json(expected)) << named.dump();
}

TEST_F(RewardsTest, CheckpointSearchAndRefusals) {
  store_leaf(10, VHashOut{});
  // A code of 0 stands for an expected success with an empty result; the message is then not
  // looked at.
  struct Case {
    const char* what;
    uint64_t checkpoint;
    std::vector<VProvingJobDataID> ids;
    int64_t code;
    std::string message;  // a prefix
  };
  const VProvingJobDataID end_cap = job(10, T::UserEndCap, 0);
  // The search covers the asked checkpoint and the next four, and one graph must hold all the
  // jobs. From 6 it reaches 10, from 5 it ends at 9. C is in 10 and the deployment job in 12, so
  // asking for both fails although each could be found alone. An empty list is met by any saved
  // graph but still needs one. From 11 the deployment job is found in 12, where only the leaf is
  // absent, hence the internal error code instead of the one for bad parameters.
  const std::vector<Case> cases{
      {"empty list, a graph within reach", 6, {}, 0, ""},
      {"empty list, no graph within reach", 20, {}, -32602, "Jobs not found in checkpoints 20 to 24"},
      {"five checkpoints ahead is too far", 5, {c}, -32602, "Jobs not found in checkpoints 5 to 9"},
      {"jobs of two checkpoints", 10, {c, dep}, -32602, "Jobs not found in checkpoints 10 to 14"},
      {"a job of no reward tree", 10, {end_cap}, -32602, "Jobs not found in checkpoints 10 to 14"},
      {"a job in the wrong sub-graph", 10, {job(10, T::BatchDeployContracts, 4)}, -32602, "Jobs not found in checkpoints"},
      {"the found checkpoint has no leaf", 11, {dep}, -32603, "Failed to get checkpoint data for 12: Key not found"},
  };
  for (const auto& k : cases) {
    const Json reply = ask(k.checkpoint, k.ids);
    if (k.code == 0) {
      EXPECT_EQ(reply["result"], Json::array()) << k.what << reply.dump();
      continue;
    }
    ASSERT_TRUE(reply.contains("error")) << k.what << reply.dump();
    EXPECT_EQ(reply["error"]["code"], k.code) << k.what;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind(k.message, 0), 0u) << k.what << ": " << reply.dump();
    EXPECT_FALSE(reply["error"].contains("data")) << k.what;
  }
  // Missing or malformed parameters are the reader's.
  EXPECT_EQ(call("vyn_generate_batch_variable_height_reward_proofs", Json::array({10}))["error"]["code"], -32602);
  EXPECT_EQ(call("vyn_generate_batch_variable_height_reward_proofs", Json::array({10, Json::array({7})}))["error"]["code"],
            -32602);
}

// A call is bounded in its job ids, its time and its reply: past a bound it stops, and the
// proof store is read no further.
TEST_F(RewardsTest, ACallStopsAtItsBounds) {
  store_leaf(10, VHashOut{});
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  // Counts the HGET commands the server has run since the last RESETSTAT. The entry is absent
  // until the first such command, which counts as zero; 19 is the length of the searched text, and
  // stol stops at the comma after the number.
  const auto reads = [&] {
    // "cmdstat_hget:calls=N,..."
    const std::string info = raw.command({"INFO", "commandstats"}).str;
    const auto at = info.find("cmdstat_hget:calls=");
    return at == std::string::npos ? 0L : std::stol(info.substr(at + 19));
  };
  // The same job 64 times is enough to fill the list, since repeated ids are answered one by one
  // and not merged.
  const std::vector<VProvingJobDataID> full(64, c);
  const auto error = [](const Json& reply, const char* field) {
    return reply.contains("error") ? reply["error"].value(field, Json()) : Json("no error: " + reply.dump().substr(0, 200));
  };

  const Json over = ask(10, std::vector<VProvingJobDataID>(65, c));
  EXPECT_EQ(error(over, "code"), -32602);
  EXPECT_EQ(error(over, "message"), "Too many job ids: 65, at most 64 per call");
  ASSERT_EQ(ask(10, full)["result"].size(), 64u);

  // A few entries' worth of reply bytes: the call ends there.
  handler_->limits.dispatch.reply_limit = 3000;
  // The counters are cleared right before the call so that reads() covers this call alone.
  raw.command({"CONFIG", "RESETSTAT"});
  const Json large = ask(10, full);
  EXPECT_EQ(error(large, "message"), "response too large");
  // The whole list would take 64 * 6 = 384 reads; the bound of 96 is a quarter of that, so the
  // call has to stop while it works and not after building the full reply.
  EXPECT_LT(reads(), 64 / 4 * 6) << "six reads a job";
  // Put back so that the next part can fail only on its time bound.
  handler_->limits.dispatch.reply_limit = rpc::NODE_REPLY_LIMIT;

  // Reads that outlast the call's time: it ends at the first step past it.
  handler_->limits.reward_proof_timeout = std::chrono::milliseconds(100);
  // This has to come before the pause, which would hold up this command as well.
  raw.command({"CONFIG", "RESETSTAT"});
  // The server stalls for 400 ms against a bound of 100 ms, so the deadline is over before the
  // first proof is read and the HGET count stays at 0.
  raw.command({"CLIENT", "PAUSE", "400", "ALL"});
  const auto t0 = std::chrono::steady_clock::now();
  const Json slow = ask(10, full);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(error(slow, "message"), "Failed to generate reward proofs: the call's deadline of 100 ms has passed");
  EXPECT_EQ(reads(), 0);
}

TEST_F(RewardsTest, BrokenJobsFailTheWholeCall) {
  // Checkpoint 14: P aggregates X and Y, but Y's output proof has too few public inputs;
  // Q aggregates three jobs.
  const VProvingJobDataID p = job(14, T::GUTATwoGUTA, 1), x = job(14, T::GUTAVerifyToCap, 2),
                          y = job(14, T::GUTAVerifyToCap, 3), q = job(14, T::GUTATwoGUTA, 5);
  vyn_core::JobGraph guta;
  guta.add_edge(p, x);
  guta.add_edge(p, y);
  for (uint32_t i = 6; i < 9; ++i) guta.add_edge(q, job(14, T::GUTAVerifyToCap, i));
  save_graph(14, {}, {}, std::move(guta));
  store_inputs(p, 7);
  store_inputs(x, 8);
  // Seven inputs give 900 to 906, while the worker hash of seed 9 would need 904 to 907.
  store_inputs(y, 9, 7);
  store_inputs(q, 10);
  for (uint32_t i = 6; i < 9; ++i) store_inputs(job(14, T::GUTAVerifyToCap, i), 11 + i);
  store_leaf(14, VHashOut{});

  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  // The default logger is shared by the whole process, so the sink is taken off again right after
  // the calls; the local shared_ptr keeps the captured lines readable.
  spdlog::default_logger()->sinks().push_back(sink);
  const auto reply_x = ask(14, {p, x});
  const auto reply_q = ask(14, {job(14, T::GUTAVerifyToCap, 7)});
  std::erase(spdlog::default_logger()->sinks(), sink);

  // The message names X, the job asked for, although the short proof is Y's: X's proof needs the
  // reward node of its sibling. P, listed first, gets no partial answer either.
  const std::string prefix = "Failed to generate proof for job " + x.debug_string() + ": ";
  ASSERT_TRUE(reply_x.contains("error")) << reply_x.dump();
  EXPECT_EQ(reply_x["error"]["code"], -32603);
  const std::string mx = reply_x["error"]["message"];
  EXPECT_EQ(mx.rfind(prefix, 0), 0u) << mx;
  EXPECT_NE(mx.find("too few"), std::string::npos) << mx;
  EXPECT_EQ(reply_q["error"]["message"], "Failed to generate proof for job " + job(14, T::GUTAVerifyToCap, 7).debug_string() +
                                             ": Invalid number of dependencies: 3");
  bool logged = false;
  // The captured lines carry the logger's own prefix, so the message is searched for inside them.
  for (const auto& l : sink->last_formatted()) logged = logged || l.find(mx) != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(RewardsTest, RootMismatchIsOnlyAWarning) {
  // A root that C's proof does not lead to. The reply must still equal the proof built by hand,
  // with the mismatch visible only in the log.
  store_leaf(10, VHashOut::from_elements(1, 1, 1, 1));
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  spdlog::default_logger()->sinks().push_back(sink);
  const auto reply = ask(10, {c});
  std::erase(spdlog::default_logger()->sinks(), sink);
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  EXPECT_EQ(reply["result"][0][0], Json(proof_of_c()));
  bool warned = false;
  for (const auto& l : sink->last_formatted())
    warned = warned || l.find("Root mismatch for job(" + c.to_hex_string() + "): expected ") != std::string::npos;
  EXPECT_TRUE(warned);
}

TEST_F(RewardsTest, GraphViewOfASavedAndARemovedCheckpoint) {
  const Json shown = call("vyn_get_graphviz", Json::array({10}));
  ASSERT_TRUE(shown["result"].is_string()) << shown.dump();
  EXPECT_NE(shown["result"].get<std::string>().find("digraph"), std::string::npos);
  // The graph view and the reward search both depend on the saved graph, so removing it must make
  // both fail, each with its own code: -32603 for the view, -32602 for the search.
  ASSERT_TRUE(runner_.run(handler_->task_store->clear_job_dependency_graph(10)));
  const Json gone = call("vyn_get_graphviz", Json{{"checkpointId", 10}});
  ASSERT_TRUE(gone.contains("error")) << gone.dump();
  EXPECT_EQ(gone["error"]["code"], -32603);
  EXPECT_EQ(gone["error"]["message"].get<std::string>().rfind("Failed to load job dependency graph for checkpoint 10: ", 0), 0u)
      << gone.dump();
  // Nor can its jobs be found any more.
  EXPECT_EQ(ask(10, {c})["error"]["code"], -32602);
}

}  // namespace
}  // namespace coordinator_test
