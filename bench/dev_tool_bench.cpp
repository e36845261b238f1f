// The developer tool's proof store on its own Redis pool, against a real redis-server
// on loopback: counters from one task and from many tasks sharing few clients, a
// 130 KB proof written and read back (p50/p99 in milliseconds), and workers draining
// the job list.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "support/asio_runner.hpp"
#include "support/proof_store_fixture.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_store/queue/rilo_queue.hpp"

namespace dev_tool_bench {

namespace {

namespace asio = boost::asio;
using namespace vyn_store::queue;
using Clock = std::chrono::steady_clock;
using vyn_core::ProvingJobDataType;
using vyn_core::VJobTopic;
using vyn_core::VProvingJobDataID;

// Members are destroyed in reverse order, so the runner outlives the store and both pools, and the
// server outlives the runner.
struct RiloEnv {
  std::unique_ptr<vyn_test::RedisServer> server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner{4};
  std::optional<RiloPool> pool;
  std::optional<ProofStoreRilo> store;
  std::optional<RedisPool> node_pool;  // the reference: the node's checked-out pool

  // Both pools get 8 clients, so the two one-task counter benchmarks differ in the kind of pool
  // and not in its size. There is no benchmark state to report to here, hence the abort.
  RiloEnv() {
    auto p = runner.run(new_rilo_pool(server->url(), 8));
    auto n = runner.run(new_redis_async_pool(server->url(), 8));
    if (!p || !n) std::abort();
    pool = *p;
    store.emplace("bench", *p);
    node_pool = *n;
  }
  ~RiloEnv() {
    store.reset();
    pool.reset();
    node_pool.reset();
  }
};

// Built on the first call and then shared by the benchmarks that use Redis, so keys left by one
// would be seen by the next. That is why they flush or drain what they wrote.
RiloEnv& rilo_env() {
  static RiloEnv e;  // its server stops when the process ends
  return e;
}

// Only the task index varies: equal tasks share one counter, different tasks get separate ones.
VProvingJobDataID counter_id(uint32_t task) {
  return {VJobTopic::GenerateStandardProof, 1, vyn_core::ProvingJobCircuitType::GUTATwoGUTA, 1, 0, task,
          ProvingJobDataType::Counter, 0};
}

constexpr int COUNTER_BATCH = 500;

void BM_RiloIncCounterOneTask(benchmark::State& state) {
  auto& e = rilo_env();
  const ProofStoreRilo& store = *e.store;
  for (auto _ : state) {
    // The coroutine uses its closure's captures by reference, and the closure is a temporary that
    // ends with this statement. This holds because run returns only once the coroutine has
    // finished.
    e.runner.run([&]() -> asio::awaitable<void> {
      for (int i = 0; i < COUNTER_BATCH; ++i) {
        // Each increment is awaited before the next one starts, so one command is in flight at a
        // time.
        auto n = co_await store.inc_counter_by_id(counter_id(0));
        if (!n) std::abort();
      }
    }());
  }
  state.SetItemsProcessed(state.iterations() * COUNTER_BATCH);
  e.server->flush_all();
}
BENCHMARK(BM_RiloIncCounterOneTask)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same counter through the node's pool: one check-out and one round trip per command.
void BM_NodePoolHincrbyOneTask(benchmark::State& state) {
  auto& e = rilo_env();
  const RedisPoolCommands commands(*e.node_pool);
  // Built once outside the timed loop, so encoding the id is not part of this figure.
  const std::string field = job_field(counter_id(0));
  for (auto _ : state) {
    e.runner.run([&]() -> asio::awaitable<void> {
      for (int i = 0; i < COUNTER_BATCH; ++i) {
        // HINCRBY creates a missing hash or field starting from 0, so no setup is needed after a
        // flush.
        auto n = co_await commands.command(std::move(RedisCommand("HINCRBY").arg("reference").arg(field).arg(1)));
        if (!n) std::abort();
      }
    }());
  }
  state.SetItemsProcessed(state.iterations() * COUNTER_BATCH);
  e.server->flush_all();
}
BENCHMARK(BM_NodePoolHincrbyOneTask)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64 tasks on the pool's 8 clients, each on its own counter.
void BM_RiloIncCounter64Tasks(benchmark::State& state) {
  auto& e = rilo_env();
  const ProofStoreRilo store = *e.store;
  constexpr int TASKS = 64, EACH = 100;
  for (auto _ : state) {
    std::vector<std::future<void>> done;
    done.reserve(TASKS);
    for (int t = 0; t < TASKS; ++t) {
      auto task = [store, t]() -> asio::awaitable<void> {
        for (int i = 0; i < EACH; ++i) {
          auto n = co_await store.inc_counter_by_id(counter_id(static_cast<uint32_t>(t)));
          if (!n) std::abort();
        }
      };
      // The callable is passed rather than the result of calling it: co_spawn keeps its own copy
      // for the coroutine's lifetime, while this local closure ends with the loop pass.
      done.push_back(asio::co_spawn(e.runner.io(), task, asio::use_future));
    }
    for (auto& f : done) f.get();
  }
  state.SetItemsProcessed(state.iterations() * TASKS * EACH);
  e.server->flush_all();
}
BENCHMARK(BM_RiloIncCounter64Tasks)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 130 KB proof written under a fresh id and read back, one pair after the other.
void BM_RiloProofSetGet130KB(benchmark::State& state) {
  auto& e = rilo_env();
  const ProofStoreRilo& store = *e.store;
  const auto proof = vyn_test::sample_proof(130 * 1024, 7);
  std::vector<double> ms;
  // Declared outside the loop so ids carry on across iterations: 0 to 49 in the first, 50 to 99 in
  // the second. The stored proofs therefore pile up until the flush at the end.
  uint32_t next = 0;
  for (auto _ : state) {
    e.runner.run([&]() -> asio::awaitable<void> {
      for (int i = 0; i < 50; ++i) {
        const auto id = vyn_test::job_id(2, next++, VJobTopic::GenerateStandardProof, ProvingJobDataType::OutputProof);
        const auto t0 = Clock::now();
        auto set = co_await store.set_proof_by_id(id, proof);
        auto got = co_await store.get_proof_by_id(id);
        if (!set || !got) std::abort();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    }());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  // The index rounds down: 1000 samples give 990, while 50 give 49, the last one. Up to 100
  // samples this is simply the slowest pair.
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.SetItemsProcessed(static_cast<int64_t>(ms.size()));
  e.server->flush_all();
}
BENCHMARK(BM_RiloProofSetGet130KB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The share of the pair above that is the proof's own encoding and decoding.
void BM_ProofCodec130KB(benchmark::State& state) {
  // Same arguments as in the set and get benchmark, so the two figures concern the same proof.
  const auto proof = vyn_test::sample_proof(130 * 1024, 7);
  for (auto _ : state) {
    auto bytes = proof.to_bytes();
    auto back = varnak2::ProofWithPublicInputs::from_bytes(bytes);
    if (!back) std::abort();
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_ProofCodec130KB)->Unit(benchmark::kMicrosecond);

// 16 workers pop 10,000 queued ids until each meets its stop id.
void BM_RiloWorkersPop10000(benchmark::State& state) {
  auto& e = rilo_env();
  const ProofStoreRilo store = *e.store;
  constexpr int WORKERS = 16, JOBS = 10000;
  const VProvingJobDataID stop{VJobTopic::NotifyRealmComplete, 0, vyn_core::ProvingJobCircuitType::GUTATwoGUTA, 0, 0, 0,
                               ProvingJobDataType::InputWitness, 0};
  std::vector<VProvingJobDataID> jobs;
  for (uint32_t t = 0; t < JOBS; ++t) jobs.push_back(vyn_test::job_id(3, t));
  // A worker returns on its first stop id and pops nothing more, so one per worker is needed; with
  // fewer, a worker would keep waiting and its future would never complete. They follow the jobs
  // so that no worker leaves early.
  for (int w = 0; w < WORKERS; ++w) jobs.push_back(stop);
  for (auto _ : state) {
    state.PauseTiming();
    if (!e.runner.run(store.enqueue_jobs_imm(jobs))) std::abort();
    state.ResumeTiming();
    // Captured by reference by the workers, so the futures must all be joined before this goes out
    // of scope.
    std::atomic<int> popped{0};
    std::vector<std::future<void>> done;
    for (int w = 0; w < WORKERS; ++w) {
      auto worker = [store, stop, &popped]() -> asio::awaitable<void> {
        for (;;) {
          auto id = co_await store.wait_for_next_job_imm();
          if (!id) std::abort();
          if (*id == stop) co_return;
          popped.fetch_add(1, std::memory_order_relaxed);
        }
      };
      done.push_back(asio::co_spawn(e.runner.io(), worker, asio::use_future));
    }
    for (auto& f : done) f.get();
    // The count must be exact. By now the stop ids are consumed too, so the next iteration starts
    // from an empty list.
    if (popped.load() != JOBS) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * JOBS);
}
BENCHMARK(BM_RiloWorkersPop10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace dev_tool_bench
