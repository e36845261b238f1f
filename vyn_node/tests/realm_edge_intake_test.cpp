// End-cap intake: the refusals before any state is read, and the one Redis step that
// stores the proof with its two drain items or nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "support/end_cap_fixture.hpp"
#include "support/realm_edge_fixture.hpp"
#include "vyn_core/job/drain_queue.hpp"

namespace {

using namespace vyn_edge_test;
using vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput;
using vyn_data::guta::end_cap_input::VYNContractStateUpdateHistory;
using field::GoldilocksField;

// All-zero, but self-consistent: its public-input hash, leaf hash and roots agree.
struct EndCap {
  SubmitUserEndCapNonProofInput input;
  varnak2::ProofWithPublicInputs proof;
};

EndCap consistent_end_cap(uint64_t user_id) {
  EndCap e;
  auto& core = e.input.core;
  core.new_user_leaf.user_id = user_id;
  core.new_user_leaf.user_state_tree_root = vyn_edge_test::untouched_user_contract_tree_root();
  core.state_transition.user_id = GoldilocksField::from_canonical_u64(user_id);
  core.state_transition.end_user_leaf_hash = core.new_user_leaf.vfhash();
  e.input.contract_state_updates.push_back(vyn_edge_test::untouched_contracts());
  const auto hash = core.get_proof_public_inputs_hash();
  for (size_t i = 0; i < 4; ++i) e.proof.public_inputs.push_back(hash.hash.elements[i]);
  return e;
}

Json submit(InProcessEdge& edge, const EndCap& e) {
  Json proof;
  to_json(proof, e.proof);
  return edge.call("vyn_submit_user_end_cap",
                   Json{{"userEcInput", Json(vyn_core::to_json_value(e.input))}, {"proof", proof}});
}

TEST(RealmEdgeIntake, RefusalsBeforeTheStateIsRead) {
  auto redis = vyn_test::RedisServer::start();
  const auto coordinator = deployed_coordinator();
  InProcessEdge edge(redis->url(), 2, whitelist_json(false), coordinator->url());
  const uint64_t U = 1048576;
  struct Case {
    const char* what;
    EndCap end_cap;
    std::string message;
  };
  std::vector<Case> cases;
  {
    EndCap e = consistent_end_cap(2 * U);
    e.proof.public_inputs.pop_back();
    cases.push_back({"3 public inputs", e, "invalid proof"});
  }
  {
    EndCap e = consistent_end_cap(2 * U);
    e.proof.public_inputs.push_back(GoldilocksField::from_canonical_u64(1));
    cases.push_back({"5 public inputs", e, "invalid proof"});
  }
  {
    EndCap e = consistent_end_cap(2 * U);
    e.input.contract_state_updates.clear();
    cases.push_back({"no contract updates", e, "invalid contract_state_updates: cannot be empty"});
  }
  cases.push_back({"U x (R + 1)", consistent_end_cap(3 * U), "user id 3145728 is not in this realm 2"});
  cases.push_back({"U x R - 1", consistent_end_cap(2 * U - 1), "user id 2097151 is not in this realm 2"});
  {
    EndCap e = consistent_end_cap(2 * U);
    e.proof.public_inputs[0] = GoldilocksField::from_canonical_u64(12345);
    cases.push_back({"public inputs of another end cap", e, "invalid public inputs/state transition"});
  }
  // U x R passes every check of the input itself and stops at the store, which holds no
  // checkpoint yet.
  cases.push_back({"U x R", consistent_end_cap(2 * U), "not found"});
  for (const auto& c : cases) {
    auto r = submit(edge, c.end_cap);
    ASSERT_TRUE(r.contains("error")) << c.what << r.dump();
    EXPECT_EQ(r["error"]["code"], -32001) << c.what;
    EXPECT_EQ(r["error"]["message"].get<std::string>().rfind(c.message, 0), 0u) << c.what << ": " << r.dump();
  }
  // Nothing reached Redis.
  vyn_test::RawRedis raw(redis->admin_port());
  EXPECT_EQ(raw.command({"EXISTS", edge.proof_store->proof_hash_key(~uint64_t{0})}).integer, 0);
  EXPECT_EQ(raw.command({"EXISTS", edge.proof_store->public_inputs_key()}).integer, 0);
}

// An end cap of user `start.user_id` from its stored leaf `start`, proven by the small
// circuit against checkpoint `e` as of the latest checkpoint `latest`, ending at `nonce`.
EndCap end_cap_from(InProcessEdge& edge, const SmallEndCapCircuit& circuit, const vyn_data::vdata::VYNUserLeaf& start,
                    uint64_t latest, uint64_t e, uint64_t nonce) {
  using RR = vyn_store::store::realm::VYNRealmStoreReaderAsync;
  EndCap out;
  auto& core = out.input.core;
  core.checkpoint_id = GoldilocksField::from_canonical_u64(e);
  core.new_user_leaf = start;
  core.new_user_leaf.nonce = nonce;
  core.new_user_leaf.last_checkpoint_id = e;
  core.state_transition.user_id = GoldilocksField::from_canonical_u64(start.user_id);
  core.state_transition.start_user_leaf_hash = start.vfhash();
  core.state_transition.end_user_leaf_hash = core.new_user_leaf.vfhash();
  const auto proof = edge.runner.run(RR::get_checkpoint_tree_merkle_proof(*edge.store, latest, e));
  if (!proof) throw std::runtime_error(proof.error().message);
  core.state_transition.checkpoint_tree_root_hash = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(*proof).first;
  out.input.contract_state_updates.push_back(vyn_edge_test::untouched_contracts());
  out.proof = circuit.prove(core.get_proof_public_inputs_hash());
  return out;
}

// The checks against the stored leaf that a real session's end cap cannot reach (its
// proof binds the start leaf, and the session circuits require a nonce above it): an end
// cap proven by the small circuit from a stored leaf at nonce 5, last checkpoint 3.
TEST(RealmEdgeIntake, TheStoredLeafBoundsTheCheckpointAndTheNonce) {
  using RW = vyn_store::store::realm::VYNRealmStoreWriterAsyncImm;
  const SmallEndCapCircuit circuit;
  auto redis = vyn_test::RedisServer::start();
  const auto coordinator = deployed_coordinator();
  InProcessEdge edge(redis->url(), 0, whitelist_json(false), coordinator->url(), 3, circuit.verifier());
  vyn_store::store::VYNStore writable = *edge.store;
  constexpr uint64_t C = EndCapWorld::CHECKPOINT, USER = 40;
  EndCapWorld(USER, 1).seed(writable, edge.runner);
  auto stored = EndCapWorld::stored_leaf(USER);
  stored.nonce = 5;
  stored.last_checkpoint_id = C;
  ASSERT_TRUE(edge.runner.run(RW::injest_user_leaves_imm(writable, C, 0, {stored})));

  const auto end_cap = [&](uint64_t e, uint64_t nonce) { return end_cap_from(edge, circuit, stored, C, e, nonce); };
  struct Case {
    const char* what;
    uint64_t e, nonce;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"a lower nonce", C, 4, "invalid nonce 5, expected 4 in proving session: cannot go backward"},
      {"a checkpoint before the user's last", C - 1, 6, "invalid checkpoint 3, expected 2 in proving session: cannot go backward"},
      {"the stored nonce again", C, 5, ""},
  };
  for (const auto& c : cases) {
    auto r = submit(edge, end_cap(c.e, c.nonce));
    if (c.message.empty()) {
      EXPECT_EQ(r["result"], "ok") << c.what << r.dump();
    } else {
      ASSERT_TRUE(r.contains("error")) << c.what << r.dump();
      EXPECT_EQ(r["error"]["message"], c.message) << c.what;
    }
  }
}

