// The network commands against a real coordinator edge on loopback (its redis-server and
// LMDB store in temporary places): what each request leaves for the processor. The
// registration builds the signature circuit, so this file is heavy.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include <nlohmann/json.hpp>

#include "run_cli.hpp"
#include "support/coordinator_fixture.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"

namespace {

namespace edge = vyn_node::coordinator::edge;
namespace processor = vyn_node::coordinator::processor;
using dev_cli_test::Result;
using nlohmann::json;

// Runs a real edge for each test and drives it through the CLI over HTTP, then looks in redis for
// what the edge left there. The redis server is shared by the suite; the store, the edge and both
// directories are new for each test.
class RealEdge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = vyn_test::RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // The server outlives a single test, and entries left by an earlier one would upset the exact
    // counts checked below.
    server_->flush_all();
    {
      // The store is moved into the journal, which is destroyed at the end of this scope, before
      // the edge is started on its own database path.
      auto store = vyn_store::store::VYNStore::open(coordinator_test::lmdb_backend(store_dir_.path()));
      ASSERT_TRUE(store);
      auto j = vyn_store::store::JournalStore::create(std::move(*store));
      ASSERT_TRUE(runner_.run(processor::initialize_store(*j, std::nullopt)));
      ASSERT_TRUE(j->flush_simple());
    }
    dev_cli_test::write_file(store_dir_.path() / "config.json", R"({"whitelist": {"enabled": false, "addresses": []}})");
    vyn_node::config::CoordinatorEdgeArgs a;
    a.redis_uri = server_->url();
    // Port 0 lets the system pick a free port, so the real one is known only through on_serving.
    a.listen_addr = "127.0.0.1:0";
    a.backend.database = vyn_store::store::DatabaseKind::Lmdbx;
    a.backend.lmdbx.lmdbx_path = (store_dir_.path() / "db").string();
    a.backend.lmdbx.lmdbx_mmap_size_gb = 1;
    a.queue_args.queue_biz_key = "cq";
    a.redis_pool_size = 4;
    a.config_path = (store_dir_.path() / "config.json").string();
    edge::EdgeRunSettings s;
    s.stop = stop_;
    s.jwt_secret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    s.verify_threads = 2;
    s.make_verifier = [] {
      return vyn_crypto::common::GenericCircuitVerifier(vyn_crypto::common::get_cached_circuit_library(), {});
    };
    // Shared with the callback so that the promise still exists if SetUp gives up waiting and
    // returns before the edge begins to serve.
    auto port = std::make_shared<std::promise<uint16_t>>();
    s.on_serving = [port](const boost::asio::ip::tcp::endpoint& e) { port->set_value(e.port()); };
    auto port_future = port->get_future();
    done_ = boost::asio::co_spawn(boost::asio::make_strand(runner_.io()), edge::run_edge(a, std::move(s)),
                                  boost::asio::use_future);
    // The wait is bounded because an edge that fails while starting might never report a port.
    ASSERT_EQ(port_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::string url = "http://127.0.0.1:" + std::to_string(port_future.get());
    // The realm and the coordinator entries both point at this one edge. In each, the braces
    // around url make a one-element array, and the outer braces make a list of one object.
    json network = {{"users_per_realm", 1048576},
                    {"global_user_tree_height", 24},
                    {"realm_user_tree_height", 20},
                    {"realm_configs", {{{"id", 0}, {"rpc_url", {url}}}}},
                    {"coordinator_configs", {{{"id", 0}, {"rpc_url", {url}}}}}};
    dev_cli_test::write_file(cli_dir_ / "config.json", json{{"network", network}}.dump());
    auto pool = runner_.run(vyn_store::queue::new_redis_async_pool(server_->url(), 2));
    ASSERT_TRUE(pool);
    // Must be the same key as queue_biz_key above, or the tests would look at queues the edge does
    // not write.
    queue_.emplace("cq", *pool);
  }
  void TearDown() override {
    *stop_ = true;
    // The future is not valid if SetUp stopped at an assertion before the edge was spawned.
    // Otherwise get blocks until run_edge returns, which is why the stop flag is set first.
    if (done_.valid()) {
      auto r = done_.get();
      EXPECT_TRUE(r) << r.error().message;
    }
    queue_.reset();
  }
  Result cli(const std::vector<std::string>& args) { return dev_cli_test::run(args, cli_dir_.path()); }

  static inline vyn_test::RedisServer* server_ = nullptr;
  vyn_test::AsioRunner runner_{3};
  coordinator_test::TempDir store_dir_;
  dev_cli_test::TempDir cli_dir_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::future<vyn_node::NodeResult<void>> done_;
  std::optional<vyn_store::queue::ProofStoreRedisAsync> queue_;
};

TEST_F(RealEdge, ABlockRequestNotifiesTheProcessorOnce) {
  Result r = cli({"produce-block"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"ok\"\n"), std::string::npos) << r.out;
  vyn_test::RawRedis raw(server_->admin_port());
  // LLEN reads the length of the list without taking anything from it; a second notification for
  // the same request would make it 2.
  EXPECT_EQ(raw.integer({"LLEN", queue_->notification_key(processor::MAKE_BLOCK_NOTIFICATION_CHANNEL)}), 1);
}

TEST_F(RealEdge, ARegistrationIsQueuedWithThePrintedKeyRecord) {
  // Sixty zeros and four more digits make the 64 hex digits of a 32-byte key.
  Result r = cli({"register-user", "-p", std::string(60, '0') + "0102"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  auto queued = runner_.run(queue_->cdq_peek_imm<vyn_core::ZKPublicKeyInfo>(cfg.register_user_channel_id));
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), 1u);
  const auto& info = (*queued)[0];
  // The match takes in the indent, the key order and the line breaks, so a change of layout fails
  // here just as a wrong value does.
  EXPECT_NE(r.out.find("{\n  \"fingerprint\": \"" + info.fingerprint.to_string() + "\",\n  \"public_key_param\": \"" +
                       info.public_key_param.to_string() + "\"\n}\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
