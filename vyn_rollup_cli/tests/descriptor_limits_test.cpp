// Every server of the node program started as its program under a descriptor limit of 1,024
// (a login's and a service's usual): it fits its bounds under the limit and says so, and a
// stranger holding idle connections from a few addresses up to and past the limit leaves
// another client answered, the serving threads idle and the role room for its own files.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "edge_roles.hpp"
#include "postgres_fixture.hpp"
#include "run_cli.hpp"
#include "support/hostile_clients.hpp"
#include "support/machine_load.hpp"
#include "support/redis_server_fixture.hpp"

using namespace rollup_cli_test;
using namespace std::chrono_literals;
namespace hostile = vyn_testing::hostile;
using hostile::Clock;

namespace {

constexpr size_t LIMIT = 1024;
// The stranger's addresses and its connections in all: a quarter past the limit.
constexpr size_t STRANGER_ADDRESSES = 4;
constexpr size_t HELD = LIMIT + LIMIT / 4;
constexpr const char* CONTROL_ADDRESS = "127.0.0.2";
// What the role keeps free for its own files while it is held: room to open some.
constexpr size_t OWN_ROOM = 64;

vyn_testing::ChildOptions under_the_limit() {
  vyn_testing::ChildOptions o;
  o.descriptor_limit = LIMIT;
  return o;
}

size_t open_descriptors(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return 0;
  size_t n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n;
}

// Each thread's CPU time so far, in clock ticks (user and system).
std::map<std::string, uint64_t> thread_ticks(pid_t pid) {
  std::map<std::string, uint64_t> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: the state is the 3rd field, utime and stime the 14th and 15th.
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    uint64_t utime = 0, stime = 0;
    for (int i = 3; fields >> f && i <= 15; ++i) {
      if (i == 14) utime = std::stoull(f);
      if (i == 15) stime = std::stoull(f);
    }
    out[e->d_name] = utime + stime;
  }
  ::closedir(dir);
  return out;
}

// The shares of a core the busiest thread of `pid` and all of them take over `interval`.
struct CpuShares {
  double busiest = 0, all = 0;
};
CpuShares cpu_shares(pid_t pid, std::chrono::milliseconds interval) {
  const auto before = thread_ticks(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(interval);
  const auto after = thread_ticks(pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  CpuShares shares;
  for (const auto& [tid, ticks] : after) {
    const auto was = before.find(tid);
    const uint64_t used = ticks - (was == before.end() ? 0 : was->second);
    const double share = static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
    shares.busiest = std::max(shares.busiest, share);
    shares.all += share;
  }
  return shares;
}

// One server of the program as it runs, and how it is spoken to.
struct Role {
  std::string name;
  Child* child = nullptr;
  uint16_t port = 0;
  std::string start_line;       // what its start line says
  std::string held_request;     // a whole request a held connection sends once
  std::function<hostile::Answer(const char* source)> control;
};

// Runs `work` while the role's output is read, so that its log never fills the pipe.
void pumping(Child& child, const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    work();
    done = true;
  });
  while (!done) child.drain(20ms);
  t.join();
}

