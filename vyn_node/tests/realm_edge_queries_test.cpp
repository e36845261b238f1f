// The state queries over a small realm store: each plain getter against its field twin,
// the store's not-found texts and zero hashes, and the realm's user-id range.

#include <gtest/gtest.h>

#include "support/realm_edge_fixture.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace {

using namespace vyn_edge_test;
// Goldilocks modulus, 2^64 - 2^32 + 1. Adding it to a small value gives another u64 for the same
// field element: P + 3 must be read as 3. The sum fits in 64 bits as long as the added value is
// below 2^32 - 1, which holds for the ids used here.
constexpr uint64_t P = rpc::GOLDILOCKS_P;
// User ids per realm, 2^20: realm n owns the ids from n * U up to, but not including, (n + 1) * U.
constexpr uint64_t U = 1048576;

// A realm 2 edge whose store holds a single user leaf, written at checkpoint 3. The member order
// matters: edge is built from the URL of redis, and is destroyed before it.
struct QueriesFixture {
  std::unique_ptr<vyn_test::RedisServer> redis = vyn_test::RedisServer::start();
  InProcessEdge edge{redis->url(), 2};
  vyn_data::vdata::VYNUserLeaf leaf;

  QueriesFixture() {
    // 2097157, the sixth id of realm 2.
    leaf.user_id = 2 * U + 5;
    leaf.balance = 1000;
    leaf.nonce = 4;
    leaf.last_checkpoint_id = 3;
    leaf.public_key = vyn_core::VHashOut::from_elements(1, 2, 3, 4);
    // The writer gets a copy of the store handle, which still reaches the same data: the leaf
    // written through it is what the queries read back.
    vyn_store::store::VYNStore writable = *edge.store;
    auto r = edge.runner.run(
        vyn_store::store::realm::VYNRealmStoreWriterAsyncImm::injest_user_leaves_imm(writable, 3, 0, {leaf}));
    // Gtest's fatal assertions cannot be used in a constructor, so a failed write ends the test by
    // throwing.
    if (!r) throw std::runtime_error(r.error().message);
  }
  // Throws with the method name and the full reply when there is no result, so an unexpected error
  // is not mistaken for a null value.
  Json result(const std::string& method, Json params) {
    auto r = edge.call(method, std::move(params));
    if (!r.contains("result")) throw std::runtime_error(method + ": " + r.dump());
    return r["result"];
  }
  // A reply without an error comes back as null here, so a query that succeeds by surprise fails
  // the comparison of its code or message.
  Json error(const std::string& method, Json params) { return edge.call(method, std::move(params))["error"]; }
};

TEST(RealmEdgeQueries, PlainGettersAndTheirTwins) {
  QueriesFixture f;
  const uint64_t user = f.leaf.user_id;
  auto leaf = f.result("vyn_get_user_leaf_data", Json::array({3, user}));
  EXPECT_EQ(leaf["balance"], 1000);
  EXPECT_EQ(leaf["nonce"], 4);
  EXPECT_EQ(f.result("vyn_get_user_leaf_data", Json::array({9, user})), leaf);  // newest at or below
  EXPECT_EQ(f.result("vyn_get_user_tree_leaf_hash", Json::array({3, user})), Json(f.leaf.vfhash()));

  // One query in two spellings: plain holds ordinary integers, field holds values that must come
  // down to the same integers.
  struct Twin {
    const char* method;
    Json plain;
    Json field;
  };
  // Two kinds of shift are used. P + n must be reduced by the modulus. 2^32 + 5 is already below
  // P, so for a u32 argument only its low 32 bits count, giving 5. The reduction has to come
  // first: the low 32 bits of P + 5 are 6, not 5.
  const Twin twins[] = {
      {"vyn_get_user_leaf_data", Json::array({3, user}), Json::array({P + 3, P + user})},
      {"vyn_get_user_tree_root", Json::array({3}), Json::array({P + 3})},
      {"vyn_get_user_tree_leaf_hash", Json::array({5, user}), Json::array({P + 5, user})},
      {"vyn_get_user_tree_merkle_proof", Json::array({3, user}), Json::array({3, P + user})},
      {"vyn_get_user_bottom_tree_merkle_proof", Json::array({4, 3, user}), Json::array({4, P + 3, user})},
      {"vyn_get_user_sub_tree_merkle_proof", Json::array({3, 4, 4, 2}), Json::array({P + 3, 4, 4, P + 2})},
      {"vyn_get_user_contract_tree_root", Json::array({3, user}), Json::array({3, P + user})},
      {"vyn_get_user_contract_tree_leaf_hash", Json::array({3, user, 5}), Json::array({3, user, (1ull << 32) + 5})},
      {"vyn_get_user_contract_tree_merkle_proof", Json::array({3, user, 5}), Json::array({3, user, P + 5})},
      {"vyn_get_user_contract_state_tree_root", Json::array({3, user, 5}), Json::array({3, user, (1ull << 32) + 5})},
      {"vyn_get_user_contract_state_tree_leaf_hash", Json::array({3, user, 5, 8, 7}),
       Json::array({3, user, P + 5, 8, P + 7})},
      {"vyn_get_user_contract_state_tree_merkle_proof", Json::array({3, user, 5, 8, 7}),
       Json::array({P + 3, user, 5, 8, 7})},
      {"vyn_get_checkpoint_tree_root", Json::array({3}), Json::array({P + 3})},
      {"vyn_get_checkpoint_tree_leaf_hash", Json::array({3, 1}), Json::array({P + 3, P + 1})},
      {"vyn_get_checkpoint_tree_merkle_proof", Json::array({3, 1}), Json::array({3, P + 1})},
  };
  // An absent result or error is compared as null. A pair therefore passes when both calls succeed
  // with the same value or both fail with the same error, which lets queries on absent data stay
  // in the table.
  for (const auto& t : twins) {
    auto plain = f.edge.call(t.method, t.plain);
    auto twin = f.edge.call(std::string(t.method) + "_f", t.field);
    EXPECT_EQ(plain.value("result", Json()), twin.value("result", Json())) << t.method << plain.dump() << twin.dump();
    EXPECT_EQ(plain.value("error", Json()), twin.value("error", Json())) << t.method;
  }
  // u32 and u8 arguments of the plain methods are checked for width.
  EXPECT_EQ(f.error("vyn_get_user_contract_tree_root_f", Json::array({3})).at("code"), -32602);
}

