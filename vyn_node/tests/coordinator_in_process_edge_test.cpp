// The in-process coordinator edge over a real redis-server and a memory coordinator
// store: what each handler queues, in which form, and what a refused aggregate leaves.

#include <gtest/gtest.h>

#include <functional>
#include <unordered_map>


#include "kvv/memory_store.hpp"
#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "support/small_guta_circuit.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_node/coordinator/edge/in_process.hpp"
#include "vyn_node/coordinator/edge/realm_aggregate.hpp"
#include "vyn_store/fault.hpp"
#include "vyn_store/queue/redis_queue.hpp"

namespace {

using namespace vyn_node::coordinator;
using vyn_core::VHashOut;
using vyn_store::queue::ProofStoreRedisAsync;
using T = vyn_core::ProvingJobCircuitType;
using F = field::GoldilocksField;
using Edge = edge::in_process::CoordinatorEdgeContext<kvv::KVVMemoryStore, ProofStoreRedisAsync, ProofStoreRedisAsync>;
using W = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;

// Four consecutive elements make a distinct, readable test hash: h(20) is (20, 21, 22, 23) and
// h(21) is (21, 22, 23, 24), so the two overlap but never compare equal.
VHashOut h(uint64_t a) { return VHashOut::from_elements(a, a + 1, a + 2, a + 3); }

using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;

// The server, circuit and verifier are shared by the whole suite, while each test gets a flushed
// server, a fresh memory store and a fresh queue. A test first calls set_latest, then edge(),
// because creation fails without a block state. Realm submissions are built with result(), proven
// with prove() and handed to the edge.
class InProcessEdge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() hands ownership to the raw static pointer, so the delete in TearDownTestSuite is
    // what ends the server.
    server_ = vyn_test::RedisServer::start().release();
    circuit_ = new vyn_edge_test::SmallGutaCircuit();
    // The verifier is taken from the circuit, so the circuit has to be built first.
    // TearDownTestSuite drops them in the opposite order.
    verifier_ = new std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier>(
        std::make_shared<const vyn_crypto::common::GenericCircuitVerifier>(circuit_->verifier()));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete verifier_;
    delete circuit_;
  }
  void SetUp() override {
    // The server outlives each test, so items, proofs and the latest-checkpoint key of the
    // previous test have to go before this one starts.
    server_->flush_all();
    auto pool = runner_.run(vyn_store::queue::new_redis_async_pool(server_->url(), 4));
    // A fatal failure in SetUp keeps the test body from running, so no test meets a null queue_ or
    // store_.
    ASSERT_TRUE(pool) << pool.error().message;
    // This name has to match the one passed to edge::aggregate_base in set_latest and in the
    // late-submission case, which write the latest-checkpoint key by hand.
    queue_ = std::make_shared<ProofStoreRedisAsync>("cwq1", *pool);
    store_ = std::make_shared<kvv::KVVMemoryStore>();
  }
  void TearDown() override { queue_.reset(); }

  // The block state, and the checkpoint published to the edges as the processor does.
  void set_latest(uint64_t checkpoint_id) {
    // The remaining fields are value-initialised, so the next user and contract ids start at 0 and
    // both trees have room. A test that needs a nearly full tree overwrites this state afterwards.
    vyn_core::VYNL2BlockState s{};
    s.checkpoint_id = checkpoint_id;
    // In a helper, ASSERT_TRUE returns from the helper only: on failure the key below is not
    // written, but the calling test goes on.
    ASSERT_TRUE(runner_.run(W::set_l2_block_state_imm(*store_, s)));
    // The checkpoint lives in two places, the coordinator store and this Redis key. A test can
    // move the key alone to imitate a commit the edge has not seen.
    raw().command({"SET", edge::aggregate_base("cwq1", 0).latest_key, std::to_string(checkpoint_id)});
  }
  vyn_test::RawRedis raw() const { return vyn_test::RawRedis(server_->admin_port(), server_->password()); }
  // ASSERT macros need a void function, so a failed creation is thrown instead, which gtest
  // reports as a failure of the running test.
  Edge edge() {
    auto e = runner_.run(Edge::create(store_, queue_, queue_, *verifier_, processor::CoordinatorConfig{}));
    if (!e) throw std::runtime_error(e.error().message);
    return std::move(*e);
  }
  // Realm 2's result for `checkpoint_id` on the coordinator's state at the checkpoint
  // before, with an empty top line: the realm's root moves to `new_root`.
  vyn_core::SubmitGUTARealmResultAPINoProofInput result(uint64_t checkpoint_id, const VHashOut& new_root = h(20)) {
    // The old values are read at checkpoint_id - 1, so checkpoint_id must be at least 1: result(4)
    // reads the state of checkpoint 3.
    const processor::CoordinatorConfig cfg;  // the edge's
    vyn_core::SubmitGUTARealmResultAPINoProofInput in;
    in.realm_id = 2;
    in.checkpoint_id = checkpoint_id;
    in.guta_stats = {F{1}, F{2}, F{3}, F{4}};
    const VHashOut old = runner_.run(R::get_user_top_tree_cap_root(*store_, checkpoint_id - 1, cfg.user_top_tree_height, 2)).value();
    // Without siblings the root of a path is the node itself, so root and value must be equal on
    // both the old and the new side.
    in.top_line_proof.old_root = in.top_line_proof.old_value = old;
    in.top_line_proof.new_root = in.top_line_proof.new_value = new_root;
    in.top_line_proof.index = 2;
    in.checkpoint_tree_root = runner_.run(R::get_checkpoint_tree_root(*store_, checkpoint_id - 1)).value();
    in.circuit_type = T::GUTATwoGUTA;
    return in;
  }
  // A proof carrying the header the input claims.
  static varnak2::ProofWithPublicInputs prove(const vyn_core::SubmitGUTARealmResultAPINoProofInput& in) {
    const processor::CoordinatorConfig cfg;  // the edge's
    const auto& tl = in.top_line_proof;
    // The header is rebuilt from the input, apart from the whitelist root and the tree height,
    // which come from the config. Its hash is what gets proven, so changing any of the input
    // fields used here calls for a new proof.
    const vyn_core::GlobalUserTreeAggregatorHeader header{
        cfg.group_inclusion_root, in.checkpoint_tree_root, {tl.old_root, tl.new_root, F{tl.index}, F{cfg.user_top_tree_height}},
        in.guta_stats};
    return circuit_->prove(header.vfhash());
  }
  std::vector<std::string> list(uint64_t channel) {
    // The range 0 to -1 covers the whole list. The entries come back as raw strings and stay
    // queued, so this can check the stored form as well as the count.
    return raw().strings({"LRANGE", queue_->drain_list_key(channel), "0", "-1"});
  }
  bool proof_stored(const vyn_core::VProvingJobDataID& id) { return runner_.run(queue_->contains_id(id)).value_or(false); }
  // The queued aggregates of realm 2 and, for each, whether the proof stored under its id
  // is the one submitted with its top line: the processor proves that proof against it.
  std::vector<std::pair<state::SubmitGUTARealmResultAPIQueueItem, bool>> queued(
      const std::unordered_map<VHashOut, varnak2::ProofWithPublicInputs>& proof_of_root) {
    std::vector<std::pair<state::SubmitGUTARealmResultAPIQueueItem, bool>> out;
    // Peeking leaves the items on the list, so a test can look again after a further submission.
    auto items = runner_.run(queue_->cdq_peek_imm<state::SubmitGUTARealmResultAPIQueueItem>(processor::GUTA_CHANNEL_ID));
    EXPECT_TRUE(items) << items.error().message;
    // The function returns a value, so it can't use ASSERT. The explicit return keeps the loop
    // from dereferencing an error.
    if (!items) return out;
    for (auto& it : *items) {
      // AFailedQueueStepLeavesNothingBesideTheRebuiltAggregate also queues an aggregate of realm
      // 3, which must not count here.
      if (it.realm_id != 2) continue;
      auto stored = runner_.run(queue_->get_proof_by_id(it.proof_id));
      // The new root serves as the key because the competing aggregates of a test differ in it.
      const auto want = proof_of_root.find(it.top_line_proof.new_root);
      // A missing proof, an unknown root and a different proof all give false.
      const bool agree = stored && want != proof_of_root.end() && *stored == want->second;
      // The item is moved out here, so its proof id and root have to be read before this line.
      out.emplace_back(std::move(it), agree);
    }
    return out;
  }

  static inline vyn_test::RedisServer* server_ = nullptr;
  static inline vyn_edge_test::SmallGutaCircuit* circuit_ = nullptr;
  static inline std::shared_ptr<const vyn_crypto::common::GenericCircuitVerifier>* verifier_ = nullptr;
  // Members are destroyed in reverse order of declaration, so the runner outlives the queue and
  // the store declared after it.
  vyn_test::AsioRunner runner_{2};
  std::shared_ptr<ProofStoreRedisAsync> queue_;
  std::shared_ptr<kvv::KVVMemoryStore> store_;
};

