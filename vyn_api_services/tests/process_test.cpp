// The service as a child process: SIGTERM in the middle of a request, the database killed
// and restarted under it, a port already taken, independent clients (curl).

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>

#include <boost/beast/websocket.hpp>

#include "server_process.hpp"
#include "service_fixture.hpp"

using namespace vyn_api_services;
using namespace vyn_api_services::pgtest;

namespace {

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
  auto refused = http_post(port, "/telemetry/events", event);
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(models::Json::parse(refused.body)["success"], false);
  EXPECT_EQ(http_get(port, "/stats").status, 503u);
  pg.start();
  std::string body;
  for (int i = 0; i < 3 && body != R"({"success":true,"processed_count":1})"; ++i)
    body = http_post(port, "/telemetry/events", event).body;
  EXPECT_EQ(body, R"({"success":true,"processed_count":1})");
  EXPECT_EQ(http_get(port, "/worker_events").status, 200u);
  proc.signal(SIGTERM);
  EXPECT_EQ(proc.wait_exit(), 0);
}

// Two services on one database: the first pays checkpoint 1; an event of it that comes
// later is paid by neither, so the checkpoint's rewards sum to its pool once. No commit is
// stored, so the checkpoint is paid by a later checkpoint's event at once (no deadline).
TEST(Process, TwoServicesOnOneDatabasePayACheckpointOnce) {
  ::setenv("REWARD_DEADLINE_SECS", "0", 1);
  auto& pg = PostgresServer::shared();
  const auto db = pg.create_database();
  // Each event a job of its own.
  int task = 0;
  auto worker = [&](int64_t checkpoint) {
    pg.exec(db, fmt::format("INSERT INTO worker_events (public_key, status, source, job_id, circuit_type, checkpoint_id, "
                            "\"timestamp\") VALUES ('w', 'COMPLETED', 'REALM', '[0,{},12,0,0,{},0,0]', 12, {}, now())",
                            checkpoint, task++, checkpoint));
  };
  for (int i = 0; i < 3; ++i) worker(1);
  worker(2);
  pg.exec(db, "INSERT INTO user_events (user_id, public_key, tx_type, metadata, \"timestamp\") VALUES "
              "('realm_0', 'realm_0', 'GUTA', '{\"checkpoint_id\": 1}', now())");
  const std::string paid = "SELECT COALESCE(SUM(reward_amount), 0) || ',' || COUNT(*) FROM worker_event_rewards";
  ServerProcess first(pg.url(db));
  ASSERT_NE(first.wait_listening(), 0) << first.log();
  for (int i = 0; i < 1500 && pg.scalar(db, paid) != "4999999998,3"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(pg.scalar(db, paid), "4999999998,3");
  worker(1);
  ServerProcess second(pg.url(db));
  ASSERT_NE(second.wait_listening(), 0) << second.log();
  // The late event is noted (by whichever service runs first) and left unpaid.
  for (int i = 0; i < 1500 && pg.scalar(db, "SELECT late_events FROM reward_checkpoints") != "1"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pg.scalar(db, "SELECT late_events FROM reward_checkpoints"), "1");
  EXPECT_EQ(pg.scalar(db, paid), "4999999998,3");
  const auto logs = first.log() + second.log();
  EXPECT_NE(logs.find("Checkpoint 1 was paid before 1 of its GUTA worker events arrived"), std::string::npos) << logs;
  first.signal(SIGTERM);
  second.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_EQ(second.wait_exit(), 0);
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

// What requests make the service log is bounded whatever their count: each route's own lines
// are held to a line a second or left to debug. 2,000 refused telemetry posts, one post of
// 2,000 events, and 2,000 filter messages on a feed: a line each (a line an event) once let
// one post of 12,400 events write 4.58 MB of log.
TEST(Process, RequestsMakeABoundedLog) {
  auto& pg = PostgresServer::shared();
  ServerProcess proc(pg.url(pg.create_database()), 0, nullptr, "the-token");
  const uint16_t port = proc.wait_listening();
  ASSERT_NE(port, 0) << proc.log();
  constexpr int N = 2000;
  // A line a second of each kind a row touches, a few kinds, a few hundred bytes a line.
  constexpr size_t KINDS = 6, LINE = 512;
  std::string events = R"({"worker_events":[)";
  for (int i = 0; i < N; ++i)
    events += fmt::format(
        R"({}{{"realm_id":1,"public_key":"k","status":"COMPLETED","source":"REALM","job_id":[0,{},12,0,0,0,0,0],)"
        R"("checkpoint_id":0,"timestamp":"2025-06-15T08:30:00Z","created_at":"2025-06-15T08:30:00Z",)"
        R"("updated_at":"2025-06-15T08:30:00Z"}})",
        i ? "," : "", i);
  events += "]}";
  struct Row {
    const char* name;
    std::function<void()> requests;
  };
  const Row rows[] = {
      {"refused telemetry posts",
       [&] {
         for (int i = 0; i < N; ++i)
           ASSERT_EQ(http_post(port, "/telemetry/events", "{}", {{"Authorization", "Bearer not-the-token"}}).status, 401u);
       }},
      {"a telemetry post of 2,000 events",
       [&] { EXPECT_EQ(http_post(port, "/telemetry/events", events, {{"Authorization", "Bearer the-token"}}).status, 200u); }},
      {"filter messages on a feed",
       [&] {
         namespace websocket = boost::beast::websocket;
         boost::asio::io_context ioc;
         websocket::stream<boost::asio::ip::tcp::socket> ws(ioc);
         ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
         ws.handshake("127.0.0.1", "/ws/worker_event");
         for (int i = 0; i < N; ++i) ws.write(boost::asio::buffer(fmt::format(R"({{"filters":{{"realm_id":{}}}}})", i)));
         // The close is answered once every message before it was read.
         ws.close(websocket::close_code::normal);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = proc.log().size();
    const auto t0 = std::chrono::steady_clock::now();
    row.requests();
    // The last of the row's work is done: a request after it is answered.
    EXPECT_EQ(http_get(port, "/stats").status, 200u);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    const std::string log = proc.log();
    const size_t logged = log.size() - before;
    EXPECT_LE(logged, (static_cast<size_t>(seconds) + 2) * KINDS * LINE)
        << logged << " bytes logged in " << seconds << " s; the last of them:\n"
        << log.substr(log.size() - std::min<size_t>(logged, 2000));
  }
  proc.signal(SIGTERM);
  EXPECT_EQ(proc.wait_exit(), 0);
}
