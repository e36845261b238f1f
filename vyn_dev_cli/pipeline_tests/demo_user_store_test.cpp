// The demo user store over a real redis-server: registrations with predicted user ids,
// the checks made before any proving, and the hand-over of prepared end caps.
#include <gtest/gtest.h>

#include "kvv/memory_store.hpp"
#include "local_session_fixture.hpp"
#include "prove_proxy_stand_in.hpp"
#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "test_helpers/ups.hpp"
#include "vyn_node/coordinator/edge/in_process.hpp"
#include "vyn_store/queue/redis_queue.hpp"

namespace {

using namespace vyn_dev_cli::test_helpers::ups;
using vyn_store::queue::ProofStoreRedisAsync;
using Edge = vyn_node::coordinator::edge::in_process::CoordinatorEdgeContext<kvv::KVVMemoryStore, ProofStoreRedisAsync,
                                                                            ProofStoreRedisAsync>;
using W = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;

// Drives one shared demo user store through registration, through a batch for users it has no key
// for, and through sending when nothing is prepared. Registration first goes to a real coordinator
// edge, whose queue is then read straight from redis, and later to CountingEdge, which can refuse.
// CountingRealmEdge counts the end caps it is handed. Keys registered by one test stay in the
// store for the next, so the tests use ids that do not depend on each other. The function here
// makes a distinct key from four consecutive numbers.
SimpleVYNPrivateKey key(std::uint64_t x) {
  return SimpleVYNPrivateKey{{field::GoldilocksField{x}, field::GoldilocksField{x + 1}, field::GoldilocksField{x + 2},
                              field::GoldilocksField{x + 3}}};
}

// A coordinator edge that takes `accept` registrations and refuses the next.
struct CountingEdge {
  // Mutable because the handler is const, as the store may call it through a const edge.
  mutable std::vector<vyn_core::ZKPublicKeyInfo> seen;
  std::size_t accept = 0;
  boost::asio::awaitable<vyn_node::NodeResult<void>> handle_process_regsiter_user(vyn_core::ZKPublicKeyInfo info) const {
    // A refused registration is not recorded, so seen cannot grow beyond accept. With the default
    // of 0 the first one is refused.
    if (seen.size() == accept) co_return std::unexpected(vyn_node::NodeError("registration refused"));
    seen.push_back(info);
    co_return vyn_node::NodeResult<void>{};
  }
};

struct CountingRealmEdge {
  mutable int calls = 0;
  boost::asio::awaitable<vyn_node::NodeResult<void>> handle_recv_end_cap_from_user(SubmitUserEndCapNonProofInput,
                                                                                  varnak2::ProofWithPublicInputs) const {
    ++calls;
    co_return vyn_node::NodeResult<void>{};
  }
};

// The server and the store are created once for the suite, as building the signature circuit for
// each test would be wasteful. They are raw pointers, released by hand when the suite ends. The
// runner is a member and so is new for each test.
class DemoUserStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = vyn_test::RedisServer::start().release();
    store_ = new ExampleDemoUserInfoStore();  // builds the signature circuit once
  }
  static void TearDownTestSuite() {
    delete store_;
    delete server_;
  }
  static inline vyn_test::RedisServer* server_ = nullptr;
  static inline ExampleDemoUserInfoStore* store_ = nullptr;
  vyn_test::AsioRunner runner_{2};
};

}  // namespace