TEST_F(InProcessEdge, CreateNeedsABlockState) {
  // Calls create directly, since edge() would turn the expected error into an exception.
  auto e = runner_.run(Edge::create(store_, queue_, queue_, *verifier_, processor::CoordinatorConfig{}));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "error getting latest block state");
}

TEST_F(InProcessEdge, DeploymentsCarryTheNextCheckpointAndTheirOwnItemIds) {
  set_latest(6);
  const Edge e = edge();
  set_latest(7);  // read once: later blocks do not move the deployments' checkpoint
  // An item's id comes from what it deploys: two deployers' deployments differ.
  vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd;
  cmd.deployer = h(1);
  ASSERT_TRUE(runner_.run(e.handle_deploy_contract(cmd)));
  cmd.deployer = h(2);
  ASSERT_TRUE(runner_.run(e.handle_deploy_contract(cmd)));
  auto items = runner_.run(queue_->cdq_peek_imm<state::DeployQueueItem>(processor::DEPLOY_CONTRACT_CHANNEL_ID)).value();
  ASSERT_EQ(items.size(), 2u);
  for (const auto& it : items) {
    EXPECT_EQ(it.metadata.channel_id, 0x00CC444550434F4Eu);
    // 6 + 1, taken when the edge was created. Reading the state again after set_latest(7) would
    // give 8.
    EXPECT_EQ(it.metadata.checkpoint_id, 7u);
  }
  EXPECT_EQ(items[0].data.deployer, h(1));
  EXPECT_EQ(items[1].data.deployer, h(2));
  EXPECT_NE(items[0].metadata.item_id, items[1].metadata.item_id);

  // A whitelist the function tree cannot hold queues nothing.
  cmd.function_whitelist.resize(65537);
  EXPECT_FALSE(runner_.run(e.handle_deploy_contract(cmd)));
  // Still the two items from above: the peek removed nothing and the refused command added
  // nothing.
  EXPECT_EQ(list(processor::DEPLOY_CONTRACT_CHANNEL_ID).size(), 2u);
}

