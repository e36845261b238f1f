// The realm edge as a process: its protocol, limits, CORS, signals and start-up failures.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/realm_edge_fixture.hpp"
#include "vyn_node/common/serve.hpp"
#include "vyn_node/common/signed_request.hpp"
#include "vyn_node/common/whitelist.hpp"

namespace {

using namespace vyn_edge_test;

// The cases share one Redis and one edge process, started once for the suite. Each case therefore
// has to leave the edge serving, with its connections released, for the next one.
class RealmEdgeServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    redis_ = vyn_test::RedisServer::start().release();
    edge_ = new EdgeProcess({.redis_url = redis_->url()});
  }
  static void TearDownTestSuite() {
    // The edge goes first, while the Redis it is connected to is still up.
    delete edge_;
    delete redis_;
  }
  static vyn_test::RedisServer* redis_;
  static EdgeProcess* edge_;
};
vyn_test::RedisServer* RealmEdgeServer::redis_ = nullptr;
EdgeProcess* RealmEdgeServer::edge_ = nullptr;

// Opens a plain TCP connection to the port on loopback. The caller owns the returned descriptor
// and must close it; -1 means that nothing was opened or left open.
int connect_raw(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // A silent server makes recv fail after 30 seconds instead of blocking the test for good.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// One request on a fresh connection of its own; what came back until the server closed
// or the first reply's headers and a little more arrived.
std::string raw_exchange(uint16_t port, const std::string& body) {
  int fd = connect_raw(port);
  if (fd < 0) return {};
  // Connection: close asks the server to hang up after its reply, and that is what ends the read
  // loop below.
  std::string req = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < req.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test program.
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    // A failed send is not the end: the server may refuse a large body before all of it is sent,
    // and its reply is still worth reading.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is a normal close, a negative value a timeout or reset. In both cases the bytes
    // received so far are returned.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// 0 stands for a reply without an error.
int64_t error_code(const Json& reply) { return reply.contains("error") ? reply["error"]["code"].get<int64_t>() : 0; }

TEST_F(RealmEdgeServer, BadRequestsAreAnsweredAndTheNextCallServed) {
  struct Case {
    const char* body;
    int64_t code;
  };
  // Codes of the JSON-RPC standard: -32700 unreadable JSON, -32600 no valid request, -32601
  // unknown method, -32602 bad parameters. The -32602 rows cover a missing name, one parameter
  // given in both spellings, too few positions, a negative number, and values one past their type:
  // 256 for a u8 and 4294967296 for a u32.
  const Case cases[] = {
      {"{bad json", -32700},
      {R"({"jsonrpc":"2.0","id":1})", -32600},
      {R"({"jsonrpc":"2.0","id":1,"method":"vyn_no_such_method","params":[]})", -32601},
      {R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_user_leaf_data","params":{"checkpoint_id":3}})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_user_leaf_data","params":{"checkpoint_id":3,"checkpointId":3,"user_id":9}})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_user_leaf_data","params":[3]})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_user_leaf_data","params":[-1, 2]})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_user_bottom_tree_merkle_proof","params":[256, 1, 2]})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_user_contract_tree_leaf_hash","params":[1, 2, 4294967296]})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_proof_by_id","params":{"job_id":{},"jobId":{}}})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"vyn_submit_user_end_cap","params":[{"core":1}, {}]})", -32602},
  };
  for (const auto& c : cases) {
    auto [status, body] = post(edge_->url(), c.body);
    auto reply = Json::parse(body);
    EXPECT_EQ(error_code(reply), c.code) << c.body << " -> " << body;
    // A valid call after each bad one shows that the edge still works, not just that it replied.
    auto ok = call(edge_->url(), "vyn_check_user_id_in_realm", Json::array({5}));
    EXPECT_EQ(ok["result"], true) << ok.dump();
  }
}

TEST_F(RealmEdgeServer, NamedAndPositionalCallsAgree) {
  // No leaf stored: both forms reach the store read and answer its text.
  auto named = call(edge_->url(), "vyn_get_user_leaf_data", Json{{"checkpointId", 3}, {"user_id", 9}, {"other", 1}});
  // The named call mixes checkpointId with user_id and adds an unknown name. An equal error shows
  // that both spellings are accepted and the extra name is ignored.
  auto positional = call(edge_->url(), "vyn_get_user_leaf_data", Json::array({3, 9}));
  EXPECT_EQ(named["error"], positional["error"]);
  EXPECT_EQ(named["error"]["code"], -32001);
  EXPECT_EQ(named["error"]["message"], "User not found");
  auto hash = call(edge_->url(), "vyn_get_user_tree_leaf_hash", Json{{"checkpoint_id", 3}, {"userId", 9}});
  EXPECT_EQ(hash["result"], std::string(64, '0'));
}

