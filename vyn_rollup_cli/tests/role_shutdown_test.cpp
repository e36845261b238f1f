// Every long-running role of the node program, started as the built program over its real
// stores, is sent SIGTERM in its longest work: an edge and the API service with a request
// that never completes, a processor mid-block waiting on its jobs, a worker mid-proof, the
// watcher with a post in flight. Each exits 0 within STOP_BOUND, and a restart takes the
// work up again: the block is built again and lands once, the worker's job goes out again,
// the watcher's event is sent.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include "../../vyn_core/tests/support/machine_load.hpp"
#include "cli.hpp"
#include "edge_roles.hpp"
#include "postgres_fixture.hpp"
#include "support/coordinator_fixture.hpp"
#include "support/watcher_role_support.hpp"
#include "vyn_node/coordinator/processor/node.hpp"
#include "vyn_node/testing/store_job_edge.hpp"
#include "vyn_node/watcher_service/watcher.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace rollup_cli_test;
namespace asio = boost::asio;
namespace rpc = vyn_rollup_utils::rpc;
namespace rp = vyn_node::realm::processor;
namespace tq = vyn_store::queue::task_queue;
using Clock = std::chrono::steady_clock;
using vyn_core::VHashOut;

const int SLOW = std::getenv("VYN_SANITIZED") != nullptr ? 4 : 1;
// Generous for a slow machine; a role that waits out a 30-second proof wait or a
// 60-second drain fails it.
const auto STOP_BOUND = std::chrono::seconds(10 * SLOW);

// The roles the rows below cover, as the program's command table names them.
const std::set<std::string> ROWS = {"coordinator-edge", "coordinator-processor", "realm-edge", "realm-processor",
                                    "worker",           "api-services",          "watcher"};

TEST(RoleShutdown, EveryLongRunningRoleOfTheCommandTableHasARow) {
  const auto app = vyn_rollup_cli::make_command();
  std::set<std::string> roles;
  for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; })) {
    const std::string& name = sub->get_name();
    // The sync commands run to their end; help prints.
    if (name == "help" || name.ends_with("-sync")) continue;
    roles.insert(name);
  }
  EXPECT_EQ(roles, ROWS);
}

// The process's own memory (pages mapped from its store's file left out).
uint64_t resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::stoull(line.substr(8)) * 1024;
  return 0;
}

struct Stopped {
  int status = -1;
  double seconds = 0;
};

// SIGTERM, then the exit; the deadline only bounds a hang.
Stopped sigterm(Child& c, const std::string& role) {
  const auto t0 = Clock::now();
  c.signal(SIGTERM);
  Stopped s;
  s.status = c.finish(120s);
  s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%s stopped %.2f s after SIGTERM, status %d\n", role.c_str(), s.seconds, s.status);
  return s;
}

void expect_quick_clean_stop(Child& c, const std::string& role) {
  const Stopped s = sigterm(c, role);
  EXPECT_EQ(s.status, 0) << role << "\n" << c.out << c.err;
  // Stretched on a loaded machine, short of the 30-second waits it is there to catch.
  const auto bound = std::min<std::chrono::milliseconds>(vyn_testing::under_load(STOP_BOUND), STOP_BOUND * 5 / 2);
  EXPECT_LT(s.seconds, std::chrono::duration<double>(bound).count()) << role << "\n" << c.out << c.err;
}

// A role still busy at its grace is given up: the process ends then, and says it failed, so
// that a supervisor does not take it for a clean stop. One that left in time exits 0.
void expect_stop_or_given_up(Child& c, const std::string& role, const std::string& name) {
  const Stopped s = sigterm(c, role);
  const std::string all = c.out + c.err;
  const bool given_up = all.find(name + " did not stop within") != std::string::npos;
  std::printf("%s %s\n", role.c_str(), given_up ? "was given up at its grace" : "stopped within its grace");
  if (given_up) {
    EXPECT_EQ(s.status, 1) << role << "\n" << all;
    EXPECT_NE(c.err.find("Error: " + name + " did not stop within"), std::string::npos) << c.err;
  } else {
    EXPECT_EQ(s.status, 0) << role << "\n" << all;
  }
  const auto bound = std::min<std::chrono::milliseconds>(vyn_testing::under_load(STOP_BOUND), STOP_BOUND * 5 / 2);
  EXPECT_LT(s.seconds, std::chrono::duration<double>(bound).count()) << role << "\n" << all;
}

