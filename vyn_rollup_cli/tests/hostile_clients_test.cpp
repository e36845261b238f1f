// A hostile client's table over every method of both edges and every route of the API
// service, each the built program as a child process: bounds refused small and at once,
// the longest lists and strings answered within the reply bound, WebSocket clients that
// never read held to a bounded queue, and each server's memory and service intact after
// every row.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/verb.hpp>

#include "postgres_fixture.hpp"
#include "edge_roles.hpp"
#include "run_cli.hpp"
#include "support/backup_await.hpp"
#include "support/hostile_clients.hpp"
#include "support/realm_edge_fixture.hpp"
#include "support/realm_processor_world.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_api_services/handlers.hpp"
#include "vyn_api_services/service.hpp"
#include "vyn_core/network.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/common/job_scheduler.hpp"
#include "vyn_node/common/serve.hpp"
#include "vyn_node/common/signed_request.hpp"
#include "vyn_node/common/whitelist.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_rollup_utils/rpc/admission.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"
#include "vyn_store/queue/redis_queue.hpp"

using namespace rollup_cli_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace rpc = vyn_rollup_utils::rpc;
namespace hostile = vyn_testing::hostile;
using rpc::Json;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VProvingJobDataID;

namespace {

constexpr size_t MiB = hostile::MiB;

// What admission charges one more element of an array of `element`, for the longest lists.
inline size_t element_tree_bytes(const std::string& element) {
  const auto two = vyn_rollup_utils::rpc::admit_json("[" + element + "," + element + "]", {});
  const auto one = vyn_rollup_utils::rpc::admit_json("[" + element + "]", {});
  return two && one ? two->tree_bytes - one->tree_bytes : 0;
}

// What an edge's answer may take: its batch deadline and the time to read a full body.
constexpr auto BATCH_DEADLINE = 2000ms;
constexpr auto ANSWER_BOUND = 5000ms;

// A job id in its compact form, the shortest an id list is written in.
std::string compact(const VProvingJobDataID& id) {
  return Json::array({static_cast<unsigned>(id.topic), id.goal_id, static_cast<unsigned>(id.circuit_type), id.group_id,
                      id.sub_group_id, id.task_index, static_cast<unsigned>(id.data_type), id.data_index})
      .dump();
}

// Job input bytes under an id, in the proof store of `biz_key`.
void store_bytes(const std::string& url, const std::string& biz_key, const VProvingJobDataID& id, size_t n) {
  const bool ok = vyn_test::await([](std::string url, std::string biz_key, VProvingJobDataID id, size_t n) -> asio::awaitable<bool> {
    auto pool = co_await vyn_store::queue::new_redis_async_pool(url, 2);
    if (!pool) co_return false;
    const vyn_store::queue::ProofStoreRedisAsync store(biz_key, std::move(*pool));
    co_return static_cast<bool>(co_await store.set_bytes_by_id(id, std::vector<uint8_t>(n, 0xAB)));
  }(url, biz_key, id, n));
  if (!ok) throw std::runtime_error("stored bytes");
}

// A read of 1 MiB of job input: a reply of about 4 MiB, sixteen of them in flight at once.
std::string large_reply(const VProvingJobDataID& id) {
  return request(1, "vyn_get_bytes_by_id", Json::array({Json(id)}));
}

// 21 such reads in one batch: a reply at the reply bound.
std::string largest_replies(const VProvingJobDataID& id) {
  Json batch = Json::array();
  for (int i = 0; i < 21; ++i) batch.push_back(Json::parse(request(i, "vyn_get_bytes_by_id", Json::array({Json(id)}))));
  return batch.dump();
}

// A control call that must be answered with a JSON-RPC reply of id 2, from `source` when one
// is named.
std::function<void()> control_call(uint16_t port, std::string body, std::function<void(const Json&)> check = {},
                                   const char* source = nullptr) {
  return [port, body = std::move(body), check = std::move(check), source] {
    const hostile::Answer a = hostile::http(port, "POST", "/", hostile::Body{body, nullptr, ""}, {}, 60s, 64 * MiB, source);
    ASSERT_EQ(a.status, 200) << "control: " << a.failed << a.head;
    const Json j = Json::parse(a.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << "control: " << a.body.substr(0, 300);
    EXPECT_EQ(j["id"], 2) << "control: " << a.body.substr(0, 300);
    if (check) check(j);
  };
}

// The edges' side of the table: the bodies of a 10 MiB limit, the WebSocket JSON-RPC route
// flooded with a call of every method and one whose reply is some MiB.
void edge_table(Child& edge, uint16_t port, const std::vector<std::string>& methods, hostile::RpcServer server,
                const std::string& big_reply, const std::string& biggest_replies, const std::function<void()>& control,
                const std::string& name) {
  const hostile::Bodies bodies(
      {rpc::DEFAULT_BODY_LIMIT, rpc::DEFAULT_MAX_ELEMENTS, rpc::DEFAULT_MAX_TREE_BYTES, element_tree_bytes});
  hostile::Table table(edge, ANSWER_BOUND, control);
  server.port = port;
  server.reply_limit = rpc::NODE_REPLY_LIMIT;
  hostile::every_method(table, bodies, server, methods);
  std::vector<std::string> stream;
  for (const std::string& m : methods) {
    stream.push_back(big_reply);
    stream.push_back(request(1, m, Json::array({0, 0, 0, 0, 0})));
  }
  hostile::never_read(table, port, "/", stream, true);
  hostile::never_read_together(table, port, "/", biggest_replies, 4);
  table.report(name);
}

// Where the transport rows' control comes from.
constexpr const char* OTHER_CLIENT = "127.0.0.2";

// The transport rows of an edge: its memory ceiling and per-address connections, its
// largest body, batch reply and WebSocket message.
hostile::Transport edge_transport(uint16_t port, const std::string& biggest_replies) {
  rpc::ServerConfig limits;
  vyn_node::set_edge_server_limits(limits);
  hostile::Transport t = hostile::transport_of(port, limits);
  t.largest_reply_body = biggest_replies;
  t.parallel = limits.lanes;
  t.ws_target = "/";
  return t;
}

// ---- an edge's real clients ------------------------------------------------------------------

// The user tool, the built program, reading through `port` (as the realm's and the
// coordinator's address both): it must succeed.
hostile::Transport::Client user_tool(const fs::path& dir, uint16_t port, std::vector<std::string> args, Env env = {}) {
  fs::create_directories(dir);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const Json network{{"users_per_realm", 1u << 20},
                     {"global_user_tree_height", 32},
                     {"realm_user_tree_height", 20},
                     {"realm_configs", Json::array({Json{{"id", 0}, {"rpc_url", {url}}}})},
                     {"coordinator_configs", Json::array({Json{{"id", 0}, {"rpc_url", {url}}}})}};
  write_file(dir / "config.json", Json{{"network", network}}.dump());
  return {"the user tool", [dir, args = std::move(args), env = std::move(env)] {
            const Result r = vyn_testing::run(VYN_USER_CLI_BIN, args, dir, vyn_testing::child_environment(dir, {}, env));
            EXPECT_EQ(r.status, 0) << "the user tool: " << r.out << r.err;
          }};
}

// The id a worker signing with `signer` names.
std::string worker_key(const vyn_node::SecretKeySigner& signer) {
  return vyn_node::worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), signer.public_key()).to_string();
}

