/*
 * Builds the servers a realm edge test needs and removes them again, tying each child process,
 * thread and temporary folder to the life of one object. A test can drive the edge in two ways:
 * InProcessEdge sends JSON-RPC bodies straight to the method table on a Runner, while EdgeProcess
 * starts the launcher and is reached over HTTP through post and call. Child processes start in
 * spawn_process, with output going to a log file; EdgeProcess reads its log to learn the port.
 * Redis and the coordinator must be up before an edge that is to use them, since their URLs are
 * handed over at construction. Member order matters throughout, as folders must outlive the
 * processes and stores that use them.
 */
#pragma once
// What the realm edge tests share: a redis-server that keeps its data across a kill, the
// edge launcher as a child process, the edge's handler built in-process over a temporary
// LMDB store, a stand-in coordinator answering from a script, and a blocking runner for
// awaitables.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "support/redis_server_fixture.hpp"
#include "vyn_core/network.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_node/realm/edge/mod.hpp"
#include "vyn_node/realm/edge/sync.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace vyn_edge_test {

namespace asio = boost::asio;
namespace rpc = vyn_rollup_utils::rpc;
using namespace std::chrono_literals;
using rpc::Json;

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so it needs a writable string, and path_ is set
    // only from the finished name.
    std::string templ = (std::filesystem::temp_directory_path() / "vyn-edge-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened yields an empty string, so a log can be polled before the child has
// created it.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Forks and execs; the child dies with the test, its output goes to `log`.
inline pid_t spawn_process(std::vector<std::string> args, const std::filesystem::path& log,
                           const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {}) {
  // Made before the fork: the test process has threads (see find_program).
  args[0] = vyn_testing::find_program(args[0]);
  // Taken after args[0] is resolved, because execve does not search PATH and needs the program's
  // actual path.
  const auto argv = vyn_testing::exec_pointers(args);
  vyn_testing::Env changes;
  for (const auto& [k, v] : env) changes[k] = v;
  auto vars = vyn_testing::environment_with(changes);
  const auto envp = vyn_testing::exec_pointers(vars);
  // Turned into a string before the fork, so the child has nothing left to allocate; another
  // thread may have held the allocator's lock at the moment of the fork.
  const std::string log_path = log.string();
  // Remembered for the child, which compares it with getppid(). On Linux the death signal follows
  // the thread that forked, so call this from a thread that outlives the child.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // The parent leaves here with the child's pid, or with -1 when the fork failed. Everything below
  // runs in the child alone and must keep to plain system calls.
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no signal would ever come. The child then already
  // has another parent, and ends itself here.
  if (::getppid() != parent) ::_exit(127);
  const int in = ::open("/dev/null", O_RDONLY);
  // O_APPEND lets a restarted process go on in the same log without overwriting what the earlier
  // one wrote.
  const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (in < 0 || out < 0) ::_exit(127);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

// The exit status, or -1 when the process is still running at the deadline.
inline int wait_exit(pid_t pid, std::chrono::milliseconds deadline = 60s) {
  // Polls with WNOHANG every 10 ms, since waitpid itself has no timeout. Finding the exit also
  // reaps the child, so its pid must not be used afterwards.
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // An exit code is returned as it is, and death by a signal as 128 plus its number, as shells
    // do: SIGKILL is 9, so a killed child gives 137. Neither can be mistaken for the -1 of a
    // timeout.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// redis-server with an append-only file synced on every write, restartable on its port
// and folder after a kill.
class PersistentRedis {
 public:
  // The port is chosen once and kept, so url() stays valid across kill_now() and start(). dir_ is
  // declared first and so exists before start() writes into it.
  PersistentRedis() : port_(vyn_test::RedisServer::free_port()) { start(); }
  ~PersistentRedis() { kill_now(); }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }
  // Call it again only after kill_now(), because pid_ is overwritten. The server reads the
  // append-only file in the same folder and so comes back with its data.
  void start() {
    pid_ = spawn_process({"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "",
                          "--appendonly", "yes", "--appendfsync", "always", "--dir", dir_.path().string(),
                          "--daemonize", "no"},
                         dir_.path() / "redis.log");
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      // While the server is coming up, a thrown connection error or any answer other than PONG
      // just means another try 10 ms later.
      try {
        vyn_test::RawRedis raw(port_);
        if (raw.command({"PING"}).str == "PONG") return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("redis-server did not start");
  }
  // SIGKILL gives the server no chance to save or close anything. Waiting for it afterwards means
  // it is really gone before a restart takes the port or the folder is removed, and pid_ at -1
  // turns a second call into a no-op.
  void kill_now() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  TempDir dir_;
  uint16_t port_;
  pid_t pid_ = -1;
};

// Runs an awaitable on a context of its own with a few threads and waits for it.
class Runner {
 public:
  // The work guard must exist before the threads start, or run() would return at once on a context
  // with nothing to do.
  explicit Runner(unsigned threads = 3) : guard_(asio::make_work_guard(ioc_)) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  // Stopping the context drops work still pending instead of waiting for it. The threads must be
  // joined before ioc_ is destroyed, and a thread destroyed unjoined would terminate the program.
  ~Runner() {
    guard_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  template <class T>
  T run(asio::awaitable<T> a) {
    // A strand, as the server's connections have: the RPC client posts its completion to
    // the caller's executor.
    auto f = asio::co_spawn(asio::make_strand(ioc_), std::move(a), asio::use_future);
    // The wait blocks the calling thread, so call run from outside the context's own threads. A
    // timeout does not cancel the coroutine, so whatever it refers to must stay alive; an
    // exception thrown inside it comes out of get().
    if (f.wait_for(60s) != std::future_status::ready) throw std::runtime_error("awaitable did not finish in 60 s");
    return f.get();
  }
  asio::io_context& context() { return ioc_; }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// For example, true with the one address "a" gives
// {"whitelist":{"enabled":true,"secp256k1":["a"]}}. Without addresses the list is an empty array,
// not a missing key.
inline std::string whitelist_json(bool enabled, const std::vector<std::string>& addresses = {}) {
  Json j;
  j["whitelist"]["enabled"] = enabled;
  j["whitelist"]["secp256k1"] = addresses;
  return j.dump();
}

// Both inputs are empty, so the verifier holds no circuit's common data and is cheap to make.
// InProcessEdge falls back to it when the caller passes none.
inline vyn_crypto::common::GenericCircuitVerifier empty_verifier() {
  auto common = vyn_crypto::common::GenericCircuitCommonDataLibrary::from_serialized({}, {});
  return vyn_crypto::common::GenericCircuitVerifier(vyn_crypto::common::get_cached_circuit_library(), std::move(*common));
}

// The edge's handler and method table in-process, over a temporary LMDB store and a Redis.
struct InProcessEdge {
  // Members are destroyed in reverse order, so the declaration order counts: dir goes last, after
  // the store inside it has been released, and runner outlives everything built on its context.
  TempDir dir;
  Runner runner;
  std::shared_ptr<const vyn_node::realm::edge::VYNStore> store;
  std::shared_ptr<const vyn_node::realm::edge::ProofStoreRedisAsync> proof_store;
  std::shared_ptr<vyn_node::realm::edge::VProvingTaskStoreImpl> task_store;
  std::shared_ptr<const vyn_node::realm::edge::RealmEdgeContext> context;
  std::shared_ptr<vyn_node::realm::edge::RealmEdgeHandler> handler;
  rpc::MethodTable table;

  // Each step needs the ones before it: stores, then the context over them, then whitelist and
  // watcher, then the handler and its table. A failed step throws with its name in front of the
  // message, so a test shows which one broke.
  InProcessEdge(const std::string& redis_url, uint32_t realm_id, std::string whitelist = whitelist_json(false),
                std::string coordinator = "http://127.0.0.1:1", unsigned threads = 3,
                std::optional<vyn_crypto::common::GenericCircuitVerifier> verifier = std::nullopt,
                std::chrono::milliseconds user_lookup_timeout = vyn_node::realm::edge::USER_LOOKUP_TIMEOUT)
      : runner(threads) {
    using namespace vyn_node::realm::edge;
    vyn_store::store::LmdbxConfig lmdb;
    lmdb.lmdbx_path = (dir.path() / "db").string();
    lmdb.lmdbx_mmap_size_gb = 1;
    auto opened = VYNStore::open(vyn_store::store::Backend{lmdb});
    if (!opened) throw std::runtime_error("lmdb: " + opened.error().message);
    store = std::make_shared<const VYNStore>(std::move(*opened));
    auto pool = runner.run(vyn_store::queue::new_redis_async_pool(redis_url, 8));
    if (!pool) throw std::runtime_error("pool: " + pool.error().message);
    proof_store = std::make_shared<const ProofStoreRedisAsync>("rwq0", std::move(*pool));
    auto ts = runner.run(VProvingTaskStoreImpl::create(redis_url, 8));
    if (!ts) throw std::runtime_error("task store: " + ts.error().message);
    task_store = std::move(*ts);
    auto heights = ContractHeights::from_coordinator(coordinator);
    if (!heights) throw std::runtime_error("contract heights: " + heights.error().message);
    // The same proof store fills two of the context's parameters, so both uses reach one Redis
    // pool.
    context = RealmEdgeContext::create(store, proof_store, proof_store,
                                       std::make_shared<const GenericCircuitVerifier>(verifier ? std::move(*verifier)
                                                                                                : empty_verifier()),
                                       RealmConfig::get_standard(realm_id), std::make_shared<VerifyPool>(2),
                                       std::move(*heights));
    const auto cfg = dir.path() / "config.json";
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before the whitelist cache is given the path.
    std::ofstream(cfg) << whitelist;
    auto wl = vyn_node::WhiteListCache::create(cfg.string(), runner.context().get_executor(), vyn_core::VYN_NETWORK_ID,
                                               vyn_prover::secp_signature_circuit_fingerprint(), std::chrono::hours(1));
    if (!wl) throw std::runtime_error("whitelist: " + wl.error().message);
    auto watcher = runner.run(vyn_node::watcher_service::WatcherClient::create(redis_url));
    if (!watcher) throw std::runtime_error("watcher: " + watcher.error().message);
    // Set before the client moves into a pointer to const, through which it could no longer be
    // changed.
    watcher->set_node_id(std::to_string(realm_id));
    auto h = RealmEdgeHandler::create(context, proof_store, task_store, std::move(*wl),
                                      std::make_shared<const vyn_node::watcher_service::WatcherClient>(std::move(*watcher)),
                                      coordinator, RewardProofLimits{}, user_lookup_timeout);
    if (!h) throw std::runtime_error("handler: " + h.error().message);
    handler = *h;
    auto t = build_method_table(handler);
    if (!t) throw std::runtime_error("table: " + t.error().message);
    table = std::move(*t);
  }
  // Runs while runner's threads are still alive, and lets go in the reverse of the order of
  // construction, starting with the table built over the handler. A test that keeps its own copy
  // of one of these pointers must drop it first, or the object outlives the context.
  ~InProcessEdge() {
    // Handlers own Redis connections of the runner's context.
    table = rpc::MethodTable();
    handler.reset();
    context.reset();
    task_store.reset();
    proof_store.reset();
  }

  // One JSON-RPC call through the method table; the whole reply object.
  Json call(const std::string& method, Json params) {
    Json req = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
    return raw(req.dump());
  }
  // Takes the body as it stands, so malformed requests can be sent too. When dispatch gives no
  // reply the result is a null Json, which a test can tell from a reply object.
  Json raw(const std::string& body) {
    auto reply = runner.run(rpc::dispatch(table, body));
    if (!reply) return Json();
    return Json::parse(*reply);
  }
};

// The coordinator edge as a test sees it: each method answers from a script, every call
// and its bearer token are recorded.
class StandInCoordinator {
 public:
  using Script = std::function<rpc::MethodResult(const Json& params)>;
  struct Call {
    std::string method;
    Json params;
    std::optional<std::string> token;
    std::chrono::steady_clock::time_point at;
  };

  explicit StandInCoordinator(std::map<std::string, Script> scripts) : scripts_(std::move(scripts)) {
    rpc::MethodTable table;
    for (const auto& [name, _] : scripts_) {
      (void)table.add_sync(name, [this, name](const Json& params) -> rpc::MethodResult {
        // The lock is held while the script runs, so scripts run one at a time and may share
        // state, but a script must not call calls() or calls_of(), which take the same mutex. The
        // call is recorded first and thus counts even when the script answers with an error.
        std::lock_guard l(mu_);
        calls_.push_back({name, params, last_token_, std::chrono::steady_clock::now()});
        return scripts_.at(name)(params);
      });
    }
    rpc::ServerConfig cfg;
    cfg.authorize = [this](const rpc::HttpRequest& req) -> std::optional<rpc::Rejection> {
      std::lock_guard l(mu_);
      // A method's handler receives only the params, so last_token_ carries the token over to it
      // from this hook. Returning nullopt rejects nothing: requests without a token get through
      // and are recorded with an empty one.
      last_token_ = rpc::bearer_token(req);
      return std::nullopt;
    };
    auto s = rpc::BackgroundServer::start(cfg, std::move(table), 1);
    if (!s) throw std::runtime_error("stand-in coordinator: " + s.error().message);
    server_ = std::move(*s);
  }
  std::string url() const { return server_->url(); }
  // Returns a copy made under the lock, so a test can go through it while the server keeps adding
  // calls.
  std::vector<Call> calls() const {
    std::lock_guard l(mu_);
    return calls_;
  }
  std::vector<Call> calls_of(const std::string& method) const {
    std::vector<Call> out;
    for (auto& c : calls())
      if (c.method == method) out.push_back(c);
    return out;
  }
  // From here on url() must not be used, as it reads through server_. The recorded calls stay
  // readable.
  void stop() { server_.reset(); }

 private:
  std::map<std::string, Script> scripts_;
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::optional<std::string> last_token_;
  // Declared last and so destroyed first: the server's handlers use the mutex, the scripts and the
  // call list through this.
  std::unique_ptr<rpc::BackgroundServer> server_;
};

// The coordinator's "vyn_get_contract_leaf_data" for contracts deployed with the given
// state tree heights; any other contract is not found, as the coordinator answers it.
inline StandInCoordinator::Script contract_leaf_script(std::map<uint64_t, uint64_t> heights) {
  return [heights = std::move(heights)](const Json& params) -> rpc::MethodResult {
    // Accepts the id by position or by name: [5] and {"contract_id":5} both look up contract 5.
    const Json& id = params.is_array() ? params.at(0) : params.at("contract_id");
    const auto it = heights.find(id.get<uint64_t>());
    if (it == heights.end()) return std::unexpected(rpc::ErrorObject{1, "Contract not found", std::nullopt});
    vyn_data::vdata::VYNContractLeaf leaf;
    // The contract's id goes into the deployer, so each leaf differs and can be foretold. With
    // heights {5: 20}, contract 5 gets the deployer (5, 1, 1, 1) and the height 20.
    leaf.deployer = vyn_core::VHashOut::from_elements(it->first, 1, 1, 1);
    leaf.state_tree_height = it->second;
    return Json(vyn_core::to_json_value(leaf));
  };
}

// The same heights without a server, for an intake built in-process.
inline std::shared_ptr<const vyn_node::realm::edge::ContractHeights> fixed_contract_heights(
    std::map<uint64_t, uint64_t> heights) {
  using namespace vyn_node::realm::edge;
  // The coroutine reads the map from the lambda's own capture, and an awaitable starts only when
  // awaited, so the ContractHeights holding the lambda must live until the lookup has finished.
  auto lookup = [heights = std::move(heights)](uint64_t id) -> asio::awaitable<ContractHeightResult<uint64_t>> {
    const auto it = heights.find(id);
    ContractHeightError not_found{ContractHeightError::Kind::NotDeployed, std::string(CONTRACT_NOT_FOUND_TEXT)};
    if (it == heights.end()) co_return std::unexpected(std::move(not_found));
    co_return it->second;
  };
  return std::make_shared<const ContractHeights>(std::move(lookup));
}

#ifdef VYN_REALM_EDGE_LAUNCHER
// The launcher as a child process; `port()` once it serves.
class EdgeProcess {
 public:
  struct Options {
    std::string redis_url;
    std::string coordinator = "http://127.0.0.1:1";
    // Port 0 lets the system pick a free port, so tests can run side by side; the real one is read
    // from the log.
    std::string listen = "127.0.0.1:0";
    std::optional<std::string> jwt_secret = std::string("test-secret");
    std::string whitelist = whitelist_json(false);
    std::vector<std::string> extra{};
    // When false, the constructor returns right after the launch and port() stays 0 until
    // wait_serving() is called. This suits a start that is meant to fail, followed by wait().
    bool wait_serving = true;
    // Workers' proofs checked with the built-in verifier (off: taken unchecked).
    bool proof_verifier = false;
    // Writes the state store (its LMDB folder is the argument) before the edge opens it.
    std::function<void(const std::filesystem::path&)> seed_store{};
  };
  explicit EdgeProcess(Options o) : options_(std::move(o)) {
    // The configuration and the seeded store must be complete before the launch, as the child may
    // open them at once.
    std::ofstream(dir_.path() / "config.json") << options_.whitelist;
    if (options_.seed_store) options_.seed_store(dir_.path() / "db");
    launch();
    if (options_.wait_serving) wait_serving();
  }
  ~EdgeProcess() { kill_now(); }
  void kill_now() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // A new process over the same folder, store and options; the log goes on in one file.
  void restart() {
    kill_now();
    std::ofstream(log_path(), std::ios::app) << "\n--- restart ---\n";
    // Measured after the marker is written and the old process is gone, so wait_serving() cannot
    // find the earlier process's port line. With port 0 the new port may differ, so ask for url()
    // again after a restart.
    log_offset_ = std::filesystem::file_size(log_path());
    launch();
    wait_serving();
  }
  void launch() {
    std::vector<std::string> args = {VYN_REALM_EDGE_LAUNCHER, "--database", "lmdbx", "--lmdbx-path",
                                     (dir_.path() / "db").string(), "--lmdbx-mmap-size-gb", "1", "--listen-addr",
                                     options_.listen, "--redis-uri", options_.redis_url, "--config-path",
                                     (dir_.path() / "config.json").string(), "--coordinator-addr", options_.coordinator};
    if (!options_.proof_verifier) args.push_back("--no-proof-verifier");
    // Extra arguments come last, after the fixed ones.
    args.insert(args.end(), options_.extra.begin(), options_.extra.end());
    pid_ = spawn_process(args, log_path(), {{"JWT_SECRET", options_.jwt_secret}, {"SPDLOG_LEVEL", "debug"}});
  }
  void wait_serving() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      const std::string log = read_file(log_path()).substr(log_offset_);
      const auto at = log.find("REALM_EDGE_PORT=");
      if (at != std::string::npos) {
        // 16 is the length of "REALM_EDGE_PORT=", and stoul stops at the line's end:
        // "REALM_EDGE_PORT=40123" gives 40123. The launcher prints this line only once it serves,
        // and flushes it straight away.
        port_ = static_cast<uint16_t>(std::stoul(log.substr(at + 16)));
        return;
      }
      int status = 0;
      // A child that ended early is noticed here rather than after 60 s, and its log goes into the
      // error. It has now been reaped, so pid_ is cleared to keep kill_now() from signalling a pid
      // that may have been given to another process.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("edge exited before serving:\n" + log);
      }
      std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("edge did not serve within 60 s:\n" + read_file(log_path()));
  }
  // Needs a child that has not been reaped yet. The launcher answers SIGTERM with status 0; a
  // result of -1 means it was still running after 60 s, and pid_ is then kept so that the
  // destructor can kill it.
  int signal_and_wait(int sig) {
    ::kill(pid_, sig);
    const int s = wait_exit(pid_);
    if (s >= 0) pid_ = -1;
    return s;
  }
  // For a child that ends by itself: the launcher gives 1 for a failed start-up and 2 for options
  // it refuses after parsing.
  int wait() {
    const int s = wait_exit(pid_);
    if (s >= 0) pid_ = -1;
    return s;
  }
  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path log_path() const { return dir_.path() / "edge.log"; }
  std::string log() const { return read_file(log_path()); }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  Options options_;
  TempDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  // Where the current process's output begins in the shared log; 0 until the first restart.
  size_t log_offset_ = 0;
};

#endif

// One POST to the edge; the HTTP status and the body.
inline std::pair<long, std::string> post(const std::string& url, const std::string& body) {
  auto client = rpc::HttpClient::create(url);
  // Status 0 marks a request that was never sent, with the reason in place of the body.
  if (!client) return {0, client.error().message};
  auto r = client->post(body);
  if (!r) return {r.error().http_status, r.error().message};
  return {r->status, r->body};
}

inline Json call(const std::string& url, const std::string& method, Json params) {
  Json req = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", std::move(params)}};
  auto [status, body] = post(url, req.dump());
  auto j = rpc::parse_json(body);
  // A body that is not JSON is wrapped instead of thrown: status 401 with the text "no" becomes
  // {"transport_error":"no","status":401}. A test can thus check for transport_error before it
  // looks at result or error.
  if (!j) return Json{{"transport_error", body}, {"status", status}};
  return *j;
}

}  // namespace vyn_edge_test
