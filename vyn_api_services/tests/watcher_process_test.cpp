// The watcher and the API service (the node program's api-services) as processes of
// their own over redis-server and a real PostgreSQL, with the telemetry token on both
// sides: events the service could not store while its database was down reach it once the
// database is back, and one the watcher posted again after its time-out is stored once.

#include <gtest/gtest.h>

#include "postgres_fixture.hpp"
#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "support/watcher_role_support.hpp"
#include "vyn_node/watcher_service/watcher.hpp"

using namespace vyn_api_services::pgtest;
using namespace std::chrono;
namespace ws = vyn_node::watcher_service;

namespace {

constexpr const char* TOKEN = "watchers-and-api";

class WatcherAndApi : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = pg_.create_database();
    port_ = free_loopback_port();
    api_ = std::make_unique<vyn_test::Child>(
        std::vector<std::string>{VYN_ROLLUP_CLI_BIN, "api-services", "--host", "127.0.0.1", "--port",
                                 std::to_string(port_), "--database-url", pg_.url(db_), "--statement-timeout-ms",
                                 "60000"},
        // At debug: a repeated event is told apart in the log there only.
        std::map<std::string, std::string>{{"TELEMETRY_TOKEN", TOKEN}, {"SPDLOG_LEVEL", "debug"}}, dir_.path() / "api.log");
    ASSERT_TRUE(vyn_test::eventually([&] {
      return api_->log_text().find("Server starting on") != std::string::npos;
    })) << api_->log_text();
    redis_ = vyn_test::RedisServer::start();
    std::filesystem::create_directories(dir_.path() / "db");
  }

  // A failed message is received again after `visibility`, three attempts at most; a
  // post gives up after `api_timeout`.
  std::unique_ptr<vyn_test::Child> launch_watcher(const std::string& token, milliseconds visibility,
                                                  milliseconds api_timeout = seconds(30)) {
    std::vector<std::string> args = {VYN_WATCHER_LAUNCHER,   "--api-endpoint",
                                     fmt::format("http://127.0.0.1:{}", port_), "--redis-url",
                                     redis_->url(),          "--database",
                                     "lmdbx",                "--lmdbx-path",
                                     (dir_.path() / "db").string(), "--lmdbx-mmap-size-gb",
                                     "1",                    "--test-visibility-ms",
                                     std::to_string(visibility.count()), "--test-api-timeout-ms",
                                     std::to_string(api_timeout.count())};
    return std::make_unique<vyn_test::Child>(
        args,
        std::map<std::string, std::string>{{"WATCHER_NODE_ID", "coordinator-watcher"},
                                           {"WATCHER_NODE_TYPE", "coordinator"},
                                           {"TELEMETRY_TOKEN", token},
                                           {"SPDLOG_LEVEL", "info"}},
        dir_.path() / "watcher.log");
  }

  void register_user(const std::string& key) {
    auto client = runner_.run(ws::WatcherClient::create(redis_->url()));
    ASSERT_TRUE(client) << client.error().debug();
    ASSERT_TRUE(runner_.run(client->register_user(key)));
  }
  std::string registrations(const std::string& key) {
    return pg_.scalar(db_, "SELECT COUNT(*) FROM user_events WHERE user_id = 'user_" + key + "'");
  }

  vyn_test::TempDir dir_;
  PostgresServer pg_;
  std::string db_;
  std::unique_ptr<vyn_test::Child> api_;
  uint16_t port_ = 0;
  std::unique_ptr<vyn_test::RedisServer> redis_;
  vyn_test::AsioRunner runner_{2};
};

}  // namespace

