// The grouping's cycle in process over a redis-server of its own with the real circuits:
// the checkpoint moves by one per cycle, a realm block that changes nothing forwards
// nothing, and every coordinator channel is consumed by its block's commit. A heavy test.
#include <gtest/gtest.h>

#include <sstream>

#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_data/vstore/reader.hpp"
#include "vyn_node/coordinator/state/processor.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

#include "subcommand/test_grouping.hpp"

namespace {

using vyn_node::coordinator::state::DeployQueueItem;
using vyn_node::coordinator::state::SubmitGUTARealmResultAPIQueueItem;

// Every coordinator channel is consumed by the commit of the block that read it.
void expect_drained(vyn_test::AsioRunner& runner, const vyn_dev_cli::pipeline::PipelineStore& store) {
  const auto config = vyn_node::coordinator::processor::CoordinatorConfig::get_standard();
  EXPECT_TRUE(runner.run(store.cdq_peek_imm<vyn_core::ZKPublicKeyInfo>(config.register_user_channel_id)).value().empty());
  EXPECT_TRUE(runner.run(store.cdq_peek_imm<DeployQueueItem>(config.deploy_contract_channel_id)).value().empty());
  EXPECT_TRUE(runner.run(store.cdq_peek_imm<SubmitGUTARealmResultAPIQueueItem>(config.guta_channel_id)).value().empty());
}

}  // namespace

TEST(TestGroupingCycles, EachBlockAdvancesOneCheckpointAndAnEmptyRealmBlockForwardsNothing) {
  using namespace vyn_dev_cli::pipeline;
  auto server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner(2);
  std::ostringstream out;
  RunOptions options;
  options.redis_url = server->url();
  options.num_workers = 2;
  options.out = &out;
  options.random = std::make_shared<varnak2::SeededRandomSource>(7);
  vyn_dev_cli::pipeline::PipelineRun p(std::move(options));
  ASSERT_TRUE(runner.run(p.s1_setup()));
  ASSERT_TRUE(p.s2_demo_keys());
  ASSERT_TRUE(runner.run(p.s3_first_requests(false)));
  ASSERT_EQ(runner.run(p.s4_coordinator_cycle()).value(), 1u);
  expect_drained(runner, *p.coordinator_store());
  ASSERT_TRUE(runner.run(p.s5_realm_setup()));
  ASSERT_TRUE(runner.run(p.s6_first_hand_down()));

  std::ostringstream cycle_out;
  BenchmarkGrouping grouping = group_roles(p, &cycle_out);
  grouping.num_workers = 2;

  // Checkpoint 1 registered realm 0's user 0: its block changes the realm.
  ASSERT_TRUE(runner.run(grouping.produce_block()));
  EXPECT_EQ(runner.run(p.latest_checkpoint()).value(), 2u);
  EXPECT_NE(cycle_out.str().find("got realm proof\n"), std::string::npos) << cycle_out.str();
  expect_drained(runner, *p.coordinator_store());

  // Nothing queued: the realm's block changes nothing and nothing goes to the coordinator.
  cycle_out.str("");
  ASSERT_TRUE(runner.run(grouping.produce_block()));
  EXPECT_EQ(runner.run(p.latest_checkpoint()).value(), 3u);
  const std::string text = cycle_out.str();
  EXPECT_TRUE(text.starts_with("get realm_proof: ")) << text;
  EXPECT_NE(text.find("circuit_type: GUTANoChange"), std::string::npos) << text;
  EXPECT_NE(text.find("data_type: OutputProof"), std::string::npos) << text;
  EXPECT_EQ(text.find("got realm proof"), std::string::npos) << text;
  expect_drained(runner, *p.coordinator_store());

  // Four more users: the coordinator's block registers them and hands them down; the
  // realm writes their leaves in its next block, so only the checkpoint after that one
  // holds them for a session (benchmark-full-group3 waits for it).
  vyn_dev_cli::test_helpers::ups::ExampleDemoUserInfoStore users;
  std::vector<vyn_crypto::signature::SimpleVYNPrivateKey> keys;
  for (int i = 0; i < 4; ++i) keys.push_back(vyn_dev_cli::test_helpers::ups::draw_private_key(p.random()));
  const auto registered = runner.run(users.register_users(*grouping.coordinator_edge, keys, 2));
  ASSERT_TRUE(registered);
  // Realm 0 writes the leaves of its own users only.
  std::vector<uint64_t> ids;
  for (const uint64_t id : *registered)
    if (p.realm()->config.holds_user(id)) ids.push_back(id);
  ASSERT_FALSE(ids.empty());
  ASSERT_TRUE(runner.run(grouping.produce_block()));
  EXPECT_EQ(runner.run(p.latest_checkpoint()).value(), 4u);
  expect_drained(runner, *p.coordinator_store());
  using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
  EXPECT_EQ(runner.run(CR::get_latest_l2_block_state(*p.state())).value().next_user_id, 6u);
  const vyn_data::vstore::KVVStoreStateReader session_reader(p.state());
  for (const uint64_t user : ids) {
    auto leaf = session_reader.get_user_leaf_data(4, user);
    ASSERT_FALSE(leaf) << user;
    EXPECT_EQ(leaf.error().message, "User not found") << user;
  }

  cycle_out.str("");
  ASSERT_TRUE(runner.run(grouping.produce_block()));
  EXPECT_EQ(runner.run(p.latest_checkpoint()).value(), 5u);
  EXPECT_NE(cycle_out.str().find("got realm proof\n"), std::string::npos) << cycle_out.str();
  expect_drained(runner, *p.coordinator_store());
  for (const uint64_t user : ids) {
    auto leaf = session_reader.get_user_leaf_data(5, user);
    ASSERT_TRUE(leaf) << user << ": " << leaf.error().message;
    EXPECT_EQ(leaf->user_id, user);
  }

  // The harness's realm cycle over an empty realm block: the result is read and printed,
  // the coordinator's block still proves, and the checkpoint moves on.
  ASSERT_TRUE(runner.run(p.s7_realm_cycle(true)));
  EXPECT_EQ(runner.run(p.latest_checkpoint()).value(), 6u);
  EXPECT_NE(out.str().find("rr: GUTARealmCheckpointResult { checkpoint_id: 6"), std::string::npos) << out.str();
  expect_drained(runner, *p.coordinator_store());
}
