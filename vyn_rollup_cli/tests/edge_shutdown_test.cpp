// The coordinator edge as a process on a shutdown signal: no new connection is taken, a
// request already being read is still answered, and a request that never completes holds
// the exit back only for the drain time. Every exit is status 0.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "run_cli.hpp"
#include "support/backup_await.hpp"
#include "support/realm_processor_world.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"

using namespace rollup_cli_test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSecret = "7f3c1d2e4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// A raw client socket, so the test decides when each byte of a request is sent.
class Socket {
 public:
  explicit Socket(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    error_ = connected_ ? 0 : errno;
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connected() const { return connected_; }
  int error() const { return error_; }
  bool send(const std::string& s) { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
  // Reads until `text` arrives, the peer closes, or the deadline passes.
  bool read_until(const std::string& text, std::chrono::seconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received.find(text) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }
  // Reads until the peer closes; false on the deadline.
  bool read_to_end(std::chrono::seconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (read_some(deadline)) {
    }
    return closed_;
  }

  std::string received;

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 500))) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  int error_ = 0;
};

// Polls until a new connection to `port` is refused.
bool refuses_connections(uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    Socket s(port);
    if (!s.connected() && s.error() == ECONNREFUSED) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A coordinator edge over a genesis store and a redis-server of its own.
class EdgeShutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    redis_ = vyn_test::RedisServer::start();
    {
      auto store = realm_test::open_lmdb(dir_.path());
      auto journal = vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(store));
      ASSERT_EQ(vyn_test::await(vyn_node::coordinator::processor::initialize_store(*journal, vyn_core::GenesisConfig{}))
                    .value(),
                0u);
      ASSERT_TRUE(journal->flush_simple());
    }
    write_file(dir_ / "config.json", R"({"whitelist": {"enabled": false, "secp256k1": []}})");
  }

  // Starts the edge and waits until it serves; retried if the port was taken meanwhile.
  std::unique_ptr<Child> start_edge() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = vyn_test::RedisServer::free_port();
      auto c = std::make_unique<Child>(
          std::vector<std::string>{"coordinator-edge", "--redis-uri", redis_->url(0), "--listen-addr",
                                   "127.0.0.1:" + std::to_string(port_), "--config-path", "config.json", "--database",
                                   "lmdbx", "--lmdbx-path", (dir_ / "db").string(), "--lmdbx-mmap-size-gb", "1"},
          dir_.path(), Env{{"JWT_SECRET", kSecret}, {"VYN_BACKUP_BUCKET", std::nullopt}});
      if (c->wait_for("Coordinator Edge RPC server now running", 120s)) return c;
      c->finish();
      if (c->out.find("cannot listen") == std::string::npos) {
        ADD_FAILURE() << "the edge did not start:\n" << c->out << c->err;
        return nullptr;
      }
    }
    ADD_FAILURE() << "no free port for the edge";
    return nullptr;
  }

  // A request whose headers the edge has read (it answered 100-continue) and whose body
  // it is still waiting for.
  std::unique_ptr<Socket> open_request(std::string& rest) {
    const std::string body = R"({"jsonrpc":"2.0","id":7,"method":"vyn_get_latest_checkpoint","params":[]})";
    auto s = std::make_unique<Socket>(port_);
    EXPECT_TRUE(s->connected());
    EXPECT_TRUE(s->send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
    EXPECT_TRUE(s->read_until("100 Continue")) << s->received;
    rest = body.substr(10);
    return s;
  }

  TempDir dir_;
  std::unique_ptr<vyn_test::RedisServer> redis_;
  uint16_t port_ = 0;
};

}  // namespace

TEST_F(EdgeShutdown, ARequestInFlightIsAnsweredAndNewConnectionsAreRefused) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto edge = start_edge();
    ASSERT_TRUE(edge);
    std::string rest;
    auto inflight = open_request(rest);
    // An idle keep-alive connection is closed at once, not waited for.
    Socket idle(port_);
    ASSERT_TRUE(idle.connected());

    edge->signal(sig);
    ASSERT_TRUE(edge->wait_for(sig == SIGTERM ? "Received SIGTERM" : "Ctrl-C signal received", 30s)) << edge->out;
    EXPECT_TRUE(refuses_connections(port_)) << "the edge still takes connections after the signal";
    EXPECT_TRUE(idle.read_to_end()) << "the idle connection was kept open";

    ASSERT_TRUE(inflight->send(rest));
    EXPECT_TRUE(inflight->read_to_end()) << inflight->received;
    EXPECT_NE(inflight->received.find("HTTP/1.1 200"), std::string::npos) << inflight->received;
    EXPECT_NE(inflight->received.find("\"checkpoint_id\":0"), std::string::npos) << inflight->received;
    EXPECT_NE(inflight->received.find("Connection: close"), std::string::npos) << inflight->received;
    EXPECT_EQ(edge->finish(60s), 0) << edge->out << edge->err;
    EXPECT_EQ(edge->out.find("connections still open"), std::string::npos) << edge->out;
  }
}

TEST_F(EdgeShutdown, ARequestThatNeverCompletesIsCutAfterTheDrainTime) {
  auto edge = start_edge();
  ASSERT_TRUE(edge);
  std::string rest;
  auto stuck = open_request(rest);
  edge->signal(SIGTERM);
  // The deadline only bounds a hang; the drain itself is 5 s.
  EXPECT_EQ(edge->finish(60s), 0) << edge->out << edge->err;
  EXPECT_NE(edge->out.find("Waiting for 1 open connections to finish"), std::string::npos) << edge->out;
  // The drain and the body's least rate (its window is 5 s too) both end such a request:
  // whichever comes first cuts it, so neither's log line is asked for.
  EXPECT_TRUE(stuck->read_to_end()) << "the connection outlived the edge";
  EXPECT_EQ(stuck->received.find("HTTP/1.1 200"), std::string::npos) << "no answer to a request never completed";
}
