#pragma once
// The coordinator edge in this process on a free loopback port, over a redis-server of
// its own and a fresh LMDB store at genesis, for the benchmarks that call it over JSON-RPC.
// The store's latest checkpoint is published to the edge as the coordinator processor
// publishes it, so that the edge takes realm aggregates on it.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/coordinator/edge/realm_aggregate.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"

namespace vyn_bench {

struct InProcessCoordinatorEdge {
  std::unique_ptr<vyn_test::RedisServer> server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner;
  std::filesystem::path dir;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::future<vyn_node::NodeResult<void>> done;
  std::string url;

  // `redis_pool_size`: as many as the benchmark's concurrent callers, so none waits for a
  // connection of the edge's pool.
  using MakeVerifier = std::function<vyn_crypto::common::GenericCircuitVerifier()>;
  using AfterGenesis = std::function<void(vyn_store::store::JournalStore&, vyn_test::AsioRunner&)>;
  using AdjustArgs = std::function<void(vyn_node::config::CoordinatorEdgeArgs&)>;

  // `make_verifier` replaces the one that knows no circuit; `after_genesis` reads or writes
  // the store before the edge opens it; `adjust_args` changes the role's options; `threads`
  // serve it.
  explicit InProcessCoordinatorEdge(size_t redis_pool_size, MakeVerifier make_verifier = {},
                                    AfterGenesis after_genesis = {}, AdjustArgs adjust_args = {}, unsigned threads = 4)
      : runner(threads) {
    namespace store = vyn_store::store;
    namespace coord = vyn_node::coordinator;
    std::string tmpl = (std::filesystem::temp_directory_path() / "vyn-edge-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no temporary directory");
    dir = tmpl;
    uint64_t latest = 0;
    {
      auto s = store::VYNStore::open(store::Backend{store::LmdbxConfig{(dir / "db").string(), 1}});
      auto j = store::JournalStore::create(std::move(*s));
      auto made = runner.run(coord::processor::initialize_store(*j, std::nullopt));
      if (!made) throw std::runtime_error(made.error().message);
      if (after_genesis) after_genesis(*j, runner);
      auto state = runner.run(store::coordinator::VYNCoordinatorStoreReaderAsync::get_latest_l2_block_state(*j));
      if (!state) throw std::runtime_error(state.error().message);
      latest = state->checkpoint_id;
      (void)j->flush_simple();
    }
    std::ofstream(dir / "config.json") << R"({"whitelist": {"enabled": false, "addresses": []}})";
    vyn_node::config::CoordinatorEdgeArgs a;
    a.redis_uri = server->url();
    a.listen_addr = "127.0.0.1:0";
    a.backend.database = store::DatabaseKind::Lmdbx;
    a.backend.lmdbx.lmdbx_path = (dir / "db").string();
    a.backend.lmdbx.lmdbx_mmap_size_gb = 1;
    a.queue_args.queue_biz_key = "eb";
    a.redis_pool_size = redis_pool_size;
    a.config_path = (dir / "config.json").string();
    if (adjust_args) adjust_args(a);
    publish_committed(a.queue_args.queue_biz_key, latest);
    coord::edge::EdgeRunSettings s;
    s.stop = stop;
    s.jwt_secret = std::string(64, 'a');
    s.make_verifier = make_verifier ? std::move(make_verifier) : MakeVerifier([] {
      return vyn_crypto::common::GenericCircuitVerifier(vyn_crypto::common::get_cached_circuit_library(), {});
    });
    auto port = std::make_shared<std::promise<uint16_t>>();
    s.on_serving = [port](const boost::asio::ip::tcp::endpoint& ep) { port->set_value(ep.port()); };
    auto serving = port->get_future();
    done = boost::asio::co_spawn(runner.io(), coord::edge::run_edge(a, std::move(s)), boost::asio::use_future);
    url = "http://127.0.0.1:" + std::to_string(serving.get());
  }
  InProcessCoordinatorEdge(const InProcessCoordinatorEdge&) = delete;
  // What the coordinator processor publishes after each commit (and at its start).
  void publish_committed(const std::string& biz_key, uint64_t latest) {
    auto pool = runner.run(vyn_store::queue::new_redis_async_pool(server->url(), 1));
    if (!pool) throw std::runtime_error(pool.error().message);
    const vyn_store::queue::ProofStoreRedisAsync q(biz_key, std::move(*pool));
    namespace edge = vyn_node::coordinator::edge;
    auto published = runner.run(q.publish_committed(edge::aggregate_base(biz_key, latest), latest,
                                                    edge::realm_aggregates_key(biz_key, latest)));
    if (!published) throw std::runtime_error(published.error().message);
  }
  InProcessCoordinatorEdge& operator=(const InProcessCoordinatorEdge&) = delete;
  ~InProcessCoordinatorEdge() {
    *stop = true;
    if (done.valid()) (void)done.get();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace vyn_bench
