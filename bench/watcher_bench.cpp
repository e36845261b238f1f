// The watcher against a real redis-server and the Node.js telemetry sink on loopback:
// events from enqueue to telemetry received (throughput with 100 in flight, and latency
// idle and under load), a job-timeout key's expiry to its telemetry, one pass over 1,000
// due clean-up tasks, and restoring 100,000 stored tasks. Latencies are counters in ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include <fmt/core.h>

#include "support/watcher_role_fixture.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace watcher_bench {

namespace {

using namespace std::chrono;
using vyn_test::eventually;
namespace w = vyn_node::watcher;
namespace ws = vyn_node::watcher_service;
namespace tq = vyn_store::queue::task_queue;

uint64_t now_ms() { return ws::current_timestamp_mills(); }

// Takes its own copy, so sorting leaves the caller's samples in order. The index is p times the
// count, cut to a whole number and capped at the last sample: 80 samples give index 40 for 0.5 and
// 79, the largest, for 0.99.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Redis, the sink and a running watcher over an in-memory store.
struct Env {
  // Members are built in this order and destroyed in reverse: raw needs redis's port and sink
  // needs dir's path, so neither may move above what it reads.
  vyn_test::TempDir dir;
  std::unique_ptr<vyn_test::RedisServer> redis = vyn_test::RedisServer::start();
  vyn_test::RawRedis raw{redis->admin_port()};
  vyn_test::TelemetrySink sink{dir.path()};
  std::shared_ptr<vyn_test::GatedStore> store = std::make_shared<vyn_test::GatedStore>();
  vyn_test::AsioRunner runner{4};
  std::shared_ptr<w::WatcherService> service;
  std::unique_ptr<vyn_test::Background> running;
  std::shared_ptr<vyn_store::queue::RsmqQueue> producer;

  // With run false the service and producer exist but nothing drives them, so a benchmark can call
  // the service's parts itself without a monitor competing for the same tasks.
  explicit Env(bool run = true) {
    spdlog::set_level(std::getenv("BENCH_DEBUG") ? spdlog::level::debug : spdlog::level::warn);
    w::WatcherConfig c;
    c.node_id = "bench";
    c.api_endpoint = sink.url();
    c.redis_url = redis->url();
    c.redis_pool_size = 32;
    service = runner.run(w::WatcherService::create_with_store(c, {}, store)).value();
    producer = runner.run(vyn_store::queue::RsmqQueue::create(redis->url(), "watcher_rsmq", 32)).value();
    if (run) {
      // Redis pub/sub keeps nothing for late subscribers, so a key that expired before the
      // subscription would go unseen. NUMSUB replies with channel name then count, hence element 1
      // in the wait.
      running = std::make_unique<vyn_test::Background>(runner, service->run());
      // Expiries count once the time-out monitor listens.
      eventually([&] { return raw.command({"PUBSUB", "NUMSUB", "__keyevent@0__:expired"}).elements.at(1).integer > 0; });
    }
  }
  // The order matters: the background run goes first, then the wait for tasks still in progress,
  // and only then are the service and producer released, while runner, sink and redis are still
  // alive.
  ~Env() {
    running.reset();
    eventually([&] { return service->running_tasks() == 0; });
    service.reset();
    producer.reset();
  }

  // Sends `n` JobStarted events from `senders` concurrent producers; start_time is the
  // send time in ms.
  void send(size_t n, size_t senders) {
    // Shared by reference with every sender coroutine, so this frame must outlive them; the get()
    // calls at the end ensure that.
    std::atomic<size_t> next{0};
    std::vector<std::future<void>> done;
    for (size_t s = 0; s < senders; ++s)
      done.push_back(boost::asio::co_spawn(
          runner.io(),
          [this, n, &next]() -> boost::asio::awaitable<void> {
            // Each fetch claims one index, so no goal_id is sent twice in a call. A sender awaits
            // its reply before claiming again, which bounds the sends in flight to `senders`.
            for (size_t i = next++; i < n; i = next++) {
              vyn_core::VProvingJobDataID id;
              id.goal_id = i;
              // The time is taken before encoding and sending, so the latency includes both.
              const ws::WatcherMessage m = ws::JobStartedEvent{id, "w", now_ms(), vyn_core::TaskId::new_random()};
              auto bytes = ws::encode_watcher_message(m);
              auto r = co_await producer->send_message(service->queue_id(), std::move(bytes));
              (void)r;
            }
          },
          boost::asio::use_future));
    for (auto& f : done) f.get();
  }

