// Keys in every form the tools print, taken by every command that takes a key; and errors
// that name their cause and place: the file, the node that did not answer, the password.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "recording_node.hpp"
#include "run_cli.hpp"
#include "stand_in_proxy.hpp"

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
