// End-cap intake with real end caps: two users' sessions proven through the session
// circuits, submitted to an edge whose realm store holds the sessions' checkpoint and
// the users' leaves, checked by the built-in verifier. Builds the session circuits.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "support/end_cap_fixture.hpp"
#include "support/realm_edge_fixture.hpp"
#include "support/session_end_caps.hpp"
#include "vyn_core/job/drain_queue.hpp"
#include "vyn_node/realm/processor/config.hpp"
#include "vyn_node/realm/processor/context.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"

namespace {

using namespace vyn_edge_test;
using session_end_caps::EndCap;
using session_end_caps::SessionUsers;
using session_end_caps::SubmitUserEndCapNonProofInput;
using EndCapItem = vyn_core::WithDrainQueueMetadata<vyn_data::guta::end_cap_input::UserEndCapNonProofCoreInputQueueItem>;
using CstItem = vyn_core::WithDrainQueueMetadata<vyn_data::vstore::CSTUserUpdate>;
using RW = vyn_store::store::realm::VYNRealmStoreWriterAsyncImm;

const SessionUsers& users() {
  static const SessionUsers u(2);
  return u;
}

// User i's end cap, proven once per process and only when a test needs it.
const EndCap& end_cap(size_t i) {
  static std::mutex mu;
  static std::map<size_t, EndCap> caps;
  std::lock_guard l(mu);
  auto it = caps.find(i);
  if (it == caps.end()) it = caps.emplace(i, users().end_cap(users().user(i))).first;
  return it->second;
}

Json submit(InProcessEdge& edge, const SubmitUserEndCapNonProofInput& input, const varnak2::ProofWithPublicInputs& proof) {
  Json p;
  to_json(p, proof);
  return edge.call("vyn_submit_user_end_cap", Json{{"userEcInput", Json(vyn_core::to_json_value(input))}, {"proof", p}});
}
Json submit(InProcessEdge& edge, const EndCap& e) { return submit(edge, e.input, e.proof); }

bool accepted(const Json& reply) { return reply.contains("result") && reply["result"] == "ok"; }

std::string error_of(const Json& reply) {
  if (!reply.contains("error")) return "";
  EXPECT_EQ(reply["error"]["code"], -32001) << reply.dump();
  return reply["error"]["message"].get<std::string>();
}

// The default logger's warnings and errors while it lives (the intake logs there).
class Warnings {
 public:
  Warnings() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200)) {
    sink_->set_level(spdlog::level::warn);
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  ~Warnings() { std::erase(spdlog::default_logger()->sinks(), sink_); }
  bool contains(const std::string& text) const {
    for (const auto& l : sink_->last_formatted())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// An edge of `realm` over a realm store holding checkpoints 0 to `latest`.
// The sessions' contracts: the fee burn (0) and the called one (2), as deployed.
std::map<uint64_t, uint64_t> session_contracts(uint64_t called_height = ups_fixture::SessionFixture::kStateTreeHeight) {
  return {{0, ups_fixture::SessionFixture::kStateTreeHeight}, {ups_fixture::SessionFixture::kContractId, called_height}};
}

struct World {
  std::unique_ptr<vyn_test::RedisServer> redis = vyn_test::RedisServer::start();
  std::unique_ptr<StandInCoordinator> coordinator;
  InProcessEdge edge;
  vyn_store::store::VYNStore writable;

  explicit World(uint64_t latest, uint32_t realm = 0, const std::map<uint64_t, vyn_core::VHashOut>& other_leaves = {},
                 std::map<uint64_t, uint64_t> deployed = session_contracts())
      : coordinator(deployed_coordinator(std::move(deployed))),
        edge(redis->url(), realm, whitelist_json(false), coordinator->url(), 3,
             vyn_node::verifier::get_cached_generic_verifier()),
        writable(*edge.store) {
    users().seed(writable, edge.runner, latest, 0, 0, other_leaves);
  }
  // The coordinator's next checkpoint, with `leaves` applied by the realm's block.
  void next_checkpoint(uint64_t c, std::vector<vyn_data::vdata::VYNUserLeaf> leaves = {}) {
    users().seed(writable, edge.runner, c, c);
    if (!leaves.empty()) {
      ASSERT_TRUE(edge.runner.run(RW::injest_user_leaves_imm(writable, c, 0, std::move(leaves))));
    }
  }
  template <class T>
  std::vector<T> items(uint64_t channel) {
    auto r = edge.runner.run(edge.proof_store->cdq_peek_imm<T>(channel));
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  }
  std::vector<EndCapItem> end_cap_items() { return items<EndCapItem>(edge.context->realm_config.guta_channel_id); }
  std::vector<CstItem> update_items() { return items<CstItem>(vyn_store::queue::CST_USER_UPDATE_CHANNEL); }
  bool stored(const EndCap& e) {
    return edge.runner.run(edge.proof_store->contains_id(EndCapWorld::proof_id(e.user_id, 0, SessionUsers::kNonce))).value();
  }
};

TEST(RealmEdgeSessionIntake, EndCapsOfTheLatestAndOfAnOlderCheckpoint) {
  const EndCap* caps[] = {&end_cap(0), &end_cap(1)};
  // Before the edge's threads start: the sink list is not guarded.
  Warnings log;
  World w(SessionUsers::kCheckpoint);

  // E = C: accepted, the proof's root is the submitted one.
  EXPECT_TRUE(accepted(submit(w.edge, *caps[0])));
  EXPECT_FALSE(log.contains("ensure checkpoint_tree_proof"));
  EXPECT_TRUE(w.stored(*caps[0]));
  auto items = w.end_cap_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].data.checkpoint_id, SessionUsers::kCheckpoint + 1);
  EXPECT_EQ(items[0].data.input, caps[0]->input.core);
  EXPECT_EQ(items[0].data.checkpoint_tree_proof.root, caps[0]->input.core.state_transition.checkpoint_tree_root_hash);
  EXPECT_EQ(items[0].metadata.item_id, caps[0]->user_id);
  auto updates = w.update_items();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].data.user_id, caps[0]->user_id);
  EXPECT_EQ(updates[0].data.checkpoint_id, SessionUsers::kCheckpoint + 1);
  EXPECT_FALSE(updates[0].data.updates.empty());

  // Once stored, the same end cap is refused, nothing more queued.
  EXPECT_EQ(error_of(submit(w.edge, *caps[0])).rfind("already submitted proof ", 0), 0u);
  EXPECT_EQ(w.end_cap_items().size(), 1u);

  // E < C: the other user's end cap of checkpoint 2 after checkpoint 3, the user's leaf
  // unchanged: accepted with the warning, queued for checkpoint 4 with the proof as of 3.
  w.next_checkpoint(SessionUsers::kCheckpoint + 1);
  EXPECT_TRUE(accepted(submit(w.edge, *caps[1])));
  EXPECT_TRUE(log.contains("ensure checkpoint_tree_proof"));
  items = w.end_cap_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].data.checkpoint_id, SessionUsers::kCheckpoint + 2);
  EXPECT_NE(items[1].data.checkpoint_tree_proof.root, caps[1]->input.core.state_transition.checkpoint_tree_root_hash);
  EXPECT_EQ(items[1].data.checkpoint_tree_proof.index, SessionUsers::kCheckpoint);
  EXPECT_EQ(w.update_items().size(), 2u);
}

