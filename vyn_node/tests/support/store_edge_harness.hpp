#pragma once
// The test edge over the real Redis task and proof stores, served on loopback: its stores
// and its server share one io_context and are stopped and destroyed in order. The edge
// answers "vyn_get_user_id" with `user_id`, as the coordinator would for a known worker.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vyn_node/testing/store_job_edge.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace vyn_node_test {

struct StoreEdgeHarness {
  boost::asio::io_context ioc;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> tasks;
  std::shared_ptr<const vyn_store::queue::ProofStoreRedisAsync> proofs;
  std::shared_ptr<vyn_node::testing::StoreJobEdge> edge;
  std::shared_ptr<vyn_rollup_utils::rpc::Server> server;

  // `make_check` is given the proof store and returns the edge's check of a submitted proof.
  explicit StoreEdgeHarness(
      const std::string& redis_url, uint64_t user_id = 7,
      std::function<vyn_node::testing::ProofCheck(std::shared_ptr<const vyn_store::queue::ProofStoreRedisAsync>)> make_check = {}) {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ioc.run(); });
    tasks = run(vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(redis_url, 4)).value();
    auto pool = run(vyn_store::queue::new_redis_async_pool(redis_url, 8));
    proofs = std::make_shared<const vyn_store::queue::ProofStoreRedisAsync>("abc", std::move(pool.value()));
    edge = std::make_shared<vyn_node::testing::StoreJobEdge>(tasks, proofs, vyn_prover::secp_signature_circuit_fingerprint(),
                                                             make_check ? make_check(proofs) : nullptr);
    auto table = into_rpc(edge);
    EXPECT_TRUE(table.add_sync("vyn_get_user_id", [user_id](const vyn_rollup_utils::rpc::Json&) {
      return vyn_rollup_utils::rpc::MethodResult(vyn_rollup_utils::rpc::Json(user_id));
    }));
    server = vyn_rollup_utils::rpc::Server::start(ioc.get_executor(), {}, std::move(table)).value();
  }
  ~StoreEdgeHarness() {
    server->stop();
    server.reset();
    edge.reset();
    proofs.reset();
    tasks.reset();
    work.reset();
    ioc.stop();
    for (auto& t : threads) t.join();
  }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return boost::asio::co_spawn(ioc, std::move(op), boost::asio::use_future).get();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", server->local_endpoint().port()); }
};

// A network whose one coordinator address is `url`; its realm's address is unusable, so
// the worker's realm task ends at once and its coordinator task runs on.
inline std::string worker_network_json(const std::string& url) {
  return fmt::format(R"({{"network": {{"users_per_realm": 1, "global_user_tree_height": 8,
    "realm_user_tree_height": 4, "native_currency": "VYN",
    "coordinator_configs": [{{"id": 0, "rpc_url": ["{}"]}}],
    "realm_configs": [{{"id": 3, "rpc_url": ["ftp://127.0.0.1:1"]}}]}}}})",
                     url);
}

}  // namespace vyn_node_test
