// A server out of descriptors: its accept loop pauses rather than spins, and the newcomers
// waiting are answered and closed through its spare descriptor; and a server's bounds fitted
// under a descriptor limit.

#include <cstdlib>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../vyn_core/tests/support/machine_load.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/descriptors.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

using namespace vyn_rollup_utils::rpc;
using namespace std::chrono_literals;

namespace {

MethodTable echo() {
  MethodTable t;
  EXPECT_TRUE(t.add_sync("echo", [](const Json& p) -> MethodResult { return p; }));
  return t;
}

// This process's CPU time so far, in seconds, every thread's (read without a descriptor).
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// The soft descriptor limit set for a scope, the old one restored at its end.
class SoftLimit {
 public:
  explicit SoftLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit now = old_;
    now.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &now) == 0;
  }
  ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

// What a waiting newcomer has got: an answer's first bytes, the end of the stream, or nothing yet.
enum class Got { Nothing, Answer, End };
Got got(int fd, std::string& into) {
  char buf[512];
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
    return Got::Answer;
  }
  if (n == 0) return Got::End;
  return errno == EAGAIN || errno == EWOULDBLOCK ? Got::Nothing : Got::End;
}

TEST(ServerDescriptors, OutOfDescriptorsTheAcceptLoopPausesAndRefusesWhoWaits) {
  // The sanitizers' runtime checks memory through descriptors of its own (a pipe), which this
  // case takes away from its process: there it reports valid objects as invalid.
  if (std::getenv("VYN_SANITIZED") != nullptr) GTEST_SKIP() << "this process's own descriptors run out by design";
  ServerConfig cfg;
  cfg.over_limit_status = 503;
  cfg.max_connections_per_address = cfg.max_connections;
  auto server = BackgroundServer::start(cfg, echo(), 2);
  ASSERT_TRUE(server) << server.error().message;
  const uint16_t port = (*server)->port();

  // The newcomers' sockets are made first: once the limit is lowered the server can take
  // only a few of them.
  constexpr size_t NEWCOMERS = 64;
  constexpr size_t TAKEN = 4;
  std::vector<int> socks;
  for (size_t i = 0; i < NEWCOMERS; ++i) socks.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto close_all = [&] {
    for (int fd : socks) ::close(fd);
    socks.clear();
  };

  size_t answered = 0, ended = 0, kept = 0;
  double cpu = 0, seconds = 0;
  {
    const SoftLimit limit(open_descriptors() + TAKEN);
    ASSERT_TRUE(limit.ok());
    for (int fd : socks) ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    // Until every newcomer the server could not take has its answer, within a bound.
    const auto until = std::chrono::steady_clock::now() + vyn_testing::under_load(2s);
    std::vector<std::string> in(socks.size());
    std::vector<Got> state(socks.size(), Got::Nothing);
    for (;;) {
      answered = ended = 0;
      for (size_t i = 0; i < socks.size(); ++i) {
        if (state[i] != Got::End) {
          const Got g = got(socks[i], in[i]);
          if (g != Got::Nothing) state[i] = g;
        }
        if (!in[i].empty()) ++answered;
        if (state[i] == Got::End) ++ended;
      }
      kept = (*server)->open_connections();
      if (answered + kept >= NEWCOMERS || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(20ms);
    }
    for (size_t i = 0; i < socks.size(); ++i)
      if (!in[i].empty()) EXPECT_TRUE(in[i].starts_with("HTTP/1.1 503")) << in[i].substr(0, 200);
    // Then, still out of descriptors, the server's threads rest: nobody is waiting.
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    cpu = process_cpu_seconds() - cpu0;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Closed with the limit still low: what the server held is freed for it.
    close_all();
  }
  EXPECT_GE(answered + kept, NEWCOMERS) << answered << " answered, " << kept << " kept, " << ended << " ended";
  EXPECT_LT(cpu / seconds, 0.5) << "the server's share of a core while out of descriptors";

  // With descriptors again, it serves.
  RpcClient client = RpcClient::create((*server)->url()).value();
  EXPECT_EQ(client.call("echo", Json::array({1})).value(), Json::array({1}));
}

TEST(ServerDescriptors, BoundsAreLoweredInProportionToFitTheLimit) {
  const size_t limit = raise_descriptor_limit();
  ServerConfig cfg;
  cfg.max_connections = 4 * limit;
  cfg.max_draining = limit;
  cfg.max_connections_per_address = limit / 4;
  cfg.ws_max_sessions = 2 * limit;
  const DescriptorFit fit = fit_descriptors(cfg, 100);
  ASSERT_TRUE(fit.lowered());
  EXPECT_EQ(fit.limit, limit);
  EXPECT_EQ(cfg.max_connections, fit.connections);
  EXPECT_EQ(cfg.max_draining, fit.draining);
  // Everything the server may hold, with the role's own, the open and a margin, under the limit.
  EXPECT_LE(cfg.max_connections + cfg.max_draining + 100 + open_descriptors(), limit);
  EXPECT_GT(cfg.max_connections + cfg.max_draining, limit / 2);
  // In the proportions they were set in.
  EXPECT_NEAR(static_cast<double>(cfg.max_connections) / static_cast<double>(cfg.max_draining), 4.0, 0.1);
  EXPECT_NEAR(static_cast<double>(cfg.max_connections_per_address) / static_cast<double>(cfg.max_connections), 1.0 / 16, 0.01);
  EXPECT_NE(fit.note().find("to fit " + std::to_string(limit) + " descriptors"), std::string::npos) << fit.note();
  // Sessions are connections: they follow the lowered count.
  ASSERT_TRUE(cfg.ws_max_sessions.has_value());
  EXPECT_LE(*cfg.ws_max_sessions, cfg.max_connections / 2);

  // Bounds that fit are left as they are, and nothing is said.
  ServerConfig small;
  small.max_connections = 16;
  small.max_draining = 4;
  const DescriptorFit left = fit_descriptors(small);
  EXPECT_FALSE(left.lowered());
  EXPECT_EQ(small.max_connections, 16u);
  EXPECT_EQ(left.note(), "");
}

}  // namespace
