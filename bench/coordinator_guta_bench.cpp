// A realm's aggregate submitted to the coordinator edge over JSON-RPC (`vyn_submit_guta`):
// every realm of the user tree, one after another or all at once, each with its realm token, a real proof of a small
// circuit in the aggregate circuit's place and an empty top line that moves its root.
// Each round clears the per-checkpoint once-only set and the drain list, so every round
// takes the path a first submission takes.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "coordinator_edge_support.hpp"
#include "support/small_guta_circuit.hpp"
#include "vyn_node/coordinator/processor/config.hpp"
#include "vyn_rollup_utils/jwt.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace coordinator_guta_bench {

namespace {

using Json = nlohmann::json;
using F = field::GoldilocksField;
using T = vyn_core::ProvingJobCircuitType;
using vyn_core::VHashOut;
namespace rpc = vyn_rollup_utils::rpc;

// Bodies and tokens are prepared up front, so a round only sends them. The time the library
// reports also covers clearing the keys, while the counters come from clocks of their own that
// start after it.
void BM_CoordinatorEdgeSubmitGuta(benchmark::State& state) {
  // Info records print every item in full: the path is measured, not the terminal.
  spdlog::set_level(spdlog::level::warn);
  namespace coord = vyn_node::coordinator;
  using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
  const auto cfg = coord::processor::CoordinatorConfig::get_standard();
  const size_t realms = cfg.realm_count();
  const bool at_once = state.range(0) != 0;
  const vyn_edge_test::SmallGutaCircuit circuit;
  VHashOut checkpoint_root;
  std::vector<VHashOut> old_roots(realms);
  // The pool holds two connections per realm, so simultaneous callers don't wait for one. The
  // verifier callback refers to circuit, which is declared before the edge and so outlives it.
  vyn_bench::InProcessCoordinatorEdge edge(
      2 * realms, [&] { return circuit.verifier(); },
      [&](vyn_store::store::JournalStore& store, vyn_test::AsioRunner& runner) {
        // Read in the hook that runs after genesis, before the edge opens the store itself.
        checkpoint_root = runner.run(CR::get_checkpoint_tree_root(store, 0)).value();
        for (size_t r = 0; r < realms; ++r)
          old_roots[r] = runner.run(CR::get_user_top_tree_cap_root(store, 0, cfg.user_top_tree_height, r)).value();
      });

  // One submission per realm for checkpoint 1.
  std::vector<std::string> bodies(realms), tokens(realms);
  for (size_t r = 0; r < realms; ++r) {
    vyn_core::SubmitGUTARealmResultAPINoProofInput in;
    in.realm_id = r;
    in.checkpoint_id = 1;
    in.guta_stats = {F{1}, F{2}, F{3}, F{4}};
    in.top_line_proof.index = r;
    // A top line without siblings has its leaf as its root, so root and value are set alike, here
    // and for the new side.
    in.top_line_proof.old_root = in.top_line_proof.old_value = old_roots[r];
    // Differs per realm: realm 3 gets the elements 1003, 1, 2, 3.
    in.top_line_proof.new_root = in.top_line_proof.new_value = VHashOut::from_elements(1000 + r, 1, 2, 3);
    in.checkpoint_tree_root = checkpoint_root;
    in.circuit_type = T::GUTATwoGUTA;
    // The proof is made for this header's hash, so its roots, index and stats repeat what the
    // input says; change one and the other has to follow.
    const vyn_core::GlobalUserTreeAggregatorHeader header{
        cfg.group_inclusion_root,
        checkpoint_root,
        {in.top_line_proof.old_root, in.top_line_proof.new_root, F{r}, F{cfg.user_top_tree_height}},
        in.guta_stats};
    Json proof;
    to_json(proof, circuit.prove(header.vfhash()));
    Json req = {{"jsonrpc", "2.0"},
                {"id", 1},
                {"method", "vyn_submit_guta"},
                {"params", {{"input", vyn_core::to_json_value(in)}, {"proof", proof}, {"realm_id", r}}}};
    bodies[r] = req.dump();
    // Signed with the same key that InProcessCoordinatorEdge gives the edge, and issued for the
    // realm that the body names.
    tokens[r] = vyn_rollup_utils::jwt::generate_jwt_token(std::string(64, 'a'), r).value();
  }

  auto pool = edge.runner.run(vyn_store::queue::new_redis_async_pool(edge.server->url(), 2)).value();
  const vyn_store::queue::ProofStoreRedisAsync queue("eb", pool);
  // The prefix matches the edge's queue_biz_key and the 1 matches the checkpoint id in the bodies.
  // DEL ignores keys that don't exist, so the first round passes too.
  const std::vector<std::string> clear = {"DEL", coord::edge::realm_aggregates_key("eb", 1),
                                          queue.drain_list_key(cfg.guta_channel_id)};

  std::vector<double> lat;
  double seconds = 0;
  std::mutex refused_mutex;
  std::string refused;
  for (auto _ : state) {
    (void)vyn_test::RawRedis(edge.server->admin_port()).command(clear);
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<double> round(realms);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (size_t r = 0; r < realms; ++r) {
      // r is captured by value because the loop moves on while the thread runs.
      clients.emplace_back([&, r] {
        rpc::ClientConfig c;
        c.headers.push_back({"Authorization", "Bearer " + tokens[r]});
        auto client = rpc::HttpClient::create(edge.url, c).value();
        const auto a = std::chrono::steady_clock::now();
        auto reply = client.post(bodies[r]);
        const auto b = std::chrono::steady_clock::now();
        // A JSON-RPC error can arrive with status 200, so the body is searched as well.
        if (!reply || reply->status != 200 || reply->body.find("\"error\"") != std::string::npos) {
          const std::lock_guard lock(refused_mutex);
          refused = "submission refused: " + (reply ? reply->body : reply.error().message);
          return;
        }
        round[r] = std::chrono::duration<double, std::milli>(b - a).count();
      });
      // One after another: the thread is joined at once and removed, since the loop below would
      // otherwise join it a second time, which throws.
      if (!at_once) clients.back().join(), clients.pop_back();
    }
    for (auto& t : clients) t.join();
    // All threads are joined by now, so refused is read without the lock. The break also drops
    // this round's latencies, where a refused realm would have left a zero.
    if (!refused.empty()) {
      state.SkipWithError(refused.c_str());
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    lat.insert(lat.end(), round.begin(), round.end());
  }
  // A refusal in the first round leaves lat empty, and the percentiles below would index into
  // nothing.
  if (!refused.empty()) return;
  std::sort(lat.begin(), lat.end());
  state.counters["p50_ms"] = lat[lat.size() / 2];
  // With 480 samples this takes index 475, and the median above takes index 240.
  state.counters["p99_ms"] = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
  state.counters["req_per_s"] = static_cast<double>(lat.size()) / seconds;
}
// Arg 0 sends the realms in turn, Arg 1 all at once.
BENCHMARK(BM_CoordinatorEdgeSubmitGuta)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

}  // namespace coordinator_guta_bench
