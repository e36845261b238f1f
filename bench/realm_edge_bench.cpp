// The realm edge on loopback: 32 keep-alive clients against its JSON-RPC server, for the
// user-id check (no store read) and the user-tree Merkle proof (LMDB, 10^5 users), with
// throughput and latency percentiles as counters.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "support/end_cap_fixture.hpp"
#include "support/realm_edge_fixture.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace realm_edge_bench {

namespace {

using namespace vyn_edge_test;

// Drives a realm edge server over loopback HTTP and reports request rate and latency percentiles.
// The two read benchmarks and the claim benchmark share one seeded edge, built on first use, while
// the submission benchmark builds its own with a coordinator and real proofs. Client threads each
// record their own latencies, which are merged after the join, sorted and turned into counters. A
// bad response aborts the process, so no figures come from a partly failed run.
constexpr int CLIENTS = 32;
// Leaves are stored for ids 0 to USERS - 1, and the proof benchmark reduces its ids by the same
// number.
constexpr uint64_t USERS = 100'000;

// Members are initialized in declaration order: redis must precede edge, which takes its url, and
// the server runs on the edge's executor.
struct Bench {
  std::unique_ptr<vyn_test::RedisServer> redis = vyn_test::RedisServer::start();
  // No coordinator is started for this address. BM_RealmEdgeSubmitEndCap, which needs one, creates
  // a separate edge.
  std::unique_ptr<InProcessEdge> edge = std::make_unique<InProcessEdge>(redis->url(), 0, whitelist_json(false),
                                                                     "http://127.0.0.1:1", 8);
  std::shared_ptr<rpc::Server> server;
  std::string url;