// A request whose headers are sent and whose body never ends.
class HeldRequest {
 public:
  HeldRequest(uint16_t port, const std::string& path, const std::string& headers = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                             headers + "Content-Length: 100000\r\n\r\n{\"jsonrpc\":\"2.0\",";
    sent_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::send(fd_, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    // The server has read the head and waits for the rest.
    std::this_thread::sleep_for(300ms);
  }
  ~HeldRequest() { ::close(fd_); }
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;
  bool sent() const { return sent_; }

 private:
  int fd_ = -1;
  bool sent_ = false;
};

// A bucket that takes the backup task's check and then never answers an upload: what a
// processor has not uploaded when it stops stays for its next start, and its stop does not
// wait on it.
class StalledBucket {
 public:
  StalledBucket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StalledBucket() {
    done_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  StalledBucket(const StalledBucket&) = delete;
  StalledBucket& operator=(const StalledBucket&) = delete;

  Env env() const {
    return {{"VYN_BACKUP_BUCKET", "stalled"},
            {"AWS_ACCESS_KEY_ID", "test"},
            {"AWS_SECRET_ACCESS_KEY", "test"},
            {"AWS_SESSION_TOKEN", std::nullopt},
            {"AWS_PROFILE", std::nullopt},
            {"AWS_REGION", "us-east-1"},
            {"AWS_ENDPOINT_URL", "http://127.0.0.1:" + std::to_string(port_)},
            {"AWS_ENDPOINT_URL_S3", std::nullopt},
            {"AWS_EC2_METADATA_DISABLED", "true"},
            {"SPDLOG_LEVEL", "info"}};
  }
  size_t uploads_held() const { return uploads_.load(); }

 private:
  void serve() {
    std::map<int, std::string> heads;
    while (!done_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (const auto& [c, _] : heads) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) heads[c];
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        const int c = fds[i].fd;
        char buf[4096];
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) {
          heads.erase(c);
          ::close(c);
          continue;
        }
        std::string& head = heads[c];
        head.append(buf, static_cast<size_t>(n));
        if (head.find("\r\n\r\n") == std::string::npos) continue;
        if (head.starts_with("HEAD ")) {
          const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
          (void)::send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
          head.clear();
        } else {
          // Read no further and answer nothing: the upload hangs.
          ++uploads_;
          held_.push_back(c);
          heads.erase(c);
        }
      }
    }
    for (const auto& [c, _] : heads) ::close(c);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<size_t> uploads_{0};
  std::vector<int> held_;
  std::thread thread_;
};

rpc::ClientResult<rpc::Json> rpc_call(uint16_t port, const std::string& method, rpc::Json params = rpc::Json::array()) {
  rpc::ClientConfig cfg;
  cfg.timeout = 10s;
  auto client = rpc::RpcClient::create("http://127.0.0.1:" + std::to_string(port) + "/", cfg);
  if (!client) return std::unexpected(client.error());
  return client->call(method, std::move(params));
}

// ---- the edges ------------------------------------------------------------------------------