// Two end caps of one user from one stored leaf: the block that takes one leaves the other
// stale, to be dropped after its "ok". The second is refused while the first is queued.
// Once the first has left the queue (taken or dropped), or the stored leaf has moved on
// while it is still queued (its block committed, its trim failed), the user's next end cap
// is taken.
TEST(RealmEdgeIntake, AUsersSecondEndCapFromOneLeafIsRefusedWhileTheFirstIsQueued) {
  using RW = vyn_store::store::realm::VYNRealmStoreWriterAsyncImm;
  const SmallEndCapCircuit circuit;
  auto redis = vyn_test::RedisServer::start();
  const auto coordinator = deployed_coordinator();
  InProcessEdge edge(redis->url(), 0, whitelist_json(false), coordinator->url(), 3, circuit.verifier());
  vyn_store::store::VYNStore writable = *edge.store;
  constexpr uint64_t C = EndCapWorld::CHECKPOINT, USER = 40;
  EndCapWorld(USER, 1).seed(writable, edge.runner);
  const auto stored = EndCapWorld::stored_leaf(USER);
  vyn_test::RawRedis raw(redis->admin_port());
  const std::string end_caps = edge.proof_store->drain_list_key(edge.context->realm_config.guta_channel_id);
  const std::string updates = edge.proof_store->drain_list_key(vyn_store::queue::CST_USER_UPDATE_CHANNEL);

  const EndCap first = end_cap_from(edge, circuit, stored, C, C, 1),
               second = end_cap_from(edge, circuit, stored, C, C, 2);
  EXPECT_EQ(submit(edge, first)["result"], "ok");
  // The same end cap again is named by its user, nonce and checkpoint, not by a job id's
  // debug form.
  const Json again = submit(edge, first);
  EXPECT_EQ(again["error"]["message"],
            "already submitted proof for this block: the end cap of user 40 with nonce 1 waits for checkpoint 4; the user's "
            "next session starts from that checkpoint")
      << again.dump();
  const Json refused = submit(edge, second);
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["error"]["message"], "an end cap of user 40 is already queued for checkpoint 4");
  EXPECT_EQ(raw.integer({"LLEN", end_caps}), 1);
  EXPECT_FALSE(edge.runner.run(edge.proof_store->contains_id(EndCapWorld::proof_id(USER, 0, 2))).value());

  // The processor took the first out of the queue and the stored leaf is unchanged (it
  // was dropped): the second is taken.
  raw.command({"DEL", end_caps, updates});
  EXPECT_EQ(submit(edge, second)["result"], "ok");
  EXPECT_EQ(raw.integer({"LLEN", end_caps}), 1);

  // The second's block committed its leaf, but its trim failed: still queued, it is stale
  // and no longer holds the user back.
  ASSERT_TRUE(edge.runner.run(RW::injest_user_leaves_imm(writable, C, 0, {second.input.core.new_user_leaf})));
  EXPECT_EQ(submit(edge, end_cap_from(edge, circuit, second.input.core.new_user_leaf, C, C, 3))["result"], "ok");
  EXPECT_EQ(raw.integer({"LLEN", end_caps}), 2);
}

