// The user tool, the built program, against broken and hostile nodes: a reply under the
// byte cap costs a small multiple of its bytes, and a reply lost after the registration
// was taken never loses the key the tool generated.

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "../../vyn_core/tests/support/fake_peer.hpp"
#include "recording_node.hpp"
#include "run_cli.hpp"
#include "stand_in_proxy.hpp"
#include "subcommand/cli.hpp"

namespace {

using namespace user_cli_test;
namespace peer = vyn_testing::peer;
using peer::RawServer;

constexpr size_t MiB = size_t(1) << 20;

struct ToolRun {
  int status = -1;
  std::string out, err;
  uint64_t peak_rss = 0;
};

ToolRun run_tool(const std::vector<std::string>& args, const fs::path& cwd, const vyn_testing::Env& env = {}) {
  Child c(args, cwd, env);
  ToolRun r;
  r.status = c.finish(std::chrono::seconds(300));
  r.out = std::move(c.out);
  r.err = std::move(c.err);
  r.peak_rss = c.peak_rss_bytes();
  return r;
}

void point_at(const TempDir& dir, const RawServer& node) {
  write_file(dir / "config.json", Json{{"network", network_config(node.url(), node.url())}}.dump());
}

const std::string HASH = std::string(63, '0') + "7";

// A state read's reply is a hash: a reply of 64 MiB of empty objects, under the byte cap,
// is refused by its shape before any tree is built. The same command answered with a hash
// is the reference of the tool's own memory.
TEST(UserToolAgainstHostileNodes, ALargeReplyCostsASmallMultipleOfItsBytes) {
  // An instrumented build keeps freed memory resident (its quarantine): peaks say nothing.
  if (std::getenv("VYN_SANITIZED") != nullptr) GTEST_SKIP() << "resident peaks are not measured in a sanitized build";
  TempDir dir;
  const size_t reply_bytes = 64 * MiB - 1024;
  const std::string big = peer::empty_objects_body(reply_bytes);
  ASSERT_LE(big.size(), reply_bytes);
  ASSERT_GT(big.size(), reply_bytes - 8);
  std::atomic<bool> hostile{false};
  RawServer node([&](const std::string& body) {
    return rpc_test::reply(hostile ? big : peer::result_body("\"" + HASH + "\"", peer::request_id(body)));
  });
  point_at(dir, node);

  const ToolRun reference = run_tool({"get-latest-checkpoint-tree-root"}, dir.path());
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_NE(reference.out.find(HASH), std::string::npos) << reference.out;

  hostile = true;
  const ToolRun r = run_tool({"get-latest-checkpoint-tree-root"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("an array holds at most"), std::string::npos) << r.err.substr(0, 2000);
  const uint64_t grown = r.peak_rss > reference.peak_rss ? r.peak_rss - reference.peak_rss : 0;
  std::printf("peak %llu MiB against %llu MiB for the reference, a reply of %zu MiB\n",
              static_cast<unsigned long long>(r.peak_rss / MiB), static_cast<unsigned long long>(reference.peak_rss / MiB),
              big.size() / MiB);
  EXPECT_LT(grown, 3 * big.size()) << "peak " << r.peak_rss / MiB << " MiB against " << reference.peak_rss / MiB
                                   << " MiB for a reply of " << big.size() / MiB << " MiB";
}

// The coordinator reads the registration and closes without a word: it may have taken it.
TEST(UserToolAgainstHostileNodes, ALostRegistrationReplyKeepsTheGeneratedKey) {
  TempDir dir;
  RawServer node([](const std::string&) { return peer::close_unanswered(); });
  point_at(dir, node);
  const ToolRun r = run_tool({"register-user", "-s", "zk"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  ASSERT_EQ(node.requests(), 1u);
  const Json sent = Json::parse(node.bodies()[0]);
  ASSERT_EQ(sent["method"], "vyn_register_user") << sent.dump();

  // The key record is out before the request went, whole.
  const auto open = r.out.find("{\n  \"private_key\"");
  ASSERT_NE(open, std::string::npos) << "no key record on standard output:\n" << r.out << "\n" << r.err;
  const auto close = r.out.find("\n}\n", open);
  ASSERT_NE(close, std::string::npos) << r.out;
  const auto record = nlohmann::ordered_json::parse(r.out.substr(open, close + 3 - open), nullptr, false);
  ASSERT_TRUE(record.is_object()) << r.out;
  const std::string key = record.value("private_key", "");
  ASSERT_EQ(key.size(), 64u) << r.out;
  EXPECT_EQ(record.value("public_key_param", ""), sent["params"]["public_key"]["public_key_param"].get<std::string>());
  // And the error says what may have happened, with the key.
  EXPECT_NE(r.err.find("the registration may have been taken; the key is " + key), std::string::npos) << r.err;
  // A retry under another sign type would register another user: the error says which.
  EXPECT_NE(r.err.find(key + " with sign type zk (retry with -s zk -p <key>)"), std::string::npos) << r.err;
}

// Each call of a command has its own time-out; all of them together have the command's
// deadline. A node that takes two seconds a reply, against a deadline of three, lets the
// first of the two reads of a joined proof through and cuts the second.
TEST(UserToolAgainstHostileNodes, ASlowNodeHoldsACommandForItsDeadlineNotEveryCallsTimeOut) {
  TempDir dir;
  std::string siblings;
  for (int i = 0; i < 32; ++i) siblings += (i ? ",\"" : "\"") + HASH + "\"";
  const std::string proof = R"({"root":")" + HASH + R"(","value":")" + HASH + R"(","index":0,"siblings":[)" + siblings + "]}";
  RawServer slow([&](const std::string& body) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return rpc_test::reply(peer::result_body(proof, peer::request_id(body)));
  });
  point_at(dir, slow);
  const ToolRun r = run_tool({"get-user-tree-merkle-proof", "--checkpoint-id", "1", "--user-id", "0"}, dir.path(),
                             {{"RPC_CALLS_DEADLINE_SECS", "3"}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(slow.requests(), 2u);
  EXPECT_NE(r.err.find("the command's calls reached their deadline of 3 s"), std::string::npos) << r.err;
}

// A node's words reach the tool's output cut: an error's message and data, and a string
// result the tool prints, each of tens of KiB (what the replies' bounds let through), leave a
// few KiB.
TEST(UserToolAgainstHostileNodes, ANodesLongWordsAreCutInTheToolsOutput) {
  TempDir dir;
  const std::string words(60'000, 'w');
  const std::string long_string = "\"" + std::string(60'000, 's') + "\"";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string reply;  // after the id
  };
  const Case cases[] = {
      {"an error's message and data", {"get-latest-checkpoint-tree-root"},
       R"(,"error":{"code":-32000,"message":")" + words + R"(","data":")" + words + R"("}})"},
      {"a string result", {"register-user", "-s", "zk"}, R"(,"result":)" + long_string + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer node([&](const std::string& body) {
      return rpc_test::reply(R"({"jsonrpc":"2.0","id":)" + std::to_string(peer::request_id(body)) + c.reply);
    });
    point_at(dir, node);
    const ToolRun r = run_tool(c.args, dir.path());
    EXPECT_GE(node.requests(), 1u);
    EXPECT_LT(r.out.size() + r.err.size(), 16u * 1024) << r.out.substr(0, 1000) << r.err.substr(0, 1000);
  }
}

// What a peer says reaches the user as text: an escape sequence, a line break, a carriage
// return or a one-character CSI in a node's or the prove proxy's refusal can neither draw on
// the terminal nor print a line of its own (a fake "end cap submitted: ..." under the error),
// in every command of the tables that reaches a peer, and the refusal names who refused.
namespace hostile_text {

const std::string KEY = "00000000000000040000000000000003000000000000000200000000000000a1";
const std::string FAKE = "end cap submitted: user 1, proven on checkpoint 1, nonce 1";
// The reply's error, as JSON: the escapes are the JSON text's, so the strings hold the bytes.
const std::string ERROR_MEMBER = R"("error":{"code":-32000,"message":"refused\u001b[2J\u001b[1;1H\n)" + FAKE +
                                 R"(\r\u009b31m","data":"\u001b]0;title\u0007\n)" + FAKE + R"("})";

rpc_test::RawReply hostile_reply(const std::string& body) {
  return rpc_test::reply(R"({"jsonrpc":"2.0","id":)" + std::to_string(peer::request_id(body)) + "," + ERROR_MEMBER + "}");
}

// Each command of the tables that reaches a network, with the required options filled in.
std::vector<std::vector<std::string>> network_commands() {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : vyn_user_cli::command_table()) {
    const bool networked = std::any_of(c.options.begin(), c.options.end(), [](const auto& o) { return o.field == "rpc_config"; });
    // The local prover serves; what its clients say is its log's, not a terminal's.
    if (!networked || c.name == "local-prover") continue;
    std::vector<std::string> args = {c.name};
    for (const auto& o : c.options) {
      if (!o.required) continue;
      std::string name = o.long_name.empty() ? "--" + o.field : o.long_name;
      std::replace(name.begin(), name.end(), '_', '-');
      args.push_back(name);
      if (o.field == "private_key") args.push_back(KEY);
      else if (o.field == "contract_path") args.push_back("contract.json");
      else if (o.kind == vyn_user_cli::ValueKind::Hash) args.push_back(HASH);
      else args.push_back("1");
    }
    if (c.name == "get-user-leaf") args.insert(args.end(), {"--user-id", "0"});
    out.push_back(std::move(args));
  }
  return out;
}

void expect_shown_as_text(const ToolRun& r, const std::string& who) {
  for (const std::string* stream : {&r.out, &r.err}) {
    for (const char c : *stream) {
      const auto u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u >= 0x20 || u == '\n') << "control character " << int(u) << " in:\n" << *stream;
      if (u < 0x20 && u != '\n') break;
    }
    EXPECT_EQ(stream->find("\xC2\x9B"), std::string::npos) << *stream;
    EXPECT_EQ(stream->find("\n" + FAKE), std::string::npos) << *stream;
  }
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_NE(r.err.find(who), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("refused\\u{1b}[2J\\u{1b}[1;1H\\n" + FAKE), std::string::npos) << r.err;
}

TEST(UserToolAgainstHostileNodes, ANodesOrProxysWordsAreShownAsTextInEveryCommand) {
  TempDir dir;
  write_file(dir / "contract.json", "[]");
  write_file(dir / "contract_call.json", R"([{"contract_id": 1, "method_name": "m", "inputs": [1]}])");
  RawServer node(hostile_reply);
  StandInProxy proxy(dir.path());
  ASSERT_NE(proxy.port(), 0);
  Json network = network_config(node.url(), node.url());
  network["prove_proxy_url"] = proxy.url();
  write_file(dir / "config.json", Json{{"network", network}}.dump());
  const auto commands = network_commands();
  ASSERT_GE(commands.size(), 40u);
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    const size_t before = node.requests();
    const ToolRun r = run_tool(args, dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_GT(node.requests(), before);
    expect_shown_as_text(r, "the node refused");
  }

  // The prove proxy's refusal is the proxy's, in the commands that start a session over it.
  RawServer hostile_proxy(hostile_reply);
  RecordingNode quiet{std::map<std::string, rpc::MethodResult>{}};
  Json through_proxy = network_config(quiet.url(), quiet.url());
  through_proxy["prove_proxy_url"] = hostile_proxy.url();
  write_file(dir / "proxy.json", Json{{"network", through_proxy}}.dump());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"submit-end-caproof", "-p", KEY, "--inputs", "1", "--rpc-config", "proxy.json"},
           {"wallet-session", "-p", KEY, "--rpc-config", "proxy.json"},
           {"claim-rewards", "-p", KEY, "--rpc-config", "proxy.json"}}) {
    SCOPED_TRACE(args.front());
    const ToolRun r = run_tool(args, dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_shown_as_text(r, "the prove proxy refused");
    EXPECT_EQ(r.err.find("the node refused"), std::string::npos) << r.err;
  }
}

}  // namespace hostile_text

}  // namespace
