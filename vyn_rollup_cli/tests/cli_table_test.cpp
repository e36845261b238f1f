// The command line of the node program, parsed in-process: values from flags, environment and
// defaults, and the inputs the parser refuses.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli.hpp"
#include "vyn_core/cli/entry.hpp"

using namespace vyn_rollup_cli;

namespace {

struct ScopedEnv {
  std::vector<std::string> names;
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [k, v] : vars) {
      ::setenv(k, v, 1);
      names.push_back(k);
    }
  }
  ~ScopedEnv() {
    for (auto& n : names) ::unsetenv(n.c_str());
  }
};

// The parsed command, or the exit status the parse ended with.
std::variant<Commands, int> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "vyn_rollup_cli");
  auto app = make_command();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto status = vyn_core::cli::parse_command_line(*app, static_cast<int>(args.size()), args.data());
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  if (status) return *status;
  auto c = commands_from(*app);
  if (!c) return 2;
  return std::move(*c);
}

template <class T>
T get(std::vector<const char*> args) {
  auto r = parse(std::move(args));
  EXPECT_EQ(r.index(), 0u);
  if (r.index() != 0) return T{};
  auto* v = std::get_if<T>(&std::get<0>(r));
  EXPECT_NE(v, nullptr);
  return v ? *v : T{};
}

}  // namespace

TEST(NodeCommandLine, WorkerOptions) {
  auto w = get<vyn_node::worker::WorkerOptions>({"worker"});
  EXPECT_EQ(w.config, "./config.json");
  EXPECT_FALSE(w.private_key || w.keystore_path || w.wallet_password || w.recipient);
  {
    ScopedEnv env{{"PRIVATE_KEY", "0xenv"}, {"CONFIG", "ignored.json"}};
    w = get<vyn_node::worker::WorkerOptions>({"worker"});
    EXPECT_EQ(w.private_key, "0xenv");
    EXPECT_EQ(w.config, "./config.json");
    w = get<vyn_node::worker::WorkerOptions>({"worker", "--private-key", "0xflag", "--recipient", "18446744073709551615"});
    EXPECT_EQ(w.private_key, "0xflag");
    EXPECT_EQ(w.recipient, UINT64_MAX);
  }
  EXPECT_EQ(std::get<int>(parse({"worker", "--recipient", "-1"})), 2);
  EXPECT_EQ(std::get<int>(parse({"worker", "--recipient", "18446744073709551616"})), 2);
}

TEST(NodeCommandLine, WorkerPausesKeepTheirDefaultsUnlessSet) {
  using std::chrono::milliseconds;
  auto w = get<vyn_node::worker::WorkerOptions>({"worker"});
  EXPECT_EQ(w.no_job_pause, milliseconds(1000));
  EXPECT_EQ(w.cycle_pause, milliseconds(200));
  {
    ScopedEnv env{{"WORKER_NO_JOB_PAUSE_MS", "100"}, {"WORKER_CYCLE_PAUSE_MS", "0"}};
    w = get<vyn_node::worker::WorkerOptions>({"worker"});
    EXPECT_EQ(w.no_job_pause, milliseconds(100));
    EXPECT_EQ(w.cycle_pause, milliseconds(0));
    w = get<vyn_node::worker::WorkerOptions>({"worker", "--no-job-pause-ms", "50"});
    EXPECT_EQ(w.no_job_pause, milliseconds(50));
  }
  for (const char* bad : {"-1", "0x10", "1.5", "4294967296"})
    EXPECT_EQ(std::get<int>(parse({"worker", "--no-job-pause-ms", bad})), 2) << bad;
}

