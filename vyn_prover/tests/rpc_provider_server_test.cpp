// The client against real servers: the system's JSON-RPC server over a state store,
// an independent script server, and servers that fail in every way a node can.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "kvv/adapters/standard.hpp"
#include "kvv/shared_store.hpp"
#include "rpc_provider_raw_server.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_prover/local/provider.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

#include <spdlog/spdlog.h>

// Runs RpcProvider against HTTP servers on the loopback address and compares what it returns, and
// how often it asks, with what the server side knows. The NodeServer tests put a BackgroundServer
// over an in-memory store and hold the provider's answers against a reader of the same store. The
// Faults tests swap the handler of a RawServer between good and broken replies while one provider,
// and so its open connections, stays in use. The script server test runs a python3 child on a
// socket owned by the test, so that the child can die and come back on the same port. Servers
// start before provider_of, which needs their URLs.
extern char** environ;

using namespace vyn_prover::local;
namespace rpc = vyn_rollup_utils::rpc;
using rpc_test::RawReply;
using rpc_test::RawServer;
using vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
using vyn_data::vstore::KVVStoreStateReader;

namespace {

// The last two words are fixed at 3 and 4, so no hash made here is all zero, and a different `a`
// gives a different hash: h(5) is (5, 0, 3, 4).
VHashOut h(uint64_t a, uint64_t b = 0) { return VHashOut::from_elements(a, b, 3, 4); }

// Serves a method by decoding its record, calling the reader and writing the result.
template <class Req, class F>
void serve(rpc::MethodTable& t, F f) {
  // The handler holds its own copy of `f`, since it is called long after serve has returned. The
  // ASSERT is also why serve returns void: a fatal assertion can't stand in a function that
  // returns a value.
  ASSERT_TRUE(t.add_sync(std::string(Req::method), [f](const rpc::Json& params) -> rpc::MethodResult {
    auto req = vyn_core::from_json_value<Req>(Json(params));
    if (!req) return std::unexpected(rpc::ErrorObject::invalid_params(req.error().message));
    auto r = f(*req);
    // Turns a refusal by the reader into a JSON-RPC error with code -32000 and the reader's own
    // message. The test of a missing user leaf below expects both in the client's text.
    if (!r) return std::unexpected(rpc::ErrorObject{-32000, r.error().message, std::nullopt});
    Json out;
    // `*r` is a reference to the result, and the codec is chosen by the plain value type, so the
    // reference and const are stripped first.
    vyn_core::record::Codec<std::remove_cvref_t<decltype(*r)>>::to_json(out, *r);
    return rpc::Json(out);
  }));
}

// The lambdas keep a reference to the reader, so it must outlive the table and the server that
// takes the table. A method left out here is answered as not found, which the deposit root check
// below relies on.
rpc::MethodTable node_methods(const KVVStoreStateReader& s) {
  rpc::MethodTable t;
  serve<VUserTreeRootRPCRequest>(t, [&s](const auto& r) { return s.get_user_tree_root(r.checkpoint_id); });
  serve<VUserTreeLeafHashRPCRequest>(t, [&s](const auto& r) { return s.get_user_tree_leaf_hash(r.checkpoint_id, r.user_id); });
  serve<VUserTreeMerkleProofRPCRequest>(t, [&s](const auto& r) { return s.get_user_tree_merkle_proof(r.checkpoint_id, r.user_id); });
  serve<VUserSubTreeMerkleProofRPCRequest>(t, [&s](const auto& r) {
    return s.get_user_sub_tree_merkle_proof(r.checkpoint_id, r.root_level, r.leaf_level, r.leaf_index);
  });
  serve<VUserContractStateTreeMerkleProofRPCRequest>(t, [&s](const auto& r) {
    return s.get_user_contract_state_tree_merkle_proof(r.checkpoint_id, r.user_id, r.contract_id, r.height, r.leaf_id);
  });
  serve<VCheckpointTreeRootRPCRequest>(t, [&s](const auto& r) { return s.get_checkpoint_tree_root(r.checkpoint_id); });
  serve<VUserLeafDataRPCRequest>(t, [&s](const auto& r) { return s.get_user_leaf_data(r.checkpoint_id, r.user_id); });
  serve<VContractCodeDefinitionRPCRequest>(t, [&s](const auto& r) { return s.get_contract_code_definition(r.contract_id); });
  serve<VLatestL2BlockStateRPCRequest>(t, [&s](const auto&) { return s.get_latest_l2_block_state(); });
  return t;
}

// Builds a provider with two realms and one coordinator, one URL for each. With the default of
// 2^20 users per realm, user 9 belongs to realm 0 and user 2^20 + 3 to realm 1. Tests pass
// different URLs to make one role fail while the others keep answering.
RpcProvider provider_of(const std::string& realm0, const std::string& realm1, const std::string& coordinator,
                        RpcClientSettings settings = {}, uint64_t users_per_realm = 1u << 20) {
  RpcConfig c;
  c.users_per_realm = users_per_realm;
  c.realm_configs = {{0, {realm0}}, {1, {realm1}}};
  c.coordinator_configs = {{0, {coordinator}}};
  auto p = RpcProvider::new_with_config(c, std::move(settings));
  EXPECT_TRUE(p) << p.error().message;
  return std::move(*p);
}

class NodeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    spdlog::set_level(spdlog::level::warn);
    auto s = rpc::BackgroundServer::start({}, node_methods(reader_));
    ASSERT_TRUE(s) << s.error().message;
    server_ = std::move(*s);
  }
  void TearDown() override {
    // The handlers read through a reference to reader_, so the server goes first, while the reader
    // and its store are still there.
    server_.reset();
    spdlog::set_level(spdlog::level::info);
  }
  std::shared_ptr<kvv::KVVSimpleMemoryBackingStore> store_ = std::make_shared<kvv::KVVSimpleMemoryBackingStore>();
  // Built from store_, so it has to be declared after it. Tests write to the store directly and
  // the server sees those writes through this reader.
  KVVStoreStateReader reader_{store_};
  std::unique_ptr<rpc::BackgroundServer> server_;
};

