// Registrations against a recording coordinator on loopback: each run builds the signature
// circuit once, so these cases are heavy.

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include <nlohmann/json.hpp>

#include "rpc_provider_raw_server.hpp"
#include "run_cli.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace {

using namespace dev_cli_test;
using nlohmann::json;
using rpc_test::RawServer;
using vyn_core::VHashOut;

// Answers registrations and block requests; the registration numbered `fail_at` (from 1)
// and every later one is refused.
struct Coordinator {
  std::atomic<int> registrations{0};
  int fail_at = 0;
  RawServer server{[this](const std::string& body) {
    const json req = json::parse(body);
    if (req["method"] == "vyn_register_user") {
      const int n = ++registrations;
      if (fail_at != 0 && n >= fail_at)
        return rpc_test::reply(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"user exists"}})");
    }
    return rpc_test::result_reply("\"ok\"");
  }};

  // "R" per registration request, "B" per block request, in order.
  std::string sequence() const {
    std::string s;
    for (const auto& body : server.bodies()) s += json::parse(body)["method"] == "vyn_build_block" ? "B" : "R";
    return s;
  }
};

std::string config_for(const std::string& url) {
  json network = {{"users_per_realm", 1048576},
                  {"global_user_tree_height", 24},
                  {"realm_user_tree_height", 20},
                  {"realm_configs", {{{"id", 0}, {"rpc_url", {"http://127.0.0.1:9"}}}}},
                  {"coordinator_configs", {{{"id", 0}, {"rpc_url", {url}}}}}};
  return json{{"network", network}}.dump();
}

struct Registration : ::testing::Test {
  TempDir dir;
  Coordinator coordinator;
  void SetUp() override { write_file(dir / "config.json", config_for(coordinator.server.url())); }
  Result cli(const std::vector<std::string>& args) { return run(args, dir.path()); }
};

TEST_F(Registration, RegisterUserPrintsTheKeyRecordAroundTheRegistration) {
  const std::string key = std::string(60, '0') + "0102";
  Result r = cli({"register-user", "-p", key});
  ASSERT_EQ(r.status, 0) << r.err;
  // Standard output also carries the log records: the record block is found by its start.
  const size_t p1 = r.out.find("{\n  \"fingerprint\": \"");
  ASSERT_NE(p1, std::string::npos) << r.out;
  const size_t block_end = r.out.find("\n}\n", p1);
  ASSERT_NE(block_end, std::string::npos);
  const std::string block = r.out.substr(p1, block_end + 3 - p1);
  const json info = json::parse(block);
  ASSERT_EQ(info.size(), 2u);
  const VHashOut fingerprint = VHashOut::from_string_or_panic(info["fingerprint"].get<std::string>());
  const VHashOut param = VHashOut::from_string_or_panic(info["public_key_param"].get<std::string>());
  std::string key_line = vyn_crypto::hash::two_to_one(fingerprint, param).to_string();
  key_line.insert(key_line.begin(), '"');
  key_line += "\"\n";
  EXPECT_EQ(r.out.substr(p1 + block.size(), key_line.size()), key_line);
  // The same block once more after the registration.
  EXPECT_NE(r.out.find(block, p1 + block.size() + key_line.size()), std::string::npos);

  // The coordinator got that record.
  ASSERT_EQ(coordinator.server.bodies().size(), 1u);
  const json req = json::parse(coordinator.server.bodies()[0]);
  EXPECT_EQ(req["method"], "vyn_register_user");
  EXPECT_EQ(req["params"]["public_key"], info);

  // With "0x" it is the same key; a short text is refused, not read as another key.
  Result prefixed = cli({"register-user", "-p", "0x" + key});
  ASSERT_EQ(prefixed.status, 0);
  EXPECT_EQ(json::parse(coordinator.server.bodies()[1])["params"], req["params"]);
  Result shorter = cli({"register-user", "-p", "0102"});
  EXPECT_EQ(shorter.status, 1);
  EXPECT_NE(shorter.err.find("--private-key takes a private key of 64 hexadecimal digits, with or without 0x; it has 4 digits"),
            std::string::npos)
      << shorter.err;
  EXPECT_EQ(coordinator.server.bodies().size(), 2u);
}

TEST_F(Registration, ARefusedRegistrationEndsAfterTheFirstBlock) {
  coordinator.fail_at = 1;
  Result r = cli({"register-user", "-p", std::string(62, '0') + "05"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: the node refused the call: user exists\n");
  const size_t first = r.out.find("{\n  \"fingerprint\"");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(r.out.find("{\n  \"fingerprint\"", first + 1), std::string::npos);
}

TEST_F(Registration, BatchesRequestABlockAfterEachAndAfterTheLastPartialOne) {
  struct Case {
    std::string total, per_block, sequence;
  };
  for (const Case& c : {Case{"5", "2", "RRBRRBRB"}, Case{"4", "2", "RRBRRB"}, Case{"1", "1", "RB"}, Case{"0", "3", ""}}) {
    Coordinator fresh;
    write_file(dir / "c.json", config_for(fresh.server.url()));
    Result r = cli({"random-register-user-batch", "--rpc-config", "c.json", "--total-user", c.total, "--user-per-block",
                    c.per_block, "--interval", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fresh.sequence(), c.sequence) << c.total << "/" << c.per_block;
    if (c.total != "0") {
      EXPECT_NE(r.out.find("user 0: {\n  \"public_key\": {\n    \"fingerprint\": "), std::string::npos) << r.out;
    }
  }
}

// The defaults' shape at a smaller scale: 300 users at 128 a block ask for three blocks
// (after 128, 256 and the partial 300); the paced registrations take 30 s.
TEST_F(Registration, ThreeHundredUsersAtOneHundredTwentyEightABlock) {
  Result r = cli({"random-register-user-batch", "--total-user", "300", "--user-per-block", "128", "--interval", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string seq = coordinator.sequence();
  EXPECT_EQ(seq, std::string(128, 'R') + "B" + std::string(128, 'R') + "B" + std::string(44, 'R') + "B");
  // Every user drew a key of its own.
  std::set<std::string> keys;
  for (const auto& body : coordinator.server.bodies()) {
    const json req = json::parse(body);
    if (req["method"] == "vyn_register_user") keys.insert(req["params"]["public_key"]["public_key_param"].get<std::string>());
  }
  EXPECT_EQ(keys.size(), 300u);
}

TEST_F(Registration, AFailedRegistrationStopsTheBatchWithoutABlock) {
  coordinator.fail_at = 4;
  Result r = cli({"random-register-user-batch", "--total-user", "6", "--user-per-block", "3", "--interval", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(coordinator.sequence(), "RRRBR");
}

}  // namespace
