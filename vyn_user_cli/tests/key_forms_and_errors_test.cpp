// Keys in every form the tools print, taken by every command that takes a key; and errors
// that name their cause and place: the file, the node that did not answer, the password.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "recording_node.hpp"
#include "run_cli.hpp"
#include "stand_in_proxy.hpp"
#include "subcommand/cli.hpp"
#include "subcommand/user_words.hpp"

namespace {

using namespace user_cli_test;

const std::string KEY = "00000000000000040000000000000003000000000000000200000000000000a1";

// A loopback port bound but not listening: a connection to it is refused.
class RefusedPort {
 public:
  RefusedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      socklen_t n = sizeof addr;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &n);
      port_ = ntohs(addr.sin_port);
    }
  }
  ~RefusedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

Json l2_state(uint64_t checkpoint) {
  return Json{{"checkpoint_id", checkpoint}, {"next_add_withdrawal_id", 0}, {"next_process_withdrawal_id", 0},
              {"next_deposit_id", 0},        {"total_deposits_claimed_epoch", 0}, {"next_user_id", 3},
              {"end_balance", 0},            {"next_contract_id", 1}};
}

class KeyFormsAndErrors : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_NE(proxy.port(), 0);
    ASSERT_NE(refused.port(), 0);
    Json network = network_config(realm.url(), coordinator.url());
    network["prove_proxy_url"] = proxy.url();
    write_file(dir / "config.json", Json{{"network", network}}.dump());
    write_file(dir / "contract.json", "[]");
    write_file(dir / "contract_call.json", "[[0, \"m\", [1]]]");
  }
  Result cli(const std::vector<std::string>& args, const Env& env = {}) { return run(args, dir.path(), env); }

  TempDir dir;
  StandInProxy proxy{dir.path()};
  RefusedPort refused;
  RecordingNode realm{std::map<std::string, rpc::MethodResult>{{"vyn_get_latest_l2_block_state", l2_state(4)}}};
  RecordingNode coordinator{std::map<std::string, rpc::MethodResult>{
      {"vyn_deploy_contract", Json("queued")},
      {"vyn_register_user", Json("queued")},
      {"vyn_get_latest_l2_block_state", l2_state(4)},
      {"vyn_get_user_id", std::unexpected(rpc::ErrorObject{-32000, "user not found", std::nullopt})}}};
};