TEST(RealmEdgeQueries, WhatTheStoreAnswersWhenNothingIsThere) {
  QueriesFixture f;
  // Inside the same realm, next to the stored user, but with no leaf of its own.
  const uint64_t other = 2 * U + 6;
  EXPECT_EQ(f.error("vyn_get_user_leaf_data", Json::array({3, other})), (Json{{"code", -32001}, {"message", "User not found"}}));
  // The leaf exists from checkpoint 3 on, so a read at 2 must not see it.
  EXPECT_EQ(f.error("vyn_get_user_leaf_data", Json::array({2, f.leaf.user_id}))["message"], "User not found");
  // Unlike the leaf data query, the hash query answers for an absent user: 64 hex zeros.
  EXPECT_EQ(f.result("vyn_get_user_tree_leaf_hash", Json::array({3, other})), std::string(64, '0'));
  EXPECT_EQ(f.error("vyn_get_l2_block_state", Json::array({3}))["message"], "not found");
  EXPECT_EQ(f.error("vyn_get_latest_l2_block_state", Json::array())["message"], "not found");
  EXPECT_EQ(f.error("vyn_get_checkpoint_global_state_roots", Json::array({3}))["message"], "not found");
  auto g = f.error("vyn_get_graphviz", Json::array({12}));
  EXPECT_EQ(g["code"], -32603);
  EXPECT_EQ(g["message"], "Failed to load job dependency graph: Job dependency graph for checkpoint_id 12 has been removed from cache");
  vyn_test::RawRedis raw(f.redis->admin_port());
  // Two bytes that are no job graph. Checkpoint 13 thus has an entry that fails to decode, while
  // 12 above has none, and the two give different messages.
  raw.command({"SET", "tasks::13:graph", "\x01\x02"});
  EXPECT_EQ(f.error("vyn_get_graphviz", Json::array({13}))["message"],
            "Failed to load job dependency graph: Failed to deserialize job graph");
}

TEST(RealmEdgeQueries, UserIdsOfTheRealm) {
  QueriesFixture f;
  // Both edges of the half-open range for realm 2: 2097152 and 3145727 are in, 2097151 and 3145728
  // are out.
  const std::pair<uint64_t, bool> cases[] = {{2 * U, true}, {3 * U - 1, true}, {2 * U - 1, false}, {3 * U, false}, {0, false}};
  for (auto [id, in] : cases) EXPECT_EQ(f.result("vyn_check_user_id_in_realm", Json::array({id})), in) << id;
  // Realm 0 starts at id 0, so its first id is in and 1048576 is already outside.
  auto redis = vyn_test::RedisServer::start();
  InProcessEdge realm0(redis->url(), 0);
  EXPECT_EQ(realm0.call("vyn_check_user_id_in_realm", Json::array({0}))["result"], true);
  EXPECT_EQ(realm0.call("vyn_check_user_id_in_realm", Json{{"userId", U}})["result"], false);
}

}  // namespace