TEST(NodeCommandLine, ApiServicesOptions) {
  auto a = get<ApiServicesOptions>({"api-services"});
  EXPECT_EQ(a.host, "0.0.0.0");
  EXPECT_EQ(a.port, 3000);
  EXPECT_EQ(a.max_connections, 10u);
  EXPECT_EQ(a.database_url, default_database_url());
  EXPECT_FALSE(a.admin_token);
  EXPECT_FALSE(a.telemetry_token);
  EXPECT_FALSE(a.telemetry_open);
  EXPECT_EQ(a.statement_timeout_ms, 10'000u);
  EXPECT_EQ(a.feed_queue_bytes, 8u * 1024 * 1024);
  EXPECT_EQ(a.max_feed_subscribers, 1000u);
  EXPECT_EQ(a.feed_filter_keys, 1024u);
  EXPECT_EQ(a.feed_filter_bytes, 128u * 1024);
  EXPECT_EQ(a.max_http_connections, 2048u);
  EXPECT_EQ(a.max_http_connections_per_address, 128u);
  EXPECT_EQ(a.newest_known_checkpoint, 0);
  a = get<ApiServicesOptions>({"api-services", "--feed-filter-keys", "8", "--feed-filter-bytes", "512",
                               "--max-http-connections", "16", "--newest-known-checkpoint", "9223372036854775807"});
  EXPECT_EQ(a.feed_filter_keys, 8u);
  EXPECT_EQ(a.feed_filter_bytes, 512u);
  EXPECT_EQ(a.max_http_connections, 16u);
  EXPECT_EQ(a.newest_known_checkpoint, INT64_MAX);
  {
    ScopedEnv env{{"MAX_HTTP_CONNECTIONS_PER_ADDRESS", "12"}};
    EXPECT_EQ(get<ApiServicesOptions>({"api-services"}).max_http_connections_per_address, 12u);
  }
  EXPECT_EQ(std::get<int>(parse({"api-services", "--max-http-connections-per-address", "0"})), 2);
  EXPECT_EQ(std::get<int>(parse({"api-services", "--newest-known-checkpoint", "9223372036854775808"})), 2);
  EXPECT_EQ(std::get<int>(parse({"api-services", "--newest-known-checkpoint", "-1"})), 2);
  {
    ScopedEnv env{{"HOST", "1.2.3.4"}, {"API_ADMIN_TOKEN", "secret"}, {"TELEMETRY_TOKEN", "shared"}};
    a = get<ApiServicesOptions>({"api-services", "--port", "65535", "--telemetry-open", "--max-feed-subscribers", "5"});
    EXPECT_EQ(a.host, "0.0.0.0");
    EXPECT_EQ(a.port, 65535);
    EXPECT_EQ(a.admin_token, "secret");
    EXPECT_EQ(a.telemetry_token, "shared");
    EXPECT_TRUE(a.telemetry_open);
    EXPECT_EQ(a.max_feed_subscribers, 5u);
  }
  EXPECT_EQ(std::get<int>(parse({"api-services", "--port", "70000"})), 2);
  EXPECT_EQ(std::get<int>(parse({"api-services", "--max-connections", "x"})), 2);
}

TEST(NodeCommandLine, DatabaseUrlHelpMasksThePassword) {
  EXPECT_EQ(masked_database_url("postgres://postgres:mirvalth@localhost:5432/postgres"),
            "postgres://postgres:****@localhost:5432/postgres");
  EXPECT_EQ(masked_database_url("postgres://localhost/db"), "postgres://localhost/db");
  auto app = make_command();
  const std::string help = app->get_subcommand("api-services")->help();
  EXPECT_EQ(help.find("mirvalth"), std::string::npos);
  EXPECT_NE(help.find("postgres://postgres:****@localhost:5432/postgres"), std::string::npos);
}

TEST(NodeCommandLine, SyncOptions) {
  EXPECT_EQ(std::get<int>(parse({"coordinator-processor-sync"})), 2);
  auto c = get<CoordinatorProcessorSyncOptions>({"coordinator-processor-sync", "--aws-bucket", "b"});
  EXPECT_EQ(c.aws_bucket, "b");
  EXPECT_FALSE(c.checkpoint);
  EXPECT_EQ(c.config_path, "config.json");
  c = get<CoordinatorProcessorSyncOptions>({"coordinator-processor-sync", "--aws-bucket", "b", "--checkpoint", "12"});
  EXPECT_EQ(c.checkpoint, 12u);

  auto r = get<RealmProcessorSyncOptions>({"realm-processor-sync", "--aws-bucket", "b"});
  EXPECT_EQ(r.realm_id, 0u);
  EXPECT_EQ(r.queue_biz_key, "rwq0");
  EXPECT_EQ(r.redis_uri, "redis://127.0.0.1:6379");
  {
    ScopedEnv env{{"REALM_REALM_ID", "3"}, {"REALM_QUEUE_BIZ_KEY", "q9"}};
    r = get<RealmProcessorSyncOptions>({"realm-processor-sync", "--aws-bucket", "b"});
    EXPECT_EQ(r.realm_id, 3u);
    EXPECT_EQ(r.queue_biz_key, "q9");
  }
  {
    ScopedEnv env{{"REALM_REALM_ID", "-3"}};
    EXPECT_EQ(std::get<int>(parse({"realm-processor-sync", "--aws-bucket", "b"})), 2);
  }
}

TEST(NodeCommandLine, SubcommandsAndUsageErrors) {
  auto app = make_command();
  std::vector<std::string> names;
  for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
  EXPECT_EQ(names, (std::vector<std::string>{"coordinator-edge", "coordinator-processor", "realm-edge", "realm-processor",
                                             "worker", "api-services", "watcher", "coordinator-processor-sync",
                                             "realm-processor-sync", "help"}));
  EXPECT_EQ(std::get<int>(parse({})), 2);
  EXPECT_EQ(std::get<int>(parse({"--help"})), 0);
  EXPECT_EQ(std::get<int>(parse({"help", "worker"})), 0);
  EXPECT_EQ(std::get<int>(parse({"no-such-role"})), 2);
  EXPECT_EQ(std::get<int>(parse({"worker", "--no-such-flag"})), 2);
  EXPECT_EQ(parse({"realm-edge"}).index(), 0u);
  EXPECT_EQ(parse({"coordinator-edge"}).index(), 0u);
}