TEST(RoleShutdown, EdgesWithARequestInFlight) {
  struct Row {
    std::string role;
    std::vector<std::string> args;
    std::string ready, control;
  };
  const Row rows[] = {
      {"coordinator-edge", {}, "Coordinator Edge RPC server now running", "vyn_get_latest_checkpoint"},
      {"realm-edge", {"--coordinator-addr", "http://127.0.0.1:1"}, "Realm Edge node started on", "vyn_get_checkpoint_sync_info"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.role);
    auto redis = vyn_test::RedisServer::start();
    TempDir dir;
    if (row.role == "coordinator-edge") write_genesis_store(dir.path());
    uint16_t port = 0;
    auto edge = start_edge(row.role, redis->url(0), dir.path(), row.args, {}, row.ready, port);
    ASSERT_TRUE(edge);
    HeldRequest held(port, "/");
    ASSERT_TRUE(held.sent());
    expect_quick_clean_stop(*edge, row.role);
    // Started again, it serves.
    auto again = start_edge(row.role, redis->url(0), dir.path(), row.args, {}, row.ready, port);
    ASSERT_TRUE(again);
    auto r = rpc_call(port, row.control);
    EXPECT_TRUE(r || r.error().kind == rpc::ClientErrorKind::Rpc) << r.error().message;
    expect_quick_clean_stop(*again, row.role);
  }
}

// ---- the coordinator processor -----------------------------------------------------------------

TEST(RoleShutdown, CoordinatorProcessorMidBlock) {
  namespace cp = vyn_node::coordinator::processor;
  const auto& cfg = cp::CoordinatorConfig::get_standard();
  auto redis = vyn_test::RedisServer::start();
  TempDir dir;
  write_genesis_store(dir.path());
  uint16_t port = 0;
  auto edge = start_edge("coordinator-edge", redis->url(0), dir.path(), {}, {}, "Coordinator Edge RPC server now running", port);
  ASSERT_TRUE(edge);
  const auto start_processor = [&] {
    auto c = std::make_unique<Child>(
        std::vector<std::string>{"coordinator-processor", "--redis-uri", redis->url(0), "--config-path", "config.json",
                                 "--database", "lmdbx", "--lmdbx-path", (dir.path() / "db").string(),
                                 "--lmdbx-mmap-size-gb", "1"},
        dir.path(), Env{{"VYN_BACKUP_BUCKET", std::nullopt}, {"SPDLOG_LEVEL", "info"}});
    // Said by the backup task, then by the processor once its circuits are built.
    const std::string ready = "S3 backup client initialization failed";
    const auto said = [&] {
      const std::string all = c->out + c->err;
      const size_t first = all.find(ready);
      return first != std::string::npos && all.find(ready, first + 1) != std::string::npos;
    };
    const auto until = Clock::now() + 180s;
    while (!said() && Clock::now() < until) {
      c->drain(200ms);
      edge->drain(0ms);
    }
    EXPECT_TRUE(said()) << c->out << c->err;
    return c;
  };
  vyn_test::AsioRunner runner{2};
  auto pool = runner.run(vyn_store::queue::new_redis_async_pool(redis->url(0), 4));
  ASSERT_TRUE(pool) << pool.error().message;
  vyn_store::queue::ProofStoreRedisAsync queue("wq1", *pool);
  auto tasks = runner.run(tq::VProvingTaskStoreImpl::create(redis->url(0), 4));
  ASSERT_TRUE(tasks) << tasks.error().message;
  auto worker = std::make_unique<coordinator_test::StandInWorker>(runner, *tasks, queue);
  worker->max_proofs = 0;  // the block waits on its jobs
  vyn_test::RawRedis raw(redis->admin_port());
  const auto queued = [&] { return raw.integer({"LLEN", queue.drain_list_key(cfg.register_user_channel_id)}); };
  const auto latest = [&] {
    auto r = rpc_call(port, "vyn_latest_checkpoint");
    return r ? r->get<uint64_t>() : UINT64_MAX;
  };

  auto processor = start_processor();
  const uint64_t before = latest();
  const vyn_core::ZKPublicKeyInfo key{VHashOut::from_elements(7, 5, 5, 5), VHashOut::from_elements(7, 6, 6, 6)};
  auto registered = rpc_call(port, "vyn_register_user", rpc::Json::array({rpc::Json(vyn_core::to_json_value(key))}));
  ASSERT_TRUE(registered) << registered.error().message;
  ASSERT_TRUE(processor->wait_for("Building new checkpoint", 60s)) << processor->out;
  std::this_thread::sleep_for(1s);
  expect_quick_clean_stop(*processor, "coordinator-processor");
  EXPECT_EQ(latest(), before);
  EXPECT_EQ(queued(), 1);

  // Restarted with proofs: the block is built again and commits the registration once.
  worker->max_proofs = 1 << 30;
  processor = start_processor();
  const auto until = Clock::now() + 90s * SLOW;
  while ((latest() == before || queued() != 0) && Clock::now() < until) {
    processor->drain(200ms);
    edge->drain(0ms);
  }
  EXPECT_EQ(latest(), before + 1);
  EXPECT_EQ(queued(), 0);
  expect_quick_clean_stop(*processor, "coordinator-processor");
  worker.reset();
  expect_quick_clean_stop(*edge, "coordinator-edge");
}