// Two end caps of one user from one leaf at once: one is queued.
TEST(RealmEdgeIntake, TwoEndCapsOfOneUserAtOnceQueueOne) {
  using vyn_store::queue::EndCapPush;
  std::unique_ptr<vyn_test::RedisServer> redis = vyn_test::RedisServer::start();
  InProcessEdge edge{redis->url(), 0};
  const uint64_t channel = edge.context->realm_config.guta_channel_id;
  auto id = EndCapWorld::proof_id(77, 0, 1);
  auto other = EndCapWorld::proof_id(77, 0, 2);
  const std::vector<std::pair<uint64_t, kvv::Bytes>> items = {{vyn_store::queue::CST_USER_UPDATE_CHANNEL, {1, 2, 3}},
                                                              {channel, {4, 5}}};
  const std::vector<std::pair<uint64_t, kvv::Bytes>> other_items = {{vyn_store::queue::CST_USER_UPDATE_CHANNEL, {1, 2, 4}},
                                                                    {channel, {4, 6}}};
  const auto proof = consistent_end_cap(77).proof;
  using namespace boost::asio::experimental::awaitable_operators;
  auto both = [&]() -> boost::asio::awaitable<std::pair<vyn_core::CoreResult<EndCapPush>, vyn_core::CoreResult<EndCapPush>>> {
    auto [a, b] = co_await (edge.proof_store->set_end_cap_and_push_if_absent(id, proof, items, 77, "leaf", 1, 4) &&
                            edge.proof_store->set_end_cap_and_push_if_absent(other, proof, other_items, 77, "leaf", 1, 4));
    co_return std::pair{a, b};
  };
  auto [a, b] = edge.runner.run(both());
  ASSERT_TRUE(a && b);
  const bool first_won = a->outcome == EndCapPush::Outcome::Queued;
  EXPECT_EQ((first_won ? b : a)->outcome, EndCapPush::Outcome::UserQueued);
  EXPECT_EQ((first_won ? b : a)->queued_checkpoint, 4u);
  EXPECT_NE(edge.runner.run(edge.proof_store->contains_id(id)).value(), edge.runner.run(edge.proof_store->contains_id(other)).value());
  vyn_test::RawRedis raw(redis->admin_port());
  EXPECT_EQ(raw.integer({"LLEN", edge.proof_store->drain_list_key(channel)}), 1);
  EXPECT_EQ(raw.integer({"LLEN", edge.proof_store->drain_list_key(vyn_store::queue::CST_USER_UPDATE_CHANNEL)}), 1);
}

