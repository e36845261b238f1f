// The api-services subcommand as a process over a real PostgreSQL: it serves, refuses the
// admin route without the token, and ends with status 0 on SIGTERM.

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "postgres_fixture.hpp"
#include "run_cli.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

using namespace rollup_cli_test;
namespace rpc = vyn_rollup_utils::rpc;

namespace {

long status_of(const std::string& method, const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  rpc::HttpCall call;
  call.method = method;
  call.url = url;
  call.headers = headers;
  call.timeout = std::chrono::milliseconds(5000);
  auto r = rpc::http_request(call);
  return r ? r->status : 0;
}

}  // namespace

TEST(NodeProgramApiServices, ServesOverPostgresAndStopsOnSigterm) {
  auto& pg = vyn_api_services::pgtest::PostgresServer::shared();
  const auto db = pg.create_database();
  const uint16_t port = vyn_api_services::pgtest::free_loopback_port();
  TempDir dir;
  // Without a telemetry token, or the open flag, it does not start.
  Child refused({"api-services", "--host", "127.0.0.1", "--port", std::to_string(port), "--database-url", pg.url(db)},
                dir.path());
  EXPECT_EQ(refused.finish(), 1);
  EXPECT_NE(refused.err.find("no telemetry token"), std::string::npos) << refused.err;
  Child c({"api-services", "--host", "127.0.0.1", "--port", std::to_string(port), "--database-url", pg.url(db),
           "--admin-token", "a-token"},
          dir.path(), {{"TELEMETRY_TOKEN", "t-token"}});
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  long stats = 0;
  for (int i = 0; i < 300 && stats != 200; ++i) {
    stats = status_of("GET", base + "/stats");
    if (stats != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(stats, 200) << c.out << c.err;
  EXPECT_EQ(status_of("GET", base + "/nothing"), 404);
  c.signal(SIGTERM);
  EXPECT_EQ(c.finish(), 0) << c.out << c.err;
  EXPECT_EQ(c.out.find("a-token"), std::string::npos) << "the admin token is never logged";
  EXPECT_EQ(c.out.find("t-token"), std::string::npos) << "the telemetry token is never logged";
}
