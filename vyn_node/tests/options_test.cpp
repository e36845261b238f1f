/*
 * Checks how the coordinator and realm option structs are filled from defaults, environment
 * variables and the command line. The parse helper sets the variables, lets the struct register
 * its options on a fresh CLI11 app, parses, and has the struct read the result back. Errors from
 * either step arrive as an ArgsResult, so a test can simply expect false. The tests also pin the
 * debug text, which must hide Redis passwords.
 */
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "vyn_node/config/options.hpp"

using namespace vyn_node::config;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs one full parse for an option struct. Arguments are given without the program name, which is
// added as the first argv entry. Rejected input comes back as an error value and never as a
// CLI::Error exception.
template <class T>
ArgsResult<T> parse(std::vector<std::string> args, Env env = {}) {
  // The variables have to be set before app.parse, because CLI11 looks them up while parsing.
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  CLI::App app("test");
  T::augment_args(app);
  std::vector<const char*> argv = {"test"};
  // These pointers refer to strings owned by args, which is a by-value parameter and so outlives
  // the parse.
  for (const auto& a : args) argv.push_back(a.c_str());
  ArgsResult<T> out = std::unexpected(ArgsError{"not parsed"});
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    out = T::from_arg_matches(app);
  } catch (const CLI::Error& e) {
    // Catching here also lets control reach the unsetenv loop, so a rejected parse does not leak
    // its variables into the next one.
    out = std::unexpected(ArgsError{e.what()});
  }
  for (const auto& [k, v] : env) unsetenv(k.c_str());
  return out;
}

}  // namespace

