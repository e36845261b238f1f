// The state queries against recording nodes on loopback: what is asked of which node, and
// what is printed.

#include <gtest/gtest.h>

#include "recording_node.hpp"
#include "run_cli.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace {

using namespace user_cli_test;

// Each test runs the real tool in a temporary directory whose config.json points at three
// in-process nodes, then compares its exit status, its output streams and the calls the nodes
// recorded. The nodes share one table of answers, so the recorded calls, not the printed text,
// show which node was asked. A user id divided by users_per_realm gives its realm: with 10, id 3
// goes to realm 0 and id 25 to realm 2. Call lists only grow within a test, so later counts and
// back() checks depend on the runs before them.
const std::string H1 = "00000000000000040000000000000003000000000000000200000000000000a1";
const std::string H2 = "00000000000000040000000000000003000000000000000200000000000000b2";

// With no siblings and root H1 the root equals the value. With 20 or 4 siblings the fixed strings
// do not hash up to the root, which is why the joined user tree proof fails to verify.
Json proof_json(const std::string& root, size_t siblings) {
  Json s = Json::array();
  for (size_t i = 0; i < siblings; ++i) s.push_back(H2);
  return Json{{"root", root}, {"value", H1}, {"index", 3}, {"siblings", s}};
}

// The node answers with user 25 and key H1 whichever user is asked for. This agrees with the id 25
// that vyn_get_user_id answers, so a lookup by key is consistent from end to end.
Json leaf_json() {
  return Json{{"public_key", H1}, {"user_state_tree_root", H2}, {"balance", 10}, {"nonce", 2},
              {"last_checkpoint_id", 4}, {"event_index", 0}, {"user_id", 25}};
}

// The checkpoint is 9 whatever the request names: a request for 40 sees an older state, a request
// for 9 gets exactly what it asked for.
Json l2_json() {
  return Json{{"checkpoint_id", 9},  {"next_add_withdrawal_id", 0}, {"next_process_withdrawal_id", 0},
              {"next_deposit_id", 0}, {"total_deposits_claimed_epoch", 0}, {"next_user_id", 3},
              {"end_balance", 0},     {"next_contract_id", 1}};
}

// A user's tree proof comes in two parts: 20 siblings from the realm, as many as
// realm_user_tree_height, and 4 from the coordinator, matching the leaf_level the tool asks for.
// The last entry holds an error, so that method is always refused.
std::map<std::string, rpc::MethodResult> answers() {
  return {
      {"vyn_get_user_tree_root", Json(H1)},
      {"vyn_get_user_tree_leaf_hash", Json(H2)},
      {"vyn_get_user_tree_merkle_proof", proof_json(H1, 20)},
      {"vyn_get_user_sub_tree_merkle_proof", proof_json(H2, 4)},
      {"vyn_get_user_contract_state_tree_leaf_hash", Json(H1)},
      {"vyn_get_latest_checkpoint_tree_root", Json(H2)},
      {"vyn_get_deposit_tree_merkle_proof", proof_json(H1, 0)},
      {"vyn_get_user_id", Json(25)},
      {"vyn_get_user_leaf_data", leaf_json()},
      {"vyn_get_latest_l2_block_state", l2_json()},
      {"vyn_get_l2_block_state", l2_json()},
      {"vyn_register_user", Json("registered")},
      {"vyn_get_checkpoint_tree_root", std::unexpected(rpc::ErrorObject{-32000, "no such checkpoint", std::nullopt})},
  };
}