// A deployment handed over again (a caller that lost the answer) is queued once, as the
// JSON-RPC edge queues it: one item id names one queued contract.
TEST_F(InProcessEdge, ARepeatedDeploymentIsQueuedOnce) {
  set_latest(3);
  const Edge e = edge();
  vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd;
  cmd.deployer = h(1);
  ASSERT_TRUE(runner_.run(e.handle_deploy_contract(cmd)));
  // The repeat has to report success, not an error, because the caller can't tell whether its
  // first attempt arrived.
  ASSERT_TRUE(runner_.run(e.handle_deploy_contract(cmd)));
  // The push's reply lost: the caller tries again and the first push stands.
  cmd.deployer = h(2);
  vyn_store::fault::reset_count();
  vyn_store::fault::arm(1, vyn_store::fault::Mode::LoseReply);
  (void)runner_.run(e.handle_deploy_contract(cmd));
  // Disarmed before the retry, so that the retry runs against a store that answers normally.
  vyn_store::fault::disarm();
  ASSERT_TRUE(runner_.run(e.handle_deploy_contract(cmd)));
  auto items = runner_.run(queue_->cdq_peek_imm<state::DeployQueueItem>(processor::DEPLOY_CONTRACT_CHANNEL_ID)).value();
  // Four handovers of two different deployments leave two items.
  ASSERT_EQ(items.size(), 2u) << "a deployment queued again under its item id";
  EXPECT_EQ(items[0].data.deployer, h(1));
  EXPECT_EQ(items[1].data.deployer, h(2));
}