// A worker's claim on the edge named `edge`, signed anew, as the worker signs it.
vyn_node::SignedRequest signed_claim(const vyn_node::SecretKeySigner& signer, const std::string& edge) {
  using namespace vyn_node;
  auto s = SignedRequest::sign_hashable(signer, claim_payload(), system_now_seconds(), vyn_core::VYN_NETWORK_ID,
                                        {GET_PENDING_JOB, edge, std::nullopt})
               .value();
  s.worker_public_key = worker_key(signer);
  return s;
}

// The same claim as the whole HTTP request the worker's client sends.
std::string claim_request(const vyn_node::SecretKeySigner& signer, const std::string& edge) {
  Json signed_json;
  to_json(signed_json, signed_claim(signer, edge));
  const std::string body = request(1, std::string(vyn_node::GET_PENDING_JOB), Json::array({signed_json}));
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A worker's claim through the worker's own job client: answered (no job is pending).
hostile::Transport::Client worker_claim(uint16_t port, const std::string& edge, const vyn_node::SecretKeySigner& signer) {
  auto client = rpc::RpcClient::create("http://127.0.0.1:" + std::to_string(port), rpc::node_client_config());
  auto stubs = std::make_shared<vyn_node::JobSchedulerRpcClient>(std::move(client.value()));
  return {"a worker's claim", [stubs, edge, signer] {
            const auto claim = signed_claim(signer, edge);
            auto job = vyn_test::await(stubs->get_pending_job(claim));
            EXPECT_TRUE(job.has_value()) << "a worker's claim: " << (job ? "" : job.error().message);
          }};
}

// The realm edge's call of the coordinator edge's latest checkpoint, through a client made
// as the role makes it: answered.
hostile::Transport::Client realm_edge_client(uint16_t port) {
  auto client = std::make_shared<rpc::RpcClient>(
      rpc::RpcClient::create("http://127.0.0.1:" + std::to_string(port), rpc::node_client_config()).value());
  return {"a realm edge's client", [client] {
            auto r = vyn_test::await(client->async_call("vyn_get_latest_checkpoint", Json::array(), std::nullopt,
                                                        rpc::RECORD_REPLY_BOUNDS));
            EXPECT_TRUE(r.has_value()) << "a realm edge's client: " << (r ? "" : r.error().message);
          }};
}

// The edge's real clients as the shed-by-use rows' controls, and a worker's trusted key (one
// that has completed a job, as the store marks it) and fresh keys for the row of workers.
hostile::Transport with_real_clients(hostile::Transport t, vyn_test::RedisServer& redis, const std::string& edge,
                                     std::vector<hostile::Transport::Client> clients) {
  static const auto trusted = vyn_node::SecretKeySigner::create(vyn_node::Bytes32{9, 9, 9}).value();
  vyn_test::RawRedis(redis.admin_port(), redis.password())
      .command({"SET", vyn_store::queue::task_queue::VProvingTaskStoreImpl::worker_proven_key(worker_key(trusted)), "1"});
  t.clients = std::move(clients);
  t.clients.push_back(worker_claim(t.port, edge, trusted));
  t.trusted_request = [edge] { return claim_request(trusted, edge); };
  t.fresh_request = [edge] {
    static std::atomic<uint32_t> next{1};
    vyn_node::Bytes32 key{7};
    const uint32_t n = next++;
    for (int i = 0; i < 4; ++i) key[28 + i] = static_cast<uint8_t>(n >> (8 * i));
    return claim_request(vyn_node::SecretKeySigner::create(key).value(), edge);
  };
  return t;
}

// ---- the coordinator edge ------------------------------------------------------------------

class CoordinatorEdgeTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    redis_ = vyn_test::RedisServer::start().release();
    write_genesis_store(dir_->path());
    store_bytes(redis_->url(0), "wq1", big_, MiB);
    edge_ = start_edge("coordinator-edge", redis_->url(0), dir_->path(), {},
                       {{"COORDINATOR_EDGE_BATCH_DEADLINE_MS", std::to_string(BATCH_DEADLINE.count())}},
                       "Coordinator Edge RPC server now running", port_)
                .release();
  }
  static void TearDownTestSuite() {
    delete edge_;
    delete redis_;
    delete dir_;
  }
  void SetUp() override {
    if (!edge_) GTEST_SKIP() << "no edge";
  }

  static inline const VProvingJobDataID big_ = job(3, ProvingJobCircuitType::GUTATwoGUTA, 1);
  static inline TempDir* dir_ = nullptr;
  static inline vyn_test::RedisServer* redis_ = nullptr;
  static inline Child* edge_ = nullptr;
  static inline uint16_t port_ = 0;
};

