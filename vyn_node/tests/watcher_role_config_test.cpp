#include <cstdlib>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "vyn_node/watcher/block_height.hpp"
#include "vyn_node/watcher/config.hpp"

using namespace vyn_node::watcher;

namespace {

// Parses a "watcher" command line with the given environment; unsets what it set.
struct Parsed {
  std::optional<WatcherArgs> args;
  std::string error;
};

Parsed parse(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  static const char* vars[] = {"WATCHER_NODE_ID", "WATCHER_NODE_TYPE", "WATCHER_API_ENDPOINT", "WATCHER_REDIS_URL",
                               "WATCHER_REDIS_POOL_SIZE", "WATCHER_QUEUE_NAME", "WATCHER_BLOCK_SYNC_INTERVAL",
                               "WATCHER_DEAD_LETTER_LIMIT"};
  for (auto* v : vars) ::unsetenv(v);
  for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  CLI::App app("watcher");
  WatcherArgs::augment_args(app);
  argv.insert(argv.begin(), "watcher");
  std::vector<const char*> c;
  for (auto& a : argv) c.push_back(a.c_str());
  Parsed out;
  try {
    app.parse(static_cast<int>(c.size()), c.data());
    auto a = WatcherArgs::from_arg_matches(app);
    if (a) out.args = std::move(*a);
    else out.error = a.error().message;
  } catch (const CLI::ParseError& e) {
    out.error = e.what();
  }
  for (auto& [k, v] : env) ::unsetenv(k.c_str());
  return out;
}

}  // namespace

TEST(WatcherOptions, EnvironmentAloneAndDefaults) {
  auto p = parse({}, {{"WATCHER_NODE_ID", "w1"}, {"WATCHER_NODE_TYPE", "coordinator"}});
  ASSERT_TRUE(p.args) << p.error;
  auto c = WatcherConfig::from_args(*p.args);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->node_id, "w1");
  EXPECT_EQ(c->node_type, NodeType::Coordinator);
  EXPECT_EQ(c->api_endpoint, "http://localhost:8080");
  EXPECT_EQ(c->redis_url, "redis://127.0.0.1:6379");
  EXPECT_EQ(c->redis_pool_size, 20u);
  EXPECT_EQ(c->block_sync_interval, 10u);
  EXPECT_EQ(c->dead_letter_limit, 10'000u);
  EXPECT_EQ(p.args->queue_name, "watcher:queue");
}

TEST(WatcherOptions, FlagOverEnvironmentOverDefault) {
  auto p = parse({"--redis-pool-size", "+7", "--node-type", "realm"},
                 {{"WATCHER_NODE_ID", "5"}, {"WATCHER_NODE_TYPE", "coordinator"}, {"WATCHER_REDIS_POOL_SIZE", "9"},
                  {"WATCHER_BLOCK_SYNC_INTERVAL", "3"}, {"WATCHER_QUEUE_NAME", "other"}});
  ASSERT_TRUE(p.args) << p.error;
  EXPECT_EQ(p.args->redis_pool_size, 7u);  // the flag, with its "+"
  EXPECT_EQ(p.args->block_sync_interval, 3u);
  auto c = WatcherConfig::from_args(*p.args);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->node_type, NodeType::Realm);
  auto limited = parse({"--node-id", "a", "--node-type", "realm"}, {{"WATCHER_DEAD_LETTER_LIMIT", "25"}});
  ASSERT_TRUE(limited.args) << limited.error;
  EXPECT_EQ(WatcherConfig::from_args(*limited.args)->dead_letter_limit, 25u);
}

TEST(WatcherOptions, Refusals) {
  struct Case {
    std::vector<std::string> argv;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {{"--node-type", "realm"}, "node-id"},                                // required, no env
      {{"--node-id", "a"}, "node-type"},                                    // required, no env
      {{"--node-id", "a", "--node-type", "Realm"}, "coordinator"},          // case-sensitive list
      {{"--node-id", "a", "--node-type", "realm", "--redis-pool-size", "0"}, "0"},
      {{"--node-id", "a", "--node-type", "realm", "--block-sync-interval", "0"}, "0"},
      {{"--node-id", "a", "--node-type", "realm", "--block-sync-interval", "-1"}, "-1"},
      {{"--node-id", "a", "--node-type", "realm", "--redis-pool-size", "x"}, "x"},
      {{"--node-id", "a", "--node-type", "realm", "--dead-letter-limit", "0"}, "0"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.argv);
    EXPECT_FALSE(p.args) << c.argv.back();
    EXPECT_NE(p.error.find(c.expect), std::string::npos) << p.error;
  }
  auto worker = parse({"--node-id", "a", "--node-type", "worker"});
  ASSERT_TRUE(worker.args);
  auto c = WatcherConfig::from_args(*worker.args);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "Invalid node type: worker");
  EXPECT_EQ(node_type_from_str("REALM").value(), NodeType::Realm);
  EXPECT_EQ(node_type_from_str(" realm").error().message, "Invalid node type:  realm");
}

TEST(WatcherOptions, DebugFormMasksThePassword) {
  auto p = parse({"--node-id", "n\"1", "--node-type", "realm", "--redis-url", "redis://:s3cret@10.0.0.1:6380/2",
                  "--api-endpoint", "https://svc:t0ken@api.example:8443"});
  ASSERT_TRUE(p.args) << p.error;
  auto c = WatcherConfig::from_args(*p.args).value();
  const std::string text = pretty_debug(c);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("t0ken"), std::string::npos) << text;
  EXPECT_NE(text.find("redis_url: \"redis://:***@10.0.0.1:6380/2\""), std::string::npos) << text;
  EXPECT_EQ(text.rfind("WatcherConfig {\n    node_id: \"n\\\"1\",\n    node_type: Realm,\n", 0), 0u) << text;
  EXPECT_NE(text.find("backend: BackendConfig {"), std::string::npos);
}

TEST(BlockHeight, UpdateIsAMaximumSetIsNot) {
  BlockHeightManager m;
  EXPECT_EQ(m.get_height(), 0u);
  EXPECT_FALSE(m.update_height(0));
  EXPECT_TRUE(m.update_height(100));
  EXPECT_FALSE(m.update_height(100));
  EXPECT_TRUE(m.update_height(120));
  EXPECT_FALSE(m.update_height(90));
  EXPECT_EQ(m.get_height(), 120u);
  m.set_height(5);
  EXPECT_EQ(m.get_height(), 5u);
  BlockHeightManager copy = m;  // copies share the height
  copy.update_height(8);
  EXPECT_EQ(m.get_height(), 8u);

  // Concurrent offers leave the largest.
  BlockHeightManager c;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (uint64_t i = 0; i < 10000; ++i) c.update_height(i * 4 + static_cast<uint64_t>(t));
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(c.get_height(), 39999u);
}