// Every test gets a new fixture, so it starts with empty call lists. Ids 10 to 19 fall in realm 1
// and have no node to go to.
class UserCliQueries : public ::testing::Test {
 public:
  void SetUp() override {
    // Realms 0 and 2 of ten users each, coordinator 0; realm 1 is not configured.
    Json network{{"users_per_realm", 10},
                 {"global_user_tree_height", 32},
                 {"realm_user_tree_height", 20},
                 {"realm_configs", Json::array({Json{{"id", 0}, {"rpc_url", {realm0.url()}}},
                                                Json{{"id", 2}, {"rpc_url", {realm2.url()}}}})},
                 {"coordinator_configs", Json::array({Json{{"id", 0}, {"rpc_url", {coordinator.url()}}}})}};
    // query() names no configuration file; the tool picks up config.json from its working
    // directory.
    write_file(dir / "config.json", Json{{"network", network}}.dump());
  }
  // The tool's own variables are removed before env is applied, so the caller's shell cannot
  // change a result.
  Result query(const std::vector<std::string>& args, const Env& env = {}) { return run(args, dir.path(), env); }
  size_t total_calls() const { return realm0.calls().size() + realm2.calls().size() + coordinator.calls().size(); }

  TempDir dir;
  // Members are constructed before SetUp runs, so the ports are already known when the
  // configuration is written.
  RecordingNode realm0{answers()}, realm2{answers()}, coordinator{answers()};
};

TEST_F(UserCliQueries, EachReaderAsksItsNodeWithItsParamsAndPrintsTheResult) {
  struct Case {
    std::vector<std::string> args;
    // A pointer to member lets the table name a node of the fixture; this->*c.node below turns it
    // into the running test's own node.
    RecordingNode UserCliQueries::*node;
    std::string method;
    Json params;
    std::string printed;
  };
  // The leaf id 18446744073709551615 is the largest unsigned 64-bit value and must reach the node
  // without rounding. The get-user-id case gives no option, yet a public key is still sent. An
  // empty printed text skips the output comparison.
  const std::vector<Case> cases = {
      {{"get-user-tree-root", "--checkpoint-id", "7"}, &UserCliQueries::coordinator, "vyn_get_user_tree_root",
       Json{{"checkpoint_id", 7}}, "\"" + H1 + "\"\n"},
      {{"get-user-tree-leaf-hash", "--checkpoint-id", "7", "--user-id", "25"}, &UserCliQueries::realm2,
       "vyn_get_user_tree_leaf_hash", Json{{"checkpoint_id", 7}, {"user_id", 25}}, "\"" + H2 + "\"\n"},
      {{"get-user-contract-state-tree-leaf-hash", "--checkpoint-id", "1", "--user-id", "3", "--contract-id", "4",
        "--height", "255", "--leaf-id", "18446744073709551615"},
       &UserCliQueries::realm0, "vyn_get_user_contract_state_tree_leaf_hash",
       Json{{"checkpoint_id", 1}, {"user_id", 3}, {"contract_id", 4}, {"height", 255}, {"leaf_id", 18446744073709551615ull}},
       "\"" + H1 + "\"\n"},
      {{"get-latest-checkpoint-tree-root"}, &UserCliQueries::coordinator, "vyn_get_latest_checkpoint_tree_root", Json::object(),
       "\"" + H2 + "\"\n"},
      {{"get-deposit-tree-merkle-proof", "--checkpoint-id", "2", "--deposit-id", "6"}, &UserCliQueries::coordinator,
       "vyn_get_deposit_tree_merkle_proof", Json{{"checkpoint_id", 2}, {"deposit_id", 6}},
       "{\n  \"root\": \"" + H1 + "\",\n  \"value\": \"" + H1 + "\",\n  \"index\": 3,\n  \"siblings\": []\n}\n"},
      // Realm 0 answers the block state of any checkpoint.
      {{"get-l2-block-state", "--checkpoint-id", "40"}, &UserCliQueries::realm0, "vyn_get_l2_block_state",
       Json{{"checkpoint_id", 40}}, ""},
      {{"get-user-id"}, &UserCliQueries::coordinator, "vyn_get_user_id",
       Json{{"public_key", "0d47fda4480f045506b085ba6921fc86d8cc6feb1b533292db4b1a3af8f89eab"}}, "user_id: 25\n"},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto r = query(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("vyn user cli"), std::string::npos);
    // This is a copy of the list so far. Earlier cases may have used the same node, so the request
    // of this run is the last entry.
    auto calls = (this->*c.node).calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, c.method);
    EXPECT_EQ(calls.back().second, c.params);
    if (!c.printed.empty()) {
      // A shorter output would make the subtraction below wrap around and substr throw. Only the
      // tail is compared, because the banner comes before the result.
      ASSERT_GE(r.out.size(), c.printed.size());
      EXPECT_EQ(r.out.substr(r.out.size() - c.printed.size()), c.printed);
    }
    // Exactly one request more than after the previous case, over all three nodes: the run asked
    // the named node once and no other.
    EXPECT_EQ(total_calls(), ++seen);
  }
}