TEST_F(CoordinatorEdgeTable, EveryMethodHoldsAgainstEveryRow) {
  auto listed = vyn_node::coordinator::edge::build_method_table(std::make_shared<vyn_node::coordinator::edge::CoordinatorEdgeHandler>());
  ASSERT_TRUE(listed) << listed.error().message;
  hostile::RpcServer server;
  server.list_element = compact(big_);
  server.list_at["vyn_generate_batch_variable_height_reward_proofs"] = {"[0,", "]", ""};
  edge_table(*edge_, port_, listed->names(), server, large_reply(big_), largest_replies(big_),
             control_call(port_, request(2, "vyn_get_latest_checkpoint", Json::array()),
                          [](const Json& j) { EXPECT_EQ(j["result"]["checkpoint_id"], 0) << j.dump(); }),
             "coordinator edge");
}

TEST_F(CoordinatorEdgeTable, TransportRows) {
  hostile::Table table(*edge_, ANSWER_BOUND, {});
  // The control is another client: the attackers take their address's whole share.
  hostile::transport_rows(table, edge_transport(port_, largest_replies(big_)),
                          control_call(port_, request(2, "vyn_get_latest_checkpoint", Json::array()), {}, OTHER_CLIENT));
  table.report("coordinator edge");
}

// Every slot taken by strangers from many addresses: the user tool, a worker and a realm
// edge's client are answered, and a worker whose key has completed a job keeps its slots.
TEST_F(CoordinatorEdgeTable, ShedByUseRowsWithTheRealClients) {
  hostile::Table table(*edge_, ANSWER_BOUND, {});
  const hostile::Transport t =
      with_real_clients(edge_transport(port_, largest_replies(big_)), *redis_, std::string(vyn_node::COORDINATOR_EDGE),
                        {user_tool(dir_->path() / "user-tool", port_, {"get-latest-checkpoint-tree-root"}),
                         realm_edge_client(port_)});
  hostile::shed_by_use_rows(table, t,
                            control_call(port_, request(2, "vyn_get_latest_checkpoint", Json::array()), {}, OTHER_CLIENT));
  table.report("coordinator edge");
}

