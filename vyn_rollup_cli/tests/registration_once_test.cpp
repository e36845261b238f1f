// Registrations between the coordinator edge (a child process), Redis and the coordinator
// processor (in this process, with a stand-in worker), on one store: a registration
// answered "ok" is committed once, or its key is free to register again, whatever is lost
// or interrupted between the steps.

#include <gtest/gtest.h>

#include "run_cli.hpp"
#include "support/coordinator_fixture.hpp"
#include "vyn_node/coordinator/processor/node.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace {

using namespace std::chrono_literals;
namespace rpc = vyn_rollup_utils::rpc;
namespace cp = vyn_node::coordinator::processor;
namespace state = vyn_node::coordinator::state;
using rpc::Json;
using vyn_core::VHashOut;
using vyn_core::ZKPublicKeyInfo;
using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;

constexpr const char* kSecret = "7f320e1dbbc6564e5956cdc98ab8ff6d95a2923d98fb1c36cd8cb0890101431b";
// The queue and the registration marks are both named from this key. The edge is given no such key
// in its arguments, so this must equal the one it uses itself, or queued() and marked() would look
// at Redis keys it never writes.
constexpr const char* kBizKey = "wq1";

// Derives the public key from the key info; marks and user ids are looked up by its string form.
VHashOut key_of(const ZKPublicKeyInfo& k) { return vyn_core::VBCRegisterUser::from_info(k).get_public_key(); }