// The wallet prints its private key with "0x"; the VHashOut texts come without. Each
// command takes every form and does with it what it does with the bare digits.
TEST_F(KeyFormsAndErrors, EveryCommandTakesAKeyWithOrWithoutItsPrefix) {
  struct Case {
    std::vector<std::string> args;  // the key follows
    bool by_environment = false;    // PRIVATE_KEY rather than -p
  };
  const std::vector<Case> cases = {
      {{"register-user", "-s", "zk", "-p"}},
      {{"register-user", "-p"}},
      {{"get-public-key", "-s", "zk", "-p"}},
      {{"get-public-key", "-p"}},
      {{"deploy-contract", "--contract-path", "contract.json"}, true},
      {{"submit-end-caproof", "--inputs", "1", "-p"}},
      {{"wallet-session", "-p"}},
      {{"claim-rewards", "-p"}},
      {{"wallet", "load", "--private-key"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> bare_args = c.args;
    Result bare;
    if (c.by_environment) {
      bare = cli(bare_args, {{"PRIVATE_KEY", KEY}});
    } else {
      bare_args.push_back(KEY);
      bare = cli(bare_args);
    }
    for (const std::string prefix : {"0x"}) {
      std::vector<std::string> args = c.args;
      Result prefixed;
      if (c.by_environment) {
        prefixed = cli(args, {{"PRIVATE_KEY", prefix + KEY}});
      } else {
        args.push_back(prefix + KEY);
        prefixed = cli(args);
      }
      EXPECT_EQ(prefixed.status, bare.status) << c.args[0] << " " << prefix << ": " << prefixed.err;
      EXPECT_EQ(prefixed.err, bare.err) << c.args[0] << " " << prefix;
      EXPECT_EQ(prefixed.err.find("Invalid character 'x'"), std::string::npos) << c.args[0] << ": " << prefixed.err;
    }
  }
}

// Each error names its cause and place, and gives advice only where it fits the cause.
TEST_F(KeyFormsAndErrors, ErrorsNameTheirCauseAndPlace) {
  // A coordinator that refuses the connection: nothing was sent, so nothing may have been taken.
  write_file(dir / "down.json", Json{{"network", network_config(realm.url(), refused.url())}}.dump());
  // The user's realm edge down (user 2^20 + 3 is in realm 1), realm 0 and the coordinator up.
  RecordingNode knows{std::map<std::string, rpc::MethodResult>{{"vyn_get_latest_l2_block_state", l2_state(4)},
                                                               {"vyn_get_user_id", Json((1u << 20) + 3)}}};
  Json two_realms = network_config(realm.url(), knows.url());
  two_realms["realm_configs"].push_back(Json{{"id", 1}, {"rpc_url", Json::array({refused.url()})}});
  two_realms["prove_proxy_url"] = proxy.url();
  write_file(dir / "realm-down.json", Json{{"network", two_realms}}.dump());
  write_file(dir / "bad.json", "{\"other\": 1}");
  write_file(dir / "broken.json", "[\n  {");
  ASSERT_EQ(cli({"wallet", "create", "--output", "ks.json", "--password", "right"}).status, 0);

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {{"register-user", "-s", "zk", "--rpc-config", "down.json"},
       {"cannot connect to " + refused.url()},
       {"may have been taken"}},
      {{"submit-end-caproof", "-p", KEY, "--rpc-config", "realm-down.json", "--inputs", "1"},
       {"can not reach the realm of user 1048579 (`", "cannot connect to " + refused.url()},
       {"please wait for 2 blocks"}},
      {{"wallet", "load", "--keystore-path", "ks.json", "--password", "wrong"},
       {"Mac Mismatch", "the password does not open the keystore file ks.json"},
       {}},
      {{"wallet", "load", "--keystore-path", "none.json", "--password", "x"}, {"keystore file none.json"}, {}},
      {{"submit-end-caproof", "-p", KEY, "--rpc-config", "missing.json"}, {"cannot read missing.json: No such file"}, {}},
      {{"claim-rewards", "-p", KEY, "--rpc-config", "missing.json"}, {"cannot read missing.json: No such file"}, {}},
      {{"wallet-session", "-p", KEY, "--contract-calls", "nope.json"}, {"cannot read nope.json: No such file"}, {}},
      {{"submit-end-caproof", "-p", KEY, "--rpc-config", "bad.json"}, {"bad.json: invalid type"}, {}},
      {{"claim-rewards", "-p", KEY, "--rpc-config", "bad.json"}, {"bad.json: invalid type"}, {}},
      {{"register-user", "-p", KEY, "--rpc-config", "bad.json"}, {"bad.json: invalid type"}, {}},
      {{"deploy-contract", "--private-key", KEY, "--contract-path", "broken.json"}, {"broken.json: ", "line 2"}, {}},
      {{"deploy-contract", "--private-key", KEY, "--contract-path", "gone.json"}, {"cannot read gone.json: No such file"}, {}},
  };
  for (const auto& c : cases) {
    const Result r = cli(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.back() << ": " << r.out;
    for (const auto& text : c.present) EXPECT_NE(r.err.find(text), std::string::npos) << c.args[0] << ": " << r.err;
    for (const auto& text : c.absent) EXPECT_EQ(r.err.find(text), std::string::npos) << c.args[0] << ": " << r.err;
  }
}

}  // namespace

namespace {

// A private key is 64 hexadecimal digits, with or without "0x", in every command that takes
// one (listed from the tool's own tables): a shorter text is not read as the key with
// leading zeros, nor the empty text as the all-zero key; a refusal names the option and the
// form, sends nothing, and never shows the text.
TEST_F(KeyFormsAndErrors, EveryPrivateKeyIsSixtyFourDigitsWithOrWithoutItsPrefix) {
  const std::string api_key(64, 'a');
  // The rest of each command's line; a command of the tables missing here fails the case.
  const std::map<std::string, std::vector<std::string>> rest = {
      {"get-public-key", {}},
      {"register-user", {}},
      {"deploy-contract", {"--contract-path", "contract.json"}},
      {"submit-end-caproof", {"--inputs", "1"}},
      {"wallet-session", {}},
      {"local-prover", {"--api-key", api_key, "--listen-addr", "127.0.0.1:0"}},
      {"claim-rewards", {}},
      {"wallet load", {}},
  };
  std::vector<std::vector<std::string>> commands;
  const auto has_key = [](const vyn_user_cli::CommandSpec& c) {
    return std::any_of(c.options.begin(), c.options.end(), [](const auto& o) { return o.field == "private_key"; });
  };
  for (const auto& c : vyn_user_cli::command_table())
    if (has_key(c)) commands.push_back({c.name});
  for (const auto& [c, about] : vyn_user_cli::wallet_commands())
    if (has_key(c)) commands.push_back({"wallet", c.name});
  ASSERT_EQ(commands.size(), rest.size());
  // Both sign types whose keys are read: ZK keys as field elements, secp256k1 keys as bytes.
  commands.push_back({"get-public-key", "-s", "zk"});
  commands.push_back({"register-user", "-s", "zk"});

  const std::string digits = KEY;  // 64
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "the text is empty"},
      {"0x", "there are no digits after 0x"},
      {digits.substr(2), "it has 62 digits"},
      {"0x" + digits.substr(2), "it has 62 digits"},
      {digits.substr(1), "it has 63 digits"},
      {digits + "00", "it has 66 digits"},
      {digits.substr(0, 10) + "g" + digits.substr(11), "character 11 is not a hexadecimal digit"},
      {"0x" + digits.substr(0, 10) + "g" + digits.substr(11), "character 13 is not a hexadecimal digit"},
      {"0X" + digits.substr(2), "character 2 is not a hexadecimal digit"},
  };
  const std::string form = "--private-key takes a private key of 64 hexadecimal digits, with or without 0x; ";
  for (const auto& command : commands) {
    const std::string name = command[0] == "wallet" ? "wallet load" : command[0];
    ASSERT_TRUE(rest.contains(name)) << name;
    const auto line = [&](const std::string& key) {
      std::vector<std::string> args = command;
      args.insert(args.end(), rest.at(name).begin(), rest.at(name).end());
      args.insert(args.end(), {"--private-key", key});
      return args;
    };
    for (const auto& [key, why] : refused) {
      SCOPED_TRACE(name + " " + (command.size() > 2 ? command[2] : "") + " with \"" + key + "\"");
      const size_t asked = coordinator.calls().size() + realm.calls().size();
      const Result r = cli(line(key));
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find(form + why), std::string::npos) << r.err;
      EXPECT_EQ(coordinator.calls().size() + realm.calls().size(), asked);
      if (key.size() > 2) {
        EXPECT_EQ((r.out + r.err).find(key), std::string::npos);
      }
    }
    if (name == "local-prover") continue;  // taken, it would serve
    for (const std::string& key : {digits, "0x" + digits}) {
      const Result r = cli(line(key));
      EXPECT_EQ(r.err.find("takes a private key of"), std::string::npos) << name << ": " << r.err;
    }
  }
}

}  // namespace