TEST(CoordinatorOptions, DefaultsEnvironmentAndShortForms) {
  auto e = parse<CoordinatorEdgeArgs>({}).value();
  EXPECT_EQ(e.redis_uri, "redis://127.0.0.1:6379");
  EXPECT_EQ(e.listen_addr, "0.0.0.0:8545");
  EXPECT_EQ(e.redis_pool_size, 20u);
  EXPECT_EQ(e.queue_args.queue_biz_key, "wq1");
  EXPECT_EQ(e.config_path, "config.json");

  // Both sources give an address and the command line wins. The next check drops the argument, and
  // the environment value then replaces the default.
  auto env = parse<CoordinatorEdgeArgs>({"--listen-addr", "1.2.3.4:1"}, {{"COORDINATOR_LISTEN_ADDR", "9.9.9.9:9"}}).value();
  EXPECT_EQ(env.listen_addr, "1.2.3.4:1");
  EXPECT_EQ(parse<CoordinatorEdgeArgs>({}, {{"COORDINATOR_LISTEN_ADDR", "9.9.9.9:9"}}).value().listen_addr, "9.9.9.9:9");
  auto p = parse<CoordinatorProcessorArgs>({"-r", "5", "-q", "k2"}).value();
  EXPECT_EQ(p.redis_pool_size, 5u);
  EXPECT_EQ(p.queue_args.queue_biz_key, "k2");
  // Text and negative numbers are refused, so -1 does not wrap round to a huge pool size.
  EXPECT_FALSE(parse<CoordinatorProcessorArgs>({"--redis-pool-size", "abc"}));
  EXPECT_FALSE(parse<CoordinatorProcessorArgs>({"--redis-pool-size", "-1"}));
  // The block caps: defaults, environment, command line; their lower bound is the start-up's.
  EXPECT_EQ(p.max_registrations_per_block, 256);
  EXPECT_EQ(p.max_deployments_per_block, 64);
  // Sources are chosen per option: one cap comes from the environment and the other from the
  // command line in the same parse.
  auto caps = parse<CoordinatorProcessorArgs>({"--max-deployments-per-block", "7"},
                                              {{"COORDINATOR_MAX_REGISTRATIONS_PER_BLOCK", "5"}}).value();
  EXPECT_EQ(caps.max_registrations_per_block, 5);
  EXPECT_EQ(caps.max_deployments_per_block, 7);
  EXPECT_FALSE(parse<CoordinatorProcessorArgs>({"--max-registrations-per-block", "many"}));
  EXPECT_NE(debug_text(caps).find("max_registrations_per_block: 5, max_deployments_per_block: 7"), std::string::npos);

  auto secret = parse<CoordinatorEdgeArgs>({"--redis-uri", "redis://user:hunter2@db:6379/0"}).value();
  // The field keeps the full address, since it is needed to connect; only the debug text is
  // masked.
  EXPECT_EQ(secret.redis_uri, "redis://user:hunter2@db:6379/0");
  const std::string text = debug_text(secret);
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("redis://user:****@db:6379/0"), std::string::npos) << text;
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(text.rfind("CoordinatorEdgeArgs { redis_uri: ", 0), 0u);

  // What one client may make the edge do or keep: defaults, environment, command line, at least 1.
  EXPECT_EQ(e.max_reward_proof_jobs, 64u);
  EXPECT_EQ(e.reward_proof_timeout_secs, 10u);
  EXPECT_EQ(e.max_queued_registrations, 4096u);
  EXPECT_EQ(e.max_queued_deployments, 1024u);
  EXPECT_EQ(e.max_queued_registration_bytes, uint64_t{1} << 20);
  EXPECT_EQ(e.max_queued_deployment_bytes, uint64_t{16} << 20);
  // Only the work limit and the batch deadline are spelled out; the remaining members take the
  // struct's own defaults.
  EXPECT_EQ(e.body, (RpcBodyLimits{4096, 10'000}));
  // The byte limit 8589934592 is 8 << 30, or 2^33. It does not fit in 32 bits, so a narrower field
  // or parser would fail here.
  auto bounds = parse<CoordinatorEdgeArgs>({"--max-queued-deployments", "3", "--batch-deadline-ms", "250",
                                            "--max-queued-deployment-bytes", "8589934592"},
                                           {{"COORDINATOR_EDGE_MAX_QUEUED_REGISTRATIONS", "7"},
                                            {"COORDINATOR_EDGE_MAX_QUEUED_REGISTRATION_BYTES", "1440"},
                                            {"COORDINATOR_EDGE_RPC_WORK_LIMIT", "99"},
                                            {"COORDINATOR_EDGE_RPC_MAX_TREE_BYTES", "65536"},
                                            {"COORDINATOR_EDGE_RPC_MAX_CONNECTIONS_PER_ADDRESS", "32"}})
                    .value();
  EXPECT_EQ(bounds.max_queued_registrations, 7u);
  EXPECT_EQ(bounds.max_queued_deployments, 3u);
  EXPECT_EQ(bounds.max_queued_registration_bytes, 1440u);
  EXPECT_EQ(bounds.max_queued_deployment_bytes, uint64_t{8} << 30);
  // The order is work limit, batch deadline in milliseconds, tree bytes, connections per address,
  // with 250 coming from the command line and the others from the environment.
  EXPECT_EQ(bounds.body, (RpcBodyLimits{99, 250, 65536, 32}));
  EXPECT_NE(debug_text(bounds).find("max_queued_registrations: 7, max_queued_deployments: 3, "
                                    "max_queued_registration_bytes: 1440, max_queued_deployment_bytes: 8589934592, "
                                    "body: RpcBodyLimits { work_limit: 99, batch_deadline_ms: 250, max_tree_bytes: 65536, "
                                    "max_connections_per_address: 32 }"),
            std::string::npos)
      << debug_text(bounds);
  // Zero is an error for these limits; it does not mean unlimited or disabled.
  for (const char* option : {"--max-reward-proof-jobs", "--reward-proof-timeout-secs", "--max-queued-registrations",
                             "--max-queued-deployments", "--max-queued-registration-bytes",
                             "--max-queued-deployment-bytes", "--rpc-work-limit", "--batch-deadline-ms",
                             "--rpc-max-tree-bytes", "--rpc-max-connections-per-address"})
    EXPECT_FALSE(parse<CoordinatorEdgeArgs>({option, "0"})) << option;

  // This app never had the options registered, so reading from it must give an error that names
  // the field, not throw or return an empty key.
  CLI::App empty("x");
  EXPECT_EQ(CoordinatorQueueArgs::from_arg_matches(empty).error().message,
            "the following required argument was not provided: queue_biz_key");
}

TEST(RealmOptions, DefaultsAndBounds) {
  auto n = parse<RealmNodeConfig>({}).value();
  EXPECT_EQ(n.realm.node_id, 1u);
  EXPECT_EQ(n.realm.realm_id, 0u);
  EXPECT_EQ(n.realm.max_processed_end_caps_per_block, 16);
  EXPECT_EQ(n.redis.redis_uri, "redis://127.0.0.1:6379");
  // An unset pool size stays empty in the struct, and the 10 is supplied only by
  // pool_size_or_default. That keeps "not given" distinct from an explicit 10, and the debug text
  // shows it as None.
  EXPECT_FALSE(n.redis.pool_size);
  EXPECT_EQ(n.redis.pool_size_or_default(), 10u);
  EXPECT_EQ(n.queue.queue_biz_key, "rwq0");
  EXPECT_EQ(n.config_path, "config.json");
  // The processor's wait for a missing sync record: default, environment, command line.
  EXPECT_EQ(n.sync_record_wait_secs, 120u);
  EXPECT_EQ(parse<RealmNodeConfig>({}, {{"REALM_SYNC_RECORD_WAIT_SECS", "7"}}).value().sync_record_wait_secs, 7u);
  // Zero is a valid wait, unlike the edge limits. It must also override the 7 from the
  // environment, so it cannot be treated as "not given".
  EXPECT_EQ(parse<RealmNodeConfig>({"--sync-record-wait-secs", "0"}, {{"REALM_SYNC_RECORD_WAIT_SECS", "7"}})
                .value()
                .sync_record_wait_secs,
            0u);
  EXPECT_FALSE(parse<RealmNodeConfig>({"--sync-record-wait-secs", "-1"}));
  // Environment values go through the same number check as arguments; a bad one is an error and
  // does not fall back to 120.
  EXPECT_FALSE(parse<RealmNodeConfig>({}, {{"REALM_SYNC_RECORD_WAIT_SECS", "soon"}}));
  EXPECT_NE(debug_text(n).find(", sync_record_wait_secs: 120 }"), std::string::npos) << debug_text(n);
  // The wait belongs to the node config alone, so the edge rejects the option as unknown.
  EXPECT_FALSE(parse<RealmEdgeConfig>({"--sync-record-wait-secs", "5"}));

  auto e = parse<RealmEdgeConfig>({}).value();
  EXPECT_EQ(e.rpc.listen_addr, "0.0.0.0:8546");
  EXPECT_EQ(e.rpc.coordinator_addr, "http://127.0.0.1:8545");
  EXPECT_EQ(e.rpc.max_reward_proof_jobs, 64u);
  // The realm edge waits 60 seconds by default, where the coordinator edge waits 10.
  EXPECT_EQ(e.rpc.reward_proof_timeout_secs, 60u);
  auto bounded = parse<RealmEdgeConfig>({"--max-reward-proof-jobs", "8"}, {{"REALM_EDGE_REWARD_PROOF_TIMEOUT_SECS", "5"}});
  EXPECT_EQ(bounded.value().rpc.max_reward_proof_jobs, 8u);
  EXPECT_EQ(bounded.value().rpc.reward_proof_timeout_secs, 5u);
  EXPECT_FALSE(parse<RealmEdgeConfig>({"--max-reward-proof-jobs", "0"}));
  EXPECT_EQ(e.rpc.body, (RpcBodyLimits{4096, 10'000}));
  EXPECT_EQ(parse<RealmEdgeConfig>({}, {{"REALM_EDGE_RPC_MAX_TREE_BYTES", "4096"}}).value().rpc.body.max_tree_bytes, 4096u);
  EXPECT_FALSE(parse<RealmEdgeConfig>({"--rpc-max-tree-bytes", "0"}));
  EXPECT_EQ(e.rpc.body.max_connections_per_address, 256u);
  EXPECT_EQ(parse<RealmEdgeConfig>({}, {{"REALM_EDGE_RPC_MAX_CONNECTIONS_PER_ADDRESS", "40"}})
                .value()
                .rpc.body.max_connections_per_address,
            40u);
  EXPECT_EQ(parse<RealmEdgeConfig>({}, {{"REALM_EDGE_BATCH_DEADLINE_MS", "300"}}).value().rpc.body.batch_deadline_ms, 300u);
  EXPECT_FALSE(parse<RealmEdgeConfig>({"--rpc-work-limit", "0"}));
  // The lower bound of 1 holds for values from the environment too.
  EXPECT_FALSE(parse<RealmEdgeConfig>({}, {{"REALM_EDGE_REWARD_PROOF_TIMEOUT_SECS", "0"}}));

  EXPECT_EQ(parse<RealmNodeConfig>({}, {{"REALM_REDIS_POOL_SIZE", "4"}}).value().redis.pool_size, 4u);
  EXPECT_EQ(parse<RealmNodeConfig>({"--pool-size", "7"}, {{"REALM_REDIS_POOL_SIZE", "4"}}).value().redis.pool_size, 7u);
  EXPECT_FALSE(parse<RealmNodeConfig>({}, {{"REALM_REALM_ID", "-1"}}));
  // Realm ids are 32 bits wide. 4294967296 is 2^32 and must be refused, not wrapped to realm 0,
  // while 4294967295 on the next line is the largest id accepted.
  EXPECT_FALSE(parse<RealmNodeConfig>({}, {{"REALM_REALM_ID", "4294967296"}}));
  EXPECT_EQ(parse<RealmNodeConfig>({}, {{"REALM_REALM_ID", "4294967295"}}).value().realm.realm_id, 4294967295u);
  // This field is signed and parsing sets no lower bound, so -3 comes through unchanged.
  EXPECT_EQ(parse<RealmNodeConfig>({"--max-processed-end-caps-per-block", "-3"}).value().realm.max_processed_end_caps_per_block, -3);

  // The user name is empty here, and the password after the colon must still be hidden.
  auto masked = debug_text(parse<RealmNodeConfig>({"--redis-uri", "rediss://:pw@h:1"}).value());
  EXPECT_EQ(masked.find("pw@"), std::string::npos) << masked;
  EXPECT_NE(masked.find("pool_size: None"), std::string::npos) << masked;
  EXPECT_EQ(mask_redis_uri("redis://127.0.0.1:6379"), "redis://127.0.0.1:6379");
  // With no colon before the @, the whole part is masked, since it may itself be the secret.
  EXPECT_EQ(mask_redis_uri("redis://secret@h"), "redis://****@h");
  // This @ comes after the first slash of the path, so it does not mark credentials and the
  // address stays as it is.
  EXPECT_EQ(mask_redis_uri("redis://h/path@x"), "redis://h/path@x");
}