// Store, Redis, runner and edge are made once and shared by the tests; the queue handle, task
// store, node and worker are new for each. Blocks and users therefore pile up from test to test,
// so each test uses keys of its own and compares next_user_id() with the value it read at its
// start.
class RegistrationOnce : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new rollup_cli_test::TempDir();
    redis_ = vyn_test::RedisServer::start().release();
    runner_ = new vyn_test::AsioRunner(3);
    auto store = vyn_store::store::VYNStore::open(coordinator_test::lmdb_backend(dir_->path()));
    if (!store) throw std::runtime_error("store: " + store.error().message);
    journal_ = new std::shared_ptr<vyn_store::store::JournalStore>(vyn_store::store::JournalStore::create(std::move(*store)));
    // The genesis state goes into the journal first and reaches the database with the flush. It
    // must be there before the edge starts, since that process opens the same files and cannot see
    // this one's journal.
    if (!runner_->run(cp::initialize_store(**journal_, vyn_core::GenesisConfig{})) || !(*journal_)->flush_simple())
      throw std::runtime_error("genesis");
    rollup_cli_test::write_file(dir_->path() / "config.json", R"({"whitelist": {"enabled": false, "secp256k1": []}})");
    // A free port can be taken by another process before the edge binds it, so each attempt picks
    // a new one. A child that never reports running is destroyed with c; after three failures
    // edge_ stays null and SetUp skips the tests.
    for (int attempt = 0; attempt < 3 && !edge_; ++attempt) {
      port_ = vyn_test::RedisServer::free_port();
      auto c = std::make_unique<rollup_cli_test::Child>(
          std::vector<std::string>{"coordinator-edge", "--redis-uri", redis_->url(0), "--config-path", "config.json",
                                   "--database", "lmdbx", "--lmdbx-path", (dir_->path() / "db").string(),
                                   "--lmdbx-mmap-size-gb", "1", "--listen-addr", "127.0.0.1:" + std::to_string(port_)},
          dir_->path(), rollup_cli_test::Env{{"JWT_SECRET", kSecret}, {"VYN_BACKUP_BUCKET", std::nullopt}});
      if (c->wait_for("Coordinator Edge RPC server now running", 180s)) edge_ = c.release();
    }
  }
  static void TearDownTestSuite() {
    // The edge goes first, while the Redis and the database files it uses still exist; the
    // directory holding them goes last.
    delete edge_;
    delete journal_;
    delete runner_;
    delete redis_;
    delete dir_;
  }

  void SetUp() override {
    if (!edge_) GTEST_SKIP() << "no edge";
    auto pool = runner_->run(vyn_store::queue::new_redis_async_pool(redis_->url(0), 8));
    ASSERT_TRUE(pool) << pool.error().message;
    queue_.emplace(kBizKey, *pool);
    auto ts = runner_->run(vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(redis_->url(0), 4));
    ASSERT_TRUE(ts) << ts.error().message;
    tasks_ = *ts;
    // make_node dereferences queue_ and copies tasks_, so both must be set by now.
    node_ = make_node();
    worker_ = std::make_unique<coordinator_test::StandInWorker>(*runner_, tasks_, *queue_);
  }
  // Runs after a skipped SetUp too, when the members are still empty and the resets do nothing.
  // Otherwise the users of the queue and task store go before the things they use.
  void TearDown() override {
    worker_.reset();
    node_.reset();
    tasks_.reset();
    queue_.reset();
  }

  // A processor as one starting up on the store: its saved reads are taken up by its sweep.
  std::unique_ptr<cp::CoordinatorProcessNode> make_node() {
    state::CoordinatorProcessorContext ctx(*journal_, *queue_, tasks_, nullptr, cp::CoordinatorConfig::get_standard());
    return std::make_unique<cp::CoordinatorProcessNode>(ctx.store, ctx, *queue_);
  }
  uint64_t latest() { return runner_->run(R::get_latest_l2_block_state(**journal_)).value().checkpoint_id; }
  uint64_t next_user_id() { return runner_->run(R::get_latest_l2_block_state(**journal_)).value().next_user_id; }
  // With checkpoint 4 as the latest, this builds 5. The node's build_block also flushes the store
  // and consumes the queue read, unlike the context's build_block used in the crash test. A failed
  // assertion here returns from this method only; the calling test goes on.
  void build_and_commit() { ASSERT_TRUE(runner_->run(node_->build_block(latest() + 1))); }

  Json call(const std::string& method, Json params) {
    auto client = rpc::HttpClient::create("http://127.0.0.1:" + std::to_string(port_) + "/").value();
    auto r = client.post(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}}.dump());
    // A transport failure becomes an object with neither "result" nor "error", and an unparsable
    // body a discarded value. Callers test with contains(), so neither case throws; register_user
    // returns the dump, which then shows up in the failed comparison.
    if (!r) return Json{{"failed", r.error().message}};
    return Json::parse(r->body, nullptr, false);
  }
  // "ok", or the refusal's message.
  std::string register_user(const ZKPublicKeyInfo& k) {
    const Json r = call("vyn_register_user", Json::array({Json(vyn_core::to_json_value(k))}));
    if (r.contains("result")) return r["result"];
    return r.contains("error") ? r["error"]["message"].get<std::string>() : r.dump();
  }
  // nullopt stands for any answer without a result: an unknown user, but also a failed call.
  std::optional<uint64_t> user_id(const ZKPublicKeyInfo& k) {
    const Json r = call("vyn_get_user_id", Json::array({key_of(k).to_string()}));
    if (!r.contains("result")) return std::nullopt;
    return r["result"].get<uint64_t>();
  }

  // Asks Redis directly, past the node's own queue handle. An item the processor has read but not
  // yet consumed still counts, and a missing list counts as 0.
  int64_t queued() {
    vyn_test::RawRedis raw(redis_->admin_port());
    return raw.integer({"LLEN", queue_->drain_list_key(cp::CoordinatorConfig::get_standard().register_user_channel_id)});
  }
  bool marked(const ZKPublicKeyInfo& k) {
    vyn_test::RawRedis raw(redis_->admin_port());
    return raw.integer({"HEXISTS", state::registration_marks_key(kBizKey), key_of(k).to_string()}) == 1;
  }
  // Drops the queued items but leaves the marks hash in place, so a key stays marked with no item
  // behind it.
  void lose_the_queue() {
    vyn_test::RawRedis raw(redis_->admin_port());
    raw.command({"DEL", queue_->drain_list_key(cp::CoordinatorConfig::get_standard().register_user_channel_id)});
  }

  // Raw pointers let TearDownTestSuite fix the order of destruction, with no static destructor
  // left to run at exit.
  static inline rollup_cli_test::TempDir* dir_ = nullptr;
  static inline vyn_test::RedisServer* redis_ = nullptr;
  static inline vyn_test::AsioRunner* runner_ = nullptr;
  static inline std::shared_ptr<vyn_store::store::JournalStore>* journal_ = nullptr;
  static inline rollup_cli_test::Child* edge_ = nullptr;
  static inline uint16_t port_ = 0;
  std::optional<vyn_store::queue::ProofStoreRedisAsync> queue_;
  std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> tasks_;
  std::unique_ptr<cp::CoordinatorProcessNode> node_;
  std::unique_ptr<coordinator_test::StandInWorker> worker_;
};