struct StoreStep {
  std::unique_ptr<vyn_test::RedisServer> redis = vyn_test::RedisServer::start();
  InProcessEdge edge{redis->url(), 0};
  vyn_core::VProvingJobDataID id = [] {
    vyn_core::VProvingJobDataID i;
    i.goal_id = ~uint64_t{0};
    i.circuit_type = vyn_core::ProvingJobCircuitType::UserEndCap;
    i.sub_group_id = 77;
    i.task_index = 3;
    i.data_type = vyn_core::ProvingJobDataType::OutputProof;
    return i;
  }();
  uint64_t end_cap_channel = edge.context->realm_config.guta_channel_id;
  std::vector<std::pair<uint64_t, kvv::Bytes>> items = {{vyn_store::queue::CST_USER_UPDATE_CHANNEL, {1, 2, 3}},
                                                        {end_cap_channel, {4, 5}}};
  varnak2::ProofWithPublicInputs proof = consistent_end_cap(77).proof;

  vyn_core::CoreResult<bool> store_once() {
    return edge.runner.run(edge.proof_store->set_proof_and_push_if_absent(id, proof, items));
  }
  int64_t list_length(uint64_t channel) {
    vyn_test::RawRedis raw(redis->admin_port());
    return raw.command({"LLEN", edge.proof_store->drain_list_key(channel)}).integer;
  }
};

TEST(RealmEdgeIntake, TwoIdenticalSubmissionsAtOnceQueueOnce) {
  StoreStep s;
  using namespace boost::asio::experimental::awaitable_operators;
  auto both = [&]() -> boost::asio::awaitable<std::pair<vyn_core::CoreResult<bool>, vyn_core::CoreResult<bool>>> {
    auto [a, b] = co_await (s.edge.proof_store->set_proof_and_push_if_absent(s.id, s.proof, s.items) &&
                            s.edge.proof_store->set_proof_and_push_if_absent(s.id, s.proof, s.items));
    co_return std::pair{a, b};
  };
  auto [a, b] = s.edge.runner.run(both());
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);  // exactly one stored
  EXPECT_EQ(s.list_length(vyn_store::queue::CST_USER_UPDATE_CHANNEL), 1);
  EXPECT_EQ(s.list_length(s.end_cap_channel), 1);
  EXPECT_TRUE(s.edge.runner.run(s.edge.proof_store->contains_id(s.id)).value());
  auto stored = s.edge.runner.run(s.edge.proof_store->get_proof_by_id(s.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, s.proof);
  auto inputs = s.edge.runner.run(s.edge.proof_store->get_public_input_by_id(s.id));
  ASSERT_TRUE(inputs);
  EXPECT_EQ(*inputs, s.proof.public_inputs);
  // Later: refused, still one of each.
  EXPECT_FALSE(s.store_once().value());
  EXPECT_EQ(s.list_length(s.end_cap_channel), 1);
}

TEST(RealmEdgeIntake, AFailedPushLeavesNothingAndTheEndCapCanComeAgain) {
  StoreStep s;
  vyn_test::RawRedis raw(s.redis->admin_port());
  const std::string end_cap_key = s.edge.proof_store->drain_list_key(s.end_cap_channel);
  raw.command({"SET", end_cap_key, "not a list"});
  auto failed = s.store_once();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("WRONGTYPE"), std::string::npos) << failed.error().message;
  EXPECT_FALSE(s.edge.runner.run(s.edge.proof_store->contains_id(s.id)).value());
  EXPECT_EQ(s.list_length(vyn_store::queue::CST_USER_UPDATE_CHANNEL), 0);
  EXPECT_EQ(raw.command({"EXISTS", s.edge.proof_store->public_inputs_key()}).integer, 0);
  EXPECT_EQ(raw.command({"EXISTS", s.edge.proof_store->checkpoint_set_key()}).integer, 0);
  raw.command({"DEL", end_cap_key});
  EXPECT_TRUE(s.store_once().value());
  EXPECT_EQ(s.list_length(vyn_store::queue::CST_USER_UPDATE_CHANNEL), 1);
  EXPECT_EQ(s.list_length(s.end_cap_channel), 1);
}