TEST_F(InProcessEdge, RegistrationIsQueuedAsTheBareKeyInformation) {
  set_latest(0);
  const Edge e = edge();
  const vyn_core::ZKPublicKeyInfo info{h(5), h(6)};
  ASSERT_TRUE(runner_.run(e.handle_process_regsiter_user(info)));
  const auto raw = list(vyn_store::queue::REGISTER_USER_CHANNEL);
  ASSERT_EQ(raw.size(), 1u);
  const auto bytes = vyn_store::queue::encode_item(info).value();
  // The string is built from the byte range, so zero bytes inside the encoding are compared too.
  EXPECT_EQ(raw[0], std::string(bytes.begin(), bytes.end())) << "no drain-queue metadata in front";
}

// The in-process edge keeps the trees' room as the JSON-RPC edge does: one leaf left takes
// one item, the next is refused and queues nothing.
TEST_F(InProcessEdge, ATreeTakesNoMoreThanItsLeavesLeft) {
  set_latest(0);
  vyn_core::VYNL2BlockState s{};
  // Ids count from 0, so a next id of LEAVES - 1 leaves just the last leaf free.
  s.next_user_id = processor::REGISTRATION_TREE_LEAVES - 1;
  s.next_contract_id = static_cast<uint32_t>(processor::CONTRACT_TREE_LEAVES - 1);
  // Replaces the state written by set_latest and has to come before edge(). Its checkpoint id
  // stays 0, in step with the published key.
  ASSERT_TRUE(runner_.run(W::set_l2_block_state_imm(*store_, s)));
  const Edge e = edge();
  ASSERT_TRUE(runner_.run(e.handle_process_regsiter_user({h(5), h(6)})));
  // The stored block state does not change between the two calls, so the refusal has to come from
  // counting the registration just accepted: one free leaf minus one waiting leaves none.
  auto refused = runner_.run(e.handle_process_regsiter_user({h(7), h(8)}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "registration tree full");
  EXPECT_EQ(list(vyn_store::queue::REGISTER_USER_CHANNEL).size(), 1u);
  vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd;
  cmd.deployer = h(1);
  ASSERT_TRUE(runner_.run(e.handle_deploy_contract(cmd)));
  cmd.deployer = h(2);
  auto full = runner_.run(e.handle_deploy_contract(cmd));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "contract tree full");
  EXPECT_EQ(list(processor::DEPLOY_CONTRACT_CHANNEL_ID).size(), 1u);
}

TEST_F(InProcessEdge, ARealmResultIsStoredThenQueued) {
  set_latest(3);
  const Edge e = edge();
  const auto in = result(4);
  const auto proof = prove(in);
  auto r = runner_.run(e.handle_recv_guta_from_realm(in, T::GUTATwoGUTA, proof));
  ASSERT_TRUE(r) << r.error().message;

  // The id follows from checkpoint, circuit type and realm alone, so the test can compute it
  // without asking the edge. Two aggregates of one realm for one checkpoint therefore share it.
  const auto id = edge::in_process::realm_proof_id(4, T::GUTATwoGUTA, 2);
  EXPECT_EQ(id.topic, vyn_core::VJobTopic::GenerateStandardProof);
  EXPECT_EQ(id.goal_id, 4u);
  EXPECT_EQ(id.circuit_type, T::GUTATwoGUTA);
  EXPECT_EQ(id.group_id, 2u);
  EXPECT_EQ(id.sub_group_id + id.task_index + id.data_index, 0u);
  EXPECT_EQ(runner_.run(queue_->get_proof_by_id(id)).value(), proof);
  auto items = runner_.run(queue_->cdq_peek_imm<state::SubmitGUTARealmResultAPIQueueItem>(processor::GUTA_CHANNEL_ID)).value();
  ASSERT_EQ(items.size(), 1u);
  const auto& it = items[0];
  EXPECT_EQ(it.realm_id, 2u);
  EXPECT_EQ(it.guta_channel_id, processor::GUTA_CHANNEL_ID);
  EXPECT_EQ(it.checkpoint_id, 4u);
  EXPECT_EQ(it.top_line_proof, in.top_line_proof);
  EXPECT_EQ(it.checkpoint_tree_root, in.checkpoint_tree_root);
  // The item refers to its proof by this id only, so it must be the id the proof was stored under.
  EXPECT_EQ(it.proof_id, id);
  EXPECT_EQ(it.proof_id.data_type, vyn_core::ProvingJobDataType::OutputProof);
}

