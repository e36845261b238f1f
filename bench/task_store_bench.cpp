// The layered proving task store against a real redis-server on loopback: publication,
// claim / validate / acknowledge latency, whole-block throughput on one task and on 16
// workers (every job counted), the hand-over from one layer to the next, and the claim's
// two forms side by side. Latencies are reported as p50/p99 counters in microseconds.
// Task-store logging is filtered to errors, as the per-job info records would otherwise
// measure the terminal.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "varnak2/util/timing.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace task_store_bench {

namespace {

namespace asio = boost::asio;
using namespace vyn_store::queue;
using namespace vyn_store::queue::task_queue;
using Clock = std::chrono::steady_clock;

// Two edge processes on one server: one for the one-task figures, one with a pool wide
// enough for 16 workers. Each runs on one thread: the work is all waiting on Redis, and
// hand-offs between threads only add to every round trip.
struct TaskEnv {
  std::unique_ptr<vyn_test::RedisServer> server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner{1};
  vyn_test::AsioRunner wide_runner{1};
  std::shared_ptr<VProvingTaskStoreImpl> store;
  std::shared_ptr<VProvingTaskStoreImpl> wide_store;

  TaskEnv() {
    varnak2::target_logger(LOG_TARGET)->set_level(spdlog::level::err);
    auto s = runner.run(VProvingTaskStoreImpl::create(server->url(), 8));
    auto w = wide_runner.run(VProvingTaskStoreImpl::create(server->url(), 40));
    if (!s || !w) std::abort();
    store = *s;
    wide_store = *w;
  }
  ~TaskEnv() {
    store.reset();
    wide_store.reset();
  }
};

TaskEnv& env() {
  static TaskEnv e;  // its server stops when the process ends
  return e;
}

VProvingJobDataID job(uint32_t index) {
  VProvingJobDataID id;
  id.goal_id = 1;
  id.group_id = index / 65536;
  id.task_index = index % 65536;
  return id;
}
uint32_t index_of(const VProvingJobDataID& id) { return id.group_id * 65536 + id.task_index; }

std::vector<VProvingTaskLayer> layers_of(size_t layers, size_t per_layer) {
  std::vector<VProvingTaskLayer> out;
  uint32_t next = 0;
  for (size_t l = 0; l < layers; ++l) {
    VProvingTaskLayer layer{TaskId::new_random().uuid, {}, {}};
    for (size_t i = 0; i < per_layer; ++i) layer.job_ids.push_back(job(next++));
    out.push_back(std::move(layer));
  }
  return out;
}

void publish(size_t layers, size_t per_layer) {
  auto& e = env();
  if (!e.runner.run(e.store->save_task_topology_with_layers(layers_of(layers, per_layer)))) std::abort();
}

double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

void set_percentiles(benchmark::State& state, const char* name, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters[std::string(name) + "_p50_us"] = us[us.size() / 2];
  state.counters[std::string(name) + "_p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_TaskStorePublish4x256(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    state.PauseTiming();
    e.server->flush_all();
    auto layers = layers_of(4, 256);
    state.ResumeTiming();
    if (!e.runner.run(e.store->save_task_topology_with_layers(std::move(layers)))) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * 1024);
  e.server->flush_all();
}
BENCHMARK(BM_TaskStorePublish4x256)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One worker, one call at a time: the latency of each step of a job's round.
void BM_TaskStoreStepLatency(benchmark::State& state) {
  auto& e = env();
  constexpr int N = 2000;
  std::vector<double> claim, validate, ack;
  for (auto _ : state) {
    state.PauseTiming();
    e.server->flush_all();
    publish(1, N + 1);  // one job stays, so no pop enters the figures
    state.ResumeTiming();
    e.runner.run([&]() -> asio::awaitable<void> {
      for (int i = 0; i < N; ++i) {
        auto t = Clock::now();
        auto j = co_await e.store->claim_job_from_current_layer("w");
        claim.push_back(us_since(t));
        if (!j || !*j) std::abort();
        t = Clock::now();
        auto v = co_await e.store->validate_job_ownership(**j);
        validate.push_back(us_since(t));
        if (!v || v->kind != JobValidationOutcomeKind::Valid) std::abort();
        t = Clock::now();
        auto a = co_await e.store->acknowledge_job_completion(**j, "w");
        ack.push_back(us_since(t));
        if (!a) std::abort();
      }
    }());
  }
  set_percentiles(state, "claim", claim);
  set_percentiles(state, "validate", validate);
  set_percentiles(state, "ack", ack);
  state.SetItemsProcessed(state.iterations() * N);
  e.server->flush_all();
}
BENCHMARK(BM_TaskStoreStepLatency)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// 10,000 claim + validate + acknowledge cycles over 10 layers of 1,000 jobs on
// `workers` concurrent tasks; every job must be acknowledged exactly once.
void BM_TaskStoreCycles(benchmark::State& state) {
  auto& e = env();
  const int workers = static_cast<int>(state.range(0));
  auto& io = workers > 1 ? e.wide_runner.io() : e.runner.io();
  const auto& store = workers > 1 ? e.wide_store : e.store;
  constexpr int LAYERS = 10, PER_LAYER = 1000, TOTAL = LAYERS * PER_LAYER;
  int64_t lost = 0, twice = 0, faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.server->flush_all();
    publish(LAYERS, PER_LAYER);
    std::vector<std::atomic<int>> claims(TOTAL), acks(TOTAL);
    std::atomic<int64_t> fault_count{0};
    state.ResumeTiming();
    std::vector<std::future<void>> done;
    for (int w = 0; w < workers; ++w) {
      done.push_back(asio::co_spawn(
          io,
          [&, name = "worker-" + std::to_string(w)]() -> asio::awaitable<void> {
            asio::steady_timer pause(co_await asio::this_coro::executor);
            for (;;) {
              auto j = co_await store->claim_job_from_current_layer(name);
              if (!j) {
                ++fault_count;
                co_return;
              }
              if (!*j) {
                auto head = co_await store->peek_current_layer();
                if (!head || !*head) co_return;
                pause.expires_after(std::chrono::microseconds(100));
                co_await pause.async_wait(asio::use_awaitable);
                continue;
              }
              const uint32_t k = index_of((*j)->job_id);
              ++claims[k];
              auto v = co_await store->validate_job_ownership(**j);
              if (!v || v->kind != JobValidationOutcomeKind::Valid) ++fault_count;
              auto a = co_await store->acknowledge_job_completion(**j, name);
              if (a) ++acks[k];
              else ++fault_count;
            }
          },
          asio::use_future));
    }
    for (auto& f : done) f.get();
    state.PauseTiming();
    for (int k = 0; k < TOTAL; ++k) {
      if (acks[k].load() == 0) ++lost;
      if (claims[k].load() > 1 || acks[k].load() > 1) ++twice;
    }
    faults += fault_count.load();
    state.ResumeTiming();
  }
  state.counters["cycles_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * TOTAL, benchmark::Counter::kIsRate);
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["claimed_twice"] = static_cast<double>(twice);
  state.counters["faults"] = static_cast<double>(faults);
  e.server->flush_all();
}
BENCHMARK(BM_TaskStoreCycles)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// From the start of a layer's last acknowledgement to the return of the first claim of
// the next layer.
void BM_TaskStoreLayerHandOver(benchmark::State& state) {
  auto& e = env();
  constexpr int ROUNDS = 200;
  std::vector<double> us;
  for (auto _ : state) {
    state.PauseTiming();
    e.server->flush_all();
    publish(ROUNDS + 1, 1);
    state.ResumeTiming();
    e.runner.run([&]() -> asio::awaitable<void> {
      auto j = co_await e.store->claim_job_from_current_layer("w");
      if (!j || !*j) std::abort();
      VJob current = **j;
      for (int r = 0; r < ROUNDS; ++r) {
        const auto t = Clock::now();
        if (!co_await e.store->acknowledge_job_completion(current, "w")) std::abort();
        auto next = co_await e.store->claim_job_from_current_layer("w");
        us.push_back(us_since(t));
        if (!next || !*next || (*next)->layer_id == current.layer_id) std::abort();
        current = **next;
      }
    }());
  }
  set_percentiles(state, "handover", us);
  e.server->flush_all();
}
BENCHMARK(BM_TaskStoreLayerHandOver)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The claim and the acknowledgement as scripts (form 1) against the same operations as
// separate requests (form 0), as nodes of the previous release make them: one task's
// latencies beside one PING's round trip on the same pool, and claims per second from
// 32 concurrent tasks.
void BM_TaskStoreClaimForms(benchmark::State& state) {
  auto& e = env();
  const bool script = state.range(0) == 1;
  const int tasks = static_cast<int>(state.range(1));
  auto& io = tasks > 1 ? e.wide_runner.io() : e.runner.io();
  const auto& store = tasks > 1 ? e.wide_store : e.store;
  constexpr int PER_TASK_ONE = 2000, TOTAL_WIDE = 32000;
  const int per_task = tasks > 1 ? TOTAL_WIDE / tasks : PER_TASK_ONE;
  std::vector<double> claim, ack, ping;
  double seconds = 0;
  int64_t faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.server->flush_all();
    publish(1, static_cast<size_t>(tasks * per_task) + 1);  // one job stays, so no pop enters the figures
    state.ResumeTiming();
    std::atomic<int64_t> fault_count{0};
    std::mutex mu;
    const auto t0 = Clock::now();
    std::vector<std::future<void>> done;
    for (int w = 0; w < tasks; ++w) {
      done.push_back(asio::co_spawn(
          io,
          [&, name = "worker-" + std::to_string(w)]() -> asio::awaitable<void> {
            std::vector<double> c, a, p;
            c.reserve(per_task);
            for (int i = 0; i < per_task; ++i) {
              auto t = Clock::now();
              TaskStoreResult<std::optional<VJob>> j;
              if (script)
                j = co_await store->claim_job_from_current_layer(name);
              else
                j = co_await store->claim_job_in_steps(name);
              c.push_back(us_since(t));
              if (!j || !*j) {
                ++fault_count;
                co_return;
              }
              if (tasks > 1) continue;  // the wide figure is claims alone
              t = Clock::now();
              TaskStoreResult<VJobStatus> k;
              if (script)
                k = co_await store->acknowledge_job_completion(**j, name);
              else
                k = co_await store->acknowledge_job_in_steps(**j, name);
              a.push_back(us_since(t));
              if (!k) ++fault_count;
              t = Clock::now();
              auto conn = co_await store->redis_pool().get();
              if (conn) (void)co_await (*conn)->command(RedisCommand("PING"));
              p.push_back(us_since(t));
            }
            std::lock_guard l(mu);
            claim.insert(claim.end(), c.begin(), c.end());
            ack.insert(ack.end(), a.begin(), a.end());
            ping.insert(ping.end(), p.begin(), p.end());
          },
          asio::use_future));
    }
    for (auto& f : done) f.get();
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    faults += fault_count.load();
  }
  state.counters["claims_per_s"] = static_cast<double>(claim.size()) / seconds;
  set_percentiles(state, "claim", claim);
  set_percentiles(state, "ack", ack);
  set_percentiles(state, "ping", ping);
  state.counters["faults"] = static_cast<double>(faults);
  e.server->flush_all();
}
BENCHMARK(BM_TaskStoreClaimForms)
    ->ArgNames({"script", "tasks"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 32})
    ->Args({1, 32})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

}  // namespace task_store_bench