// The same update one level up: its values become their parents, its first sibling goes.
void shorten(vyn_core::DeltaMerkleProofCore<vyn_core::VHashOut>& p) {
  using vyn_crypto::hash::two_to_one;
  const auto up = [&](const vyn_core::VHashOut& v) {
    return (p.index & 1) ? two_to_one(p.siblings[0], v) : two_to_one(v, p.siblings[0]);
  };
  p.old_value = up(p.old_value);
  p.new_value = up(p.new_value);
  p.siblings.erase(p.siblings.begin());
  p.index >>= 1;
}

struct HeightWorld {
  static constexpr uint64_t C = EndCapWorld::CHECKPOINT, FIRST = 40, USERS = 8;
  const SmallEndCapCircuit circuit;
  std::unique_ptr<vyn_test::RedisServer> redis = vyn_test::RedisServer::start();
  std::unique_ptr<InProcessEdge> edge;

  explicit HeightWorld(const std::string& coordinator_url) {
    edge = std::make_unique<InProcessEdge>(redis->url(), 0, whitelist_json(false), coordinator_url, 3, circuit.verifier());
    vyn_store::store::VYNStore writable = *edge->store;
    EndCapWorld(FIRST, USERS).seed(writable, edge->runner);
  }
  EndCap end_cap(uint64_t user) { return end_cap_from(*edge, circuit, EndCapWorld::stored_leaf(user), C, C, 1); }
  bool stored(uint64_t user) { return edge->runner.run(edge->proof_store->contains_id(EndCapWorld::proof_id(user))).value(); }
  int64_t queued() {
    vyn_test::RawRedis raw(redis->admin_port());
    return raw.integer({"LLEN", edge->proof_store->drain_list_key(edge->context->realm_config.guta_channel_id)}) +
           raw.integer({"LLEN", edge->proof_store->drain_list_key(vyn_store::queue::CST_USER_UPDATE_CHANNEL)});
  }
};

// A state path of another length than the contract was deployed with still chains to both
// roots; the edge refuses it before anything is stored, as it refuses a contract nobody
// deployed. The coordinator is asked once per deployed contract.
TEST(RealmEdgeIntake, StatePathsHaveTheirContractsDeployedHeights) {
  const auto coordinator = deployed_coordinator();
  HeightWorld w(coordinator->url());
  struct Case {
    const char* what;
    std::function<void(VYNContractStateUpdateHistory&)> change;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"one level short", [](auto& h) { shorten(h.contract_state_tree_updates[0]); },
       "the state tree path of contract 0 has 15 siblings, not 16"},
      {"one level long",
       [](auto& h) {
         auto& p = h.contract_state_tree_updates[0];
         p.siblings.push_back(vyn_crypto::hash::get_zero_hash<vyn_core::VHashOut>(16));
         p.old_root = p.new_root = vyn_crypto::hash::get_zero_hash<vyn_core::VHashOut>(17);
       },
       "the state tree path of contract 0 has 17 siblings, not 16"},
      {"a contract nobody deployed", [](auto& h) { h.user_contract_tree_update_proof.index = 5; },
       "contract 5 is not deployed"},
      {"the deployed height", [](auto&) {}, ""},
      {"the deployed height, another user", [](auto&) {}, ""},
  };
  uint64_t user = HeightWorld::FIRST;
  int64_t queued = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EndCap e = w.end_cap(user);
    c.change(e.input.contract_state_updates[0]);
    const Json r = submit(*w.edge, e);
    if (c.message.empty()) {
      EXPECT_EQ(r["result"], "ok") << r.dump();
      EXPECT_TRUE(w.stored(user));
      queued += 2;
    } else {
      ASSERT_TRUE(r.contains("error")) << r.dump();
      EXPECT_EQ(r["error"]["message"], c.message);
      EXPECT_FALSE(w.stored(user));
    }
    EXPECT_EQ(w.queued(), queued);
    ++user;
  }
  // Contract 0 once for four end caps; the one not deployed each time it comes.
  EndCap again = w.end_cap(user);
  again.input.contract_state_updates[0].user_contract_tree_update_proof.index = 5;
  EXPECT_EQ(submit(*w.edge, again)["error"]["message"], "contract 5 is not deployed");
  std::map<uint64_t, int> asked;
  for (const auto& call : coordinator->calls_of("vyn_get_contract_leaf_data")) ++asked[call.params.at(0).get<uint64_t>()];
  EXPECT_EQ(asked, (std::map<uint64_t, int>{{0, 1}, {5, 2}}));
}

