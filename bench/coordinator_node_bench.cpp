// The coordinator roles over a real redis-server and LMDB: one block's planning up to
// the publication of its layers (256 registrations, 256 deployments, 8 realm
// aggregates), its commit, and edge queries over loopback JSON-RPC; with the local
// network's support linked, an empty checkpoint proven by four worker processes and the
// main job's token flow on them, for the hand-over of realm aggregates and proofs.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "coordinator_edge_support.hpp"
#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/coordinator/processor/node.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#ifdef VYN_COORDINATOR_NETWORK_BENCH
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "flow.hpp"
#endif

namespace coordinator_node_bench {

namespace {

using namespace vyn_node::coordinator;
using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using vyn_core::VHashOut;
using F = field::GoldilocksField;

VHashOut h(uint64_t a, uint64_t b = 0) { return VHashOut::from_elements(a, b, 0, 0); }

template <class V>
V ok(vyn_core::CoreResult<V> r) {
  if (!r) throw std::runtime_error(r.error().message);
  if constexpr (!std::is_void_v<V>) return std::move(*r);
}

struct CoordinatorEnv {
  std::unique_ptr<vyn_test::RedisServer> server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner{2};
  std::filesystem::path dir;
  std::optional<vyn_store::queue::ProofStoreRedisAsync> queue;
  std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> tasks;
  std::shared_ptr<vyn_store::store::JournalStore> journal;
  std::optional<state::CoordinatorProcessorContext> ctx;

  CoordinatorEnv() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vyn-coord-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    queue.emplace("cb", runner.run(vyn_store::queue::new_redis_async_pool(server->url(), 8)).value());
    tasks = runner.run(vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(server->url(), 4)).value();
    auto store = vyn_store::store::VYNStore::open(
        vyn_store::store::Backend{vyn_store::store::LmdbxConfig{(dir / "db").string(), 4}});
    journal = vyn_store::store::JournalStore::create(std::move(*store));
    ok(runner.run(processor::initialize_store(*journal, std::nullopt)));
    (void)journal->flush_simple();
    ctx.emplace(journal, *queue, tasks, nullptr, processor::CoordinatorConfig::get_standard());
    // A block of the most registrations a block takes, as on a network whose new ids spread
    // over many realms: the figure stays the planning of a full block.
    ctx->config.max_registrations_per_realm_block = ctx->config.max_registrations_per_block;
    ctx->config.max_pending_users_per_realm = ctx->config.max_registrations_per_block;
  }
  ~CoordinatorEnv() {
    ctx.reset();
    journal.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The block's queued work, as the edge queues it.
  void queue_work() {
    server->flush_all();
    const auto& cfg = ctx->config;
    for (uint64_t i = 0; i < 256; ++i) ok(runner.run(queue->cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(i + 1, 1), h(i + 1, 2)})));
    vyn_data::vdata::ContractCodeDefinition code;
    code.state_tree_height = 8;
    for (uint64_t i = 0; i < 256; ++i)
      ok(runner.run(queue->cdq_push_imm(
          state::DeployQueueItem{{h(i + 1, 3), code, {h(i, 4), h(i, 5)}, h(i, 6)}, {cfg.deploy_contract_channel_id, 1, i}})));
    for (uint64_t r = 0; r < 8; ++r) {
      vyn_data::guta::api::SubmitGUTARealmResultAPIQueueItem it;
      it.realm_id = r * 2;
      it.guta_channel_id = cfg.guta_channel_id;
      it.checkpoint_id = 1;
      const VHashOut old = ok(runner.run(R::get_user_top_tree_cap_root(*journal, 0, 4, r * 2)));
      it.top_line_proof = {old, old, h(900 + r), h(900 + r), r * 2, {}};
      it.checkpoint_tree_root = ok(runner.run(R::get_checkpoint_tree_root(*journal, 0)));
      it.proof_id.goal_id = 1;
      it.proof_id.group_id = static_cast<uint32_t>(r * 2);
      ok(runner.run(queue->cdq_push_imm(it)));
    }
  }
  vyn_core::Task<void> plan_and_publish() {
    auto& c = *ctx;
    auto cleared = co_await c.task_store->clear_task_graph();
    (void)cleared;
    auto d = co_await c.handle_deploy_contracts(1);
    if (!d) co_return std::unexpected(d.error());
    auto u = co_await c.handle_user_registrations(1);
    if (!u) co_return std::unexpected(u.error());
    auto g = co_await c.handle_guta_from_realms(1);
    if (!g) co_return std::unexpected(g.error());
    auto set = co_await c.task_store->set_job_dependency_graph(d->graph, u->graph, g->graph);
    (void)set;
    auto ids = co_await c.plan_jobs(1, u->levels, d->levels, g->levels);
    if (!ids) co_return std::unexpected(ids.error());
    co_return vyn_core::CoreResult<void>{};
  }
};