TEST_F(RealmEdgeServer, EveryMethodIsRegistered) {
  const char* names[] = {
      "vyn_check_user_id_in_realm", "vyn_submit_user_end_cap", "vyn_get_checkpoint_leaf_data",
      "vyn_get_checkpoint_leaf_data_f", "vyn_get_latest_l2_block_state", "vyn_get_l2_block_state",
      "vyn_get_l2_block_state_f", "vyn_get_user_registration_tree_root", "vyn_get_latest_checkpoint_tree_root",
      "vyn_get_checkpoint_tree_root", "vyn_get_checkpoint_tree_root_f", "vyn_get_checkpoint_tree_leaf_hash",
      "vyn_get_checkpoint_tree_leaf_hash_f", "vyn_get_checkpoint_tree_merkle_proof",
      "vyn_get_checkpoint_tree_merkle_proof_f", "vyn_get_checkpoint_global_state_roots", "vyn_get_user_leaf_data",
      "vyn_get_user_leaf_data_f", "vyn_get_user_contract_state_tree_root", "vyn_get_user_contract_state_tree_root_f",
      "vyn_get_user_contract_state_tree_leaf_hash", "vyn_get_user_contract_state_tree_leaf_hash_f",
      "vyn_get_user_contract_state_tree_merkle_proof", "vyn_get_user_contract_state_tree_merkle_proof_f",
      "vyn_get_user_contract_tree_root", "vyn_get_user_contract_tree_root_f", "vyn_get_user_contract_tree_leaf_hash",
      "vyn_get_user_contract_tree_leaf_hash_f", "vyn_get_user_contract_tree_merkle_proof",
      "vyn_get_user_contract_tree_merkle_proof_f", "vyn_get_user_tree_root", "vyn_get_user_tree_root_f",
      "vyn_get_user_tree_leaf_hash", "vyn_get_user_tree_leaf_hash_f", "vyn_get_user_bottom_tree_merkle_proof",
      "vyn_get_user_bottom_tree_merkle_proof_f", "vyn_get_user_sub_tree_merkle_proof",
      "vyn_get_user_sub_tree_merkle_proof_f", "vyn_get_user_tree_merkle_proof", "vyn_get_user_tree_merkle_proof_f",
      "vyn_generate_batch_variable_height_reward_proofs", "vyn_get_graphviz", "vyn_get_pending_job",
      "vyn_get_proof_by_id", "vyn_get_bytes_by_id", "vyn_set_proof_by_id"};
  // Guards the list itself: a name dropped by mistake would otherwise go unnoticed. Adding a
  // method means changing this number too.
  ASSERT_EQ(std::size(names), 46u);
  for (const char* n : names) {
    // Empty parameters are enough here. A method that needs some answers with another error, and
    // only -32601 would mean that the name is unknown.
    auto r = call(edge_->url(), n, Json::object());
    EXPECT_NE(error_code(r), -32601) << n;
  }
  // Methods without parameters ignore them.
  auto latest = call(edge_->url(), "vyn_get_latest_l2_block_state", Json::array({1, 2, 3}));
  EXPECT_EQ(latest["error"]["message"], "not found");
}

TEST_F(RealmEdgeServer, ABodyOverTheLimitIsRefused) {
  // A valid call apart from its size: the unused pad member is filled until the body is 10,485,761
  // bytes, one more than 10 MiB.
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"vyn_check_user_id_in_realm","params":[5],"pad":")";
  // The 2 leaves room for the closing quote and brace added next, so the total comes out exact.
  body += std::string(10'485'761 - body.size() - 2, 'x');
  body += "\"}";
  ASSERT_EQ(body.size(), 10'485'761u);
  const std::string reply = raw_exchange(edge_->port(), body);
  // The status line is read from a raw socket, because the refusal is an HTTP one.
  EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply.substr(0, 200);
  EXPECT_EQ(call(edge_->url(), "vyn_check_user_id_in_realm", Json::array({5}))["result"], true);
}