TEST_F(NodeServer, ReadsEqualTheStoresOwnAndTheJoinedProofVerifies) {
  // Users in two realms of 2^20, a contract slot, records.
  for (uint64_t u : {5ull, 9ull, (1ull << 20) + 3})
    ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(*store_, {2, 2, 0, 0, 24, u, 3}, h(u)));
  // The tail of the key lines up with the read further down: user 9, contract 2, height 8, leaf
  // 17, checkpoint 3.
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(*store_, {9, 8, 9, 2, 8, 17, 3}, h(70)));
  const VYNUserLeaf leaf{h(1), h(2), 3, 4, 5, 6, 9};
  // Stored for user 9 at checkpoint 2. The read at checkpoint 4 therefore finds this leaf as the
  // latest one, while the read at checkpoint 1 comes too early and is refused. The extra
  // parentheses keep the commas of the template arguments from splitting the macro's argument.
  ASSERT_TRUE((kvv::KVVStandardAdapter<kvv::KVVBinaryStore, kvv::KVVKeyIdPair, VYNUserLeaf>::set_ref(*store_, VYNUserLeaf::store_key(9, 2), leaf)));
  const ContractCodeDefinition code{8, {{1, 2, 3, 1, std::vector<uint8_t>(4096, 0xAB)}}};
  ASSERT_TRUE((kvv::KVVStandardAdapter<kvv::KVVBinaryStore, kvv::KVVKeyIdPair, ContractCodeDefinition>::set_ref(
      *store_, ContractCodeDefinition::store_key(4, 1), code)));

  // One server plays both realms and the coordinator, so the parts of a joined proof come from the
  // same store as the proof it is compared with.
  RpcProvider p = provider_of(server_->url(), server_->url(), server_->url());
  EXPECT_EQ(*p.get_user_tree_root(3), *reader_.get_user_tree_root(3));
  EXPECT_EQ(*p.get_user_tree_leaf_hash(3, 9), h(9));
  // User 6 was never written, so its proof covers an unset leaf next to set ones. User 2^20 + 3
  // takes the path through the second realm.
  for (uint64_t u : {5ull, 9ull, 6ull, (1ull << 20) + 3}) {
    auto joined = p.get_user_tree_merkle_proof(3, u);
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_EQ(*joined, *reader_.get_user_tree_merkle_proof(3, u));
  }
  EXPECT_EQ(*p.get_user_contract_state_tree_merkle_proof(3, 9, 2, 8, 17), *reader_.get_user_contract_state_tree_merkle_proof(3, 9, 2, 8, 17));
  EXPECT_EQ(*p.get_user_leaf_data(4, 9), leaf);
  EXPECT_EQ(*p.get_contract_code_definition(4), code);
  // The store's refusals come back as the node's error objects.
  auto missing = p.get_user_leaf_data(1, 9);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, R"(get_user_leaf_data rpc call failed `RpcError { code: ServerError(-32000), message: "User not found", data: None }`)");
  // node_methods registers no such method, so this error comes from the server's dispatch and not
  // from the store.
  auto unknown = p.get_deposit_tree_root(1);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message.starts_with("get_deposit_tree_root rpc call failed `RpcError { code: MethodNotFound")) << unknown.error().message;
}