namespace {

// Every command that reads the network configuration names the file and the cause of its
// fault: a folder given as the file, text that is not JSON, a network without realms.
TEST_F(KeyFormsAndErrors, ConfigurationErrorsNameTheFileAndTheCause) {
  fs::create_directories(dir / "conf.d");
  write_file(dir / "broken.json", "{\"network\": ");
  Json no_realms = network_config(realm.url(), coordinator.url());
  no_realms["realm_configs"] = Json::array();
  write_file(dir / "no-realms.json", Json{{"network", no_realms}}.dump());
  const std::vector<std::vector<std::string>> commands = {
      {"local-prover", "--api-key", std::string(64, 'a'), "--listen-addr", "127.0.0.1:0"},
      {"submit-end-caproof", "-p", KEY, "--inputs", "1"},
      {"wallet-session", "-p", KEY},
      {"claim-rewards", "-p", KEY},
      {"register-user", "-p", KEY},
      {"deploy-contract", "--private-key", KEY, "--contract-path", "contract.json"},
      {"get-user-id"},
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {"conf.d", "cannot read conf.d: Is a directory (os error 21)"},
      {"broken.json", "broken.json: "},
      {"no-realms.json", "no-realms.json: assertion failed: config.realm_configs.len() > 0"},
  };
  for (const auto& command : commands) {
    for (const auto& [file, text] : files) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--rpc-config", file});
      const Result r = cli(args);
      EXPECT_EQ(r.status, 1) << command[0] << " " << file << ": " << r.out;
      EXPECT_NE(r.err.find(text), std::string::npos) << command[0] << " " << file << ": " << r.err;
    }
  }
}

}  // namespace

namespace {

// A node's refusal reaches the user as one line: the refusal's own text (and its data),
// keys as the tool prints them, never the client's debug form.
TEST(UserWords, ANodesRefusalIsOneLineWithKeysAsPrinted) {
  const std::string key = vyn_core::VHashOut::from_elements(1, 2, 3, 4).to_string();
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"vyn rpc call failed `RpcError { code: ServerError(1), message: \"User already registered with id: 3072\", data: None }`",
       "the node refused the call: User already registered with id: 3072"},
      {"can not get user id for user `" + key + "`, please add it first: rpc call failed `RpcError { code: ServerError(1), "
       "message: \"User not found for public key: VHashOut(HashOut { elements: [1, 2, 3, 4] })\", data: None }`",
       "can not get user id for user `" + key + "`, please add it first: the node refused the call: User not found for public "
       "key: " + key},
      {"rpc call failed `RpcError { code: ServerError(1), message: \"get_method_id error\", data: Some(\"contract 1 method "
       "claim_guta_rewards_5 not registed\") }`",
       "the node refused the call: get_method_id error: contract 1 method claim_guta_rewards_5 not registed"},
      {"get_latest_l2_block_state rpc call failed `RpcError { code: InvalidParams, message: \"say \\\"no\\\"\", data: "
       "Some({\"n\":1}) }`",
       "the node refused get_latest_l2_block_state: say \"no\": {\"n\":1}"},
      // The prove proxy's refusal is said to be the proxy's.
      {"get_method_id: prove proxy rpc call failed `RpcError { code: ServerError(1), message: \"get_method_id error\", data: "
       "Some(\"contract 2 method mnt not registed\") }`",
       "get_method_id: the prove proxy refused the call: get_method_id error: contract 2 method mnt not registed"},
      // Not a refusal's form: left as it is.
      {"rpc call failed `RpcError { code: ServerError(1), message: \"cut", "rpc call failed `RpcError { code: ServerError(1), message: \"cut"},
      {"cannot connect to http://127.0.0.1:9", "cannot connect to http://127.0.0.1:9"},
  };
  for (const auto& [text, words] : rows) EXPECT_EQ(vyn_user_cli::user_words(text), words) << text;
}