TEST_F(WatcherAndApi, EventsPostedWhileTheDatabaseIsDownArriveOnceItIsBack) {
  // Time for the database to come back before the second attempt.
  auto watcher = launch_watcher(TOKEN, seconds(3));
  ASSERT_TRUE(vyn_test::eventually([&] { return watcher->log_text().find("Starting timeout monitor") != std::string::npos; }))
      << watcher->log_text();
  register_user("before");
  ASSERT_TRUE(vyn_test::eventually([&] { return registrations("before") == "1"; })) << watcher->log_text();

  pg_.stop();
  register_user("during");
  // The service answers 503; the watcher keeps the message for another attempt.
  ASSERT_TRUE(vyn_test::eventually([&] { return watcher->log_text().find("Failed to process message") != std::string::npos; }))
      << watcher->log_text();
  EXPECT_NE(watcher->log_text().find("503 Service Unavailable"), std::string::npos) << watcher->log_text();
  pg_.start();
  EXPECT_TRUE(vyn_test::eventually([&] { return registrations("during") == "1"; }, seconds(60)))
      << watcher->log_text() << api_->log_text();
  EXPECT_EQ(watcher->log_text().find("moving to dead letter queue"), std::string::npos);
  watcher->kill(SIGTERM);
  EXPECT_EQ(watcher->wait_exit(seconds(30)), 0);
}

TEST_F(WatcherAndApi, AWatcherWithoutTheTokenStoresNothing) {
  auto watcher = launch_watcher("not-the-token", milliseconds(300));
  ASSERT_TRUE(vyn_test::eventually([&] { return watcher->log_text().find("Starting timeout monitor") != std::string::npos; }));
  register_user("intruder");
  ASSERT_TRUE(vyn_test::eventually([&] { return watcher->log_text().find("moving to dead letter queue") != std::string::npos; }))
      << watcher->log_text();
  EXPECT_NE(watcher->log_text().find("401 Unauthorized"), std::string::npos);
  EXPECT_EQ(registrations("intruder"), "0");
  EXPECT_NE(api_->log_text().find("Refused telemetry post without a valid bearer token"), std::string::npos);
  EXPECT_EQ(api_->log_text().find(TOKEN), std::string::npos);
  watcher->kill(SIGTERM);
  EXPECT_EQ(watcher->wait_exit(seconds(30)), 0);
}

// The watcher gives up on a post at its time-out while the service is still storing the
// event (a lock held on the table), and posts it again when the message comes back: the
// service gets both while the first is unfinished, stores the event once and answers the
// retry stored, so the watcher deletes the message.
TEST_F(WatcherAndApi, APostRetriedAfterTheWatchersTimeOutIsStoredOnce) {
  auto watcher = launch_watcher(TOKEN, milliseconds(2500), milliseconds(1000));
  ASSERT_TRUE(vyn_test::eventually([&] { return watcher->log_text().find("Starting timeout monitor") != std::string::npos; }))
      << watcher->log_text();
  PGconn* locker = PQconnectdb(pg_.url(db_).c_str());
  PQclear(PQexec(locker, "BEGIN; LOCK TABLE user_events IN ACCESS EXCLUSIVE MODE"));
  register_user("slow");
  const bool both_waiting = vyn_test::eventually([&] {
    return pg_.scalar(db_, "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = "
                           "current_database()") == "2";
  });
  PQclear(PQexec(locker, "COMMIT"));
  PQfinish(locker);
  ASSERT_TRUE(both_waiting) << watcher->log_text();
  EXPECT_NE(watcher->log_text().find("(attempt 1)"), std::string::npos) << watcher->log_text();
  vyn_test::RawRedis raw(redis_->admin_port());
  ASSERT_TRUE(vyn_test::eventually([&] { return raw.integer({"ZCARD", "rsmq:watcher_rsmq"}) == 0; }))
      << watcher->log_text();
  EXPECT_EQ(registrations("slow"), "1") << api_->log_text();
  EXPECT_NE(api_->log_text().find("was stored before"), std::string::npos);
  EXPECT_EQ(watcher->log_text().find("moving to dead letter queue"), std::string::npos);
  watcher->kill(SIGTERM);
  EXPECT_EQ(watcher->wait_exit(seconds(30)), 0);
}