CoordinatorEnv& env() {
  static CoordinatorEnv e;
  return e;
}

void BM_CoordinatorBlockToPublication(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    state.PauseTiming();
    e.journal->rollback();
    e.queue_work();
    state.ResumeTiming();
    ok(e.runner.run(e.plan_and_publish()));
  }
  e.journal->rollback();
}
BENCHMARK(BM_CoordinatorBlockToPublication)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CoordinatorCommit(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh store per commit, so that each commits checkpoint 1's writes.
    e.ctx.reset();
    e.journal.reset();
    std::filesystem::remove_all(e.dir / "db");
    auto store = vyn_store::store::VYNStore::open(
        vyn_store::store::Backend{vyn_store::store::LmdbxConfig{(e.dir / "db").string(), 4}});
    e.journal = vyn_store::store::JournalStore::create(std::move(*store));
    ok(e.runner.run(processor::initialize_store(*e.journal, std::nullopt)));
    (void)e.journal->flush_simple();
    e.ctx.emplace(e.journal, *e.queue, e.tasks, nullptr, processor::CoordinatorConfig::get_standard());
    e.queue_work();
    ok(e.runner.run(e.plan_and_publish()));
    // The block state of checkpoint 1, as the block's build writes it: a commit writes no set
    // without the record that names its checkpoint.
    auto block_state = ok(e.runner.run(R::get_latest_l2_block_state(*e.journal)));
    block_state.checkpoint_id = 1;
    ok(e.runner.run(vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm::set_l2_block_state_imm(*e.journal,
                                                                                                          block_state)));
    processor::CoordinatorProcessNode node(e.journal, *e.ctx, *e.queue);
    state.ResumeTiming();
    auto committed = ok(e.runner.run(node.commit(1)));
    benchmark::DoNotOptimize(committed);
  }
}
BENCHMARK(BM_CoordinatorCommit)->Unit(benchmark::kMillisecond)->Iterations(5);

// The edge in-process on loopback, asked one call at a time.
struct EdgeEnv {
  vyn_bench::InProcessCoordinatorEdge edge{16};
  std::optional<vyn_rollup_utils::rpc::RpcClient> client;

  EdgeEnv() { client.emplace(vyn_rollup_utils::rpc::RpcClient::create(edge.url).value()); }
};

EdgeEnv& edge_env() {
  static EdgeEnv e;
  return e;
}