// Stopped while it builds its circuits at start-up, which hold a thread for a while.
TEST(RoleShutdown, CoordinatorProcessorBuildingItsCircuits) {
  auto redis = vyn_test::RedisServer::start();
  TempDir dir;
  write_genesis_store(dir.path());
  write_file(dir.path() / "config.json", R"({"whitelist": {"enabled": false, "secp256k1": []}})");
  Child processor({"coordinator-processor", "--redis-uri", redis->url(0), "--config-path", "config.json", "--database",
                   "lmdbx", "--lmdbx-path", (dir.path() / "db").string(), "--lmdbx-mmap-size-gb", "1"},
                  dir.path(), Env{{"VYN_BACKUP_BUCKET", std::nullopt}, {"SPDLOG_LEVEL", "info"}});
  ASSERT_TRUE(processor.wait_for("S3 backup client initialization failed", 120s)) << processor.out << processor.err;
  std::this_thread::sleep_for(1s);
  expect_stop_or_given_up(processor, "coordinator-processor (building its circuits)", "Coordinator processor");
}

// ---- the realm processor -----------------------------------------------------------------

TEST(RoleShutdown, RealmProcessorMidBlock) {
  auto redis = vyn_test::RedisServer::start();
  TempDir dir;
  vyn_test::AsioRunner runner{2};
  auto pool = runner.run(vyn_store::queue::new_redis_async_pool(redis->url(0), 4));
  ASSERT_TRUE(pool) << pool.error().message;
  const auto queues = std::make_shared<vyn_store::queue::ProofStoreRedisAsync>("rwq0", *pool);
  auto tasks = runner.run(tq::VProvingTaskStoreImpl::create(redis->url(0), 4));
  ASSERT_TRUE(tasks) << tasks.error().message;
  vyn_test::RawRedis raw(redis->admin_port());
  realm_test::CoordinatorModel coordinator;
  realm_test::RealmModel model;
  const auto publish = [&](const vyn_core::CheckpointSyncInfo& info) {
    ASSERT_TRUE(runner.run(queues->chq_push_imm(vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE, info)));
  };
  StalledBucket bucket;
  const auto start = [&](Env env = Env{{"VYN_BACKUP_BUCKET", std::nullopt}, {"SPDLOG_LEVEL", "info"}}) {
    return std::make_unique<Child>(
        std::vector<std::string>{"realm-processor", "--realm-id", "0", "--redis-uri", redis->url(0), "--config-path",
                                 "none.json", "--database", "lmdbx", "--lmdbx-path", (dir.path() / "db").string(),
                                 "--lmdbx-mmap-size-gb", "1"},
        dir.path(), std::move(env));
  };

  // Checkpoint 0 registers a user of this realm: the next odd slot builds its block, whose
  // jobs no worker takes.
  const auto registration = coordinator.new_registration();
  publish(coordinator.make(0, {registration}, VHashOut{}));
  auto processor = start();
  ASSERT_TRUE(processor->wait_for("Waiting for realm proving jobs", 120s)) << processor->out << processor->err;
  std::this_thread::sleep_for(1s);
  expect_quick_clean_stop(*processor, "realm-processor");
  EXPECT_EQ(raw.integer({"LLEN", queues->pending_users_key()}), 1) << "the registration is still queued";

  // Restarted with a worker: the block is built again and confirmed by the coordinator's
  // checkpoint that carries its root. Its backups go to a bucket that never takes them.
  auto stop_worker = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(runner.io(), realm_test::worker_sim(*tasks, queues, stop_worker), asio::detached);
  processor = start(bucket.env());
  ASSERT_TRUE(processor->wait_for("Started realm backup task", 60s)) << processor->out << processor->err;
  publish(coordinator.make(1, {}, VHashOut{}));
  // Built once its completion is in the history queue (its result is stored before its jobs).
  const auto pushed = [&] {
    auto head = raw.get(queues->history_head_key(vyn_store::queue::PROVING_JOB_HISTORY_QUEUE));
    return head && std::stoull(*head) >= 2;
  };
  const auto until = Clock::now() + 120s * SLOW;
  while (!pushed() && Clock::now() < until) processor->drain(200ms);
  ASSERT_TRUE(pushed()) << processor->out << processor->err;
  const auto block = realm_test::realm_block_result(runner, *queues, 2);
  ASSERT_TRUE(block);
  model.set(realm_test::registered_leaf(registration, 0));
  EXPECT_TRUE(rp::same_hash(block->top_line_proof.new_root, model.root())) << "the registration, applied once";
  const uint64_t built = resident_bytes(processor->pid());
  publish(coordinator.make(2, {}, block->top_line_proof.new_root));
  EXPECT_TRUE(processor->wait_for("Commit checkpoint 2", 60s)) << processor->out << processor->err;
  std::this_thread::sleep_for(1s);
  std::printf("realm processor: %llu KiB resident with its block built, %llu KiB after its commit\n",
              (unsigned long long)(built / 1024), (unsigned long long)(resident_bytes(processor->pid()) / 1024));
  EXPECT_EQ(raw.integer({"LLEN", queues->pending_users_key()}), 0);
  // Stopped with an upload that never ends: within the bound all the same.
  const auto held = Clock::now() + 30s;
  while (bucket.uploads_held() == 0 && Clock::now() < held) processor->drain(100ms);
  EXPECT_GT(bucket.uploads_held(), 0u) << processor->out << processor->err;
  expect_quick_clean_stop(*processor, "realm-processor (an upload in flight)");
  EXPECT_NE((processor->out + processor->err).find("the next start takes them up"), std::string::npos)
      << processor->out << processor->err;
  stop_worker->store(true);
  std::this_thread::sleep_for(100ms);
}