TEST_F(DemoUserStore, RegistrationsGetThePredictedIdsInOrder) {
  auto pool = runner_.run(vyn_store::queue::new_redis_async_pool(server_->url(), 2));
  ASSERT_TRUE(pool) << pool.error().message;
  auto queue = std::make_shared<ProofStoreRedisAsync>("cwq1", *pool);
  auto coordinator = std::make_shared<kvv::KVVMemoryStore>();
  ASSERT_TRUE(runner_.run(W::set_l2_block_state_imm(*coordinator, vyn_core::VYNL2BlockState{})));
  auto edge = runner_.run(Edge::create(coordinator, queue, queue, nullptr, {}));
  ASSERT_TRUE(edge) << edge.error().message;
  vyn_test::RawRedis raw(server_->admin_port());
  // Reads the whole list without removing anything, so it can be called again after each step.
  const auto queued = [&] {
    return raw.strings({"LRANGE", queue->drain_list_key(vyn_store::queue::REGISTER_USER_CHANNEL), "0", "-1"});
  };

  ExampleDemoUserInfoStore& s = *store_;
  auto none = runner_.run(s.register_users(*edge, {}, 0));
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(queued().empty());

  auto ids = runner_.run(s.register_users(*edge, {key(10), key(20)}, 0));
  ASSERT_TRUE(ids) << ids.error().message;
  // The last argument of register_users is the first registration id. Ids 0 and 1 become users 0
  // and 1048576, which is 2^20, so consecutive registrations do not get neighbouring user ids.
  EXPECT_EQ(*ids, (std::vector<std::uint64_t>{0, 1048576}));
  const auto raw_items = queued();
  ASSERT_EQ(raw_items.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // i = 0 and 1 give key(10) and key(20), the order in which they were registered. The
    // comparison is on the encoded bytes, so it covers the queue's format as well.
    const auto info = key(10 * (i + 1)).get_public_key_info(s.signatures().circuit().fingerprint());
    const auto bytes = vyn_store::queue::encode_item(info).value();
    EXPECT_EQ(raw_items[i], std::string(bytes.begin(), bytes.end())) << i;
  }
  EXPECT_EQ(s.private_keys().at(1048576), key(20));
  EXPECT_EQ(s.signatures().key_count(), 2u);

  // The first refusal ends the call; the refused user's key is kept.
  CountingEdge refusing;
  refusing.accept = 1;
  // Starts at registration id 2, so key(30) takes 2 and is accepted, while key(40) takes 3 and is
  // refused. That is why the key is looked up under id 3 below.
  auto partial = runner_.run(s.register_users(refusing, {key(30), key(40)}, 2));
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message, "registration refused");
  EXPECT_EQ(refusing.seen.size(), 1u);
  EXPECT_TRUE(s.private_keys().contains(vyn_crypto::common::get_user_id_from_registration_id(3)));
}

TEST_F(DemoUserStore, UnknownUserFailsBeforeAnyProvingAndEmptySendsSubmitNothing) {
  using namespace local_session_test;
  World world(std::make_shared<kvv::KVVSimpleMemoryBackingStore>());
  const auto backend = std::make_shared<stand_in::StandInBackend>();
  const auto manager = vyn_prover::VCircuitManager::from_backend(backend);
  const vyn_dev_cli::test_helpers::contract::SimpleTestContract contract;
  ExampleDemoUserInfoStore& s = *store_;
  // A copy to compare with later, because the shared store may already hold nonces from another
  // test.
  const auto nonces = s.nonces();

  for (std::uint64_t user : {5ull, 77ull}) {
    // Made anew for each user, since the call takes the session by move.
    auto session = UserProvingSessionManager::new_dummy(world.session(), {});
    const std::vector<UserBatchEntry> batch{{user, {{"simple_mint_debug", {field::GoldilocksField{1}}}}}};
    auto r = s.run_txs_for_users_prep(std::move(session), contract, manager, 1, batch, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "missing private key for user id " + std::to_string(user));
  }
  // A nonce that had moved on, or an end cap left behind, would show that the failed batch had
  // changed the store before the key was looked up.
  EXPECT_EQ(s.nonces(), nonces);
  EXPECT_TRUE(s.prepared_end_caps().empty());

  CountingRealmEdge realm;
  ASSERT_TRUE(runner_.run(s.send_txs_to_edge(realm)));
  // Sending with nothing prepared is a success and not an error, and repeating it makes no
  // difference.
  ASSERT_TRUE(runner_.run(s.send_txs_to_edge(realm)));
  EXPECT_EQ(realm.calls, 0);
}
