// deploy-contract, submit-end-caproof and wallet-session as processes against recording
// nodes (and the stand-in prove proxy where a session is created): what is read in which
// order, what is sent, what is logged, and that nothing is sent after a failure.

#include <gtest/gtest.h>

#include "recording_node.hpp"
#include "run_cli.hpp"
#include "stand_in_proxy.hpp"

namespace {

using namespace user_cli_test;

const std::string KEY = "00000000000000040000000000000003000000000000000200000000000000a1";

Json l2_state(uint64_t checkpoint) {
  return Json{{"checkpoint_id", checkpoint}, {"next_add_withdrawal_id", 0}, {"next_process_withdrawal_id", 0},
              {"next_deposit_id", 0},        {"total_deposits_claimed_epoch", 0}, {"next_user_id", 3},
              {"end_balance", 0},            {"next_contract_id", 1}};
}

std::map<std::string, rpc::MethodResult> node_answers() {
  return {{"vyn_deploy_contract", Json("queued")},
          {"vyn_register_user", Json("queued")},
          {"vyn_get_latest_l2_block_state", l2_state(4)},
          {"vyn_get_user_id", std::unexpected(rpc::ErrorObject{-32000, "user not found", std::nullopt})},
          {"vyn_submit_user_end_cap", Json("queued")}};
}

class SessionCommands : public ::testing::Test {
 public:
  void SetUp() override { write_config(std::nullopt); }
  void write_config(std::optional<std::string> proxy) {
    Json network = network_config(realm.url(), coordinator.url());
    if (proxy) network["prove_proxy_url"] = *proxy;
    write_file(dir / "config.json", Json{{"network", network}}.dump());
  }
  Result cli(const std::vector<std::string>& args, const Env& env = {}) { return run(args, dir.path(), env); }
  size_t calls() const { return realm.calls().size() + coordinator.calls().size(); }