// The JSON-RPC edge's refusals, each before anything is stored or queued.
TEST_F(InProcessEdge, RefusedRealmResultsStoreAndQueueNothing) {
  set_latest(3);
  const Edge e = edge();
  using Input = vyn_core::SubmitGUTARealmResultAPINoProofInput;
  struct Case {
    const char* name;
    std::function<void(Input&, T&)> change;
    std::string error;
    // Reproving keeps proof and input in agreement, so that only the changed field can be at
    // fault. The last case sets this to false, because the disagreement is what it tests.
    bool reprove = true;  // the proof made for the changed input
  };
  const Case cases[] = {
      {"65 siblings", [](auto& in, auto&) { in.top_line_proof.siblings.assign(65, VHashOut{}); },
       "invalid top line proof from realm"},
      {"roots that do not verify", [](auto& in, auto&) { in.top_line_proof.new_root = h(99); },
       "invalid top line proof from realm"},
      {"a top line with a sibling",
       [](auto& in, auto&) {
         // This delta proof is consistent in itself, so it passes the check on the roots and is
         // refused for having a sibling.
         in.top_line_proof = vyn_crypto::hash::delta_merkle_proof_from_params<VHashOut>(2, h(10), h(20), {h(40)});
       },
       "top line not currently supported for guta proofs"},
      {"a realm outside the user tree", [](auto& in, auto&) { in.realm_id = 16; }, "realm 16 outside the user tree"},
      {"a type the coordinator does not aggregate", [](auto&, auto& t) { t = T::UserEndCap; },
       "circuit type UserEndCap (6) is not a realm aggregate the coordinator aggregates"},
      {"a type without common data", [](auto&, auto& t) { t = T::GUTAVerifyToCap; },
       "no common data found for circuit type GUTAVerifyToCap"},
      {"another old root", [](auto& in, auto&) { in.top_line_proof.old_root = in.top_line_proof.old_value = h(11); },
       "invalid top line proof old value from realm"},
      {"an unchanged root", [](auto& in, auto&) { in.top_line_proof.new_root = in.top_line_proof.new_value = in.top_line_proof.old_root; },
       "⚠️ realm root should be different"},
      {"the checkpoint after next", [](auto& in, auto&) { in.checkpoint_id = 5; }, "invalid checkpoint id from realm"},
      {"the latest checkpoint", [](auto& in, auto&) { in.checkpoint_id = 3; }, "invalid checkpoint id from realm"},
      {"a header the proof does not carry", [](auto& in, auto&) { in.guta_stats.fees_collected = F{9}; },
       "invalid realm submit guta proof public inputs hash", false},
  };
  const auto base = result(4);
  const auto base_proof = prove(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so changes do not add up.
    auto in = base;
    T type = T::GUTATwoGUTA;
    c.change(in, type);
    auto r = runner_.run(e.handle_recv_guta_from_realm(in, type, c.reprove ? prove(in) : base_proof));
    ASSERT_FALSE(r);
    // Compares only the beginning, since a message may go on with details the table leaves out.
    EXPECT_EQ(r.error().message.substr(0, c.error.size()), c.error);
    // The id is built from the changed values, because a wrongly accepted result would be stored
    // under those.
    EXPECT_FALSE(proof_stored(edge::in_process::realm_proof_id(in.checkpoint_id, type, in.realm_id)));
  }
  {
    // Kept out of the table because the expected text contains the root of base, which is built
    // after it. Here the whole message is compared.
    auto in = base;
    in.checkpoint_tree_root = h(30);
    auto r = runner_.run(e.handle_recv_guta_from_realm(in, T::GUTATwoGUTA, prove(in)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid checkpoint tree root " + h(30).to_string() + " from realm, expected " +
                                     base.checkpoint_tree_root.to_string());
  }
  // A proof that does not verify.
  auto forged = base_proof;
  forged.public_inputs[0] = F{7};
  EXPECT_FALSE(runner_.run(e.handle_recv_guta_from_realm(base, T::GUTATwoGUTA, forged)));
  // Checked against checkpoint 3, queued after checkpoint 4 was committed: refused whole.
  raw().command({"SET", edge::aggregate_base("cwq1", 0).latest_key, "4"});
  auto late = runner_.run(e.handle_recv_guta_from_realm(base, T::GUTATwoGUTA, base_proof));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "invalid checkpoint id from realm");
  EXPECT_FALSE(proof_stored(edge::in_process::realm_proof_id(4, T::GUTATwoGUTA, 2)));
  // Nothing was flushed since the test began, so the empty list covers every refusal above.
  EXPECT_TRUE(list(processor::GUTA_CHANNEL_ID).empty());
}