// A key whose 64-bit word is at or past the field's modulus is taken by no network command:
// get-public-key refuses it too, under either sign type, with the same words, rather than
// print keys nothing else takes.
TEST_F(KeyFormsAndErrors, AKeyPastTheModulusIsRefusedWherePrinted) {
  // Its last word is the modulus itself; as a secp256k1 scalar it is a valid key.
  const std::string past = std::string(48, '0') + "ffffffff00000001";
  const Result zk = cli({"get-public-key", "-s", "zk", "-p", past});
  EXPECT_EQ(zk.status, 1) << zk.out;
  const Result secp = cli({"get-public-key", "-p", past});
  EXPECT_EQ(secp.status, 1) << secp.out;
  EXPECT_EQ(secp.out.find("Public Key"), std::string::npos) << secp.out;
  EXPECT_TRUE(secp.err.starts_with("Error: --private-key")) << secp.err;
  EXPECT_EQ(secp.err, zk.err);
  EXPECT_EQ(secp.err.find(past), std::string::npos) << secp.err;
}

// A key registered under one sign type and used with another is told which one it is
// registered under, not to add it first; as the program reports it, the node's refusal in
// one line.
TEST_F(KeyFormsAndErrors, AKeyRegisteredUnderTheOtherSignTypeIsToldSo) {
  const std::string zk_hash = [&] {
    const Result r = cli({"get-public-key", "-s", "zk", "-p", KEY});
    const auto at = r.out.find("  public_key: ");
    return at == std::string::npos ? std::string() : r.out.substr(at + 14, 64);
  }();
  ASSERT_EQ(zk_hash.size(), 64u);
  RecordingNode knows_zk{std::map<std::string, RecordingNode::Handler>{
      {"vyn_get_latest_l2_block_state", [](const Json&) -> rpc::MethodResult { return l2_state(4); }},
      {"vyn_get_user_id", [&](const Json& p) -> rpc::MethodResult {
         const Json& key = p.is_array() ? p[0] : p["public_key"];
         if (key.get<std::string>() == zk_hash) return Json(5);
         return std::unexpected(rpc::ErrorObject{1, "User not found for public key: VHashOut(HashOut { elements: [1, 2, 3, 4] })",
                                                 std::nullopt});
       }}}};
  Json network = network_config(realm.url(), knows_zk.url());
  network["prove_proxy_url"] = proxy.url();
  write_file(dir / "zk.json", Json{{"network", network}}.dump());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"submit-end-caproof", "-p", KEY, "--inputs", "1", "--rpc-config", "zk.json"},
           {"wallet-session", "-p", KEY, "--rpc-config", "zk.json"},
           {"claim-rewards", "-p", KEY, "--rpc-config", "zk.json"}}) {
    const Result r = cli(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("this private key is not registered with sign type secp256k1 (public key hash "), std::string::npos)
        << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("; it is registered with sign type zk as user 5 (public key hash " + zk_hash +
                         "): run with --sign-type zk"),
              std::string::npos)
        << args[0] << ": " << r.err;
    // The hint names an option the command has (wallet-session and submit-end-caproof have no -s).
    const auto& table = vyn_user_cli::command_table();
    const auto command = std::find_if(table.begin(), table.end(), [&](const auto& c) { return c.name == args[0]; });
    ASSERT_NE(command, table.end());
    EXPECT_TRUE(std::any_of(command->options.begin(), command->options.end(), [](const auto& o) { return o.field == "sign_type"; }));
    EXPECT_EQ(r.err.find("please add it first"), std::string::npos) << r.err;
  }
  // Registered under neither: the node's refusal, in one line, the key as the tool prints it.
  const Result r = cli({"claim-rewards", "-p", KEY});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("RpcError"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the node refused the call: user not found"), std::string::npos) << r.err;
}

}  // namespace