  TempDir dir;
  RecordingNode realm{node_answers()}, coordinator{node_answers()};
};

// The text of one JSON member line of the key record.
std::string member(const std::string& record, const std::string& name) {
  const auto at = record.find("\"" + name + "\": \"");
  return at == std::string::npos ? "" : record.substr(at + name.size() + 5, 64);
}

TEST_F(SessionCommands, DeployContractSendsTheArtifactInTheZkDeployersName) {
  write_file(dir / "contract.json", "[]");
  const Result r = cli({"deploy-contract", "--contract-path", "contract.json"}, {{"PRIVATE_KEY", KEY}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Progress is logged; nothing else reaches standard output.
  size_t at = 0;
  for (const char* line : {"user cli deploying contract", "adding private key to wallet", "getting contract state tree height",
                           "generating circuits", "deploying contract", "deploying contract", "contract deployed"}) {
    at = r.out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << r.out;
    ++at;
  }
  // The next free contract id is read just before the deployment goes out; the last line
  // says what was sent and which id it should take.
  ASSERT_EQ(coordinator.calls().size(), 2u);
  EXPECT_TRUE(realm.calls().empty());
  EXPECT_EQ(coordinator.calls()[0].first, "vyn_get_latest_l2_block_state");
  const auto [method, params] = coordinator.calls()[1];
  EXPECT_EQ(method, "vyn_deploy_contract");
  const Json cmd = params.is_array() ? params[0] : params["deploy_contract"];
  EXPECT_EQ(cmd["code_definition"]["state_tree_height"], 32);
  EXPECT_EQ(cmd["code_definition"]["functions"], Json::array());
  EXPECT_EQ(cmd["function_whitelist"], Json::array());

  // The deployer is the key's ZK public key, as register-user derives it.
  const Result zk = cli({"register-user", "-s", "zk", "-p", KEY});
  ASSERT_EQ(zk.status, 0) << zk.err;
  EXPECT_EQ(cmd["deployer"], member(zk.out, "public_key_hash"));
  EXPECT_TRUE(r.out.ends_with("deployment sent: deployer " + cmd["deployer"].get<std::string>() +
                              "; it becomes contract 1 unless another deployment is ahead of it (the next free contract id at "
                              "checkpoint 4)\n"))
      << r.out;
  const std::string zk_key = member(zk.out, "public_key_hash");
  EXPECT_TRUE(zk.out.ends_with("registration sent: public key " + zk_key + ", sign type zk; its user id: vyn_user_cli get-user-id "
                               "--pub-key " + zk_key + " (once a checkpoint holds it)\n"))
      << zk.out;
}

TEST_F(SessionCommands, DeployContractFailuresSendNothing) {
  write_file(dir / "broken.json", "[\n  {\"name\": \"f\",\n");
  write_file(dir / "object.json", "{}");
  write_file(dir / "not_a_function.json", "[{\"name\": 1}]");
  write_file(dir / "repeated.json", "[{\"name\": \"f\", \"name\": \"g\"}]");
  write_file(dir / "empty.json", "[]");
  // Reads as a function, but its output names a definition it does not have.
  write_file(dir / "unbuildable.json",
             R"([{"name":"f","method_id":1,"circuit_inputs":[],"circuit_outputs":[4294967296],"state_commands":[],)"
             R"("state_command_resolution_indices":[],"assertions":[],"definitions":[]}])");
  struct Case {
    std::vector<std::string> args;
    std::string error;  // a part of the report
  };
  const std::vector<Case> cases = {
      {{"--private-key", "xyz", "--contract-path", "empty.json"}, "Error: "},
      {{"--private-key", KEY, "--contract-path", "missing.json"}, "No such file or directory"},
      {{"--private-key", KEY, "--contract-path", "broken.json"}, "line 3"},
      {{"--private-key", KEY, "--contract-path", "object.json"}, "expected a sequence of compiled functions"},
      {{"--private-key", KEY, "--contract-path", "not_a_function.json"}, "function 0: "},
      {{"--private-key", KEY, "--contract-path", "repeated.json"}, "duplicate field `name`"},
      {{"--private-key", KEY, "--contract-path", "unbuildable.json"}, "function 0 (f): "},
      // The configuration is read only after the artifact and the circuits.
      {{"--private-key", KEY, "--contract-path", "empty.json", "--rpc-config", "nowhere.json"}, "nowhere.json"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"deploy-contract"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = cli(args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.error << ": " << r.err;
  }
  EXPECT_EQ(calls(), 0u);
  // A refusal is reported, status 1.
  RecordingNode refusing{{{"vyn_deploy_contract", std::unexpected(rpc::ErrorObject{-32000, "refused", std::nullopt})}}};
  write_file(dir / "refusing.json", Json{{"network", network_config(realm.url(), refusing.url())}}.dump());
  const Result r = cli({"deploy-contract", "--private-key", KEY, "--contract-path", "empty.json", "--rpc-config", "refusing.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
}

TEST_F(SessionCommands, SubmitLogsItsOptionsWithoutTheKeyAndReadsTheConfigurationFirst) {
  write_file(dir / "config.json", "{\"other\": 1}");
  const Result r = cli({"submit-end-caproof", "-p", KEY, "--inputs", "5", "--inputs", "7", "--sign-inputs", "3", "--method-name", "mint"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("local proving start with {\n  \"rpc_config\": \"config.json\",\n  \"contract_id\": 0,\n"
                       "  \"method_name\": \"mint\",\n  \"inputs\": [\n    5,\n    7\n  ],\n  \"sign_type\": \"SECP256K1Sign\",\n"
                       "  \"sign_inputs\": [\n    3\n  ]\n}"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "Error: config.json: invalid type: null, expected struct RpcConfig\n");
  EXPECT_EQ(r.out.find(KEY), std::string::npos);
  EXPECT_EQ(r.err.find(KEY), std::string::npos);
}

TEST_F(SessionCommands, AMalformedKeyFailsBeforeAnyRequest) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"submit-end-caproof", "-p", "0xzz"}, std::vector<std::string>{"wallet-session", "-p", "0xzz"}}) {
    write_file(dir / "contract_call.json", "[]");
    const Result r = cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    // The option and the form it takes.
    EXPECT_NE(r.err.find("--private-key takes a private key of 64 hexadecimal digits, with or without 0x; character 3 is not "
                         "a hexadecimal digit"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(calls(), 0u);
}

TEST_F(SessionCommands, WalletSessionReadsItsBatchBeforeTheConfiguration) {
  // Without a configuration file, the batch's own fault is the one reported.
  std::filesystem::remove(dir / "config.json");
  struct Case {
    std::string batch;  // empty: no file
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "No such file or directory"},
      {"[{\"contract_id\": 1, \"method_name\": \"m\", \"inputs\": [], \"inputs\": []}]", "duplicate field `inputs` at line 1"},
      {"[{\"contract_id\": 1, \"method_name\": \"m\"}]", "missing field `inputs` at line 1"},
      {"[\n  [1, \"m\"]\n]", "invalid length 2, expected struct ContractCallArgs with 3 elements at line 2"},
      {"[{\"contract_id\": \"1\", \"method_name\": \"m\", \"inputs\": []}]", "invalid type: string \"1\", expected u64"},
      {"[{\"contract_id\": 1, \"method_name\": \"m\", \"inputs\": [-1]}]", "invalid value: integer `-1`, expected u64"},
      {"{}", "invalid type: map, expected a sequence"},
      {"[1,", "parse error at line 1, column 4"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "contract_call.json");
    if (!c.batch.empty()) write_file(dir / "contract_call.json", c.batch);
    const Result r = cli({"wallet-session", "-p", KEY});
    EXPECT_EQ(r.status, 1) << c.batch;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.batch << ": " << r.err;
  }
  // A good batch (extra members skipped, the array form, u64 bounds) goes on to the
  // configuration; the key comes from the environment and is never logged.
  write_file(dir / "calls.json",
             "[{\"extra\": {\"x\": [1]}, \"inputs\": [18446744069414584320], \"method_name\": \"m\", \"contract_id\": 2},"
             " [3, \"n\", []]]");
  const Result r = cli({"wallet-session", "--contract-calls", "calls.json"}, {{"PRIVATE_KEY", KEY}, {"SIGN_TYPE", "zk"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("local proving start with {\n  \"rpc_config\": \"config.json\",\n  \"contract_calls\": \"calls.json\",\n"
                       "  \"sign_type\": \"ZKSign\",\n  \"contract_id\": 0,\n  \"sign_inputs\": []\n}"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(KEY), std::string::npos);
}

// A number at or past the modulus would be taken modulo p and mean another number (a mint
// of 2^64 - 1 paid 2^32 - 2): each is refused with its value and place, nothing sent; p - 1
// goes on to the session.
TEST_F(SessionCommands, FieldInputsAtOrPastTheModulusAreRefused) {
  StandInProxy proxy(dir.path());
  ASSERT_NE(proxy.port(), 0);
  write_config(proxy.url());
  const std::string bound = " is not below the field's modulus 18446744069414584321";
  struct Case {
    std::vector<std::string> args;
    std::string batch;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"submit-end-caproof", "--inputs", "18446744069414584321"}, "", "input 18446744069414584321 of call 0" + bound},
      {{"submit-end-caproof", "--inputs", "5", "--inputs", "18446744069414587393"}, "",
       "input 18446744069414587393 of call 0" + bound},
      {{"submit-end-caproof", "--inputs", "18446744073709551615"}, "", "input 18446744073709551615 of call 0" + bound},
      {{"submit-end-caproof", "--inputs", "1", "--sign-inputs", "0", "--sign-inputs", "18446744069414584321"}, "",
       "sign input 18446744069414584321 at index 1 of --sign-inputs" + bound},
      {{"wallet-session", "--sign-inputs", "18446744069414584322"}, "[]",
       "sign input 18446744069414584322 at index 0 of --sign-inputs" + bound},
      {{"wallet-session"}, "[[1, \"m\", [1]],\n [1, \"m\", [2, 18446744069414584321]]]",
       "contract_call.json: input 18446744069414584321 of call 1" + bound + " at line 2"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "contract_call.json");
    if (!c.batch.empty()) write_file(dir / "contract_call.json", c.batch);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-p", KEY});
    const Result r = cli(args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("exec contract call: "), std::string::npos) << r.out;
  }
  EXPECT_EQ(calls(), 0u);

  // The largest field element is taken: the session starts and stops only at the unknown user.
  const Result r = cli({"submit-end-caproof", "-p", KEY, "--inputs", "18446744069414584320", "--sign-inputs",
                        "18446744069414584320"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("can not get user id for user `"), std::string::npos) << r.err;
}

TEST_F(SessionCommands, AnUnknownUserEndsTheSessionBeforeAnythingIsSubmitted) {
  StandInProxy proxy(dir.path());
  ASSERT_NE(proxy.port(), 0);
  write_config(proxy.url());
  for (const std::string sign : {"secp256k1", "zk"}) {
    const Result r = cli({"submit-end-caproof", "-p", KEY, "--sign-type", sign, "--contract-id", "1", "--inputs", "9"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("can not get user id for user `"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("exec contract call: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("local proving end"), std::string::npos);
  }
  EXPECT_FALSE(coordinator.calls_of("vyn_get_user_id").empty());
  EXPECT_TRUE(realm.calls_of("vyn_submit_user_end_cap").empty());
  EXPECT_TRUE(coordinator.calls_of("vyn_submit_user_end_cap").empty());
}

TEST_F(SessionCommands, ASoftwareDefinedKeyNeedsItsCircuitBeforeTheKeyIsAdded) {
  StandInProxy proxy(dir.path());
  ASSERT_NE(proxy.port(), 0);
  // A coordinator that has no code for the contract: no height to build for, the request's
  // error ends the session.
  auto answers = node_answers();
  answers["vyn_get_contract_code_definition"] = std::unexpected(rpc::ErrorObject{-32000, "contract not found", std::nullopt});
  RecordingNode coordinator{answers};
  Json network = network_config(realm.url(), coordinator.url());
  network["prove_proxy_url"] = proxy.url();
  write_file(dir / "config.json", Json{{"network", network}}.dump());
  // The circuit is built for the state tree of the contract named by --contract-id; the
  // session ends there, before the key is added or anything is sent.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"submit-end-caproof", "-p", KEY, "--sign-type", "software-defined", "--contract-id", "7"},
        std::vector<std::string>{"wallet-session", "-p", KEY, "--sign-type", "software-defined", "--contract-id", "7"}}) {
    write_file(dir / "contract_call.json", "[]");
    const Result r = cli(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_NE(r.err.find("contract not found"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("exec contract call: "), std::string::npos) << r.out;
  }
  const auto lookups = coordinator.calls_of("vyn_get_contract_code_definition");
  ASSERT_EQ(lookups.size(), 2u);
  for (const auto& params : lookups) EXPECT_EQ(params.is_array() ? params[0] : params["contract_id"], 7) << params.dump();
  EXPECT_TRUE(coordinator.calls_of("vyn_get_user_id").empty());
  EXPECT_TRUE(realm.calls_of("vyn_submit_user_end_cap").empty());
}

}  // namespace