// Two different valid aggregates of realm 2 for one checkpoint: the first is taken whole,
// the second refused, and the stored proof is the queued item's.
TEST_F(InProcessEdge, ASecondAggregateForTheCheckpointIsRefusedWhole) {
  set_latest(3);
  const Edge e = edge();
  // The two inputs differ only in the new root, so both are valid on their own and compete for the
  // same proof id.
  const auto a_in = result(4, h(20)), b_in = result(4, h(21));
  const std::unordered_map<VHashOut, varnak2::ProofWithPublicInputs> proofs{{h(20), prove(a_in)}, {h(21), prove(b_in)}};
  auto a = runner_.run(e.handle_recv_guta_from_realm(a_in, T::GUTATwoGUTA, proofs.at(h(20))));
  ASSERT_TRUE(a) << a.error().message;
  auto b = runner_.run(e.handle_recv_guta_from_realm(b_in, T::GUTATwoGUTA, proofs.at(h(21))));
  EXPECT_FALSE(b) << "a second aggregate of realm 2 for checkpoint 4 was taken";
  // error() may be read only when the call failed, hence the guard after a non-fatal check.
  if (!b) {
    EXPECT_EQ(b.error().message, "realm 2 already submitted an aggregate for checkpoint 4");
  }
  const auto items = queued(proofs);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first.top_line_proof.new_root, h(20));
  // Had the refused aggregate overwritten the proof under the shared id, the item would still show
  // h(20) but this flag would be false.
  EXPECT_TRUE(items[0].second) << "the stored proof is not the queued item's";
}

// The first aggregate's store step fails; the realm rebuilds and sends another: the one
// queued is proven by the proof stored.
TEST_F(InProcessEdge, AFailedQueueStepLeavesNothingBesideTheRebuiltAggregate) {
  set_latest(3);
  const Edge e = edge();
  const auto a_in = result(4, h(20)), b_in = result(4, h(21));
  const std::unordered_map<VHashOut, varnak2::ProofWithPublicInputs> proofs{{h(20), prove(a_in)}, {h(21), prove(b_in)}};
  // How many store commands an accepted aggregate takes (another realm's): the last one
  // is its queue step.
  auto other = result(4);
  // The index must follow the realm id. Using realm 3 for the measurement leaves realm 2 free for
  // the aggregates under test.
  other.realm_id = other.top_line_proof.index = 3;
  other.top_line_proof.old_root = other.top_line_proof.old_value =
      runner_.run(R::get_user_top_tree_cap_root(*store_, 3, 4, 3)).value();
  // Starting from zero makes the count below the number of commands of this one submission.
  vyn_store::fault::reset_count();
  ASSERT_TRUE(runner_.run(e.handle_recv_guta_from_realm(other, T::GUTATwoGUTA, prove(other))));
  const uint64_t steps = vyn_store::fault::count();
  ASSERT_GT(steps, 0u);

  // If an accepted aggregate takes n commands, the n-th is refused, so everything before the queue
  // step has already succeeded.
  vyn_store::fault::arm(steps, vyn_store::fault::Mode::Refuse);
  auto failed = runner_.run(e.handle_recv_guta_from_realm(a_in, T::GUTATwoGUTA, proofs.at(h(20))));
  vyn_store::fault::disarm();
  // Shows that the failure below comes from the armed fault and not from an earlier refusal.
  ASSERT_TRUE(vyn_store::fault::fired());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(queued(proofs).empty());

  // Must be accepted: the failed attempt may not leave realm 2 marked as having submitted for
  // checkpoint 4.
  auto rebuilt = runner_.run(e.handle_recv_guta_from_realm(b_in, T::GUTATwoGUTA, proofs.at(h(21))));
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  const auto items = queued(proofs);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first.top_line_proof.new_root, h(21));
  // A proof left behind by the failed attempt would sit under the same id and turn this false.
  EXPECT_TRUE(items[0].second) << "the stored proof is not the queued item's";
}

}  // namespace
