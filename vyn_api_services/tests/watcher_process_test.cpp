// The watcher and the API service as processes of their own over redis-server and a real
// PostgreSQL, with the telemetry token on both sides: events the service could not store
// while its database was down reach it once the database is back.

#include <gtest/gtest.h>

#include "server_process.hpp"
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
    api_ = std::make_unique<ServerProcess>(pg_.url(db_), 0, nullptr, TOKEN);
    port_ = api_->wait_listening();
    ASSERT_NE(port_, 0) << api_->log();
    redis_ = vyn_test::RedisServer::start();
    std::filesystem::create_directories(dir_.path() / "db");
  }

  // A failed message is received again after `visibility`, three attempts at most.
  std::unique_ptr<vyn_test::Child> launch_watcher(const std::string& token, milliseconds visibility) {
    std::vector<std::string> args = {VYN_WATCHER_LAUNCHER,   "--api-endpoint",
                                     fmt::format("http://127.0.0.1:{}", port_), "--redis-url",
                                     redis_->url(),          "--database",
                                     "lmdbx",                "--lmdbx-path",
                                     (dir_.path() / "db").string(), "--lmdbx-mmap-size-gb",
                                     "1",                    "--test-visibility-ms",
                                     std::to_string(visibility.count())};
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

  PostgresServer pg_;
  std::string db_;
  std::unique_ptr<ServerProcess> api_;
  uint16_t port_ = 0;
  std::unique_ptr<vyn_test::RedisServer> redis_;
  vyn_test::TempDir dir_;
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
      << watcher->log_text() << api_->log();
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
  EXPECT_NE(api_->log().find("Refused telemetry post without a valid bearer token"), std::string::npos);
  EXPECT_EQ(api_->log().find(TOKEN), std::string::npos);
  watcher->kill(SIGTERM);
  EXPECT_EQ(watcher->wait_exit(seconds(30)), 0);
}
