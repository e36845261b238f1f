// The API service on a real PostgreSQL (the test fixture's server, fsync off, log level
// warn): 404 and preflight throughput over keep-alive clients, ingestion of single and
// 100-event posts, queries over a seeded database, the refresh of the reward views and a
// reward run; a filtered broadcast in process. Latency benchmarks report p50/p99 in
// milliseconds as counters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include "service_fixture.hpp"

namespace api_services_bench {

namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace vyn_api_services;
using namespace vyn_api_services::pgtest;
using Clock = std::chrono::steady_clock;

// Telemetry is posted as the watchers post it, with the token.
const std::vector<std::pair<std::string, std::string>> TELEMETRY_AUTH = {{"Authorization", "Bearer bench-telemetry"}};

// One service on one database, shared by the benchmarks that call env(). Rows posted by one
// benchmark stay there for the next, until seed_tables truncates the event and reward tables.
struct Env {
  Env() {
    spdlog::set_level(spdlog::level::warn);
    service = std::make_unique<ServiceFixture>(PostgresServer::shared(), [](Config& c) {
      // The tokens must match the headers sent: admin_token the one in BM_RefreshAllRewardViews,
      // telemetry_token the one in TELEMETRY_AUTH.
      c.admin_token = "bench";
      c.telemetry_open = false;
      c.telemetry_token = "bench-telemetry";
      // Whichever benchmarks a filter picks, none of their checkpoints is refused.
      c.newest_known_checkpoint = 10'000;
    });
  }
  std::unique_ptr<ServiceFixture> service;
  // Lets seed() fill the tables once for all the query benchmarks and their threads.
  std::once_flag seeded;
};

// The static is built on the first call. Threads that arrive together wait until its constructor
// is done, so 32 of them still share a single service.
Env& env() {
  static Env e;
  return e;
}

// One keep-alive connection per benchmark thread.
class KeepAlive {
 public:
  explicit KeepAlive(uint16_t port) : stream_(ioc_) {
    stream_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }
  // Writes one request and blocks until its whole response is read, so a connection never has two
  // requests under way. Returns the status code whatever it is; a network failure throws.
  unsigned send(bhttp::verb method, const std::string& target, const std::string& body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    bhttp::request<bhttp::string_body> req{method, target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    req.keep_alive(true);
    if (!body.empty()) req.set(bhttp::field::content_type, "application/json");
    // These come after the defaults, and set replaces a field of the same name, so a caller's
    // header wins.
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    // Derives Content-Length from the body, so it has to follow the assignment of the body.
    req.prepare_payload();
    bhttp::write(stream_, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(stream_, buf_, res);
    return res.result_int();
  }

 private:
  // Declared before the stream, which is built on it and must be destroyed first.
  boost::asio::io_context ioc_;
  beast::tcp_stream stream_;
  // Kept between calls, because a read may take in bytes beyond the response it returns, and the
  // next read has to start with them.
  beast::flat_buffer buf_;
};

// Samples in milliseconds from several threads. Each thread hands over its own vector once, after
// its loop, so the lock is not taken between requests.
struct Latencies {
  std::mutex mu;
  std::vector<double> ms;
  void add(std::vector<double>& local) {
    std::lock_guard lk(mu);
    ms.insert(ms.end(), local.begin(), local.end());
  }
  void report(benchmark::State& state) {
    std::lock_guard lk(mu);
    // Without samples, ms.size() - 1 would wrap round and the indexing below would leave the
    // vector.
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    // Percentiles are plain indexes into the sorted samples: of 200, p50 is ms[100] and p99 is
    // ms[198]. A single sample gives index 0 for both.
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    // The object outlives the run, and query_lat serves several benchmarks, so samples already
    // reported must not count again.
    ms.clear();
  }
};

// Times each call of one() by itself, beside the benchmark's own timing of the loop. The sample is
// computed before push_back runs, so growth of the vector weighs on the loop time but not on the
// sample.
template <class F>
void timed_loop(benchmark::State& state, Latencies& lat, F&& one) {
  std::vector<double> local;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    one();
    local.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  lat.add(local);
}

// As a watcher posts it: with the id of its queue message, once per event.
std::string worker_event(int64_t checkpoint, int realm, int worker) {
  // Shared by all threads and benchmarks, so no two events of a process carry the same number; it
  // is padded with zeros to ten digits.
  static std::atomic<uint64_t> next_id{0};
  // Doubled braces print as single ones. The checkpoint fills two places: worker_event(2, 5, 7)
  // gives realm_id 5, public_key worker7, a job_id that begins 0,2,12 and checkpoint_id 2.
  return fmt::format(
      R"({{"realm_id":{},"public_key":"worker{}","status":"COMPLETED","source":"REALM","job_id":[0,{},12,0,0,0,0,0],)"
      R"("checkpoint_id":{},"duration":1200,"timestamp":"2025-06-15T08:30:00Z","created_at":"2025-06-15T08:30:00Z",)"
      R"("updated_at":"2025-06-15T08:30:00Z","event_id":"hpkdkjdsa6omN2byjCIkIf{:010}"}})",
      realm, worker, checkpoint, checkpoint, next_id++);
}

// Each thread connects before its loop starts, so the figure holds requests on an open connection
// and no connection set-up.
void BM_NotFound(benchmark::State& state) {
  KeepAlive c(env().service->port());
  for (auto _ : state) benchmark::DoNotOptimize(c.send(bhttp::verb::get, "/nothing"));
  state.SetItemsProcessed(state.iterations());
}
// The threads spend their time waiting on sockets, so rates are taken from wall-clock time; CPU
// time would leave the waiting out.
BENCHMARK(BM_NotFound)->Threads(32)->UseRealTime()->MinTime(2);

void BM_Preflight(benchmark::State& state) {
  KeepAlive c(env().service->port());
  // An OPTIONS request with both Origin and Access-Control-Request-Method is what a browser sends
  // as a CORS preflight.
  for (auto _ : state)
    benchmark::DoNotOptimize(c.send(bhttp::verb::options, "/telemetry/events", {},
                                    {{"Origin", "http://a.example"}, {"Access-Control-Request-Method", "POST"}}));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Preflight)->Threads(32)->UseRealTime()->MinTime(2);

// At namespace scope because every benchmark thread runs the function with locals of its own.
Latencies ingest_lat;
void BM_IngestSingleEvent(benchmark::State& state) {
  KeepAlive c(env().service->port());
  int64_t n = 0;
  timed_loop(state, ingest_lat, [&] {
    // With 32 threads and 16 realms, two threads post to each realm: threads 3 and 19 both use
    // realm 3.
    const std::string body = R"({"worker_events":[)" + worker_event(1, state.thread_index() % 16, 1) + "]}";
    c.send(bhttp::verb::post, "/telemetry/events", body, TELEMETRY_AUTH);
    ++n;
  });
  state.SetItemsProcessed(n);
  // One thread reports, because counters set by several threads are added up by default, which
  // would multiply a percentile.
  if (state.thread_index() == 0) ingest_lat.report(state);
}
BENCHMARK(BM_IngestSingleEvent)->Threads(32)->UseRealTime()->MinTime(3);

void BM_Ingest100Events(benchmark::State& state) {
  KeepAlive c(env().service->port());
  for (auto _ : state) {
    // Fresh ids each post (a few microseconds beside the post's milliseconds).
    std::string body = R"({"worker_events":[)";
    // One post covers all 16 realms and 100 workers, since i % 500 is i itself below 100.
    for (int i = 0; i < 100; ++i) {
      if (i) body += ',';
      body += worker_event(2, i % 16, i % 500);
    }
    body += "]}";
    c.send(bhttp::verb::post, "/telemetry/events", body, TELEMETRY_AUTH);
  }
  // Counts events rather than posts, so the rate compares directly with that of
  // BM_IngestSingleEvent.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Ingest100Events)->Threads(8)->UseRealTime()->MinTime(3);

// One broadcast to 1,000 worker-feed subscribers whose filters each list keys of workers
// (64-byte texts, as many as a subscriber may hold), none the event's: the filter test
// under the registry's lock, which each stored event pays.
void BM_WorkerBroadcastFiltered(benchmark::State& state) {
  const auto keys = size_t(state.range(0));
  WorkerEventManager manager;
  for (int s = 0; s < 1000; ++s) {
    nlohmann::json list = nlohmann::json::array();
    // Keys are numbers padded to 64 digits. Subscriber 3 holds 300000, 300001 and so on; with at
    // most 1,024 keys each, the ranges of two subscribers never meet.
    for (size_t k = 0; k < keys; ++k) list.push_back(fmt::format("{:064}", s * 100'000 + int(k)));
    auto filters = parse_worker_event_configuration(nlohmann::json{{"filters", {{"worker_pubkey", list}}}}.dump());
    if (!filters) {
      state.SkipWithError(filters.error().c_str());
      return;
    }
    manager.add_connection(fmt::format("c{}", s), WorkerEventConnection{std::nullopt, std::move(*filters), nullptr});
  }
  models::WorkerEvent e;
  e.realm_id = 1;
  // As long as the listed keys but made of letters, so it equals none of these decimal texts.
  e.public_key = std::string(64, 'f');
  for (auto _ : state) manager.broadcast_event(e);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkerBroadcastFiltered)->Arg(8)->Arg(1024)->Unit(benchmark::kMicrosecond);

// 200,000 worker events over 30 days (16 realms, 500 workers), 50,000 user events,
// 20,000 rewards.
void seed_tables(Env& e) {
  // Rows left by ingestion benchmarks that ran earlier would otherwise change the row counts and
  // the matches the queries rely on.
  e.service->sql("TRUNCATE worker_events, user_events, worker_event_rewards");
  // Every column derives from i, so columns are correlated. SQL arrays start at 1: row 2 has realm
  // 2 and status [3], COMPLETED. As 16 is a multiple of 4, a realm has one status throughout:
  // realm 2 is all COMPLETED, realm 3 all FAILED. 200,000 steps of 12.96 seconds make 30 days.
  e.service->sql(
      "INSERT INTO worker_events (realm_id, public_key, status, source, job_id, topic, circuit_type, checkpoint_id, "
      "duration, metadata, \"timestamp\") SELECT i % 16, 'worker' || (i % 500), "
      "(ARRAY['PENDING','PROCESSING','COMPLETED','FAILED'])[1 + i % 4], (ARRAY['COORDINATOR','REALM'])[1 + i % 2], "
      "'{\"topic\":0,\"goal_id\":1,\"circuit_type\":12,\"group_id\":0,\"sub_group_id\":0,\"task_index\":0,"
      "\"data_type\":0,\"data_index\":0}', i % 3, 12, i / 100, i % 5000, '{}', "
      "now() - (i * interval '12.96 seconds') FROM generate_series(1, 200000) AS i");
  // Integer division puts 25 events in a checkpoint, up to checkpoint 2000, and 50,000 steps of
  // 51.84 seconds again span 30 days.
  e.service->sql(
      "INSERT INTO user_events (user_id, public_key, tx_type, metadata, \"timestamp\") SELECT 'user' || (i % 1000), "
      "'key' || (i % 1000), (ARRAY['REGISTER_USER','DEPLOY_CONTRACT','GUTA'])[1 + i % 3], "
      "jsonb_build_object('checkpoint_id', i / 25), now() - (i * interval '51.84 seconds') "
      "FROM generate_series(1, 50000) AS i");
  // Without a column list, the values must follow the order of the table's columns. The amount is
  // an integer division, 1666666666. Each worker gets 40 rewards; row 10007 is worker7's at
  // checkpoint 1000, the one BM_WorkerRewards names.
  e.service->sql(
      "INSERT INTO worker_event_rewards SELECT gen_random_uuid(), 'worker' || (i % 500), i / 10, 5000000000 / 3, "
      "now() - (i * interval '129.6 seconds') FROM generate_series(1, 20000) AS i");
  // Bulk inserts leave the planner's statistics behind; refreshing them here keeps query plans
  // from depending on when autovacuum runs.
  e.service->sql("ANALYZE");
}

// Every thread waits for the seeding before it connects: a connection opened meanwhile and
// left without a request is closed by the server's header time-out.
void seed() { std::call_once(env().seeded, [] { seed_tables(env()); }); }

Latencies query_lat;
// Body of all the read benchmarks: they differ only in the target, and share the seeded tables and
// query_lat.
void query_bench(benchmark::State& state, const std::string& target) {
  seed();
  KeepAlive c(env().service->port());
  timed_loop(state, query_lat, [&] {
    // A refusal may come back much faster than a query, so any status but 200 marks the run as
    // failed instead of entering the figures as a good time.
    if (c.send(bhttp::verb::get, target) != 200) state.SkipWithError("query failed");
  });
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) query_lat.report(state);
}

// Matches all 12,500 seeded rows of realm 2, because each of them is COMPLETED. Changing the realm
// or the status here can turn this into the case without matches.
void BM_ListWorkerEvents(benchmark::State& s) { query_bench(s, "/worker_events?realm_id=2&status=COMPLETED"); }
// A filter that matches no row: the index scan of one realm in list order.
void BM_ListWorkerEventsNoMatch(benchmark::State& s) { query_bench(s, "/worker_events?realm_id=3&status=COMPLETED"); }
// About a third of the seeded user events, those with i % 3 equal to 2.
void BM_ListUserEvents(benchmark::State& s) { query_bench(s, "/user_events?tx_type=GUTA"); }
void BM_Stats(benchmark::State& s) { query_bench(s, "/stats"); }
// worker7 has 400 seeded events, all FAILED: 500 is a multiple of 4, so every one of its rows has
// i % 4 equal to 3.
void BM_WorkerStats(benchmark::State& s) { query_bench(s, "/stats/workers/worker7"); }
void BM_WorkerRewards(benchmark::State& s) { query_bench(s, "/rewards/worker7?checkpoint_id=1000"); }
void BM_Leaderboard(benchmark::State& s) { query_bench(s, "/leaderboard/workers"); }
// The seeded rows reach back 30 days, about 720 hours; the daily variant below spans about 30
// buckets' worth.
void BM_WorkerAggregation1h(benchmark::State& s) { query_bench(s, "/worker_events_aggregations?bucket=1h"); }
void BM_UserAggregation1d(benchmark::State& s) { query_bench(s, "/user_events_aggregations?bucket=1d"); }
BENCHMARK(BM_ListWorkerEvents)->Threads(8)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ListWorkerEventsNoMatch)->Threads(8)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ListUserEvents)->Threads(8)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Stats)->Threads(8)->UseRealTime()->MinTime(2);
BENCHMARK(BM_WorkerStats)->Threads(8)->UseRealTime()->MinTime(2);
BENCHMARK(BM_WorkerRewards)->Threads(8)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Leaderboard)->Threads(8)->UseRealTime()->MinTime(2);
BENCHMARK(BM_WorkerAggregation1h)->Threads(8)->UseRealTime()->MinTime(2);
BENCHMARK(BM_UserAggregation1d)->Threads(8)->UseRealTime()->MinTime(2);

void BM_RefreshAllRewardViews(benchmark::State& state) {
  seed();
  KeepAlive c(env().service->port());
  for (auto _ : state) c.send(bhttp::verb::post, "/admin/refresh_aggregates", "{}", {{"Authorization", "Bearer bench"}});
}
// A fixed count keeps the library from repeating the run to find an iteration count.
BENCHMARK(BM_RefreshAllRewardViews)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One reward run over 10,000 unpaid events in 100 checkpoints, on a database of its own
// (the service's own reward task would pay them too).
void BM_RewardRun10k(benchmark::State& state) {
  auto& pg = PostgresServer::shared();
  for (auto _ : state) {
    state.PauseTiming();
    // A run pays what it finds, so each iteration needs a database whose events are still unpaid.
    // Creating and filling it stays outside the timing.
    const std::string db = pg.create_database();
    // Checkpoints 0 to 99 get 100 COMPLETED events each, and one GUTA user event each. The single
    // PENDING event at checkpoint 100 makes that the newest, so all the others lie below it and
    // come due.
    pg.exec(db, "INSERT INTO worker_events (public_key, status, source, job_id, circuit_type, checkpoint_id, \"timestamp\") "
                "SELECT 'w' || (i % 50), 'COMPLETED', 'REALM', jsonb_build_array(0, i % 100, 12, 0, 0, i, 0, 0), 12, i % 100, now() "
                "FROM generate_series(0, 9999) AS i; INSERT INTO worker_events (status, source, job_id, checkpoint_id, "
                "\"timestamp\") VALUES ('PENDING', 'REALM', '{}', 100, now()); "
                "INSERT INTO user_events (user_id, public_key, tx_type, metadata, \"timestamp\") SELECT 'r', 'r', 'GUTA', "
                "jsonb_build_object('checkpoint_id', i), now() FROM generate_series(0, 99) AS i; ANALYZE");
    boost::asio::io_context ioc;
    // co_spawn only queues the work; it is ioc.run() on this same thread that carries it out.
    // Calling get() before run() would wait for ever.
    auto pool_f = boost::asio::co_spawn(ioc, PgPool::open(ioc.get_executor(), pg.url(db), db::PoolSettings{}),
                                        boost::asio::use_future);
    ioc.run();
    auto pool = pool_f.get();
    if (!pool) {
      state.SkipWithError("no pool");
      break;
    }
    // After run() has returned for lack of work the context counts as stopped, and a second run()
    // would return at once with the reward pass not started.
    ioc.restart();
    state.ResumeTiming();
    // No commits stored: a zero deadline pays each checkpoint below the newest.
    auto run_f = boost::asio::co_spawn(ioc, run_reward_pass(*pool, {}), boost::asio::use_future);
    ioc.run();
    const bool ok = run_f.get().has_value();
    state.PauseTiming();
    // Success of the call alone does not show that work was done: the count demands one reward per
    // COMPLETED event and none for the PENDING one.
    const bool all_paid = pg.scalar(db, "SELECT COUNT(*) FROM worker_event_rewards") == "10000";
    // Pairs with the pause above, so that an iteration ends with the timer running.
    state.ResumeTiming();
    if (!ok || !all_paid) {
      state.SkipWithError("the run did not pay every event");
      break;
    }
  }
}
BENCHMARK(BM_RewardRun10k)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 1,000 worker-feed clients, 200 events/s for 10 s: every client gets all 2,000 in order;
// counters: the p50/p99 time from a post to its last receipt.
void BM_WorkerFeedFanOut(benchmark::State& state) {
  namespace websocket = beast::websocket;
  constexpr int kClients = 1000, kEvents = 2000;
  const uint16_t port = env().service->port();
  for (auto _ : state) {
    boost::asio::io_context ioc;
    std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> clients;
    for (int i = 0; i < kClients; ++i) {
      auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(ioc);
      // From many addresses, each within its share of the sessions.
      auto& socket = beast::get_lowest_layer(*ws).socket();
      // The socket is opened by hand because bind needs an open one; the connect below then keeps
      // the bound address.
      socket.open(boost::asio::ip::tcp::v4());
      socket.bind(boost::asio::ip::tcp::endpoint(
          boost::asio::ip::make_address_v4(0x7f000003u + static_cast<unsigned>(i) / 16), 0));
      beast::get_lowest_layer(*ws).connect(
          boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
      ws->handshake("127.0.0.1", "/ws/worker_event");
      clients.push_back(std::move(ws));
    }
    // Receipts per event (index kEvents is the warm-up event) and the last receipt time.
    std::vector<std::atomic<int>> received(kEvents + 1);
    std::vector<std::atomic<int64_t>> last_ns(kEvents + 1);
    std::atomic<int> out_of_order{0}, finished{0};
    // One coroutine per client. It reaches the captured counters through this lambda object, so
    // the object must live until the threads are joined; a temporary passed to co_spawn would
    // dangle.
    auto reader = [&](websocket::stream<beast::tcp_stream>* ws) -> boost::asio::awaitable<void> {
      int64_t previous = -1;
      for (;;) {
        beast::flat_buffer buf;
        auto [ec, n] = co_await ws->async_read(buf, boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) break;
        const auto j = nlohmann::json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
        // Text that is not JSON becomes -2, which the range test below drops.
        const int64_t seq = j.is_discarded() ? -2 : j["data"]["checkpoint_id"].get<int64_t>();
        if (seq < 0 || seq > kEvents) continue;
        // The warm-up event carries the highest number and comes first; counted in the order
        // check, it would make every later event look out of order.
        if (seq != kEvents) {
          if (seq <= previous) ++out_of_order;
          previous = seq;
        }
        ++received[size_t(seq)];
        const int64_t now = Clock::now().time_since_epoch().count();
        int64_t prev = last_ns[size_t(seq)].load();
        // Keeps the maximum of the receipt times without a lock. A failed exchange reloads prev,
        // and the loop ends once this thread has stored its time or another has stored a later
        // one.
        while (prev < now && !last_ns[size_t(seq)].compare_exchange_weak(prev, now)) {
        }
        if (seq == kEvents - 1) {
          ++finished;
          break;
        }
      }
    };
    // Spawned before the threads start, since run() returns at once on a context without work. Two
    // threads share the readers, hence the atomic counters; previous belongs to one coroutine and
    // needs none.
    for (auto& c : clients) boost::asio::co_spawn(ioc, reader(c.get()), boost::asio::detached);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { ioc.run(); });
    auto post = [&](KeepAlive& c, int seq) {
      c.send(bhttp::verb::post, "/telemetry/events", R"({"worker_events":[)" + worker_event(seq, 1, 1) + "]}",
             TELEMETRY_AUTH);
    };
    KeepAlive poster(port);
    // Warm-up until every client is registered.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // The one deadline bounds this wait and the wait for the readers after the posts, so a missing
    // event ends in short counters and not in an endless loop.
    while (received[kEvents] < kClients && Clock::now() < deadline) {
      post(poster, kEvents);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::vector<int64_t> posted(kEvents);
    const auto start = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
      // Due times count from the start, not from the previous post: event 200 is due after 1
      // second however long the earlier posts took. After a slow post, the overdue ones follow
      // without a pause.
      std::this_thread::sleep_until(start + std::chrono::microseconds(5000) * i);
      // Taken before the request is written, so the latency includes the post itself.
      posted[size_t(i)] = Clock::now().time_since_epoch().count();
      post(poster, i);
    }
    while (finished < kClients && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto& c : clients) {
      beast::error_code ec;
      beast::get_lowest_layer(*c).socket().close(ec);
    }
    // run() returns once no reader is left. The tallies below are read after the join, when
    // nothing writes them any more.
    for (auto& t : threads) t.join();
    std::vector<double> ms;
    int complete = 0;
    for (int i = 0; i < kEvents; ++i) {
      // Adds 1 only if the receipts are exactly 1,000, so an event that some client missed is not
      // counted.
      complete += received[size_t(i)] == kClients;
      ms.push_back(double(last_ns[size_t(i)] - posted[size_t(i)]) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["events_all_clients"] = complete;
    state.counters["out_of_order"] = out_of_order.load();
    // The size is fixed at 2,000, so these are indexes 1000 and 1980 and need no guard.
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  }
}
BENCHMARK(BM_WorkerFeedFanOut)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

}  // namespace api_services_bench