TEST_F(RealmEdgeServer, AConnectionPastOneAddressesShareIsTurnedAway) {
  const std::string good = R"({"jsonrpc":"2.0","id":1,"method":"vyn_check_user_id_in_realm","params":[5]})";
  vyn_rollup_utils::rpc::ServerConfig limits;
  // Fills in the edge's limits, so the loops below follow max_connections_per_address instead of
  // repeating its number.
  vyn_node::set_edge_server_limits(limits);
  // Hold one address's share of idle connections; once the server has taken them all, a
  // fresh one from the same address is turned away with a 503 (until the idle ones are cut). Each has
  // had one call answered, so it waits its idle time rather than the header time of a
  // connection that never sent anything, which a loaded machine can spend opening the rest.
  const std::string kept = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(good.size()) + "\r\n\r\n" + good;
  std::vector<int> fds;
  // A failed ASSERT leaves the test at once; this destructor still closes the held connections, so
  // the cases after it find free slots.
  struct CloseAll {
    std::vector<int>& fds;
    ~CloseAll() {
      for (int fd : fds) ::close(fd);
    }
  } close_all{fds};
  // The client's pooled connection of the cases before may hold a slot of the same address:
  // a call turned away means the share is taken.
  const auto answered = [&](int fd) {
    // True only once a whole reply has been read and it is not a 503. A short send, a closed
    // connection or a receive timeout all count as turned away.
    if (::send(fd, kept.data(), kept.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kept.size())) return false;
    std::string in;
    char buf[4096];
    for (;;) {
      const size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t at = in.find("Content-Length: ");
        // A missing Content-Length gives npos, the largest size_t, which is greater than end and
        // so is caught here as well.
        if (at > end || in.starts_with("HTTP/1.1 503")) return false;
        // 16 is the length of "Content-Length: ", and 4 that of the blank line after the headers.
        // Waiting for the body too makes sure that the call is finished and the connection idle.
        if (in.size() >= end + 4 + std::stoul(in.substr(at + 16))) return true;
      }
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
  };
  for (size_t i = 0; i < limits.max_connections_per_address; ++i) {
    int fd = connect_raw(edge_->port());
    ASSERT_GE(fd, 0);
    if (!answered(fd)) {
      // Other connections from this address can take a few slots, not half of them. Being turned
      // away that early would have another cause.
      ASSERT_GT(i, limits.max_connections_per_address / 2) << "connection " << i << " turned away";
      ::close(fd);
      // The share is already used up, so the connections held so far are enough for the check
      // below.
      break;
    }
    fds.push_back(fd);
  }
  bool turned_away = false;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!turned_away && std::chrono::steady_clock::now() < until) {
    // Each try opens a fresh connection and closes it again, so the tries do not add to the held
    // ones.
    turned_away = raw_exchange(edge_->port(), good).starts_with("HTTP/1.1 503");
    if (!turned_away) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(turned_away);
  for (int fd : fds) ::close(fd);
  // Emptied so that CloseAll does not close the same numbers again; by then they could belong to
  // other descriptors.
  fds.clear();
  bool served = false;
  // The server needs time to notice the closed connections, so the call is tried up to 300 times,
  // 100 ms apart. A reply without a result counts as not served.
  for (int i = 0; i < 300 && !served; ++i) {
    served = call(edge_->url(), "vyn_check_user_id_in_realm", Json::array({5})).value("result", false);
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served);
}

TEST_F(RealmEdgeServer, CorsPreflightAndCallsByCurl) {
  const std::string url = edge_->url();
  TempDir d;
  const auto out = d.path() / "curl.txt";
  // The preflight a browser sends before a cross-origin POST. With -i curl writes the response
  // headers to the file too, and those are what is checked.
  pid_t pid = spawn_process({"curl", "-s", "-i", "-X", "OPTIONS", "-H", "Origin: https://wallet.example", "-H",
                             "Access-Control-Request-Method: POST", "-H", "Access-Control-Request-Headers: x-custom, content-type",
                             url},
                            out);
  ASSERT_EQ(wait_exit(pid), 0);
  const std::string pre = read_file(out);
  EXPECT_NE(pre.find("Access-Control-Allow-Origin: *"), std::string::npos) << pre;
  EXPECT_NE(pre.find("POST"), std::string::npos) << pre;
  const auto out2 = d.path() / "curl2.txt";
  pid = spawn_process({"curl", "-s", "-X", "POST", "-H", "content-type: application/json", "--data",
                       R"({"jsonrpc":"2.0","id":3,"method":"vyn_check_user_id_in_realm","params":{"userId":1048576}})", url},
                      out2);
  ASSERT_EQ(wait_exit(pid), 0);
  // 1048576 is the first id past realm 0. An answer of false is still a result, so the call did
  // reach the method.
  EXPECT_EQ(Json::parse(read_file(out2))["result"], false);
}