// More addresses than the edge's WebSocket sessions, one session each, silent and calling,
// against the program as it runs: the sessions it has answered that listen keep theirs,
// newcomers are taken and kept.
void many_addresses_of_one_session_each(Child& server, uint16_t port, const std::string& target, const std::string& subscribe,
                                        size_t sessions) {
  hostile::Table table(server, ANSWER_BOUND, {});
  for (const auto kind : {hostile::Strangers::Silent, hostile::Strangers::Calling, hostile::Strangers::Listening})
    table.pumping([&] {
      hostile::many_addresses_of_one_session(port, target, subscribe, sessions, rpc::ServerConfig{}.slot_yield_after, kind);
    });
}

size_t edge_ws_sessions() {
  rpc::ServerConfig limits;
  vyn_node::set_edge_server_limits(limits);
  return *limits.ws_max_sessions;
}

TEST_F(CoordinatorEdgeTable, ManyAddressesOfOneSessionEach) {
  many_addresses_of_one_session_each(*edge_, port_, "/", request(1, "vyn_get_latest_checkpoint", Json::array()),
                                     edge_ws_sessions());
}

// ---- the realm edge ------------------------------------------------------------------------

class RealmEdgeTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    redis_ = vyn_test::RedisServer::start().release();
    store_bytes(redis_->url(0), "rwq0", big_, MiB);
    // No coordinator answers: a reward-proof call fails at once.
    edge_ = start_edge("realm-edge", redis_->url(0), dir_->path(), {"--coordinator-addr", "http://127.0.0.1:1"},
                       {{"REALM_EDGE_BATCH_DEADLINE_MS", std::to_string(BATCH_DEADLINE.count())}}, "Realm Edge node started on",
                       port_)
                .release();
  }
  static void TearDownTestSuite() {
    delete edge_;
    delete redis_;
    delete dir_;
  }
  void SetUp() override {
    if (!edge_) GTEST_SKIP() << "no edge";
  }

  static inline const VProvingJobDataID big_ = job(10, ProvingJobCircuitType::GUTATwoGUTA, 1);
  static inline TempDir* dir_ = nullptr;
  static inline vyn_test::RedisServer* redis_ = nullptr;
  static inline Child* edge_ = nullptr;
  static inline uint16_t port_ = 0;
};

TEST_F(RealmEdgeTable, EveryMethodHoldsAgainstEveryRow) {
  // The program's own table, built over the same Redis.
  vyn_edge_test::InProcessEdge listed(redis_->url(1), 0);
  hostile::RpcServer server;
  server.list_element = compact(big_);
  server.list_at["vyn_generate_batch_variable_height_reward_proofs"] = {"[10,", "]", ""};
  edge_table(*edge_, port_, listed.table.names(), server, large_reply(big_), largest_replies(big_),
             control_call(port_, request(2, "vyn_get_user_tree_merkle_proof", Json::array({0, 0}))), "realm edge");
}

TEST_F(RealmEdgeTable, TransportRows) {
  hostile::Table table(*edge_, ANSWER_BOUND, {});
  // As on the coordinator edge.
  hostile::transport_rows(table, edge_transport(port_, largest_replies(big_)),
                          control_call(port_, request(2, "vyn_get_user_tree_merkle_proof", Json::array({0, 0})), {},
                                       OTHER_CLIENT));
  table.report("realm edge");
}

