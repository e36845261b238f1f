// The node program as a process: `--help` from exec to exit, the coordinator edge from
// exec to its first JSON-RPC answer, the worker from exec to its running tasks, and each
// role's stop on SIGTERM while idle. Real processes on loopback, a redis-server of its own.
// And how an edge's answers scale with its clients, as its role serves them beside the same
// edge on the servers' test set-up.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "coordinator_edge_support.hpp"
#include "run_cli.hpp"
#include "support/backup_await.hpp"
#include "support/realm_processor_world.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_node/testing/job_edge.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace node_program_bench {

namespace {

using namespace rollup_cli_test;
using Clock = std::chrono::steady_clock;
namespace rpc = vyn_rollup_utils::rpc;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void BM_ProgramHelp(benchmark::State& state) {
  TempDir dir;
  for (auto _ : state) {
    Child c({"--help"}, dir.path());
    if (c.finish() != 0) state.SkipWithError("--help failed");
  }
}
BENCHMARK(BM_ProgramHelp)->Unit(benchmark::kMillisecond)->UseRealTime();

// A redis-server and a genesis store for the coordinator edge.
struct EdgeWorld {
  TempDir dir;
  std::unique_ptr<vyn_test::RedisServer> redis = vyn_test::RedisServer::start();
  EdgeWorld() {
    auto store = realm_test::open_lmdb(dir.path());
    auto journal = vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(store));
    (void)vyn_test::await(vyn_node::coordinator::processor::initialize_store(*journal, vyn_core::GenesisConfig{}));
    (void)journal->flush_simple();
    write_file(dir / "config.json", R"({"whitelist": {"enabled": false, "secp256k1": []}})");
  }
};

bool answers(uint16_t port) {
  rpc::ClientConfig cfg;
  cfg.timeout = std::chrono::milliseconds(2000);
  auto client = rpc::RpcClient::create("http://127.0.0.1:" + std::to_string(port), cfg);
  return client && client->call("vyn_get_latest_checkpoint", nlohmann::json::array());
}