// ---- the API service -----------------------------------------------------------------------

TEST(RoleShutdown, ApiServicesWithARequestInFlight) {
  auto& pg = vyn_api_services::pgtest::PostgresServer::shared();
  const auto db = pg.create_database();
  const uint16_t port = vyn_api_services::pgtest::free_loopback_port();
  TempDir dir;
  const auto start = [&] {
    auto c = std::make_unique<Child>(
        std::vector<std::string>{"api-services", "--host", "127.0.0.1", "--port", std::to_string(port), "--database-url",
                                 pg.url(db)},
        dir.path(), Env{{"TELEMETRY_TOKEN", "t-token"}});
    rpc::HttpCall call;
    call.method = "GET";
    call.url = "http://127.0.0.1:" + std::to_string(port) + "/stats";
    call.timeout = 5s;
    const auto until = Clock::now() + 60s;
    long status = 0;
    while (status != 200 && Clock::now() < until) {
      auto r = rpc::http_request(call);
      status = r ? r->status : 0;
      if (status != 200) c->drain(100ms);
    }
    EXPECT_EQ(status, 200) << c->out << c->err;
    return c;
  };
  auto api = start();
  HeldRequest held(port, "/telemetry/events", "Authorization: Bearer t-token\r\n");
  ASSERT_TRUE(held.sent());
  expect_quick_clean_stop(*api, "api-services");
  auto again = start();
  expect_quick_clean_stop(*again, "api-services");
}

// ---- the watcher ---------------------------------------------------------------------------