// A checkpoint past the newest is answered at or before it; where the answer names the
// checkpoint, standard error says which one answered, and standard output stays the answer.
TEST_F(UserCliQueries, ABlockStatePastTheNewestSaysWhichCheckpointAnswered) {
  auto r = query({"get-l2-block-state", "--checkpoint-id", "40"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The comma after 9 keeps a number such as 90 from matching.
  EXPECT_NE(r.out.find("\"checkpoint_id\": 9,"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "note: checkpoint 40 is past the newest; this is the state at checkpoint 9, the newest at or before it\n");
  EXPECT_EQ(r.out.find("note:"), std::string::npos);
  r = query({"get-l2-block-state", "--checkpoint-id", "9"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(UserCliQueries, UserLeafByKeyAsksTheCoordinatorThenTheRealm) {
  // Each node keeps its own list, so the order shows in the params: only the coordinator's answer
  // turns key H1 into user 25, and 25 / 10 then selects realm 2.
  auto r = query({"get-user-leaf", "--pub-key", H1, "--checkpoint-id", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(coordinator.calls().size(), 1u);
  EXPECT_EQ(coordinator.calls()[0].second, (Json{{"public_key", H1}}));
  ASSERT_EQ(realm2.calls().size(), 1u);
  EXPECT_EQ(realm2.calls()[0].second, (Json{{"checkpoint_id", 5}, {"user_id", 25}}));
  const auto at = r.out.find("Query method: public_key\nResolved user_id: 25\nuser_leaf_data: {\n  \"public_key\": \"" + H1);
  ASSERT_NE(at, std::string::npos) << r.out;
  // One call each at the coordinator and realm 2 leaves no request to them for this hash. The 16
  // below is the length of its label.
  const auto hash = r.out.find("user_leaf_hash: ", at);
  ASSERT_NE(hash, std::string::npos);
  EXPECT_EQ(r.out.substr(hash + 16).size(), 65u);  // 64 digits, no quotes, a line feed

  // By id, at the default checkpoint 100.
  r = query({"get-user-leaf", "--user-id", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Query method: user_id\nResolved user_id: 5\n"), std::string::npos);
  EXPECT_EQ(realm0.calls().back().second, (Json{{"checkpoint_id", 100}, {"user_id", 5}}));
}

TEST_F(UserCliQueries, FailuresSendNothingOrPrintNoResult) {
  auto r = query({"get-user-leaf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Must specify either --pub-key or --user-id\n");
  r = query({"get-user-tree-leaf-hash", "--checkpoint-id", "1", "--user-id", "15"});
  EXPECT_EQ(r.status, 1);
  // The words the session commands use for a realm this configuration does not list.
  EXPECT_EQ(r.err, "Error: user id 15 is in realm 1, which this network configuration does not list\n");
  // Both errors above are found before any request goes out: one run names no user, the other maps
  // 15 / 10 to the unlisted realm 1.
  EXPECT_EQ(total_calls(), 0u);

  // This request does reach the coordinator, and is the first of the two calls counted there
  // below.
  r = query({"get-checkpoint-tree-root", "--checkpoint-id", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: the node refused get_checkpoint_tree_root: ", 0), 0u) << r.err;
  // A refused query must not print a hash of 64 zeros as if it were the answer.
  EXPECT_EQ(r.out.find('"' + std::string(64, '0')), std::string::npos);

  // The joined user tree proof does not verify: the realm is asked first, then the
  // coordinator for the realm's sub-tree.
  r = query({"get-user-tree-merkle-proof", "--checkpoint-id", "8", "--user-id", "25"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("user tree merkle proof verify failed"), std::string::npos) << r.err;
  ASSERT_EQ(realm2.calls().size(), 1u);
  EXPECT_EQ(realm2.calls()[0].first, "vyn_get_user_tree_merkle_proof");
  ASSERT_EQ(coordinator.calls().size(), 2u);
  // Entry 0 is the refused root query. The leaf_index 2 is the user's realm, 25 / 10.
  EXPECT_EQ(coordinator.calls()[1].second,
            (Json{{"checkpoint_id", 8}, {"root_level", 0}, {"leaf_level", 4}, {"leaf_index", 2}}));
}

TEST_F(UserCliQueries, ConfigurationComesFromDotenvAboveAndTheOptionWins) {
  fs::create_directories(dir / "a/b");
  // Without the default name the file can be reached only through RPC_CONFIG.
  fs::rename(dir / "config.json", dir / "net.json");
  // The tool starts two directories below this file and has to look upwards for it.
  write_file(dir / ".env", "RPC_CONFIG=" + (dir / "net.json").string() + "\nCHECKPOINT_ID=12\n");
  auto r = run({"get-user-tree-root"}, dir / "a/b");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(coordinator.calls().back().second, (Json{{"checkpoint_id", 12}}));
  // The environment beats the file, the command line beats both.
  r = run({"get-user-tree-root", "--checkpoint-id", "14"}, dir / "a/b", {{"CHECKPOINT_ID", "13"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(coordinator.calls().back().second, (Json{{"checkpoint_id", 14}}));
  r = run({"get-user-tree-root"}, dir / "a/b", {{"CHECKPOINT_ID", "13"}});
  EXPECT_EQ(coordinator.calls().back().second, (Json{{"checkpoint_id", 13}}));
  // The option replaces the path from .env, and a missing file is an error with no return to
  // net.json. The count stays at 3, for the runs with 12, 14 and 13.
  r = run({"get-user-tree-root", "--rpc-config", "missing.json"}, dir / "a/b");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(coordinator.calls().size(), 3u);
}

// The key record's members, in order, with their values. A generated key's record comes
// before the request's log lines, a given key's after them.
std::vector<std::pair<std::string, std::string>> key_record(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> members;
  // The record's first member is private_key or public_key_hash, so the p picks it out from other
  // objects. Searching from the end takes the last match; an empty list means no complete record.
  const auto open = out.rfind("{\n  \"p");
  if (open == std::string::npos) return members;
  const auto close = out.find("\n}\n", open);
  if (close == std::string::npos) return members;
  // The 3 covers the closing brace and the line feeds around it. ordered_json keeps the printed
  // order, which the callers check by position.
  auto j = nlohmann::ordered_json::parse(out.substr(open, close + 3 - open));
  for (auto& [k, v] : j.items()) members.emplace_back(k, v.get<std::string>());
  return members;
}

TEST_F(UserCliQueries, RegisterUserSendsTheKeyRecordAndPrintsIt) {
  const std::string key = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  // No sign type is given, and the closing line shows that secp256k1 is then used. The record has
  // three members, since a given private key is not printed back.
  auto r = query({"register-user", "-p", key});
  ASSERT_EQ(r.status, 0) << r.err;
  auto m = key_record(r.out);
  ASSERT_EQ(m.size(), 3u) << r.out;
  EXPECT_EQ(m[0].first, "public_key_hash");
  EXPECT_EQ(m[1].first, "fingerprint");
  EXPECT_EQ(m[2].first, "public_key_param");
  // The record, then the one line that says what was sent and how its user id is found.
  EXPECT_EQ(r.out.substr(r.out.rfind("{\n")),
            "{\n  \"public_key_hash\": \"" + m[0].second + "\",\n  \"fingerprint\": \"" + m[1].second +
                "\",\n  \"public_key_param\": \"" + m[2].second + "\"\n}\nregistration sent: public key " + m[0].second +
                ", sign type secp256k1; its user id: vyn_user_cli get-user-id --pub-key " + m[0].second +
                " (once a checkpoint holds it)\n");
  ASSERT_EQ(coordinator.calls().size(), 1u);
  EXPECT_EQ(coordinator.calls()[0].first, "vyn_register_user");
  // The request carries the fingerprint and the param; the public key hash is only printed.
  EXPECT_EQ(coordinator.calls()[0].second,
            (Json{{"public_key", Json{{"fingerprint", m[1].second}, {"public_key_param", m[2].second}}}}));
  // The same key as a keystore key: the same public-key hash.
  auto shown = run({"get-public-key", "-p", key}, dir.path());
  // The two commands label the values differently: public_key_hash here is the record's
  // public_key_param, and public_key here is the record's public_key_hash.
  EXPECT_NE(shown.out.find("  public_key_hash: " + m[2].second + "\n  fingerprint: " + m[1].second + "\n  public_key: " +
                           m[0].second + "\n"),
            std::string::npos)
      << shown.out;
  // The expected fingerprint given: accepted; in upper case: refused before anything is sent.
  EXPECT_EQ(query({"register-user", "-p", key, "--fingerprint", m[1].second}).status, 0);
  std::string upper = m[1].second;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast.
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  r = query({"register-user", "-p", key, "--fingerprint", upper});
  EXPECT_EQ(r.err, "Error: SECP key fingerprint mismatch\n");
  // The first registration and the one with the matching fingerprint; the upper-case run added
  // none.
  EXPECT_EQ(coordinator.calls().size(), 2u);

  // A generated ZK key: the key first, then the three, and a fresh key every run.
  r = query({"register-user", "-s", "zk"});
  ASSERT_EQ(r.status, 0) << r.err;
  m = key_record(r.out);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].first, "private_key");
  // Member 2 is the fingerprint, after private_key and public_key_hash. It is a fixed value
  // although the key is random, so it does not depend on the key.
  EXPECT_EQ(m[2].second, "e32f2439b6b5d56bf0182b62b9000f9cb22872463cf608fc0e8058f49e724650");
  EXPECT_EQ(r.out.find(m[0].second), r.out.rfind(m[0].second));  // shown once, never logged
  EXPECT_NE(key_record(query({"register-user", "-s", "zk"}).out)[0].second, m[0].second);
  EXPECT_EQ(query({"register-user", "-s", "zk", "--fingerprint", "00"}).err, "Error: ZK key fingerprint mismatch\n");

  r = query({"register-user", "-p", "0xzz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: Failed to parse private key: ", 0), 0u) << r.err;
  r = query({"register-user", "-p", std::string(64, '0')});  // not a secp256k1 scalar
  EXPECT_EQ(r.status, 1);
  // Two secp256k1 registrations and two with generated ZK keys. The ZK mismatch and both bad
  // private keys sent nothing.
  EXPECT_EQ(coordinator.calls().size(), 4u);
}

TEST_F(UserCliQueries, RegisterUserRefusedByTheNetwork) {
  // This node knows one method and refuses it. It takes the coordinator's place in a second
  // configuration, which the option selects over the config.json from SetUp.
  RecordingNode refusing{{{"vyn_register_user", std::unexpected(rpc::ErrorObject{-32000, "taken", std::nullopt})}}};
  Json network{{"users_per_realm", 10},
               {"global_user_tree_height", 32},
               {"realm_user_tree_height", 20},
               {"realm_configs", Json::array({Json{{"id", 0}, {"rpc_url", {realm0.url()}}}})},
               {"coordinator_configs", Json::array({Json{{"id", 0}, {"rpc_url", {refusing.url()}}}})}};
  write_file(dir / "refusing.json", Json{{"network", network}}.dump());
  auto r = query({"register-user", "--rpc-config", "refusing.json", "-s", "zk"});
  EXPECT_EQ(r.status, 1);
  // The whole of standard error is compared: the node's message ends the line, and its code -32000
  // is not shown.
  EXPECT_EQ(r.err, "Error: the node refused the call: taken\n");
  // The generated key went out before the request; a refusal is final, so the error
  // does not repeat it.
  EXPECT_NE(r.out.find("\"private_key\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("registration sent"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("may have been taken"), std::string::npos) << r.err;
}

}  // namespace