// Time per iteration: exec to the first answer. Counter "idle_stop_ms": SIGTERM to exit.
void BM_CoordinatorEdgeToServing(benchmark::State& state) {
  EdgeWorld w;
  double stop_total = 0;
  for (auto _ : state) {
    const uint16_t port = vyn_test::RedisServer::free_port();
    const auto t0 = Clock::now();
    Child c({"coordinator-edge", "--redis-uri", w.redis->url(0), "--listen-addr", "127.0.0.1:" + std::to_string(port),
             "--config-path", "config.json", "--database", "lmdbx", "--lmdbx-path", (w.dir / "db").string(),
             "--lmdbx-mmap-size-gb", "1"},
            w.dir.path(), Env{{"JWT_SECRET", std::string(64, 'a')}});
    const auto deadline = t0 + std::chrono::seconds(60);
    while (!answers(port) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state.SetIterationTime(seconds_since(t0));
    const auto t1 = Clock::now();
    c.signal(SIGTERM);
    if (c.finish(std::chrono::seconds(60)) != 0) state.SkipWithError("the edge did not exit 0");
    stop_total += seconds_since(t1);
  }
  state.counters["idle_stop_ms"] = benchmark::Counter(stop_total * 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CoordinatorEdgeToServing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The worker builds every circuit at start-up (seconds, about 2.5 GB): a few iterations.
// Time per iteration: exec to "Started N worker threads". Counter "idle_stop_ms".
void BM_WorkerToStarted(benchmark::State& state) {
  auto edge = std::make_shared<vyn_node::testing::MemoryJobEdge>(vyn_prover::secp_signature_circuit_fingerprint());
  auto table = vyn_node::into_rpc(edge);
  (void)table.add_sync("vyn_get_user_id", [](const rpc::Json&) { return rpc::MethodResult(rpc::Json(7)); });
  auto server = rpc::BackgroundServer::start({}, std::move(table), 2);
  if (!server) {
    state.SkipWithError("no stand-in edge");
    return;
  }
  TempDir dir;
  write_file(dir / "config.json",
             R"({"network": {"users_per_realm": 1, "global_user_tree_height": 8, "realm_user_tree_height": 4,
    "native_currency": "VYN", "coordinator_configs": [{"id": 0, "rpc_url": [")" +
                 (*server)->url() + R"("]}], "realm_configs": []}})");
  double stop_total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Child c({"worker", "--private-key", "0x" + std::string(63, '0') + "9"}, dir.path());
    if (!c.wait_for("worker threads", std::chrono::seconds(300))) {
      state.SkipWithError("the worker did not start");
      break;
    }
    state.SetIterationTime(seconds_since(t0));
    const auto t1 = Clock::now();
    c.signal(SIGTERM);
    if (c.finish(std::chrono::seconds(60)) != 0) state.SkipWithError("the worker did not exit 0");
    stop_total += seconds_since(t1);
  }
  state.counters["idle_stop_ms"] = benchmark::Counter(stop_total * 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WorkerToStarted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// A keep-alive HTTP/1.1 client on a plain socket, so that the clients take little of the
// machine beside the server they measure: each request written whole, its answer read by its
// Content-Length into a buffer that is kept.
class PlainClient {
 public:
  explicit PlainClient(const std::string& url) {
    const uint16_t port = static_cast<uint16_t>(std::stoul(url.substr(url.rfind(':') + 1)));
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      close();
      return;
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~PlainClient() { close(); }
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;
  bool connected() const { return fd_ >= 0; }

  // The body of the answer to a POST of `body`, valid until the next call; an error text
  // when the answer is not a 200 or the connection failed.
  std::expected<std::string_view, std::string> post(std::string_view body) {
    request_.clear();
    request_ += "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ";
    request_ += std::to_string(body.size());
    request_ += "\r\n\r\n";
    request_ += body;
    for (size_t sent = 0; sent < request_.size();) {
      const ssize_t n = ::send(fd_, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return std::unexpected(std::string("send failed"));
      sent += static_cast<size_t>(n);
    }
    buf_.erase(0, std::exchange(answered_, 0));
    size_t header_end;
    while ((header_end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!read_more()) return std::unexpected(std::string("connection closed"));
    const std::string_view header(buf_.data(), header_end);
    if (!header.starts_with("HTTP/1.1 200")) return std::unexpected(std::string(header.substr(0, header.find('\r'))));
    const size_t at = find_field(header, "content-length:");
    if (at == std::string_view::npos) return std::unexpected(std::string("no Content-Length"));
    const size_t length = std::strtoul(header.data() + at, nullptr, 10);
    const size_t end = header_end + 4 + length;
    while (buf_.size() < end)
      if (!read_more()) return std::unexpected(std::string("connection closed"));
    answered_ = end;
    return std::string_view(buf_).substr(header_end + 4, length);
  }

 private:
  bool read_more() {
    const size_t had = buf_.size();
    buf_.resize(had + 16 * 1024);
    const ssize_t n = ::recv(fd_, buf_.data() + had, 16 * 1024, 0);
    buf_.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    return n > 0;
  }
  // Where the value of a header field (`name` in lower case, with its colon) begins.
  static size_t find_field(std::string_view header, std::string_view name) {
    for (size_t line = header.find("\r\n"); line != std::string_view::npos; line = header.find("\r\n", line + 2)) {
      const std::string_view rest = header.substr(line + 2);
      if (rest.size() < name.size()) break;
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(rest[i])) == name[i];
      if (same) return line + 2 + name.size();
    }
    return std::string_view::npos;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::string request_, buf_;
  size_t answered_ = 0;
};

// A user's proof in the global user tree at the genesis checkpoint: a read of a few dozen
// store nodes, the same for every user. Each benchmark thread is one client on its own
// keep-alive connection; items per second are the edge's answers a second, all clients together.
// The clients arrive one at a time, as clients of a server do, each answered once before the
// next connects (all at once, the server takes them together in one turn of its accept loop).
void read_user_proofs(benchmark::State& state, const std::string& url) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20) * state.thread_index());
  PlainClient client(url);
  if (!client.connected()) {
    state.SkipWithError("no connection");
    return;
  }
  uint64_t user = static_cast<uint64_t>(state.thread_index()) << 20;
  std::string body;
  const auto call = [&] {
    body = R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_user_tree_merkle_proof","params":[0,)";
    body += std::to_string(user++ & 0xFFFFFF);
    body += "]}";
    auto r = client.post(body);
    if (!r || r->find(R"("result")") == std::string_view::npos) {
      state.SkipWithError(r ? std::string(r->substr(0, 200)).c_str() : r.error().c_str());
      return false;
    }
    return true;
  };
  if (!call()) return;
  for (auto _ : state)
    if (!call()) break;
  state.SetItemsProcessed(state.iterations());
}

// The threads of process `pid` and the CPU time each has used, in clock ticks.
std::map<std::string, uint64_t> thread_ticks(pid_t pid) {
  std::map<std::string, uint64_t> ticks;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The fields after the name (which may hold spaces): state is the 3rd, utime the 14th.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    ticks[task.path().filename().string()] = utime + stime;
  }
  return ticks;
}

// The coordinator edge as the node program `program` runs it: its process, its runtime of a
// thread a core, the role started as `coordinator-edge` starts it. Started once, on a thread
// that lives as long as the benchmark binary (which also reads what the edge writes).
struct EdgeRole {
  std::string url;
  pid_t pid = 0;
};
EdgeRole start_edge_role(const std::string& program) {
  std::promise<EdgeRole> made;
  auto f = made.get_future();
  std::thread([&made, program] {
    auto* w = new EdgeWorld();
    const uint16_t port = vyn_test::RedisServer::free_port();
    auto* c = new vyn_testing::Child(
        program,
        {"coordinator-edge", "--redis-uri", w->redis->url(0), "--listen-addr", "127.0.0.1:" + std::to_string(port),
         "--config-path", "config.json", "--database", "lmdbx", "--lmdbx-path", (w->dir / "db").string(),
         "--lmdbx-mmap-size-gb", "1"},
        w->dir.path(), program_environment(w->dir.path(), Env{{"JWT_SECRET", std::string(64, 'a')}, {"SPDLOG_LEVEL", "warn"}}));
    // The edge and its folder end with the binary (the redis-server ends with this thread).
    static std::vector<std::pair<pid_t, std::filesystem::path>> started;
    static std::once_flag at_exit;
    started.emplace_back(c->pid(), w->dir.path());
    std::call_once(at_exit, [] {
      std::atexit([] {
        for (const auto& [pid, dir] : started) {
          ::kill(pid, SIGKILL);
          std::error_code ec;
          std::filesystem::remove_all(dir, ec);
        }
      });
    });
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!answers(port) && Clock::now() < deadline) c->drain(std::chrono::milliseconds(20));
    made.set_value(EdgeRole{"http://127.0.0.1:" + std::to_string(port), c->pid()});
    for (;;) c->drain(std::chrono::milliseconds(1000));
  }).detach();
  return f.get();
}