TEST(RoleShutdown, WatcherWithAPostInFlight) {
  auto redis = vyn_test::RedisServer::start();
  TempDir dir;
  vyn_test::TelemetrySink sink(dir.path());
  sink.answer({{"delay_ms", 600000}});
  const auto start = [&] {
    auto c = std::make_unique<Child>(
        std::vector<std::string>{"watcher", "--node-id", "w1", "--node-type", "coordinator", "--api-endpoint", sink.url(),
                                 "--redis-url", redis->url(0), "--database", "lmdbx", "--lmdbx-path",
                                 (dir.path() / "db").string(), "--lmdbx-mmap-size-gb", "1"},
        dir.path(), Env{{"SPDLOG_LEVEL", "info"}});
    EXPECT_TRUE(c->wait_for("Starting timeout monitor", 60s)) << c->out << c->err;
    return c;
  };
  vyn_test::AsioRunner runner{2};
  auto watcher = start();
  auto client = runner.run(vyn_node::watcher_service::WatcherClient::create(redis->url(0)));
  ASSERT_TRUE(client) << client.error().debug();
  vyn_core::VProvingJobDataID job;
  job.goal_id = 41;
  job.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
  const vyn_node::watcher_service::WatcherMessage m =
      vyn_node::watcher_service::JobStartedEvent{job, "worker", 41, vyn_core::TaskId::new_random()};
  ASSERT_TRUE(runner.run(client->send_event(m)));
  ASSERT_TRUE(sink.wait_for_count(1)) << watcher->out << watcher->err;
  expect_quick_clean_stop(*watcher, "watcher");

  // Restarted with the API answering: the event, still queued, is sent once its
  // visibility runs out, and leaves the queue.
  sink.answer({{"delay_ms", 0}});
  watcher = start();
  EXPECT_TRUE(sink.wait_for_count(2, 90s)) << watcher->out << watcher->err;
  vyn_test::RawRedis raw(redis->admin_port());
  EXPECT_TRUE(vyn_test::eventually([&] { return raw.integer({"ZCARD", "rsmq:watcher_rsmq"}) == 0; }, 30s));
  for (auto& b : sink.bodies())
    if (!b["worker_events"].is_null()) EXPECT_EQ(b["worker_events"][0]["checkpoint_id"].get<uint64_t>(), 41u);
  expect_quick_clean_stop(*watcher, "watcher");
}

// ---- the worker ----------------------------------------------------------------------------

// An edge over the real task and proof stores whose witness reads never answer: a worker
// that claimed a job is then mid-proof for as long as the test likes.
class HeldWitnessEdge final : public vyn_node::JobSchedulerRpcServer {
 public:
  explicit HeldWitnessEdge(std::shared_ptr<vyn_node::testing::StoreJobEdge> inner) : inner_(std::move(inner)) {}
  asio::awaitable<vyn_node::RpcResult<std::optional<vyn_node::VJob>>> get_pending_job(vyn_node::SignedRequest r) override {
    co_return co_await inner_->get_pending_job(std::move(r));
  }
  asio::awaitable<vyn_node::RpcResult<vyn_node::ByteString>> get_proof_by_id(vyn_core::VProvingJobDataID id) override {
    co_return co_await inner_->get_proof_by_id(id);
  }
  asio::awaitable<vyn_node::RpcResult<vyn_node::ByteString>> get_bytes_by_id(vyn_core::VProvingJobDataID) override {
    asked = true;
    asio::steady_timer t(co_await asio::this_coro::executor, 10min);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::unexpected(rpc::ErrorObject::invalid_params("held"));
  }
  asio::awaitable<vyn_node::RpcResult<void>> set_proof_by_id(vyn_node::VJob job, std::optional<vyn_node::Proof> proof,
                                                             vyn_node::SignedRequest r) override {
    co_return co_await inner_->set_proof_by_id(std::move(job), std::move(proof), std::move(r));
  }
  std::atomic<bool> asked{false};

 private:
  std::shared_ptr<vyn_node::testing::StoreJobEdge> inner_;
};

