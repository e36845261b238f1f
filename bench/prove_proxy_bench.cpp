// The prove proxy over the full local backend: the circuit build, the circuit
// description's round trip, and a ZK signature proof made locally and through the proxy
// (the difference is the proxy's own cost: two JSON codings and the loopback exchange).
#include <benchmark/benchmark.h>

#include <chrono>

#include <spdlog/spdlog.h>

#include "vyn_core/network.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_prover/local/native/remote.hpp"

namespace prove_proxy_bench {

namespace {

namespace native = vyn_prover::local::native;
namespace rpc = vyn_rollup_utils::rpc;
using vyn_core::VHashOut;
using vyn_prover::VYNUPSStepCircuitManager;

// Compares proving in this process with proving through the proxy. One lazily built world holds
// the circuit manager, a server wrapping that same manager on loopback, and a client of the
// server. The benchmarks share it, so the costly circuit build happens once, and the local and
// remote signature proofs use the same backend and inputs.
struct ProxyWorld {
  double build_seconds = 0;
  std::shared_ptr<VYNUPSStepCircuitManager> manager;
  std::unique_ptr<rpc::BackgroundServer> server;
  std::shared_ptr<native::ProveProxyRpcProvider> remote;

  // The order matters: the server wraps the finished manager, and the client needs the url of the
  // running server.
  ProxyWorld() {
    // The proxied proofs log whole proofs at info level: kept out of the figures.
    spdlog::set_level(spdlog::level::warn);
    // The clock covers the manager alone, so build_seconds leaves out the server and client start.
    const auto t0 = std::chrono::steady_clock::now();
    manager = std::make_shared<VYNUPSStepCircuitManager>(VYNUPSStepCircuitManager::new_with_config(vyn_core::VYN_NETWORK_ID));
    build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Port 0 lets the system pick a free port. The client therefore takes the address from
    // server->url().
    auto config = native::prove_proxy_server_config("127.0.0.1:0");
    server = std::move(*rpc::BackgroundServer::start(
        *config, native::into_rpc(native::ProveProxyServerProvider::from_backend(manager), std::make_shared<native::BlockingPool>(4)),
        native::prove_proxy_routes()));
    remote = native::ProveProxyRpcProvider::new_with_config(server->url()).value();
  }
};

ProxyWorld& world() {
  // Built on the first call and never deleted, so no server or manager is torn down during static
  // destruction at exit.
  static auto* w = new ProxyWorld();
  return *w;
}

void BM_ProveProxyLocalBackendBuild(benchmark::State& state) {
  // Only the first call to world() builds anything. If another benchmark got there first, this
  // loop times a plain lookup.
  for (auto _ : state) benchmark::DoNotOptimize(world().manager.get());
  // The stored duration holds whichever benchmark triggered the build, unlike the loop time above.
  state.counters["build_s"] = world().build_seconds;
}
// One iteration is enough, since a second one would find the world already built.
BENCHMARK(BM_ProveProxyLocalBackendBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ProveProxyCircuitsData(benchmark::State& state) {
  // Created before the loop, so client setup is not part of the request time.
  auto client = rpc::HttpClient::create(world().server->url()).value();
  const std::string body = R"({"jsonrpc":"2.0","method":"vyn_get_circuits_data","params":[],"id":1})";
  for (auto _ : state) {
    auto r = client.post(body);
    if (!r || r->status != 200) state.SkipWithError("the proxy did not answer");
    benchmark::DoNotOptimize(r->body.data());
  }
}
BENCHMARK(BM_ProveProxyCircuitsData)->Unit(benchmark::kMillisecond);

void BM_ProveProxyZkSignLocal(benchmark::State& state) {
  // The same key and message as in BM_ProveProxyZkSignRemote, so the two results differ by the
  // path taken and not by the statement proved.
  const VHashOut key = VHashOut::from_elements(1, 2, 3, 4), msg = VHashOut::from_elements(5, 6, 7, 8);
  for (auto _ : state) {
    auto p = world().manager->prove_zk_sign(key, msg);
    if (!p) state.SkipWithError("local proof failed");
    benchmark::DoNotOptimize(p->public_inputs.data());
  }
}
BENCHMARK(BM_ProveProxyZkSignLocal)->Unit(benchmark::kMillisecond)->UseRealTime();

// Subtract the time of BM_ProveProxyZkSignLocal to get the proxy's share.
void BM_ProveProxyZkSignRemote(benchmark::State& state) {
  const VHashOut key = VHashOut::from_elements(1, 2, 3, 4), msg = VHashOut::from_elements(5, 6, 7, 8);
  for (auto _ : state) {
    auto p = world().remote->prove_zk_sign(key, msg);
    if (!p) state.SkipWithError("proxied proof failed");
    benchmark::DoNotOptimize(p->public_inputs.data());
  }
}
BENCHMARK(BM_ProveProxyZkSignRemote)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace prove_proxy_bench