TEST_F(NodeServer, ThreadsShareOneProviderAndItsConnections) {
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(*store_, {2, 2, 0, 0, 24, 1, 1}, h(1)));
  const RpcProvider p = provider_of(server_->url(), server_->url(), server_->url());
  // Read straight from the store, so the threads are checked against a value that did not pass
  // through the client.
  const VHashOut want = *reader_.get_user_tree_root(1);
  std::atomic<int> good{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      // Odd threads work on a clone and even ones on a copy, so both ways of handing out a
      // provider run at the same time against one server.
      const RpcProvider mine = t % 2 ? p.clone() : p;
      // A failed call compares unequal to `want`, so it lowers the count like a wrong value does.
      // The full score is 8 threads times 40 calls, 320.
      for (int i = 0; i < 40; ++i) good += mine.get_user_tree_root(1) == want;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), 320);
}

// ---- failures: each an error, the provider usable afterwards, nothing retried ----

class Faults : public ::testing::Test {
 protected:
  void SetUp() override { spdlog::set_level(spdlog::level::warn); }
  void TearDown() override { spdlog::set_level(spdlog::level::info); }
  // Answers whatever it is asked with h(5). The tests give it the roles that are not meant to
  // fail.
  RawServer good{[](const std::string&) { return rpc_test::result_reply("\"" + h(5).to_string() + "\""); }};
};

struct BrokenCase {
  const char* name;
  RawReply reply;
  // Text that the client's message must contain, not the whole message.
  std::string error;
  bool warm = true;  // a good call first, so the failing one runs on a kept-alive connection
};