  // Enqueue-to-receipt of every worker record the sink holds, in ms.
  std::vector<double> latencies() {
    // Reads only the first worker event of each request. The subtraction is signed, so a small
    // clock disagreement gives a small negative value instead of a huge one.
    std::vector<double> out;
    for (auto& r : sink.requests()) {
      auto body = nlohmann::json::parse(r["body"].get<std::string>());
      const auto& e = body["worker_events"][0];
      out.push_back(static_cast<double>(r["at_ms"].get<int64_t>() - e["metadata"]["start_time"].get<int64_t>()));
    }
    return out;
  }
};

void BM_WatcherThroughput(benchmark::State& state) {
  Env env;
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<double> lat;
  double enqueue_s = 0;
  for (auto _ : state) {
    // Clears earlier rounds, so that the count starts at zero and latencies() does not add old
    // records again.
    env.sink.reset();
    const auto t0 = steady_clock::now();
    env.send(n, 16);
    enqueue_s += duration<double>(steady_clock::now() - t0).count();
    if (!env.sink.wait_for_count(n, seconds(120))) state.SkipWithError("events lost");
    // Set before the records are parsed, which keeps the JSON work out of the reported time.
    state.SetIterationTime(duration<double>(steady_clock::now() - t0).count());
    auto l = env.latencies();
    lat.insert(lat.end(), l.begin(), l.end());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.counters["p50_ms"] = percentile(lat, 0.5);
  state.counters["p99_ms"] = percentile(lat, 0.99);
  // The producers' share of the time: enqueueing alone.
  state.counters["enqueue_ms"] = 1000 * enqueue_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WatcherThroughput)->Arg(2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_WatcherIdleLatency(benchmark::State& state) {
  Env env;
  std::vector<double> lat;
  // A fixed seed repeats the same gaps on every run, keeping results comparable.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> gap(0, 150);
  for (auto _ : state) {
    env.sink.reset();
    for (int i = 0; i < 40; ++i) {
      env.send(1, 1);
      // The sink is reset once a round, so the target is cumulative. Waiting here keeps a single
      // event in flight.
      env.sink.wait_for_count(static_cast<size_t>(i + 1));
      // Idle between events, at no fixed phase to the 100 ms poll.
      std::this_thread::sleep_for(milliseconds(gap(rng)));
    }
    auto l = env.latencies();
    lat.insert(lat.end(), l.begin(), l.end());
  }
  state.counters["p50_ms"] = percentile(lat, 0.5);
  state.counters["p99_ms"] = percentile(lat, 0.99);
}
BENCHMARK(BM_WatcherIdleLatency)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_WatcherTimeoutToTelemetry(benchmark::State& state) {
  Env env;
  std::vector<double> lat;
  // Fresh ids every round: an expired key's lock holds for 10 s.
  static uint64_t base = 1000;
  for (auto _ : state) {
    env.sink.reset();
    // Being static, base also moves on if the function is called again. The first round uses ids
    // 2000 to 2099, the next 3000 to 3099.
    base += 1000;
    std::vector<uint64_t> due(100);
    for (uint64_t i = 0; i < 100; ++i) {
      vyn_core::VProvingJobDataID id;
      id.goal_id = base + i;
      auto status = tq::VJobStatus::new_processing(id, "w");
      // An expiry notification carries the key's name but not its value, so the job's status is
      // stored under a separate key, before the time-out key can expire.
      auto bytes = status.to_bytes().value();
      const std::string hex = id.to_hex_string();
      env.raw.command({"SET", "job-status::" + hex, std::string(bytes.begin(), bytes.end())});
      // Taken just before the SET, so the round trip to redis counts towards the latency.
      due[i] = now_ms() + 200;
      env.raw.command({"SET", "job-timeout::" + hex, "", "PX", "200"});
      // Spreads the 100 expiries over at least 200 ms instead of one burst.
      std::this_thread::sleep_for(milliseconds(2));
    }
    if (!env.sink.wait_for_count(100, seconds(60))) {
      fmt::print(stderr, "time-out events received: {}, queued {}\n", env.sink.count(),
                 env.raw.integer({"ZCARD", "rsmq:watcher_rsmq"}));
      state.SkipWithError("time-outs lost");
      break;
    }
    for (auto& r : env.sink.requests()) {
      auto body = nlohmann::json::parse(r["body"].get<std::string>());
      // The goal id leads back to its due time: with base 2000, goal 2007 reads due[7].
      const uint64_t goal = body["worker_events"][0]["checkpoint_id"].get<uint64_t>();
      lat.push_back(static_cast<double>(r["at_ms"].get<int64_t>() - static_cast<int64_t>(due[goal - base])));
    }
  }
  state.counters["p50_ms"] = percentile(lat, 0.5);
  state.counters["p99_ms"] = percentile(lat, 0.99);
}
BENCHMARK(BM_WatcherTimeoutToTelemetry)->Iterations(2)->Unit(benchmark::kMillisecond);

// The id must differ for each i, since the restore benchmark uses it in the redis key and counts
// the tasks.
w::ScheduledTask deletion(uint64_t i) {
  vyn_core::VProvingJobDataID id;
  id.goal_id = i;
  nlohmann::json payload = nlohmann::json::object();
  payload["job_id"] = id;
  return w::ScheduledTask{"delete_proof_" + std::to_string(i), {w::TaskType::Kind::DeleteProof, {}}, w::AfterBlocks{0},
                          payload, 0, 0};
}

// One pass of the scheduled-task monitor over 1,000 due deletions.
void BM_WatcherCleanupPass(benchmark::State& state) {
  Env env(false);
  for (auto _ : state) {
    // A pass removes what it completes, so each round refills the same 1,000 ids outside the
    // timing.
    state.PauseTiming();
    for (uint64_t i = 0; i < 1000; ++i) (void)env.runner.run(env.service->tasks()->schedule_task(deletion(i)));
    state.ResumeTiming();
    auto pass = [svc = env.service]() -> boost::asio::awaitable<void> {
      auto due = svc->tasks()->get_ready_tasks(0, 0);
      for (auto& t : due) {
        auto r = co_await svc->execute_scheduled_task(t);
        // A task whose execution fails stays scheduled.
        if (r) (void)co_await svc->tasks()->remove_task(t.task_id);
      }
    };
    env.runner.run(boost::asio::co_spawn(env.runner.io(), pass, boost::asio::use_awaitable));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
}
// Wall time, because CPU time would leave out the waits on redis.
BENCHMARK(BM_WatcherCleanupPass)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Restoring 100,000 stored tasks: SCAN rounds with pipelined GETs.
void BM_WatcherRestore(benchmark::State& state) {
  Env env(false);
  const size_t n = 100000;
  {
    for (size_t i = 0; i < n; ++i) {
      auto t = deletion(i);
      // "bench" in the key must match the node name given to create() below. The expiry is 604,800
      // s, seven days, so no key lapses during the run.
      env.raw.send({"SETEX", "watcher:scheduled:bench:" + t.task_id, "604800", w::to_stored_form(t)});
    }
    // Exactly one reply per command sent, or a later command on this connection would read a stale
    // one.
    for (size_t i = 0; i < n; ++i) env.raw.read_reply();
  }
  for (auto _ : state) {
    auto m = env.runner.run(w::ScheduledTaskManager::create(env.service->redis_pool(), "bench"));
    // Comparing the size catches a partial restore, which would otherwise look fast.
    if (!m || (*m)->size() != n) state.SkipWithError("restore incomplete");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_WatcherRestore)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace watcher_bench
