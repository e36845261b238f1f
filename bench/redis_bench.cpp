// The Redis layer against a real redis-server on loopback: queue sends and receives,
// proof round trips, drain reads with commit, drain pushes and pool check-out; and the
// reading of one large reply. Latency benchmarks report p50/p99 in microseconds as
// counters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "support/scripted_server.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/queue/rsmq_queue.hpp"

namespace redis_bench {

namespace {

namespace asio = boost::asio;
using namespace vyn_store::queue;
using Clock = std::chrono::steady_clock;

// One server with a queue client, a pool and a proof store on it, shared by the benchmarks that
// call env(). The server and the runner are declared first, so they exist before the clients and
// are destroyed after them.
struct Env {
  std::unique_ptr<vyn_test::RedisServer> server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner{1};
  std::shared_ptr<RsmqQueue> queue;
  std::optional<RedisPool> pool;
  std::optional<ProofStoreRedisAsync> store;

  Env() {
    auto q = runner.run(RsmqQueue::create(server->url(), "bench", 32));
    auto p = runner.run(new_redis_async_pool(server->url(), 32));
    // Nothing can be measured without the connections, so a failed set-up ends the process instead
    // of reporting figures.
    if (!q || !p) std::abort();
    queue = *q;
    pool = *p;
    store.emplace("bench", *p);
  }
  // Runs before the members are destroyed, so the clients are released while the runner and the
  // server still exist. The store goes before the pool it was made from.
  ~Env() {
    queue.reset();
    store.reset();
    pool.reset();
  }
};

Env& env() {
  static Env e;  // its server stops when the process ends
  return e;
}

// Sorts the caller's samples in place, so their order in time is lost. With 1000 samples p50 is
// element 500 and p99 element 990; a single sample serves as both. An empty list adds no counters,
// as there is no element to index.
void set_percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// Operations per task in one timed pass. The cost of entering the runner is thereby spread over
// many operations, and the item counts multiply by the same number to give a rate per operation.
constexpr int BATCH = 200;

void BM_RsmqSendMessage(benchmark::State& state) {
  auto& e = env();
  const auto q = QueueId::named("bench-send");
  const kvv::Bytes body(200, 7);
  for (auto _ : state) {
    // The coroutine reads its captures through the lambda object, a temporary that lives to the
    // end of this statement. run() waits for the coroutine, so the captures stay valid for as long
    // as it needs them.
    e.runner.run([&]() -> asio::awaitable<void> {
      for (int i = 0; i < BATCH; ++i) {
        auto id = co_await e.queue->send_message(q, body);
        if (!id) std::abort();
      }
    }());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
  // Messages pile up from pass to pass, because nothing here receives them; the server is emptied
  // once the loop is over.
  e.server->flush_all();
}
BENCHMARK(BM_RsmqSendMessage)->UseRealTime()->Unit(benchmark::kMillisecond);

// Receive + delete on `tasks` concurrent tasks, from a pre-filled queue.
void BM_RsmqReceiveDelete(benchmark::State& state) {
  auto& e = env();
  const int tasks = static_cast<int>(state.range(0));
  const auto q = QueueId::named("bench-recv");
  const kvv::Bytes body(200, 7);
  for (auto _ : state) {
    state.PauseTiming();
    e.runner.run([&]() -> asio::awaitable<void> {
      // Fills in exactly as many messages as the tasks will take, for example 3200 for 16 tasks,
      // with the timer stopped.
      for (int i = 0; i < BATCH * tasks; ++i) co_await e.queue->send_message(q, body);
    }());
    state.ResumeTiming();
    e.runner.run([&]() -> asio::awaitable<void> {
      // The counter lives in this coroutine's frame and the spawned tasks refer to it, as they do
      // to the other captures. The frame must therefore not end before they do, which the wait
      // loop below ensures.
      std::atomic<int> left{tasks};
      auto ex = co_await asio::this_coro::executor;
      for (int t = 0; t < tasks; ++t)
        asio::co_spawn(
            ex,
            [&]() -> asio::awaitable<void> {
              for (int i = 0; i < BATCH; ++i) {
                auto m = co_await e.queue->receive_message_with_id(q, std::chrono::seconds(30));
                // Tells apart a failed call and an empty queue, but aborts on both: the queue was
                // filled to the exact count, so an empty one means that messages were lost.
                if (!m || !*m) std::abort();
                if (!co_await e.queue->delete_message(q, (*m)->id)) std::abort();
              }
              // Comes last in the task, so nothing of the outer frame is used after the count has
              // dropped.
              --left;
            },
            asio::detached);
      // The tasks are detached, so their end is found by polling every 200 microseconds. The wait
      // suspends instead of blocking, which leaves the executor free to run them. A pass can read
      // up to about one tick too long.
      asio::steady_timer tick(ex);
      while (left.load() > 0) {
        tick.expires_after(std::chrono::microseconds(200));
        co_await tick.async_wait(asio::use_awaitable);
      }
    }());
  }
  state.SetItemsProcessed(state.iterations() * BATCH * tasks);
  e.server->flush_all();
}
BENCHMARK(BM_RsmqReceiveDelete)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

varnak2::ProofWithPublicInputs proof_of(size_t bytes) {
  varnak2::ProofWithPublicInputs p;
  // One element is a pair of 64-bit field values, so 16 bytes: 130 * 1024 bytes gives 8320
  // elements. The 16 public inputs come on top of that.
  p.proof.openings.wires.resize(bytes / 16);
  for (size_t i = 0; i < p.proof.openings.wires.size(); ++i)
    p.proof.openings.wires[i] = field::QuadraticExtension{{field::GoldilocksField{i}, field::GoldilocksField{i + 1}}};
  p.public_inputs.resize(16);
  return p;
}

void BM_ProofSetGet130KB(benchmark::State& state) {
  auto& e = env();
  const auto proof = proof_of(130 * 1024);
  std::vector<double> us;
  // Counts on across passes, so each proof gets an id of its own and a write does not replace an
  // earlier proof.
  uint32_t task = 0;
  for (auto _ : state) {
    e.runner.run([&]() -> asio::awaitable<void> {
      for (int i = 0; i < 20; ++i) {
        const vyn_core::VProvingJobDataID id{vyn_core::VJobTopic::GenerateStandardProof, 1,
                                             vyn_core::ProvingJobCircuitType::GUTATwoGUTA, 0, 0, task++,
                                             vyn_core::ProvingJobDataType::OutputProof, 0};
        // The id is built before the clock starts. One sample then covers writing the proof and
        // reading it back, so the percentiles are for the pair, as is the item count of 20 per
        // pass.
        const auto t0 = Clock::now();
        if (!co_await e.store->set_proof_by_id(id, proof)) std::abort();
        auto back = co_await e.store->get_proof_by_id(id);
        if (!back) std::abort();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        benchmark::DoNotOptimize(back->public_inputs.size());
      }
    }());
  }
  state.SetItemsProcessed(state.iterations() * 20);
  set_percentiles(state, us);
  e.server->flush_all();
}
BENCHMARK(BM_ProofSetGet130KB)->UseRealTime()->Unit(benchmark::kMillisecond);

// The index appears in both hashes, so records with different indices differ in each half.
vyn_core::ZKPublicKeyInfo key_info(uint64_t i) {
  return {vyn_core::VHashOut::from_elements(i, 1, 2, 3), vyn_core::VHashOut::from_elements(4, 5, 6, i)};
}

void BM_DrainPeek1000AndCommit(benchmark::State& state) {
  auto& e = env();
  std::vector<double> us;
  for (auto _ : state) {
    state.PauseTiming();
    e.runner.run([&]() -> asio::awaitable<void> {
      // The 1000 records are pushed one by one with the timer stopped, which leaves the read and
      // the commit as the timed work.
      for (uint64_t i = 0; i < 1000; ++i) co_await e.store->cdq_push_imm(key_info(i));
    }());
    state.ResumeTiming();
    const auto t0 = Clock::now();
    e.runner.run([&]() -> asio::awaitable<void> {
      auto read = co_await e.store->peek_with_position<vyn_core::ZKPublicKeyInfo>(1000, REGISTER_USER_CHANNEL, 1);
      // A short read would make the figure look better than it is, so anything but the full 1000
      // records aborts.
      if (!read || read->first.size() != 1000) std::abort();
      // The peek returns the records together with a position, and that position is what gets
      // committed. It therefore has to follow a peek that succeeded.
      if (!co_await e.store->commit_offset(read->second)) std::abort();
    }());
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  set_percentiles(state, us);
}
BENCHMARK(BM_DrainPeek1000AndCommit)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DrainPush(benchmark::State& state) {
  auto& e = env();
  // Kept outside the loop so that the pushed records go on differing from one pass to the next.
  uint64_t i = 0;
  for (auto _ : state) {
    e.runner.run([&]() -> asio::awaitable<void> {
      for (int k = 0; k < BATCH; ++k)
        if (!co_await e.store->cdq_push_imm(key_info(i++))) std::abort();
    }());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
  e.server->flush_all();
}
BENCHMARK(BM_DrainPush)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PoolIdleCheckout(benchmark::State& state) {
  auto& e = env();
  std::vector<double> us;
  for (auto _ : state) {
    e.runner.run([&]() -> asio::awaitable<void> {
      for (int k = 0; k < 1000; ++k) {
        const auto t0 = Clock::now();
        auto c = co_await e.pool->get();
        if (!c) std::abort();
        // Given back inside the sample, so the figure covers taking and returning. With one
        // connection out at a time, the next get() does not have to wait for another holder.
        c->release();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    }());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  set_percentiles(state, us);
}
BENCHMARK(BM_PoolIdleCheckout)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// The round trip that every figure above is made of.
void BM_RedisPing(benchmark::State& state) {
  auto& e = env();
  std::vector<double> us;
  for (auto _ : state) {
    e.runner.run([&]() -> asio::awaitable<void> {
      // One connection is held for all 200 pings, and it is taken before the first sample starts,
      // so the pool's cost stays out of the latencies.
      auto c = co_await e.pool->get();
      if (!c) std::abort();
      for (int k = 0; k < BATCH; ++k) {
        const auto t0 = Clock::now();
        if (!co_await (*c)->command(RedisCommand("PING"))) std::abort();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    }());
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
  set_percentiles(state, us);
}
BENCHMARK(BM_RedisPing)->UseRealTime()->Unit(benchmark::kMillisecond);

// One large reply read whole: 100,000 bulk strings of 24 bytes (3.4 MB) from a peer that
// answers every command with it at once, so the reader's work per element is what counts.
void BM_ReadLargeArrayReply(benchmark::State& state) {
  constexpr size_t n = 100'000;
  // Static because the library may call this function several times while it looks for an
  // iteration count, and the text need not be built again. An element takes 5 bytes of header, 24
  // of data and 2 of line end, 31 in all; with the 9 bytes of array header the reply is 3,100,009
  // bytes.
  static const std::string reply = [] {
    std::string r = "*" + std::to_string(n) + "\r\n";
    for (size_t i = 0; i < n; ++i) r += "$24\r\n" + std::string(24, char('a' + i % 26)) + "\r\n";
    return r;
  }();
  // The handler reads a command to know when to answer but ignores its arguments. It ends when
  // read_command() returns false.
  vyn_test::ScriptedServer server([](vyn_test::ScriptedPeer& peer) {
    std::vector<std::string> args;
    while (peer.read_command(args)) peer.send(reply);
  });
  vyn_test::AsioRunner runner{1};
  RedisUrl url;
  url.port = server.port();
  // Opened directly and not through the shared pool, with ten seconds allowed for connecting,
  // because this peer is a script and not the server in env().
  auto conn = runner.run(RedisConnection::open(runner.executor(), url, nullptr, Clock::now() + std::chrono::seconds(10)));
  if (!conn) std::abort();
  // Built once before the loop, so encoding the arguments anew is not part of each pass.
  const RedisCommand cmd = std::move(RedisCommand("LRANGE").arg("k").arg(0).arg(-1));
  for (auto _ : state) {
    auto r = runner.run((*conn)->command(cmd));
    // Checking the element count confirms that the whole array was parsed before the pass counts.
    if (!r || r->elements.size() != n) std::abort();
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
  // Reports bytes as well as elements, so that the reader's throughput can be compared with
  // replies of another shape.
  state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_ReadLargeArrayReply)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace

}  // namespace redis_bench