TEST(RealmEdgeSessionIntake, RefusalsOfRealEndCaps) {
  const EndCap& cap = end_cap(0);
  struct Case {
    const char* what;
    uint64_t latest;  // the store's latest checkpoint
    uint32_t realm = 0;
    std::map<uint64_t, vyn_core::VHashOut> other_leaves = {};
    std::function<void(World&)> prepare = {};
    std::function<void(SubmitUserEndCapNonProofInput&, varnak2::ProofWithPublicInputs&)> change = {};
    std::string message;
  };
  const auto moved_on = [&](World& w) {
    // The realm applied an earlier end cap of the user at checkpoint 3.
    auto leaf = cap.start_leaf;
    leaf.nonce += 1;
    leaf.balance -= 1;
    leaf.last_checkpoint_id = SessionUsers::kCheckpoint;
    w.next_checkpoint(SessionUsers::kCheckpoint + 1, {leaf});
  };
  const std::vector<Case> cases = {
      {"3 public inputs", 2, 0, {}, {}, [](auto&, auto& p) { p.public_inputs.pop_back(); }, "invalid proof"},
      {"5 public inputs", 2, 0, {}, {}, [](auto&, auto& p) { p.public_inputs.push_back(p.public_inputs[0]); },
       "invalid proof"},
      {"no contract updates", 2, 0, {}, {}, [](auto& in, auto&) { in.contract_state_updates.clear(); },
       "invalid contract_state_updates: cannot be empty"},
      {"a user of realm 0 at realm 1's edge", 2, 1, {}, {}, {}, "user id 3 is not in this realm 1"},
      {"another balance than proven", 2, 0, {}, {}, [](auto& in, auto&) { in.core.new_user_leaf.balance += 1; },
       "invalid new_user_leaf"},
      {"a state write left out", 2, 0, {}, {},
       [](auto& in, auto&) { in.contract_state_updates[0].contract_state_tree_updates.clear(); },
       "contract_state_tree_updates cannot be empty"},
      {"the end-cap checkpoint not yet reached", 1, 0, {}, {}, {}, "invalid checkpoint id"},
      {"another checkpoint 2 in the store", 2, 0, {{2, ups_fixture::hv(1, 2, 3, 4)}}, {}, {},
       "invalid checkpoint tree root for end cap checkpoint 2"},
      {"the user's leaf moved on", 2, 0, {}, moved_on, {},
       "invalid start user leaf state, potentially submitted a separate end cap while proving the current one"},
      {"a proof changed after proving", 2, 0, {}, {},
       [](auto&, auto& p) {
         auto& e = p.proof.wires_cap.hashes.at(0).elements[0];
         e = e + field::GoldilocksField::ONE;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w(c.latest, c.realm, c.other_leaves);
    if (c.prepare) c.prepare(w);
    auto input = cap.input;
    auto proof = cap.proof;
    if (c.change) c.change(input, proof);
    const std::string message = error_of(submit(w.edge, input, proof));
    EXPECT_FALSE(message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
    // Nothing stored, nothing queued.
    EXPECT_FALSE(w.stored(cap));
    EXPECT_TRUE(w.end_cap_items().empty());
    EXPECT_TRUE(w.update_items().empty());
  }
}

// A fresh contract whose state proofs have 130 siblings: the height cache's zero hash of
// 130 levels (three compressions past the table) matches the proof's empty tree, so the
// submission passes the self-consistency check and stops only at the state proofs'
// height limit.
TEST(RealmEdgeSessionIntake, AFreshContractOf130LevelsStopsAtTheStateProofsHeight) {
  const EndCap tall = users().end_cap(users().user(0), 130);
  ASSERT_EQ(tall.input.contract_state_updates.front().contract_state_tree_updates.front().siblings.size(), 130u);
  const auto cache = tall.input.make_height_cache();
  const auto consistent =
      tall.input.ensure_simple_self_consistent(tall.input.core.get_proof_public_inputs_hash(), cache);
  EXPECT_TRUE(consistent.has_value()) << consistent.error().message;
  World w(SessionUsers::kCheckpoint, 0, {}, session_contracts(130));
  EXPECT_EQ(error_of(submit(w.edge, tall)), "invalid tree height in siblings");
  EXPECT_FALSE(w.stored(tall));
  EXPECT_TRUE(w.end_cap_items().empty());
}

// Two real sessions of one user from one committed leaf (a resubmission under a new nonce
// after a lost reply): the edge refuses the second while the first is queued. Both queued
// all the same (by an edge before that check), the realm's block takes the first and
// writes only its contract-state updates, so the user's stored contract tree hashes to the
// root in the user's new leaf.
TEST(RealmEdgeSessionIntake, TwoEndCapsOfOneLeafLeaveTheTakenOnesStateOnly) {
  const EndCap& first = end_cap(0);
  const EndCap second = users().end_cap_with(users().user(0), 0, SessionUsers::kNonce + 1, users().user(0) + 40);
  ASSERT_NE(first.input.core.new_user_leaf.user_state_tree_root, second.input.core.new_user_leaf.user_state_tree_root);
  World w(SessionUsers::kCheckpoint);
  ASSERT_TRUE(accepted(submit(w.edge, first)));
  EXPECT_EQ(error_of(submit(w.edge, second)), fmt::format("an end cap of user {} is already queued for checkpoint {}",
                                                          first.user_id, SessionUsers::kCheckpoint + 1));
  vyn_test::RawRedis(w.redis->admin_port()).command({"DEL", w.edge.proof_store->queued_end_cap_key(first.user_id)});
  ASSERT_TRUE(accepted(submit(w.edge, second)));
  EXPECT_EQ(w.update_items().size(), 2u);

  namespace rp = vyn_node::realm::processor;
  auto base = std::make_shared<vyn_store::store::VYNStore>(w.writable);
  auto queues = std::make_shared<vyn_store::queue::ProofStoreRedisAsync>(*w.edge.proof_store);
  rp::NodeRealmContext ctx;
  ctx.store = vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(base));
  ctx.drain_queue = ctx.history_queue = ctx.worker_queue = ctx.proof_store = queues;
  ctx.task_store = w.edge.task_store;
  ctx.max_processed_end_caps_per_block = 16;
  ctx.config = rp::RealmConfig::get_standard(0);
  const uint64_t block = SessionUsers::kCheckpoint + 1;
  auto plan = w.edge.runner.run(ctx.handle_guta_from_users_ensure_no_topline({}, block));
  ASSERT_TRUE(plan) << plan.error().debug();
  ASSERT_TRUE(ctx.store->flush_simple());

  using RR = vyn_store::store::realm::VYNRealmStoreReaderAsync;
  const uint64_t user = first.user_id;
  auto leaf = w.edge.runner.run(RR::get_user_leaf_data(*base, block, user));
  ASSERT_TRUE(leaf) << leaf.error().message;
  EXPECT_EQ(leaf->nonce, SessionUsers::kNonce);
  EXPECT_EQ(leaf->user_state_tree_root, first.input.core.new_user_leaf.user_state_tree_root);
  auto tree = w.edge.runner.run(RR::get_user_contract_tree_root(*base, block, user));
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(*tree, leaf->user_state_tree_root);
}

TEST(RealmEdgeSessionIntake, TwoIdenticalSubmissionsAtOnceQueueOnce) {
  const auto& cap = end_cap(1);
  World w(SessionUsers::kCheckpoint);
  auto a = std::async(std::launch::async, [&] { return submit(w.edge, cap); });
  auto b = std::async(std::launch::async, [&] { return submit(w.edge, cap); });
  const Json ra = a.get(), rb = b.get();
  const int oks = accepted(ra) + accepted(rb);
  EXPECT_EQ(oks, 1) << ra.dump() << rb.dump();
  const std::string refused = error_of(accepted(ra) ? rb : ra);
  EXPECT_EQ(refused.rfind("already submitted proof", 0), 0u) << refused;
  EXPECT_EQ(w.end_cap_items().size(), 1u);
  EXPECT_EQ(w.update_items().size(), 1u);
  EXPECT_TRUE(w.stored(cap));
}

}  // namespace