void BM_CoordinatorEdgeProofQuery(benchmark::State& state) {
  auto& e = edge_env();
  const nlohmann::json params = nlohmann::json::array({0, 0});
  for (auto _ : state) {
    auto r = e.client->call("vyn_get_checkpoint_tree_merkle_proof", params);
    if (!r) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoordinatorEdgeProofQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CoordinatorEdgeRegisterUser(benchmark::State& state) {
  auto& e = edge_env();
  // The edge refuses a key twice, and the benchmark runs this function more than once.
  static uint64_t i = 0;
  for (auto _ : state) {
    const vyn_core::ZKPublicKeyInfo key{h(++i, 7), h(i, 8)};
    auto r = e.client->call("vyn_register_user", nlohmann::json::array({nlohmann::json(vyn_core::to_json_value(key))}));
    if (!r) state.SkipWithError("registration failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoordinatorEdgeRegisterUser)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef VYN_COORDINATOR_NETWORK_BENCH
// Every role a process, four workers: "vyn_build_block" with nothing queued, timed until
// the coordinator reports the checkpoint committed. Per circuit type (one per layer of
// the empty block's graph), the workers' reports give when its first claim and its last
// acknowledgement came, relative to the request.
vyn_network::LocalNetwork& four_worker_network() {
  static std::unique_ptr<vyn_network::LocalNetwork> net = [] {
    // The sessions of the hand-over case prove through the prove proxy; it and the workers
    // build their circuits before anything is timed.
    vyn_network::NetworkOptions options;
    options.workers = 4;
    options.prove_proxy = true;
    auto n = std::make_unique<vyn_network::LocalNetwork>(options);
    n->start();
    n->await_workers();
    n->await_prove_proxy();
    return n;
  }();
  return *net;
}

void print_layers(vyn_network::LocalNetwork& net, uint64_t checkpoint, double request_epoch) {
  // Watchers report asynchronously; give the last acknowledgements a moment to land.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto rows = vyn_network::query_rows(
      net, fmt::format("SELECT metadata->>'circuit_type', count(*) FILTER (WHERE status = 'COMPLETED'), "
                       "min(extract(epoch FROM \"timestamp\")), max(extract(epoch FROM \"timestamp\")) "
                       "FILTER (WHERE status = 'COMPLETED'), round(avg(duration) FILTER (WHERE status = 'COMPLETED')) "
                       "FROM worker_events WHERE checkpoint_id = {} GROUP BY 1 ORDER BY 3",
                       checkpoint));
  std::fprintf(stderr, "checkpoint %llu: %-40s %5s %10s %10s %10s\n", static_cast<unsigned long long>(checkpoint),
               "circuit type", "jobs", "first (s)", "last (s)", "mean (ms)");
  for (const auto& r : rows) {
    const auto at = [&](const std::string& v) { return v.empty() ? -1.0 : std::stod(v) - request_epoch; };
    std::fprintf(stderr, "checkpoint %llu: %-40s %5s %10.2f %10.2f %10s\n", static_cast<unsigned long long>(checkpoint),
                 r[0].c_str(), r[1].c_str(), at(r[2]), at(r[3]), r[4].c_str());
  }
}

void BM_CoordinatorEmptyCheckpointFourWorkers(benchmark::State& state) {
  auto& net = four_worker_network();
  for (auto _ : state) {
    const uint64_t before = net.latest_checkpoint();
    const double epoch = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto t0 = std::chrono::steady_clock::now();
    net.coordinator_call("vyn_build_block", nlohmann::json::array());
    const uint64_t after = net.await_checkpoint(before + 1, std::chrono::seconds(300));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    print_layers(net, after, epoch);
    state.ResumeTiming();
  }
  // Each proof's submission through the edge, from the workers' own lines.
  vyn_network::print_hand_over(vyn_network::hand_over_figures(net), std::cerr);
}
BENCHMARK(BM_CoordinatorEmptyCheckpointFourWorkers)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The main job's token flow on the same network: registrations with a deployment, then two
// sessions proven on this machine, each end cap carried by a realm block into a checkpoint.
// Counters: each realm aggregate from its history item to the coordinator's "ok" and its
// `vyn_submit_guta` call, the workers' GUTA proof submissions at the realm edge, and the
// mean time from an end cap's submission to its committed checkpoint.
void BM_RealmAggregateHandOver(benchmark::State& state) {
  auto& net = four_worker_network();
  vyn_network::Phases phases;
  vyn_network::TokenFlow flow;
  for (auto _ : state) flow = vyn_network::run_token_flow(net, phases, [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
  });
  const auto f = vyn_network::hand_over_figures(net);
  vyn_network::print_hand_over(f, std::cerr);
  std::vector<double> realm;
  for (const auto& [k, ms] : f.proof_submissions_ms)
    if (k.first.starts_with("Realm")) realm.insert(realm.end(), ms.begin(), ms.end());
  std::sort(realm.begin(), realm.end());
  state.counters["history_to_ok_p50_ms"] = vyn_network::p50_of(f.history_to_ok_ms);
  state.counters["submit_guta_p50_ms"] = vyn_network::p50_of(f.submit_guta_ms);
  state.counters["realm_proof_submission_p50_ms"] = vyn_network::p50_of(realm);
  state.counters["aggregates"] = static_cast<double>(f.submit_guta_ms.size());
  state.counters["end_cap_to_checkpoint_s"] = (flow.session_a.to_checkpoint_seconds + flow.session_b.to_checkpoint_seconds) / 2;
  std::ostringstream table;
  phases.print(table);
  std::fprintf(stderr, "%s", table.str().c_str());
}
BENCHMARK(BM_RealmAggregateHandOver)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
#endif

}  // namespace

}  // namespace coordinator_node_bench