// A coordinator that cannot say how tall a contract's tree is leaves the end cap unchecked:
// refused with the edge's error for a dependency that is down, nothing stored, and taken
// when sent again once the coordinator answers.
TEST(RealmEdgeIntake, AnEndCapWaitsForTheCoordinatorsHeights) {
  {
    HeightWorld w("http://127.0.0.1:1");
    const Json r = submit(*w.edge, w.end_cap(HeightWorld::FIRST));
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["error"]["code"], -32001);
    EXPECT_EQ(r["error"]["message"].get<std::string>().rfind(
                  "the coordinator could not be asked for the state tree height of contract 0; try again: ", 0),
              0u)
        << r.dump();
    EXPECT_FALSE(w.stored(HeightWorld::FIRST));
    EXPECT_EQ(w.queued(), 0);
  }
  std::atomic<int> calls{0};
  const auto answer = contract_leaf_script(deployed_contracts());
  StandInCoordinator coordinator({{"vyn_get_contract_leaf_data", [&](const Json& params) -> rpc::MethodResult {
                                     if (calls.fetch_add(1) == 0)
                                       return std::unexpected(rpc::ErrorObject{1, "backend unreachable", std::nullopt});
                                     return answer(params);
                                   }}});
  HeightWorld w(coordinator.url());
  const EndCap e = w.end_cap(HeightWorld::FIRST);
  const Json first = submit(*w.edge, e);
  EXPECT_EQ(first["error"]["message"],
            "the coordinator could not be asked for the state tree height of contract 0; try again: backend unreachable");
  EXPECT_FALSE(w.stored(HeightWorld::FIRST));
  EXPECT_EQ(w.queued(), 0);
  EXPECT_EQ(submit(*w.edge, e)["result"], "ok");
  EXPECT_TRUE(w.stored(HeightWorld::FIRST));
  EXPECT_EQ(calls.load(), 2);
}

// The table of known heights holds its capacity at most, the oldest making room; a
// contract not deployed, or an answer no state tree can have, is asked again each time.
TEST(RealmEdgeIntake, KnownHeightsAreBounded) {
  using namespace vyn_node::realm::edge;
  std::vector<uint64_t> asked;
  ContractHeights heights(
      [&](uint64_t id) -> boost::asio::awaitable<ContractHeightResult<uint64_t>> {
        asked.push_back(id);
        ContractHeightError not_found{ContractHeightError::Kind::NotDeployed, std::string(CONTRACT_NOT_FOUND_TEXT)};
        if (id == 9) co_return std::unexpected(std::move(not_found));
        if (id == 7) co_return 300;  // more levels than a node key holds
        co_return 10 + id;
      },
      2);
  Runner runner(1);
  const auto height = [&](uint64_t id) {
    auto r = runner.run(heights.height(id));
    return r ? std::to_string(*r) : r.error().message;
  };
  EXPECT_EQ(height(1), "11");
  EXPECT_EQ(height(2), "12");
  EXPECT_EQ(height(1), "11");
  EXPECT_EQ(height(3), "13");  // 1 makes room
  EXPECT_EQ(heights.size(), 2u);
  EXPECT_EQ(height(2), "12");
  EXPECT_EQ(height(1), "11");
  EXPECT_EQ(height(9), "contract 9 is not deployed");
  EXPECT_EQ(height(9), "contract 9 is not deployed");
  EXPECT_EQ(height(7), "the coordinator could not be asked for the state tree height of contract 7; try again: its leaf "
                      "has a state tree of 300 levels");
  EXPECT_EQ(heights.size(), 2u);
  EXPECT_EQ(asked, (std::vector<uint64_t>{1, 2, 3, 1, 9, 9, 7}));
}

}  // namespace
