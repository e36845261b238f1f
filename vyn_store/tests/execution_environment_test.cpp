// The simulated chain of the toolchain's execute and test commands.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <random>

#include "vyn_store/controllers/local/execution_environment.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

using namespace vyn_store::controllers::local;
using vyn_core::VHashOut;
using vyn_data::vstore::KVVStoreStateReader;

namespace {

// A seeded source, so that a run can be repeated.
RandomWords seeded(uint64_t seed) {
  // The generator sits behind a shared pointer, so copies of the returned function draw on one
  // sequence instead of each starting it again.
  auto gen = std::make_shared<std::mt19937_64>(seed);
  return [gen] { return (*gen)(); };
}

std::shared_ptr<kvv::KVVSimpleMemoryBackingStore> prepared(std::vector<vyn_core::VBCRegisterUser> users,
                                                           std::vector<VBCDeployContract> contracts,
                                                           const EnvironmentOptions& options) {
  auto store = std::make_shared<kvv::KVVSimpleMemoryBackingStore>();
  boost::asio::io_context ctx;
  // The genesis state goes into the store before any block is prepared on it. The coroutine makes
  // progress only inside ctx.run(), so waiting on the future before that call would block for
  // ever.
  auto genesis = boost::asio::co_spawn(
      ctx, vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm::initialize_store(*store, std::nullopt),
      boost::asio::use_future);
  ctx.run();
  // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and this function
  // has to return the store.
  EXPECT_TRUE(genesis.get());
  auto r = prepare_environment_blocks(std::move(users), std::move(contracts), store, options);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return store;
}

// Height 24 and method id 7 are what the tests read back; the built-in contracts have heights 12
// and 13, so a mix-up of contract ids shows.
VBCDeployContract callers_contract() {
  VBCDeployContract d;
  d.deployer = VHashOut::from_elements(9, 9, 9, 9);
  d.code_definition.state_tree_height = 24;
  d.code_definition.functions.push_back({7, 2, 0, 1, {1, 2, 3}});
  d.function_whitelist = {VHashOut::from_elements(1, 2, 3, 4)};
  return d;
}

// The result goes out through a pointer because the coroutine is spawned detached, with nobody to
// take a return value. The caller keeps the target alive until the context has run; it stays empty
// if the coroutine never gets to its last line.
boost::asio::awaitable<void> fetch(std::optional<vyn_data::DataResult<LocalSession>>* out, EnvironmentOptions o) {
  std::vector<VBCDeployContract> contracts;
  contracts.push_back(callers_contract());
  auto r = co_await prepare_environment_with_real_contract({}, std::move(contracts), std::move(o));
  out->emplace(std::move(r));
}

}  // namespace

TEST(ExecutionEnvironment, IdsCheckpointsAndBuiltIns) {
  EnvironmentOptions o;
  o.random = seeded(1);
  const vyn_core::VBCRegisterUser caller{VHashOut::from_elements(4, 4, 4, 4), VHashOut::from_elements(5, 5, 5, 5)};
  auto store = prepared({caller}, {callers_contract()}, o);
  KVVStoreStateReader reader(store);
  auto state = reader.get_latest_l2_block_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->checkpoint_id, 3u);
  EXPECT_EQ(state->next_user_id, 10u);  // 5 built-in, 1 caller's, 4 random
  EXPECT_EQ(state->next_contract_id, 3u);
  // Ids count from 0 and the built-in users hold 0 to 4, so the caller's user gets 5 and the
  // random ones 6 to 9. The caller's user dates from checkpoint 1, the last random one from
  // checkpoint 3.
  auto user5 = reader.get_user_leaf_data(3, 5);
  ASSERT_TRUE(user5);
  EXPECT_EQ(user5->public_key, caller.get_public_key());
  EXPECT_EQ(user5->last_checkpoint_id, 1u);
  EXPECT_EQ(reader.get_user_leaf_data(3, 9)->last_checkpoint_id, 3u);
  // Contracts 0 and 1 are built in and differ in state tree height while sharing one function
  // tree; the caller's contract follows as id 2, which makes 3 the next free id.
  EXPECT_EQ(reader.get_contract_leaf_data(0)->state_tree_height, 12u);
  EXPECT_EQ(reader.get_contract_leaf_data(1)->state_tree_height, 13u);
  EXPECT_EQ(reader.get_contract_leaf_data(0)->function_tree_root, reader.get_contract_leaf_data(1)->function_tree_root);
  const vyn_core::VBCRegisterUser two{VHashOut::from_elements(1, 1, 1, 1), VHashOut::from_elements(13371, 13372, 13373, 13374)};
  EXPECT_EQ(reader.get_contract_leaf_data(0)->deployer, two.get_public_key());
  auto code = reader.get_contract_code_definition(2);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->functions.at(0).method_id, 7u);
  EXPECT_EQ(reader.get_contract_leaf_data(2)->deployer, VHashOut::from_elements(9, 9, 9, 9));

  // The same seed gives the same chain; another seed other random users, same built-ins.
  EnvironmentOptions again;
  again.random = seeded(1);
  auto twin = prepared({caller}, {callers_contract()}, again);
  EXPECT_EQ(KVVStoreStateReader(twin).get_user_leaf_data(3, 9)->public_key, reader.get_user_leaf_data(3, 9)->public_key);
  EnvironmentOptions other;
  other.random = seeded(2);
  auto third = prepared({}, {}, other);
  KVVStoreStateReader third_reader(third);
  // The key of user 4 changes with the seed although its id is below the caller's, while user 2
  // keeps its key under both seeds.
  EXPECT_NE(third_reader.get_user_leaf_data(3, 4)->public_key, reader.get_user_leaf_data(3, 4)->public_key);
  EXPECT_EQ(third_reader.get_user_leaf_data(3, 2)->public_key, reader.get_user_leaf_data(3, 2)->public_key);
  // Without the caller's users, user 5 is the first random user of block 2.
  EXPECT_EQ(third_reader.get_user_leaf_data(3, 5)->last_checkpoint_id, 2u);
  EXPECT_EQ(third_reader.get_latest_l2_block_state()->next_contract_id, 2u);
}

TEST(ExecutionEnvironment, SessionAtTheLatestCheckpoint) {
  boost::asio::io_context ctx;
  EnvironmentOptions o;
  o.random = seeded(3);
  std::optional<vyn_data::DataResult<LocalSession>> result;
  boost::asio::co_spawn(ctx, fetch(&result, o), boost::asio::detached);
  ctx.run();
  // An empty optional means the coroutine did not finish; an error it returned is caught by the
  // check on the session after this one.
  ASSERT_TRUE(result.has_value());
  auto& session = *result;
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->checkpoint_id_u64, 3u);
  // No users were passed in, so id 5 is a random user here. The height of 24 is that of
  // callers_contract().
  EXPECT_EQ(session->user_id_u64, 5u);
  EXPECT_EQ(session->session_tree_height, 24u);
  EXPECT_EQ(session->nonce.to_canonical_u64(), 0u);
}