void holds_at_its_limit(const Role& r) {
  SCOPED_TRACE(r.name);
  // The bounds are lowered to fit, and the start line says so.
  EXPECT_NE(r.start_line.find("to fit " + std::to_string(LIMIT) + " descriptors"), std::string::npos)
      << "start line: " << r.start_line;
  std::vector<Clock::duration> alone;
  pumping(*r.child, [&] {
    alone = hostile::control_alone([&] {
      const hostile::Answer a = r.control(CONTROL_ADDRESS);
      EXPECT_EQ(a.status, 200) << "the control alone: " << a.failed << a.head;
    });
  });

  std::vector<hostile::Socket> held;
  held.reserve(HELD);
  pumping(*r.child, [&] {
    for (size_t i = 0; i < HELD; ++i) {
      held.emplace_back(r.port, 0, hostile::attacker_address(i % STRANGER_ADDRESSES).c_str());
      if (held.back().ok()) (void)held.back().write_all({r.held_request}, 10ms);
    }
  });
  // Until the role has taken what it takes: its descriptors steady over a few looks.
  size_t last = 0, steady = 0;
  for (int i = 0; i < 200 && steady < 5; ++i) {
    r.child->drain(100ms);
    const size_t now = open_descriptors(r.child->pid());
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  const size_t open = open_descriptors(r.child->pid());
  EXPECT_LE(open + OWN_ROOM, LIMIT) << "the role's descriptors while held: no room for its own files";

  // The serving loop moves between the pool's threads: all of them together, with nobody asking.
  CpuShares cpu;
  pumping(*r.child, [&] { cpu = cpu_shares(r.child->pid(), 2s); });
  EXPECT_LT(cpu.all, 0.5) << "the role's share of a core while the stranger holds its connections idle (busiest thread "
                          << cpu.busiest << ")";

  const auto bound = vyn_testing::under_load(1s) + alone.back();
  for (int i = 0; i < 3; ++i) {
    hostile::Answer a;
    pumping(*r.child, [&] { a = r.control(CONTROL_ADDRESS); });
    EXPECT_TRUE(a.status == 200 || a.status == 503) << "control " << i << ": " << a.failed << a.head;
    EXPECT_LT(a.took, bound) << "control " << i << ": " << std::chrono::duration<double>(a.took).count() << " s";
  }
  std::printf("[%s] %zu descriptors open while %zu connections were tried; %.0f %% of a core (busiest thread %.0f %%)\n",
              r.name.c_str(), open, HELD, 100 * cpu.all, 100 * cpu.busiest);
  held.clear();
  r.child->drain(200ms);
  EXPECT_EQ(r.child->out.find("Too many open files"), std::string::npos) << r.child->out.substr(0, 2000);
  EXPECT_EQ(r.child->err.find("Too many open files"), std::string::npos) << r.child->err.substr(0, 2000);
}

class DescriptorLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stranger's sockets are this process's: it needs more than the role may have.
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    if (now.rlim_max < 2 * HELD + 256) GTEST_SKIP() << "the test's own descriptor limit is too low";
    now.rlim_cur = now.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &now), 0);
  }
};

std::function<hostile::Answer(const char*)> rpc_control(uint16_t port, std::string body) {
  return [port, body = std::move(body)](const char* source) {
    return hostile::http(port, "POST", "/", hostile::Body{body, nullptr, ""}, {}, 10s, hostile::MiB, source);
  };
}

std::string held_call(const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(DescriptorLimits, CoordinatorEdge) {
  TempDir dir;
  auto redis = vyn_test::RedisServer::start();
  write_genesis_store(dir.path());
  uint16_t port = 0;
  const std::string ready = "Coordinator Edge RPC server now running on";
  auto edge = start_edge("coordinator-edge", redis->url(0), dir.path(), {}, {}, ready, port, under_the_limit());
  ASSERT_TRUE(edge);
  const std::string call = request(2, "vyn_get_latest_checkpoint", vyn_rollup_utils::rpc::Json::array());
  holds_at_its_limit({"coordinator edge", edge.get(), port, edge->line_after(ready).value_or(""), held_call(call),
                      rpc_control(port, call)});
}

TEST_F(DescriptorLimits, RealmEdge) {
  TempDir dir;
  auto redis = vyn_test::RedisServer::start();
  uint16_t port = 0;
  const std::string ready = "Realm Edge node started on";
  auto edge = start_edge("realm-edge", redis->url(0), dir.path(), {"--coordinator-addr", "http://127.0.0.1:1"}, {}, ready,
                         port, under_the_limit());
  ASSERT_TRUE(edge);
  const std::string call = request(2, "vyn_get_user_tree_merkle_proof", vyn_rollup_utils::rpc::Json::array({0, 0}));
  holds_at_its_limit({"realm edge", edge.get(), port, edge->line_after(ready).value_or(""), held_call(call),
                      rpc_control(port, call)});
}

TEST_F(DescriptorLimits, ApiService) {
  auto& pg = vyn_api_services::pgtest::PostgresServer::shared();
  const auto db = pg.create_database();
  const uint16_t port = vyn_api_services::pgtest::free_loopback_port();
  TempDir dir;
  Child api({"api-services", "--host", "127.0.0.1", "--port", std::to_string(port), "--database-url", pg.url(db)}, dir.path(),
            {{"TELEMETRY_TOKEN", "t-token"}}, under_the_limit());
  const std::string ready = "Server starting on";
  ASSERT_TRUE(api.wait_for(ready, 120s)) << api.out << api.err;
  const auto stats = [port](const char* source) { return hostile::http(port, "GET", "/stats", {}, {}, 10s, hostile::MiB, source); };
  int status = 0;
  for (int i = 0; i < 300 && status != 200; ++i) {
    status = stats(nullptr).status;
    if (status != 200) api.drain(100ms);
  }
  ASSERT_EQ(status, 200) << api.out << api.err;
  // A path no route serves: answered, and the connection kept, without the database.
  holds_at_its_limit({"API service", &api, port, api.line_after(ready).value_or(""),
                      "GET /none HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", stats});
}

}  // namespace