std::vector<BrokenCase> broken_cases() {
  const std::string hash = "\"" + h(5).to_string() + "\"";
  // 513 levels, one more than the limit of 512 named in the expected error.
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  // Some sizes and values sit just past a limit. The first word of the `word_of_p_or_more` hash,
  // ffffffff00000001, is 2^64 - 2^32 + 1, the Goldilocks prime itself, so it is the smallest word
  // that is not canonical. The cut reply announces 400 bytes and sends far fewer. The large reply
  // carries 65 MiB against a bound of 67108864 bytes, which is 64 MiB.
  return {
      {"not_json", rpc_test::reply("hello"), ""},
      {"html_502", rpc_test::reply("<html><body>502 Bad Gateway</body></html>", 502), ""},
      {"truncated_json", rpc_test::reply(R"({"jsonrpc":"2.0","id":1,"result":"00)"), ""},
      {"wrong_type", rpc_test::result_reply("[1,2]"), "invalid type"},
      {"result_and_error", rpc_test::reply(R"({"jsonrpc":"2.0","id":1,"result":)" + hash + R"(,"error":{"code":1,"message":"x"}})"), "unknown field"},
      {"extra_member", rpc_test::reply(R"({"jsonrpc":"2.0","id":1,"result":)" + hash + R"(,"warning":"w"})"), "unknown field `warning`"},
      {"version_1_0", rpc_test::reply(R"({"jsonrpc":"1.0","id":1,"result":)" + hash + "}"), "unknown variant `1.0`"},
      {"deep_nesting", rpc_test::result_reply(deep), "nested deeper than 512"},
      {"hex_65_digits", rpc_test::result_reply("\"0" + h(5).to_string() + "\""), ""},
      {"word_of_p_or_more", rpc_test::result_reply("\"ffffffff00000001000000000000000000000000000000000000000000000000\""), "non-canonical"},
      {"cut_reply", {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n{\"jsonrpc\":", RawReply::Action::Reply, true}, ""},
      // On a kept-alive connection libcurl sends such a request again: see the disabled test below.
      {"closed_without_reply", {"", RawReply::Action::CloseWithoutReply}, "", false},
      {"reply_of_65_mib", rpc_test::result_reply("\"" + std::string(65u << 20, 'a') + "\""), "response body exceeds 67108864 bytes"},
      {"silence", {"", RawReply::Action::Silence}, "timed out"},
  };
}

class Broken : public Faults, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(Broken, IsAnErrorWithoutRetryAndTheNextCallSucceeds) {
  const BrokenCase& c = GetParam();
  // The handler refers to the test's parameter, which lives as long as the test does. The server
  // takes the place of realm 0, where user 7 belongs.
  RawServer bad([&](const std::string&) { return c.reply; });
  RpcClientSettings quick;
  // Only the silent server waits out its time-out.
  quick.state_read_timeout = std::chrono::milliseconds(c.reply.action == RawReply::Action::Silence ? 1000 : 60'000);
  const RpcProvider p = provider_of(bad.url(), good.url(), good.url(), quick);
  if (c.warm) {
    // The good reply has to be in place before the first call and the broken one only after it.
    // That way the connection is already open and idle when the failing request goes out.
    bad.set_handler([](const std::string&) { return rpc_test::result_reply("\"" + h(6).to_string() + "\""); });
    ASSERT_TRUE(p.get_user_tree_leaf_hash(1, 7));
    bad.set_handler([&](const std::string&) { return c.reply; });
  }
  auto r = p.get_user_tree_leaf_hash(1, 7);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  // Counted before the recovery call below. A warm case makes one good and one failing request, so
  // 2; a retry would show as 3.
  EXPECT_EQ(bad.requests(), c.warm ? 2u : 1u) << "retried";
  // Answered by the good server, as the bad one still sends its broken reply at this point.
  EXPECT_TRUE(p.get_user_tree_root(2)) << "provider unusable after the failure";
  bad.set_handler([](const std::string&) { return rpc_test::result_reply("\"" + h(6).to_string() + "\""); });
  auto again = p.get_user_tree_leaf_hash(1, 7);
  ASSERT_TRUE(again) << again.error().message;
  // h(6) and not h(5): the answer came from the server that had just failed, not from the good
  // one.
  EXPECT_EQ(*again, h(6));
}

// The case name becomes part of the test name, where gtest takes letters, digits and underscores.
// That is why a case is called `version_1_0` and not by its dotted form.
INSTANTIATE_TEST_SUITE_P(Replies, Broken, ::testing::ValuesIn(broken_cases()),
                         [](const ::testing::TestParamInfo<BrokenCase>& i) { return std::string(i.param.name); });

// libcurl resends a request whose kept-alive connection closes before any byte of the
// reply; the transport's POST body must be one that cannot be rewound for this to pass.
TEST_F(Faults, NoResendOnAKeptAliveConnectionClosedWithoutReply) {
  RawServer bad([](const std::string&) { return rpc_test::result_reply("\"" + h(6).to_string() + "\""); });
  const RpcProvider p = provider_of(bad.url(), good.url(), good.url());
  ASSERT_TRUE(p.get_user_tree_leaf_hash(1, 7));
  bad.set_handler([](const std::string&) { return RawReply{"", RawReply::Action::CloseWithoutReply}; });
  EXPECT_FALSE(p.get_user_tree_leaf_hash(1, 7));
  // One request that opened the connection and one that lost it. A resend would be the third.
  EXPECT_EQ(bad.requests(), 2u);
}

TEST_F(Faults, RefusedConnectionAndTimeOutAreTheHttpClientsErrors) {
  std::string closed_url;
  {
    // Started just to obtain a URL. When the block ends the server is gone, so the connection
    // attempt finds no listener on that port.
    RawServer gone([](const std::string&) { return RawReply{}; });
    closed_url = gone.url();
  }
  const RpcProvider p = provider_of(closed_url, good.url(), good.url());
  auto r = p.get_user_tree_leaf_hash(1, 7);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(closed_url), std::string::npos) << r.error().message;
  EXPECT_TRUE(p.get_user_tree_root(1));

  // The default time-out of the calls that set none is a setting too.
  RawServer silent([](const std::string&) { return RawReply{"", RawReply::Action::Silence}; });
  RpcClientSettings s;
  s.default_timeout = std::chrono::milliseconds(800);
  // The silent server is the coordinator here, which is where register_user goes. The realms
  // answer normally.
  const RpcProvider q = provider_of(good.url(), good.url(), silent.url(), s);
  auto t = q.register_user({});
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().message.find("timed out"), std::string::npos) << t.error().message;
  // A request that timed out is not sent a second time.
  EXPECT_EQ(silent.requests(), 1u);
}

// ---- the script server: independent checks of our bytes ----

// A listening socket on a free loopback port that outlives the servers started on it.
struct ListeningSocket {
  int fd = -1;
  // Stays 0 until a socket is bound and listening, which is both the loop's condition and the
  // test's sign of failure.
  uint16_t port = 0;
  ListeningSocket() {
    // Bound by number (a free one found first), so the port stays with the socket when
    // it is shut and listens again.
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      // Binding with port 0 lets the kernel pick a free port. getsockname then writes the picked
      // number into `a`, and the second bind uses that same address.
      const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(probe);
        continue;
      }
      ::close(probe);
      fd = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited by the script server
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      // Another process can take the port between the close of the probe and this bind. Such an
      // attempt closes its socket and the loop looks for a new port, up to 20 times.
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0) {
        port = ntohs(a.sin_port);
      } else {
        ::close(fd);
        fd = -1;
      }
    }
  }
  // Closes this process's descriptor. A child that inherited the socket holds its own, so it has
  // to be killed for the port to be released.
  ~ListeningSocket() { ::close(fd); }
  // Refuses connections while keeping the port bound (Linux: a shut listening socket
  // stays bound and listens again after listen()).
  void pause() { ::shutdown(fd, SHUT_RD); }
  bool resume() { return ::listen(fd, 64) == 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// The script server as a child process on the given listening socket.
struct ScriptServer {
  pid_t pid = -1;
  uint16_t port = 0;

  // Starts the child and waits for the line with its port on its standard output. A failure along
  // the way isn't thrown but leaves `port` at 0, so callers compare it with the socket's port
  // before they go on.
  explicit ScriptServer(const ListeningSocket& s) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Makes the pipe the child's standard output, and closes the read end there, which belongs to
    // the parent.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string fd_arg = "fd:" + std::to_string(s.fd);
    const char* argv[] = {"python3", VYN_RPC_SCRIPT_SERVER, fd_arg.c_str(), nullptr};
    // After a failed spawn the value in `pid` is unspecified, so it is set to -1, which the read
    // loop and kill() both treat as no child.
    if (posix_spawnp(&pid, "python3", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string line;
    char c;
    pollfd pf{out[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls in steps of 100 ms so that the deadline of 30 s is checked even when the child stays
    // quiet. The parent has closed its own write end by now, so a child that exits early ends the
    // pipe, the read returns 0 and the loop stops at once.
    while (pid > 0 && std::chrono::steady_clock::now() < deadline && ::poll(&pf, 1, 100) >= 0) {
      if (!(pf.revents & (POLLIN | POLLHUP))) continue;
      if (::read(out[0], &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    ::close(out[0]);
    if (!line.empty()) port = static_cast<uint16_t>(std::stoul(line));
  }
  ~ScriptServer() { kill(); }
  void kill() {
    // This guard matters: kill(-1, SIGKILL) would signal every process the user may signal, and
    // pid 0 the whole process group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Makes a second call do nothing. The destructor calls kill() again after the test has, and by
    // then the number could belong to another process.
    pid = -1;
  }
};

TEST(ScriptServerTest, ChecksOurBytesAndServesChunkedAnd500Replies) {
  spdlog::set_level(spdlog::level::warn);
  // Declared before the server so that it is destroyed after it: the child is killed first, then
  // the socket is closed.
  ListeningSocket listening;
  ASSERT_GT(listening.port, 0);
  auto server = std::make_unique<ScriptServer>(listening);
  // The child reports the port it serves, so equality shows that it took over the inherited
  // socket.
  ASSERT_EQ(server->port, listening.port) << "python3 did not start";
  const std::string url = listening.url();
  RpcClientSettings bounded;  // bounds a hang only
  bounded.state_read_timeout = std::chrono::seconds(30);
  const RpcProvider p = provider_of(url, url, url, bounded);
  const auto want = VHashOut::parse("000000000000000900000000000000070000000000000000000000000000002a");
  ASSERT_TRUE(want);
  EXPECT_EQ(*p.get_checkpoint_tree_root(4), *want) << p.get_checkpoint_tree_root(4).error().message;
  EXPECT_EQ(*p.get_user_tree_root(4), *want);     // chunked
  EXPECT_EQ(*p.get_deposit_tree_root(4), *want);  // status 500 with a result
  EXPECT_EQ(p.get_withdrawal_tree_root(4).error().message,
            R"(get_withdrawal_tree_root rpc call failed `RpcError { code: ServerError(-32000), message: "down", data: None }`)");
  // Arguments at the top of their ranges. 2^64 - 1 has no exact double, so it arrives whole only
  // if it is written as an integer.
  EXPECT_TRUE(p.get_user_contract_state_tree_leaf_hash(UINT64_MAX, 5, 4294967295u, 255, 7));

  // Killed mid-call: an error; after a restart on the same port the next call succeeds.
  std::atomic<bool> done{false};
  // A plain string is enough, since the test reads it only after join().
  std::string error;
  std::thread call([&] {
    auto r = p.get_contract_tree_root(1);
    error = r ? "" : r.error().message;
    done = true;
  });
  // Gives the call time to reach the server, so that the kill meets a request still waiting for
  // its reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server->kill();
  // Killing the child isn't enough. This process still holds the listening socket, so the kernel
  // would go on accepting connections into its queue, and the next call would wait for its
  // time-out instead of being refused.
  listening.pause();
  call.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(p.get_checkpoint_tree_root(4)) << "nothing listens";
  ASSERT_TRUE(listening.resume());
  // The new child is started before the old object is destroyed. That does no harm, since the old
  // one was killed and its destructor finds no pid.
  server = std::make_unique<ScriptServer>(listening);
  ASSERT_EQ(server->port, listening.port);
  EXPECT_TRUE(p.get_checkpoint_tree_root(4));
  spdlog::set_level(spdlog::level::info);
}

}  // namespace