// As on the coordinator edge: the user tool and a worker.
TEST_F(RealmEdgeTable, ShedByUseRowsWithTheRealClients) {
  hostile::Table table(*edge_, ANSWER_BOUND, {});
  const hostile::Transport t = with_real_clients(
      edge_transport(port_, largest_replies(big_)), *redis_, vyn_node::realm_edge_name(0),
      {user_tool(dir_->path() / "user-tool", port_, {"get-user-tree-leaf-hash"}, {{"CHECKPOINT_ID", "3"}, {"USER_ID", "9"}})});
  hostile::shed_by_use_rows(table, t,
                            control_call(port_, request(2, "vyn_get_user_tree_merkle_proof", Json::array({0, 0})), {},
                                         OTHER_CLIENT));
  table.report("realm edge");
}

TEST_F(RealmEdgeTable, ManyAddressesOfOneSessionEach) {
  many_addresses_of_one_session_each(*edge_, port_, "/", request(1, "vyn_get_user_tree_merkle_proof", Json::array({0, 0})),
                                     edge_ws_sessions());
}

// ---- the API service -----------------------------------------------------------------------

constexpr const char* TELEMETRY_TOKEN = "t-token";
constexpr const char* ADMIN_TOKEN = "a-token";

// A user event whose metadata carries `filler` bytes: what a feed sends on for it.
std::string user_event(const std::string& event_id, size_t filler) {
  return fmt::format(
      R"({{"user_events":[{{"user_id":"realm_0","public_key":"realm_0","tx_type":"GUTA","metadata":{{"checkpoint_id":1,)"
      R"("note":"{}"}},"timestamp":"2025-01-01T00:00:00Z","created_at":"2025-01-01T00:00:00Z",)"
      R"("updated_at":"2025-01-01T00:00:00Z","event_id":"{}"}}]}})",
      std::string(filler, 'n'), event_id);
}