const EdgeRole& edge_role() {
  static const EdgeRole role = start_edge_role(VYN_ROLLUP_CLI_BIN);
  return role;
}

// The proofs read from `role`, with what its threads did meanwhile: "busy_threads", those that
// ran at least a quarter of the time, and "cores", the CPU time of all of them over the time.
void read_role_proofs(benchmark::State& state, const EdgeRole& role) {
  std::map<std::string, uint64_t> before;
  const auto t0 = Clock::now();
  if (state.thread_index() == 0) before = thread_ticks(role.pid);
  read_user_proofs(state, role.url);
  if (state.thread_index() != 0) return;
  const double wall = seconds_since(t0);
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  size_t busy = 0;
  uint64_t total = 0;
  for (const auto& [task, ticks] : thread_ticks(role.pid)) {
    const uint64_t used = ticks - std::min(ticks, before.contains(task) ? before[task] : 0);
    total += used;
    if (static_cast<double>(used) / hz >= wall / 4) ++busy;
  }
  state.counters["busy_threads"] = static_cast<double>(busy);
  state.counters["cores"] = static_cast<double>(total) / hz / wall;
}

void BM_EdgeRoleUserProofs(benchmark::State& state) { read_role_proofs(state, edge_role()); }
BENCHMARK(BM_EdgeRoleUserProofs)->Threads(1)->Threads(4)->Threads(8)->Threads(15)->UseRealTime();

// The same with another build of the node program, named by VYN_BENCH_REFERENCE_PROGRAM, beside
// it in one run (an earlier commit's, say), so that a change's figures are read on one machine
// at one time.
[[maybe_unused]] const bool reference_registered = [] {
  const char* program = std::getenv("VYN_BENCH_REFERENCE_PROGRAM");
  if (program == nullptr || *program == '\0') return false;
  benchmark::RegisterBenchmark("BM_EdgeRoleUserProofsReference",
                               [path = std::string(program)](benchmark::State& state) {
                                 static const EdgeRole role = start_edge_role(path);
                                 read_role_proofs(state, role);
                               })
      ->Threads(1)
      ->Threads(4)
      ->Threads(8)
      ->Threads(15)
      ->UseRealTime();
  return true;
}();

// The same edge in this process on threads of its own (as many as the program's runtime has),
// as the servers' other benchmarks and the transport tests run it.
const std::string& edge_test_server_url() {
  static const std::string url = [] {
    std::promise<std::string> made;
    auto f = made.get_future();
    std::thread([&made] {
      auto* e = new vyn_bench::InProcessCoordinatorEdge(16, {}, {}, {}, std::max(1u, std::thread::hardware_concurrency()));
      static const std::filesystem::path dir = e->dir;
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      });
      made.set_value(e->url);
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    return f.get();
  }();
  return url;
}

void BM_EdgeTestServerUserProofs(benchmark::State& state) { read_user_proofs(state, edge_test_server_url()); }
BENCHMARK(BM_EdgeTestServerUserProofs)->Threads(1)->Threads(4)->Threads(8)->Threads(15)->UseRealTime();

}  // namespace

}  // namespace node_program_bench
