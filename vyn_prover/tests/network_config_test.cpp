// The "network" record: reading rules of both forms and its template values.

#include <gtest/gtest.h>

#include "vyn_prover/local/network_config.hpp"

namespace {

using vyn_prover::local::provider::NetworkConfig;

// Shared by the first and last tests. Two members belong to no record field: `weight` inside the
// coordinator entry and `extra` at the end, both with nested values, so skipping must step over
// whole subtrees. `prove_proxy_url` is present but null, the counterpart of the bare text below,
// which leaves it out.
const char* kFull = R"({"users_per_realm":1048576,"global_user_tree_height":24,"realm_user_tree_height":20,
  "realm_configs":[{"id":0,"rpc_url":["http://127.0.0.1:8546"]}],
  "coordinator_configs":[{"id":0,"rpc_url":["http://a:1","http://b:2"],"weight":{"x":[1]}}],
  "prover_url":"http://p:3","prove_proxy_url":null,"native_currency":"VYN","extra":[1,2,{"deep":null}]})";

TEST(NetworkConfig, ReadsTheObjectSkippingUnknownMembers) {
  auto n = NetworkConfig::from_json_text(kFull);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(n->users_per_realm, 1048576u);
  EXPECT_EQ(n->global_user_tree_height, 24);
  EXPECT_EQ(n->realm_user_tree_height, 20);
  ASSERT_EQ(n->coordinator_configs.size(), 1u);
  // Both URLs must arrive in their written order, although an unknown member follows them in the
  // same entry.
  EXPECT_EQ(n->coordinator_configs[0].rpc_url, (std::vector<std::string>{"http://a:1", "http://b:2"}));
  EXPECT_EQ(n->prover_url, "http://p:3");
  // An explicit null reads as none, the same result as an absent member.
  EXPECT_FALSE(n->prove_proxy_url);
  EXPECT_EQ(n->native_currency, "VYN");

  // Without the two URLs: both none.
  auto bare = NetworkConfig::from_json_text(
      R"({"users_per_realm":1,"global_user_tree_height":0,"realm_user_tree_height":255,"realm_configs":[],
          "coordinator_configs":[],"native_currency":""})");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_FALSE(bare->prover_url);
  EXPECT_FALSE(bare->prove_proxy_url);
  // 255 is the largest value a u8 field can hold; the refusal cases go one past it with 256.
  EXPECT_EQ(bare->realm_user_tree_height, 255);
}

TEST(NetworkConfig, ArrayFormTakesTheFieldsInDeclarationOrder) {
  auto n = NetworkConfig::from_json_text(
      R"([7, 3, 2, [[1, ["http://r"]]], [{"id":0,"rpc_url":["http://c"]}], null, "http://pp", "ETH"])");
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(n->users_per_realm, 7u);
  EXPECT_EQ(n->realm_configs[0].id, 1u);
  EXPECT_EQ(n->realm_configs[0].rpc_url[0], "http://r");
  EXPECT_FALSE(n->prover_url);
  EXPECT_EQ(n->prove_proxy_url, "http://pp");
  EXPECT_EQ(n->native_currency, "ETH");
}

TEST(NetworkConfig, RefusalsNameTheFieldOrTheShape) {
  // Leaves out `global_user_tree_height` and `native_currency`, so a case built on it adds those
  // two itself and differs from a good record only in what it tests.
  const std::string base = R"("users_per_realm":1,"realm_user_tree_height":1,"realm_configs":[],"coordinator_configs":[])";
  struct Case {
    std::string text;
    std::string error;
  };
  // A text may lack several fields, and the error then names the first in declaration order: the
  // third case lacks four and must report `users_per_realm`. A nested record is refused under its
  // own name, so `[0]` for a realm gives "length 1" against RealmConfig's 2. A repeated member is
  // an error even when both values are good strings.
  const Case cases[] = {
      {"{" + base + R"(,"global_user_tree_height":256,"native_currency":"x"})",
       "invalid type for `global_user_tree_height`, expected u8"},
      {"{" + base + R"(,"global_user_tree_height":2})", "missing field `native_currency`"},
      {R"({"global_user_tree_height":2,"native_currency":"x"})", "missing field `users_per_realm`"},
      {"{" + base + R"(,"global_user_tree_height":"2","native_currency":"x"})",
       "invalid type for `global_user_tree_height`, expected u8"},
      {"{" + base + R"(,"global_user_tree_height":2,"native_currency":7})", "invalid type for `native_currency`, expected a string"},
      {R"({"users_per_realm":1,"global_user_tree_height":1,"realm_user_tree_height":1,"coordinator_configs":[],
          "realm_configs":[{"id":0,"rpc_url":"http://one"}],"native_currency":"x"})",
       "invalid type for `rpc_url`, expected a sequence"},
      {R"({"users_per_realm":1,"global_user_tree_height":1,"realm_user_tree_height":1,"coordinator_configs":[],
          "realm_configs":[[0]],"native_currency":"x"})",
       "invalid length 1, expected struct RealmConfig with 2 elements"},
      {R"({"users_per_realm":1,"global_user_tree_height":1,"realm_user_tree_height":1,"realm_configs":[],
          "coordinator_configs":[7],"native_currency":"x"})",
       "invalid type, expected struct CoordinatorConfig"},
      {R"([1, 2, 3, [], [], null, null])", "invalid length 7, expected struct NetworkConfig with 8 elements"},
      {R"("network")", "invalid type, expected struct NetworkConfig"},
      {"{" + base + R"(,"global_user_tree_height":2,"native_currency":"x","native_currency":"y"})",
       "duplicate field `native_currency`"},
  };
  for (const auto& c : cases) {
    auto n = NetworkConfig::from_json_text(c.text);
    ASSERT_FALSE(n) << c.text;
    // A substring match, so the message may carry more text around the expected part.
    EXPECT_NE(n.error().message.find(c.error), std::string::npos) << n.error().message << "\n" << c.text;
  }
}

TEST(NetworkConfig, TemplateValuesHoldAllEightMembersInFieldOrder) {
  NetworkConfig n = NetworkConfig::from_json_text(kFull).value();
  // Together with the null already in the text, this covers both ways to an empty optional: read
  // as null and reset afterwards. Clearing the realms does the same for an empty list.
  n.prover_url.reset();
  n.realm_configs.clear();
  const auto v = n.to_template_values();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  // Comparing vectors checks the order as well as the set of names; sorted keys would fail here,
  // since `coordinator_configs` would come first.
  EXPECT_EQ(keys, (std::vector<std::string>{"users_per_realm", "global_user_tree_height", "realm_user_tree_height",
                                            "realm_configs", "coordinator_configs", "prover_url", "prove_proxy_url",
                                            "native_currency"}));
  EXPECT_TRUE(v["prover_url"].is_null());
  EXPECT_TRUE(v["prove_proxy_url"].is_null());
  EXPECT_TRUE(v["realm_configs"].is_array() && v["realm_configs"].empty());
  // The coordinator's `weight` was dropped at reading, so it must not reappear in what is written.
  EXPECT_EQ(v["coordinator_configs"].dump(), R"([{"id":0,"rpc_url":["http://a:1","http://b:2"]}])");
  // What it writes reads back as the same record.
  EXPECT_EQ(NetworkConfig::from_json_text(v.dump()).value(), n);
  // `rfind` with position 0 can match only at the start, which makes this a prefix test. The comma
  // after 24 keeps a longer number such as 240 from passing.
  EXPECT_EQ(n.debug_string().rfind("NetworkConfig { users_per_realm: 1048576, global_user_tree_height: 24,", 0), 0u);
}

}  // namespace