TEST(RoleShutdown, WorkerMidProof) {
  if (SLOW > 1) GTEST_SKIP() << "the worker builds every circuit: minutes, hours instrumented";
  auto redis = vyn_test::RedisServer::start();
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { ioc.run(); });
  const auto run = [&](auto op) { return asio::co_spawn(ioc, std::move(op), asio::use_future).get(); };
  std::shared_ptr<rpc::Server> server;
  struct Stop {
    std::function<void()> f;
    ~Stop() { f(); }
  } stop{[&] {
    if (server) server->stop();
    server.reset();
    work.reset();
    ioc.stop();
    for (auto& t : threads) t.join();
  }};
  auto tasks = run(tq::VProvingTaskStoreImpl::create(redis->url(0), 4)).value();
  auto proofs = std::make_shared<const vyn_store::queue::ProofStoreRedisAsync>(
      "abc", run(vyn_store::queue::new_redis_async_pool(redis->url(0), 4)).value());
  auto edge = std::make_shared<HeldWitnessEdge>(
      std::make_shared<vyn_node::testing::StoreJobEdge>(tasks, proofs, vyn_prover::secp_signature_circuit_fingerprint()));
  auto table = vyn_node::into_rpc(edge);
  ASSERT_TRUE(table.add_sync("vyn_get_user_id", [](const rpc::Json&) { return rpc::MethodResult(rpc::Json(7)); }));
  server = rpc::Server::start(ioc.get_executor(), {}, std::move(table)).value();
  const std::string url = "http://127.0.0.1:" + std::to_string(server->local_endpoint().port());

  vyn_core::VProvingJobDataID id;
  id.goal_id = 3;
  id.circuit_type = vyn_core::ProvingJobCircuitType::GUTASingleEndCap;
  id.task_index = 2;
  id.data_type = vyn_core::ProvingJobDataType::InputWitness;
  const auto layer = vyn_core::TaskId::new_random();
  ASSERT_TRUE(run(tasks->save_task_topology_with_layers({vyn_core::VProvingTaskLayer{layer.uuid, {}, {id}}})));

  TempDir dir;
  write_file(dir.path() / "config.json", fmt::format(R"({{"network": {{"users_per_realm": 1, "global_user_tree_height": 8,
    "realm_user_tree_height": 4, "native_currency": "VYN",
    "coordinator_configs": [{{"id": 0, "rpc_url": ["{}"]}}],
    "realm_configs": [{{"id": 3, "rpc_url": ["ftp://127.0.0.1:1"]}}]}}}})",
                                                     url));
  const std::vector<std::string> args{"worker", "--config", "config.json", "--private-key",
                                      "0x000000000000000000000000000000000000000000000000000000000000000b"};
  {
    // Stopped while it builds its circuits, which hold a thread for minutes.
    Child starting(args, dir.path());
    ASSERT_TRUE(starting.wait_for("Worker ETH Address", 120s)) << starting.out << starting.err;
    std::this_thread::sleep_for(2s);
    expect_quick_clean_stop(starting, "worker (building its circuits)");
  }
  Child worker(args, dir.path());
  // Building the circuits takes the worker a few minutes; then it claims the job and asks
  // for its witness.
  const auto until = Clock::now() + 20min;
  while (!edge->asked && Clock::now() < until) worker.drain(500ms);
  ASSERT_TRUE(edge->asked) << worker.out << worker.err;
  std::this_thread::sleep_for(1s);
  expect_quick_clean_stop(worker, "worker");

  // The claim runs out and the job goes out again.
  std::optional<vyn_node::VJob> again;
  const auto reclaim_until = Clock::now() + tq::CLAIM_VISIBILITY + 30s;
  while (!again && Clock::now() < reclaim_until) {
    auto claimed = run(tasks->claim_job_from_current_layer("next-worker"));
    ASSERT_TRUE(claimed) << claimed.error().message;
    if (*claimed) again = **claimed;
    else std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->job_id, id);
}

}  // namespace