TEST_F(RealmEdgeServer, OneCallOverWebSocketOnTheSamePort) {
  TempDir d;
  const auto out = d.path() / "ws.txt";
  const std::string script = std::string(VYN_TEST_TOOLS_DIR) + "/realm_edge_ws_call.js";
  pid_t pid = spawn_process({"node", script, "ws://127.0.0.1:" + std::to_string(edge_->port()) + "/",
                             R"({"jsonrpc":"2.0","id":11,"method":"vyn_check_user_id_in_realm","params":{"user_id":7}})"},
                            out, {{"NODE_PATH", std::string(VYN_TEST_TOOLS_DIR) + "/node_modules"}});
  // On failure the output file is printed, as the script's own messages end up there.
  ASSERT_EQ(wait_exit(pid), 0) << read_file(out);
  auto reply = Json::parse(read_file(out));
  EXPECT_EQ(reply["id"], 11);
  // The id 11 ties the reply to this request, and user 7 belongs to realm 0.
  EXPECT_EQ(reply["result"], true);
}

TEST(RealmEdgeLifecycle, SigtermStopsWithStatusZero) {
  auto redis = vyn_test::RedisServer::start();
  EdgeProcess edge({.redis_url = redis->url()});
  EXPECT_EQ(edge.signal_and_wait(SIGTERM), 0) << edge.log();
}

// Each block starts an edge that cannot come up and expects exit status 1. With wait_serving off
// the fixture does not wait for a port that would never answer.
TEST(RealmEdgeLifecycle, StartUpFailuresExitWithStatusOne) {
  auto redis = vyn_test::RedisServer::start();
  {
    // The port was free when it was picked, so no Redis is expected to listen there.
    EdgeProcess edge({.redis_url = "redis://127.0.0.1:" + std::to_string(vyn_test::RedisServer::free_port()),
                      .wait_serving = false});
    EXPECT_EQ(edge.wait(), 1) << edge.log();
    EXPECT_NE(edge.log().find("Realm Edge node failed: "), std::string::npos) << edge.log();
  }
  {
    EdgeProcess edge({.redis_url = redis->url(), .jwt_secret = std::nullopt, .wait_serving = false});
    EXPECT_EQ(edge.wait(), 1) << edge.log();
    const std::string log = edge.log();
    // The start line appears even though the start fails: it is logged before the missing secret
    // stops the program.
    EXPECT_NE(log.find("Realm Edge node started on "), std::string::npos) << log;
    EXPECT_NE(log.find("JWT_SECRET must be set in .env"), std::string::npos) << log;
  }
  {
    // Names under .invalid are reserved and never resolve, so this does not depend on the
    // machine's network.
    EdgeProcess edge({.redis_url = redis->url(), .listen = "no-such-host.invalid:0", .wait_serving = false});
    EXPECT_EQ(edge.wait(), 1) << edge.log();
    EXPECT_NE(edge.log().find("could not resolve to any address"), std::string::npos) << edge.log();
  }
  {
    // The first edge lives until the end of the block and keeps its port, so the second cannot
    // bind it.
    EdgeProcess first({.redis_url = redis->url()});
    EdgeProcess second({.redis_url = redis->url(), .listen = "127.0.0.1:" + std::to_string(first.port()),
                        .wait_serving = false});
    EXPECT_EQ(second.wait(), 1) << second.log();
  }
  {
    EdgeProcess edge({.redis_url = redis->url(), .whitelist = "{not json", .wait_serving = false});
    EXPECT_EQ(edge.wait(), 1) << edge.log();
  }
}