  Bench() {
    // The leaves in one write; tree nodes not stored read as zero hashes, so a proof
    // still reads every level.
    std::vector<kvv::KVVPairBytes> pairs;
    pairs.reserve(USERS);
    for (uint64_t i = 0; i < USERS; ++i) {
      vyn_data::vdata::VYNUserLeaf leaf;
      leaf.user_id = i;
      leaf.balance = i;
      // The proof requests send the same 1 as their first parameter.
      pairs.push_back({vyn_data::vdata::VYNUserLeaf::store_key(i, 1).to_bytes(), vyn_core::encode_record(leaf)});
    }
    vyn_store::store::VYNStore writable = *edge->store;
    if (auto w = writable.set_many_vec(std::move(pairs)); !w) std::abort();
    rpc::ServerConfig cfg;
    // Leaves room above the 32 clients that connect at once.
    cfg.max_connections = 100;
    server = rpc::Server::start(edge->runner.context().get_executor(), cfg, edge->table).value();
    url = "http://127.0.0.1:" + std::to_string(server->local_endpoint().port());
  }
};

Bench& bench() {
  // Never deleted, so the server and its store are not torn down during static destruction.
  static Bench* b = new Bench();
  return *b;
}

// Each client sends `per_client` requests one after another; latencies of all of them.
template <class MakeBody>
std::vector<double> load(const std::string& url, int per_client, MakeBody make_body) {
  // Sized before any thread starts, and each thread touches only its own entry, so no lock is
  // needed.
  std::vector<std::vector<double>> lat(CLIENTS);
  std::vector<std::thread> threads;
  for (int c = 0; c < CLIENTS; ++c) {
    // c is copied because the loop changes it. The rest is captured by reference, which holds
    // because the threads are joined before this function returns.
    threads.emplace_back([&, c] {
      auto client = rpc::HttpClient::create(url).value();
      lat[c].reserve(per_client);
      for (int i = 0; i < per_client; ++i) {
        // Built before the clock starts, so costly bodies such as signed claims do not count as
        // latency. They do count in the elapsed time behind req_per_s.
        const std::string body = make_body(c, i);
        const auto t0 = std::chrono::steady_clock::now();
        auto r = client.post(body);
        const auto t1 = std::chrono::steady_clock::now();
        // A dropped request would distort the percentiles, so the run ends here.
        if (!r || r->status != 200) std::abort();
        lat[c].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  return all;
}

// Expects latencies sorted in ascending order and not empty. With 32 * 300 * 3 = 28800 samples,
// p50 is entry 14400 and p99 entry 28512.
void report(benchmark::State& state, const std::vector<double>& lat, double seconds) {
  state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(lat.size()) / seconds);
  state.counters["p50_ms"] = lat[lat.size() / 2];
  state.counters["p99_ms"] = lat[lat.size() * 99 / 100];
}

template <class MakeBody>
void run_load(benchmark::State& state, MakeBody make_body) {
  auto& b = bench();
  const int per_client = 300;
  std::vector<double> all;
  double seconds = 0;
  for (auto _ : state) {
    // The rate needs its own clock around the load. It includes starting the threads and creating
    // their clients.
    const auto t0 = std::chrono::steady_clock::now();
    auto lat = load(b.url, per_client, make_body);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    all.insert(all.end(), lat.begin(), lat.end());
  }
  // Each part arrives sorted, but several joined together are not.
  std::sort(all.begin(), all.end());
  report(state, all, seconds);
}

void BM_RealmEdgeCheckUserIdInRealm(benchmark::State& state) {
  // Ids do not repeat within a round: i stays below 300, so client 2 asks for 2000 to 2299.
  run_load(state, [](int c, int i) {
    return R"({"jsonrpc":"2.0","id":1,"method":"vyn_check_user_id_in_realm","params":[)" + std::to_string(c * 1000 + i) +
           "]}";
  });
}
BENCHMARK(BM_RealmEdgeCheckUserIdInRealm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RealmEdgeUserTreeMerkleProof(benchmark::State& state) {
  run_load(state, [](int c, int i) {
    // Large strides scatter the reads over the tree instead of walking neighbours: c = 1, i = 1
    // gives 112648 % 100000 = 12648. The modulo keeps to users that have a leaf.
    const uint64_t user = (static_cast<uint64_t>(c) * 7919 + static_cast<uint64_t>(i) * 104729) % USERS;
    return R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_user_tree_merkle_proof","params":[1,)" + std::to_string(user) +
           "]}";
  });
}
BENCHMARK(BM_RealmEdgeUserTreeMerkleProof)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

namespace {

// Claims from one layer of jobs, each signed by its worker (signing on the client side).
void BM_RealmEdgeClaim(benchmark::State& state) {
  auto& b = bench();
  const int per_client = 100;
  auto signer = vyn_node::SecretKeySigner::create(vyn_node::Bytes32{3, 1, 4, 1, 5, 9, 2, 6}).value();
  const std::string pk =
      vyn_node::worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), signer.public_key()).to_string();
  std::vector<double> all;
  double seconds = 0;
  // Runs on across iterations, so task indices are not reused: 0 to 3199 first, then 3200 to 6399.
  uint32_t next_task = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // As many jobs as claims, 32 * 100 = 3200 per iteration.
    std::vector<vyn_core::VProvingJobDataID> ids(static_cast<size_t>(CLIENTS * per_client));
    for (auto& id : ids) {
      id.goal_id = 1;
      id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
      id.task_index = next_task++;
    }
    vyn_core::VProvingTaskLayer layer{vyn_core::Uuid::new_v4(), {}, std::move(ids)};
    // The jobs must be saved before the clients start claiming them.
    if (!b.edge->runner.run(b.edge->task_store->save_task_topology_with_layers({layer}))) std::abort();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string edge_name = vyn_node::realm_edge_name(0);
    // The lambda runs on all client threads at once, and they share the signer, key text and edge
    // name by reference.
    auto lat = load(b.url, per_client, [&](int, int) {
      auto req = vyn_node::SignedRequest::sign_hashable(signer, vyn_node::claim_payload(), vyn_node::system_now_seconds(),
                                                        vyn_core::VYN_NETWORK_ID,
                                                        {vyn_node::GET_PENDING_JOB, edge_name, std::nullopt})
                     .value();
      req.worker_public_key = pk;
      nlohmann::json j;
      to_json(j, req);
      return R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_pending_job","params":[)" + j.dump() + "]}";
    });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    all.insert(all.end(), lat.begin(), lat.end());
  }
  std::sort(all.begin(), all.end());
  report(state, all, seconds);
}
BENCHMARK(BM_RealmEdgeClaim)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

namespace {

// End-cap submissions from 1 or 16 clients, each a new user's end cap with a real proof of
// the small end-cap circuit, while one more client reads user-tree proofs; both latencies.
void BM_RealmEdgeSubmitEndCap(benchmark::State& state) {
  // Info records print every item in full: the path is measured, not the terminal.
  spdlog::set_level(spdlog::level::warn);
  const int SUBMITTERS = static_cast<int>(state.range(0));
  // The total stays at 320 whatever the client count: 1 client sends 320, 16 send 20 each. The
  // count must divide 320, or the remainder is not sent.
  const int PER_CLIENT = 320 / SUBMITTERS;
  const size_t per_iteration = SUBMITTERS * PER_CLIENT;
  // Fixed by Iterations(2), so the number of users is known up front: 320 * 2 = 640, one for each
  // submission.
  const size_t iterations = static_cast<size_t>(state.max_iterations);
  auto redis = vyn_test::RedisServer::start();
  const SmallEndCapCircuit circuit;
  EndCapWorld world(1000, per_iteration * iterations);
  const auto coordinator = deployed_coordinator();
  InProcessEdge edge(redis->url(), 0, whitelist_json(false), coordinator->url(), 8, circuit.verifier());
  {
    // The world is seeded before the server starts, so no request meets a half-filled store.
    vyn_store::store::VYNStore writable = *edge.store;
    world.seed(writable, edge.runner);
  }
  rpc::ServerConfig cfg;
  cfg.max_connections = 100;
  auto server = rpc::Server::start(edge.runner.context().get_executor(), cfg, edge.table).value();
  const std::string url = "http://127.0.0.1:" + std::to_string(server->local_endpoint().port());

  std::vector<EndCapSubmission> all;
  // Proofs are made ahead of the timed loop, 32 users at a time, and kept in user order. The
  // minimum shortens the last part when the count is not a multiple of 32.
  for (size_t at = 0; at < world.users(); at += 32) {
    auto part = world.end_caps(circuit, at, std::min<size_t>(32, world.users() - at));
    for (auto& s : part) all.push_back(std::move(s));
  }

  // query_lat is written by the reader thread alone and read only after that thread is joined.
  std::vector<double> submit_lat, query_lat;
  double seconds = 0;
  size_t next = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::vector<std::vector<double>> lat(SUBMITTERS);
    std::thread reader([&] {
      auto client = rpc::HttpClient::create(url).value();
      // Reads continue until the submitters are done, so the submissions run against a steady
      // query load.
      for (uint64_t i = 0; !done.load(); ++i) {
        const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_user_tree_merkle_proof","params":[3,)" +
                                 std::to_string(world.first_user() + i % world.users()) + "]}";
        const auto t0 = std::chrono::steady_clock::now();
        auto r = client.post(body);
        if (!r || r->status != 200) std::abort();
        query_lat.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    });
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < SUBMITTERS; ++c)
      clients.emplace_back([&, c] {
        auto client = rpc::HttpClient::create(url).value();
        for (int i = 0; i < PER_CLIENT; ++i) {
          // Each client owns a separate slice of the round. With 16 clients in the second round,
          // client 3 at i = 5 takes 320 + 3 * 20 + 5 = 385.
          const auto& s = all[next + static_cast<size_t>(c * PER_CLIENT + i)];
          const auto a = std::chrono::steady_clock::now();
          auto r = client.post(s.body);
          const auto b = std::chrono::steady_clock::now();
          // JSON-RPC can report an error under HTTP status 200, so the body is searched for the ok
          // result too.
          if (!r || r->status != 200 || r->body.find("\"ok\"") == std::string::npos) {
            std::fprintf(stderr, "submission refused: %s\n", r ? r->body.c_str() : r.error().message.c_str());
            std::abort();
          }
          lat[c].push_back(std::chrono::duration<double, std::milli>(b - a).count());
        }
      });
    for (auto& t : clients) t.join();
    // Taken before the reader is stopped, so its last request does not lengthen the submission
    // time.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Must be set before the join, since the reader loops until it sees the flag.
    done = true;
    reader.join();
    // Moves on to users whose end caps have not been sent yet.
    next += per_iteration;
    for (auto& v : lat) submit_lat.insert(submit_lat.end(), v.begin(), v.end());
  }
  std::sort(submit_lat.begin(), submit_lat.end());
  std::sort(query_lat.begin(), query_lat.end());
  report(state, submit_lat, seconds);
  state.counters["query_p99_ms"] = query_lat[query_lat.size() * 99 / 100];
  state.counters["queries"] = static_cast<double>(query_lat.size());
  // Releases the server while the edge, whose executor it runs on, still exists.
  server.reset();
}
BENCHMARK(BM_RealmEdgeSubmitEndCap)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

}  // namespace realm_edge_bench