const std::string QUEUED = "User already registered: its registration is queued for a coming checkpoint";

TEST_F(RegistrationOnce, TheCommitReplacesTheMarkWithTheUserRecord) {
  const ZKPublicKeyInfo k{coordinator_test::h(1, 1), coordinator_test::h(1, 2)};
  const uint64_t users = next_user_id();
  EXPECT_EQ(register_user(k), "ok");
  EXPECT_TRUE(marked(k));
  // The refusal comes from the mark, as no block holds the user yet, and it must not add a second
  // item: the queue stays at 1.
  EXPECT_EQ(register_user(k), QUEUED);
  EXPECT_EQ(queued(), 1);
  build_and_commit();
  EXPECT_FALSE(marked(k));
  EXPECT_EQ(queued(), 0);
  const auto id = user_id(k);
  ASSERT_TRUE(id);
  // With the mark gone, the refusal now comes from the user record and names the id.
  EXPECT_EQ(register_user(k), "User already registered with id: " + std::to_string(*id));
  EXPECT_EQ(next_user_id(), users + 1);
}

// The queued item gone (an evicting or cleared Redis): its mark names nothing, and the key
// may register again, once.
TEST_F(RegistrationOnce, ALostItemLeavesItsKeyFree) {
  const ZKPublicKeyInfo k{coordinator_test::h(2, 1), coordinator_test::h(2, 2)};
  const uint64_t users = next_user_id();
  EXPECT_EQ(register_user(k), "ok");
  lose_the_queue();
  // The mark alone must not block the key: with no queued item behind it, the edge accepts again
  // and queues a new item, so the next attempt is refused.
  EXPECT_EQ(register_user(k), "ok");
  EXPECT_EQ(register_user(k), QUEUED);
  build_and_commit();
  EXPECT_TRUE(user_id(k));
  // Two "ok" answers, yet one id taken: the first item was lost and only the second reached the
  // block.
  EXPECT_EQ(next_user_id(), users + 1);
}

// The processor dies after the block's flush, before its queue read is consumed: the store
// answers for the key at once, and the next start consumes the read and forgets the mark.
TEST_F(RegistrationOnce, ACrashAfterTheCommitTakesTheKeyOnce) {
  const ZKPublicKeyInfo k{coordinator_test::h(3, 1), coordinator_test::h(3, 2)};
  const uint64_t users = next_user_id();
  EXPECT_EQ(register_user(k), "ok");
  // Building through the context and flushing by hand stops where the crash would: the block is in
  // the store, but its queue read is not consumed, so the item is still counted below.
  ASSERT_TRUE(runner_->run(node_->context.build_block(1)));
  ASSERT_TRUE((*journal_)->flush_simple());
  EXPECT_EQ(queued(), 1);
  const auto id = user_id(k);
  ASSERT_TRUE(id);
  EXPECT_EQ(register_user(k), "User already registered with id: " + std::to_string(*id));

  // Stands for the restart. The new node's sweep must recognise the saved read as already
  // committed and consume it without registering the key again.
  node_ = make_node();
  ASSERT_TRUE(runner_->run(node_->commit_saved_reads()));
  EXPECT_EQ(queued(), 0);
  EXPECT_FALSE(marked(k));
  // One more block shows that nothing was left to replay: a second registration would raise
  // next_user_id to users + 2 or change the key's id.
  build_and_commit();
  EXPECT_EQ(next_user_id(), users + 1);
  EXPECT_EQ(user_id(k), id);
}

}  // namespace
