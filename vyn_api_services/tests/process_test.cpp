// The service as a child process: SIGTERM in the middle of a request, the database killed
// and restarted under it, a port already taken, independent clients (curl).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "service_fixture.hpp"

using namespace vyn_api_services;
using namespace vyn_api_services::pgtest;

namespace {

class ServerProcess {
 public:
  ServerProcess(const std::string& url, uint16_t port = 0, const char* admin_token = nullptr) {
    log_ = fs::temp_directory_path() / fmt::format("vyn-api-{}-{}.log", ::getpid(), counter_++);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      ::close(fds[0]);
      if (admin_token) ::setenv("API_ADMIN_TOKEN", admin_token, 1);
      const std::string p = std::to_string(port);
      ::execl(VYN_API_TEST_SERVER, VYN_API_TEST_SERVER, url.c_str(), p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (out_) std::fclose(out_);
    std::error_code ec;
    fs::remove(log_, ec);
  }
  // The port once the service listens; 0 when it ended first.
  uint16_t wait_listening() {
    std::array<char, 256> line{};
    while (std::fgets(line.data(), line.size(), out_)) {
      unsigned port = 0;
      if (std::sscanf(line.data(), "listening %u", &port) == 1) return uint16_t(port);
    }
    return 0;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit status, waiting at most 60 s.
  int wait_exit() {
    for (int i = 0; i < 3000; ++i) {
      int st;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  std::string log() const { return read_text_file(log_); }

 private:
  static inline std::atomic<int> counter_{0};
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  fs::path log_;
};

// curl as an independent client: "<status>\n<headers>\n<body>".
std::string curl(const std::string& args) {
  const std::string cmd = "curl -s -i --max-time 60 " + args + " 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

}  // namespace

TEST(Process, SigtermLetsTheRequestFinishAndExitsZero) {
  auto& pg = PostgresServer::shared();
  const auto db = pg.create_database();
  ServerProcess proc(pg.url(db));
  const uint16_t port = proc.wait_listening();
  ASSERT_NE(port, 0) << proc.log();
  // A request that takes a while (a database lock held by the test) is in flight at SIGTERM.
  PGconn* locker = PQconnectdb(pg.url(db).c_str());
  PQclear(PQexec(locker, "BEGIN; LOCK TABLE worker_events IN ACCESS EXCLUSIVE MODE"));
  std::thread slow_thread;
  HttpResult slow;
  slow_thread = std::thread([&] { slow = http_get(port, "/worker_events"); });
  // SIGTERM once the request waits on the lock.
  for (int i = 0; i < 1500 && pg.scalar(db, "SELECT COUNT(*) FROM pg_locks WHERE NOT granted") == "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  proc.signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  PQclear(PQexec(locker, "COMMIT"));
  PQfinish(locker);
  slow_thread.join();
  EXPECT_EQ(slow.status, 200u);
  EXPECT_EQ(proc.wait_exit(), 0) << proc.log();
  const auto log = proc.log();
  EXPECT_NE(log.find("Received shutdown signal, starting graceful shutdown"), std::string::npos);
}

TEST(Process, CurlSeesTheServersAnswers) {
  auto& pg = PostgresServer::shared();
  ServerProcess proc(pg.url(pg.create_database()));
  const uint16_t port = proc.wait_listening();
  ASSERT_NE(port, 0) << proc.log();
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  struct Case {
    std::string args, status, contains;
  } cases[] = {
      {"-X OPTIONS -H 'Origin: http://a.example' -H 'Access-Control-Request-Method: POST' " + base + "/register", "HTTP/1.1 204",
       "access-control-allow-origin: *"},
      {"-I " + base + "/stats", "HTTP/1.1 200", "content-type: application/json"},
      {base + "/register", "HTTP/1.1 405", "allow: POST"},
      {base + "/nothing", "HTTP/1.1 404", "content-length: 0"},
      {"-X POST -H 'Content-Type: text/plain' -d '{}' " + base + "/telemetry/events", "HTTP/1.1 415",
       "Expected request with `Content-Type: application/json`"},
      {"-X POST -H 'Content-Type: application/json' -d '{\"worker_events\":[1]}' " + base + "/telemetry/events",
       "HTTP/1.1 422", "Failed to deserialize the JSON body into the target type: worker_events[0]"},
  };
  for (const auto& c : cases) {
    const auto out = curl(c.args);
    std::string lower = out;
    for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(out.rfind(c.status, 0), 0u) << c.args << "\n" << out;
    std::string want = c.contains;
    if (c.contains.find(':') != std::string::npos && c.contains.find('`') == std::string::npos) {
      for (auto& ch : want) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(lower.find(want), std::string::npos) << c.args << "\n" << out;
    } else {
      EXPECT_NE(out.find(want), std::string::npos) << c.args << "\n" << out;
    }
  }
  // 2 MiB + 1: 413.
  const auto big = fs::temp_directory_path() / fmt::format("vyn-api-big-{}.json", ::getpid());
  std::ofstream(big) << std::string(2 * 1024 * 1024 + 1, ' ');
  const auto out = curl("-X POST -H 'Content-Type: application/json' --data-binary @" + big.string() + " " + base +
                        "/telemetry/events");
  fs::remove(big);
  EXPECT_EQ(out.rfind("HTTP/1.1 413", 0), 0u) << out.substr(0, 200);
  proc.signal(SIGINT);
  EXPECT_EQ(proc.wait_exit(), 0);
}

TEST(Process, DatabaseKilledAndRestartedUnderTheService) {
  PostgresServer pg;
  const auto db = pg.create_database();
  ServerProcess proc(pg.url(db));
  const uint16_t port = proc.wait_listening();
  ASSERT_NE(port, 0) << proc.log();
  const std::string event =
      R"({"worker_events":[{"status":"PENDING","source":"REALM","job_id":[0,1,2,0,0,0,0,0],"checkpoint_id":1,)"
      R"("timestamp":"2025-01-01T00:00:00Z","created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"}]})";
  EXPECT_EQ(http_post(port, "/telemetry/events", event).body, R"({"success":true,"processed_count":1})");
  pg.kill9();
  EXPECT_EQ(http_get(port, "/worker_events").status, 500u);
  EXPECT_EQ(http_post(port, "/telemetry/events", event).body, R"({"success":true,"processed_count":0})");
  EXPECT_EQ(models::Json::parse(http_get(port, "/stats").body)["worker_events_24h"], 0);
  pg.start();
  std::string body;
  for (int i = 0; i < 3 && body != R"({"success":true,"processed_count":1})"; ++i)
    body = http_post(port, "/telemetry/events", event).body;
  EXPECT_EQ(body, R"({"success":true,"processed_count":1})");
  EXPECT_EQ(http_get(port, "/worker_events").status, 200u);
  proc.signal(SIGTERM);
  EXPECT_EQ(proc.wait_exit(), 0);
}

TEST(Process, PortInUseFailsAfterThePoolOpens) {
  auto& pg = PostgresServer::shared();
  const auto db = pg.create_database();
  ServerProcess first(pg.url(db));
  const uint16_t port = first.wait_listening();
  ASSERT_NE(port, 0);
  ServerProcess second(pg.url(db), port);
  EXPECT_EQ(second.wait_listening(), 0);
  EXPECT_EQ(second.wait_exit(), 1);
  const auto log = second.log();
  EXPECT_NE(log.find("Database connection pool created successfully"), std::string::npos);
  EXPECT_EQ(log.find("Server starting on"), std::string::npos);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST(Process, PasswordIsNeverLogged) {
  PostgresServer pg({.password = "hunter2-secret", .schema = true});
  const auto db = pg.create_database();
  ServerProcess proc(pg.url(db));
  ASSERT_NE(proc.wait_listening(), 0) << proc.log();
  proc.signal(SIGTERM);
  EXPECT_EQ(proc.wait_exit(), 0);
  const auto log = proc.log();
  EXPECT_NE(log.find("Creating database connection pool"), std::string::npos);
  EXPECT_EQ(log.find("hunter2-secret"), std::string::npos);
}