TEST(ApiServiceTable, EveryRouteHoldsAgainstEveryRow) {
  auto& pg = vyn_api_services::pgtest::PostgresServer::shared();
  const auto db = pg.create_database();
  const uint16_t port = vyn_api_services::pgtest::free_loopback_port();
  TempDir dir;
  Child api({"api-services", "--host", "127.0.0.1", "--port", std::to_string(port), "--database-url", pg.url(db),
             "--admin-token", ADMIN_TOKEN},
            dir.path(), {{"TELEMETRY_TOKEN", TELEMETRY_TOKEN}});
  const auto stats = [port] { return hostile::http(port, "GET", "/stats", {}, {}, 5s); };
  int status = 0;
  for (int i = 0; i < 300 && status != 200; ++i) {
    status = stats().status;
    if (status != 200) {
      api.wait_for("\x01", 0s);
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_EQ(status, 200) << api.out << api.err;

  // The program's own routes, listed over a state that serves nothing.
  asio::io_context io;
  const auto state = vyn_api_services::ApiService::create({}, io.get_executor(), {});
  rpc::Routes listed;
  ASSERT_TRUE(vyn_api_services::handlers::create_routes(listed, state));
  std::vector<hostile::Route> routes;
  for (const auto& r : listed.http_routes()) {
    std::string target = r.pattern;
    if (target.ends_with("/*")) target.replace(target.size() - 1, 1, "7");
    hostile::Headers headers;
    // The callers that hold a token send it: the rows reach what the route does with a body.
    if (target.starts_with("/telemetry")) headers.push_back({"Authorization", std::string("Bearer ") + TELEMETRY_TOKEN});
    if (target.starts_with("/admin")) headers.push_back({"Authorization", std::string("Bearer ") + ADMIN_TOKEN});
    routes.push_back({std::string(boost::beast::http::to_string(r.method)), target, headers});
  }
  const hostile::Bodies bodies(
      {vyn_api_services::BODY_LIMIT, rpc::DEFAULT_MAX_ELEMENTS, rpc::DEFAULT_MAX_TREE_BYTES, element_tree_bytes});
  hostile::Table table(api, ANSWER_BOUND, [&] { EXPECT_EQ(stats().status, 200) << "control"; });
  hostile::every_route(table, bodies, port, routes, rpc::DEFAULT_REPLY_LIMIT);

  // A feed subscriber that never reads: the longest key list the body holds, the longest a
  // subscriber may keep, and filters that take every event; then events of 1 MiB each, until
  // its queue is past its bound.
  std::string keys = R"({"filters":{"worker_pubkey":[)";
  for (size_t i = 0; i < vyn_api_services::DEFAULT_FEED_FILTER_KEYS; ++i)
    keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\"";
  keys += "]}}";
  std::string too_many = R"({"filters":{"worker_pubkey":[)";
  for (size_t i = 0; too_many.size() + 16 < vyn_api_services::BODY_LIMIT && i < rpc::DEFAULT_MAX_ELEMENTS; ++i)
    too_many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  too_many += "]}}";
  // 24 user events of 1 MiB each, posted by the telemetry client.
  int event = 0;
  const auto post_events = [&] {
    for (int i = 0; i < 24; ++i) {
      const hostile::Answer a = hostile::post(port, user_event("flood-" + std::to_string(event++), MiB),
                                              {{"Authorization", std::string("Bearer ") + TELEMETRY_TOKEN}},
                                              "/telemetry/events");
      ASSERT_EQ(a.status, 200) << a.failed << a.body.substr(0, 300);
    }
  };
  for (const auto& r : listed.ws_routes()) {
    const std::vector<std::string> messages = {too_many, keys, R"({"filters":{}})"};
    hostile::never_read(table, port, r.pattern, messages, false, {}, post_events);
  }
  table.report("API service");

  // The transport rows, feed subscribers at their limit that never read among them.
  rpc::ServerConfig limits;
  const vyn_api_services::Config config;
  vyn_api_services::set_server_limits(limits, config);
  hostile::Transport transport = hostile::transport_of(port, limits);
  // As many held connections as its feeds' limit and some room besides.
  transport.held = std::min(limits.max_connections, config.max_feed_subscribers + 64) - 16;
  transport.target = "/telemetry/events";
  transport.ws_target = listed.ws_routes().front().pattern;
  transport.ws_sessions = *limits.ws_max_sessions - 16;
  transport.feed_target = "/ws/user_event";
  ASSERT_TRUE(std::ranges::any_of(listed.ws_routes(), [&](const auto& r) { return r.pattern == transport.feed_target; }));
  transport.broadcast = post_events;
  // A path no route serves: answered without the database the control's own call needs.
  transport.keep_alive_target = "/none";
  transport.repeated_call = "GET /none HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(16 * 1024, 'p') + "\r\n\r\n";
  // The control is another client: the attackers take their address's whole share.
  const auto control = [&] {
    EXPECT_EQ(hostile::http(port, "GET", "/stats", {}, {}, 5s, 64 * MiB, OTHER_CLIENT).status, 200) << "control";
  };
  hostile::Table rows(api, ANSWER_BOUND, control);
  hostile::transport_rows(rows, transport, control);
  rows.report("API service");
  api.signal(SIGTERM);
  EXPECT_EQ(api.finish(), 0) << api.err;
}

// The same against the API service's feed as the program runs it, at its own bound of
// subscribers: a subscriber sends its filters and listens; a stranger's filter messages
// again and again are calls.
TEST(ApiServiceTable, ManyAddressesOfOneFeedSessionEach) {
  constexpr size_t SUBSCRIBERS = vyn_api_services::DEFAULT_MAX_FEED_SUBSCRIBERS;
  auto& pg = vyn_api_services::pgtest::PostgresServer::shared();
  const auto db = pg.create_database();
  const uint16_t port = vyn_api_services::pgtest::free_loopback_port();
  TempDir dir;
  Child api({"api-services", "--host", "127.0.0.1", "--port", std::to_string(port), "--database-url", pg.url(db),
             "--admin-token", ADMIN_TOKEN, "--max-feed-subscribers", std::to_string(SUBSCRIBERS)},
            dir.path(), {{"TELEMETRY_TOKEN", TELEMETRY_TOKEN}});
  int status = 0;
  for (int i = 0; i < 300 && status != 200; ++i) {
    status = hostile::http(port, "GET", "/stats", {}, {}, 5s).status;
    if (status != 200) {
      api.wait_for("\x01", 0s);
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_EQ(status, 200) << api.out << api.err;
  many_addresses_of_one_session_each(api, port, "/ws/worker_event", R"({"filters":{"realm_id":"7"}})", SUBSCRIBERS);
  api.signal(SIGTERM);
  EXPECT_EQ(api.finish(), 0) << api.err;
}

}  // namespace