// The edge program judges requests by the chain id of its network's configuration: a claim
// signed for the built-in id is refused on a network configured with its own.
TEST(RealmEdgeLifecycle, AClaimSignedForAnotherChainIdIsRefused) {
  auto redis = vyn_test::RedisServer::start();
  Json config = Json::parse(whitelist_json(false));
  // Differs from the built-in VYN_NETWORK_ID, which makes the two claims below distinguishable.
  config["network"]["chain_id"] = 77;
  EdgeProcess edge({.redis_url = redis->url(), .whitelist = config.dump()});
  // A fixed key, so each run signs as the same worker.
  auto signer = vyn_node::SecretKeySigner::create(vyn_node::Bytes32{9, 8, 7, 6, 5, 4, 3, 2, 1}).value();
  const std::string pk =
      vyn_node::worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), signer.public_key()).to_string();
  // Signs a new claim with the current time for the given chain id and sends it. Both calls use
  // the same signer, payload and edge name, so a different outcome comes from the chain id.
  const auto claim = [&](uint64_t chain) {
    auto req = vyn_node::SignedRequest::sign_hashable(signer, vyn_node::claim_payload(), vyn_node::system_now_seconds(), chain,
                                                      {vyn_node::GET_PENDING_JOB, vyn_node::realm_edge_name(0), std::nullopt})
                   .value();
    req.worker_public_key = pk;
    Json j;
    to_json(j, req);
    return call(edge.url(), "vyn_get_pending_job", Json::array({j}));
  };
  const Json other = claim(vyn_core::VYN_NETWORK_ID);
  ASSERT_TRUE(other.contains("error")) << "taken: " << other.dump();
  EXPECT_EQ(other["error"]["message"], "Invalid signature or expired") << other.dump();
  const Json own = claim(77);
  EXPECT_TRUE(own.contains("result")) << own.dump();
  // A null result means that the claim was accepted and no job is waiting.
  EXPECT_EQ(own["result"], nullptr) << own.dump();
}

TEST(RealmEdgeLifecycle, SecretsStayOutOfTheLog) {
  auto redis = vyn_test::RedisServer::start({.password = "redis-pass-123"});
  // One secret is part of the Redis URL, the other is given by itself; neither may appear in the
  // log.
  EdgeProcess edge({.redis_url = redis->url(), .jwt_secret = std::string("jwt-secret-456")});
  EXPECT_EQ(call(edge.url(), "vyn_check_user_id_in_realm", Json::array({5}))["result"], true);
  // The edge is stopped before its log is read, so the search covers start-up, a served call and
  // the shutdown. SIGINT ends it with status 0, as SIGTERM does.
  EXPECT_EQ(edge.signal_and_wait(SIGINT), 0);
  const std::string log = edge.log();
  EXPECT_EQ(log.find("redis-pass-123"), std::string::npos);
  EXPECT_EQ(log.find("jwt-secret-456"), std::string::npos);
}

// The test program has threads, and one of them may be changing the environment when a
// child is forked: a child that then set its own variables waited for good on the lock
// that thread held. Its environment and arguments still come out as asked.
TEST(SpawnProcess, AChildStartsWhileAnotherThreadSetsTheEnvironment) {
  ::setenv("VYN_SPAWN_CHURN", "0", 1);
  ::setenv("VYN_SPAWN_GONE", "parent", 1);
  std::atomic<bool> stop{false};
  // Changes the environment without pause, so that some of the forks below happen while this
  // thread holds the lock.
  std::thread churn([&] {
    // Values replaced in place: the variable exists, so the environment's array never moves.
    for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i) ::setenv("VYN_SPAWN_CHURN", i % 2 ? "1" : "0", 1);
  });
  TempDir d;
  int hung = 0;
  // Up to 40 tries, as a single fork may miss the moment; the first hung child ends the loop.
  for (int i = 0; i < 40 && hung == 0; ++i) {
    const auto out = d.path() / ("child-" + std::to_string(i) + ".txt");
    // With sh -c the word after the script becomes $0, which shows that arguments arrive. The form
    // ${VYN_SPAWN_GONE-unset} prints "unset" only if the variable is absent, not if it is empty,
    // so it proves that the nullopt entry removed the parent's value.
    const pid_t pid = spawn_process({"sh", "-c", "printf '%s|%s|%s' \"$0\" \"$VYN_SPAWN_PROBE\" \"${VYN_SPAWN_GONE-unset}\"", "argument"},
                                    out, {{"VYN_SPAWN_PROBE", "probe"}, {"VYN_SPAWN_GONE", std::nullopt}});
    ASSERT_GT(pid, 0);
    // A child stuck before its exec never ends: the bound only stops the wait.
    const int status = wait_exit(pid, 60s);
    // -1 means that the child was still running after 60 seconds. It is killed and then reaped, so
    // no process is left behind.
    if (status == -1) {
      ++hung;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(out), "argument|probe|unset");
  }
  // The thread has to end before the two variables are removed; otherwise it would set
  // VYN_SPAWN_CHURN again.
  stop = true;
  churn.join();
  ::unsetenv("VYN_SPAWN_CHURN");
  ::unsetenv("VYN_SPAWN_GONE");
  EXPECT_EQ(hung, 0) << "a child never reached its exec";
}

}  // namespace
