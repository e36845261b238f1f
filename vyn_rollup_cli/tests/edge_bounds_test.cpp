// The two edges as processes against one hostile client: batches bounded in length, reply
// bytes, work and time over every method of their tables, memory back after a refused
// batch, parameters and job ids read strictly, no preflight cache age, block requests
// coalesced, the queues anyone adds to bounded, reward-proof calls bounded in jobs and
// time, client text cut in the log.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "edge_roles.hpp"
#include "run_cli.hpp"
#include "support/backup_await.hpp"
#include "support/realm_processor_world.hpp"
#include "support/realm_edge_fixture.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_core/network.hpp"
#include "vyn_core/job/graph.hpp"
#include "vyn_core/job/reward.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/coordinator/processor/node.hpp"
#include "vyn_node/common/whitelist.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

using namespace rollup_cli_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace rpc = vyn_rollup_utils::rpc;
using rpc::Json;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VProvingJobDataID;

namespace {

constexpr size_t MiB = 1 << 20;

// Resident memory of a process, from /proc/<pid>/status.
uint64_t resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  throw std::runtime_error("no VmRSS for " + std::to_string(pid));
}

rpc::ClientResult<rpc::HttpReply> post(uint16_t port, const std::string& body) {
  rpc::ClientConfig cfg;
  cfg.max_reply_bytes = 64 * MiB;
  cfg.timeout = 120s;
  return rpc::HttpClient::create("http://127.0.0.1:" + std::to_string(port) + "/", cfg).value().post(body);
}

Json post_json(uint16_t port, const std::string& body) {
  auto r = post(port, body);
  if (!r) throw std::runtime_error(r.error().message);
  return Json::parse(r->body);
}

std::string batch_of(size_t n, const std::string& one) {
  std::string body = "[";
  for (size_t i = 0; i < n; ++i) body += (i ? "," : "") + one;
  return body + "]";
}

// Reads what a child wrote meanwhile, so that its log never fills the pipe.
void drain(Child& c) { c.wait_for("\x01\x02", 1s); }

// Posts while reading the child's output, for calls that make it log more than its pipe holds.
Json post_pumping(Child& c, uint16_t port, const std::string& body) {
  std::atomic<bool> done{false};
  Json out;
  std::thread client([&] {
    auto r = post(port, body);
    out = r ? Json::parse(r->body, nullptr, false) : Json{{"failed", r.error().message}};
    done = true;
  });
  while (!done) c.wait_for("\x01\x02", 1s);
  client.join();
  return out;
}

Json id_list(const std::vector<VProvingJobDataID>& ids) {
  Json list = Json::array();
  for (const auto& id : ids) list.push_back(Json(id));
  return list;
}

// Instrumented edges (the sanitizer run) answer several times slower: deadlines and the
// waits on them scale.
const int SLOW = std::getenv("VYN_SANITIZED") != nullptr ? 4 : 1;
// The batch deadline of the edge that shows it holds for every method, and what an answer may
// take beyond it.
const auto BATCH_DEADLINE = 2000ms * SLOW;
const auto DEADLINE_SLACK = 3000ms * SLOW;
// The batch deadline of the edge every other case runs on: each of those asserts one other
// bound (a reply's, a queue's, the work budget's), which a 2 s deadline would pre-empt with
// "busy" on a slow or loaded machine.
constexpr auto OPEN_DEADLINE = 600'000ms;
// That edge's bound on a body's value tree, out of the way of the work budget and the
// per-array bound its cases assert (a batch of a thousand 64-id calls estimates past the
// default 40 MiB).
const std::string OPEN_TREE_BYTES = std::to_string(1ULL << 30);

// Two edges of one role side by side, each over a store of its own: started together, as an
// edge's start builds its verifier.
template <class Start>
std::pair<std::unique_ptr<Child>, std::unique_ptr<Child>> start_two(Start start) {
  auto timed = std::async(std::launch::async, [&] { return start(true); });
  auto open = start(false);
  return {std::move(open), timed.get()};
}

// A request the edge answers after each row's batch.
struct Control {
  std::string request;
};

// The most one body can ask of every method of a table: a full batch of the method's
// longest calls (`longest` where given, five zeros otherwise, which every plain read takes).
// Each batch is answered within the deadline, within the reply bound and without the edge
// growing by 100 MB, and the edge answers a control call afterwards. Listed from the
// program's own table, so a method added later is covered too.
void every_method_is_bounded(Child& edge, uint16_t port, const std::vector<std::string>& methods,
                             const std::map<std::string, Json>& longest, const std::function<Control(size_t)>& control) {
  ASSERT_FALSE(methods.empty());
  for (size_t row = 0; row < methods.size(); ++row) {
    const std::string& method = methods[row];
    const auto found = longest.find(method);
    const Json params = found != longest.end() ? found->second : Json::array({0, 0, 0, 0, 0});
    const std::string body = batch_of(rpc::DEFAULT_BATCH_LIMIT, request(1, method, params));
    ASSERT_LE(body.size(), rpc::DEFAULT_BODY_LIMIT) << method;
    const Control after = control(row);
    const uint64_t before = resident_kib(edge.pid());
    rpc::ClientResult<rpc::HttpReply> reply = std::unexpected(rpc::ClientError{});
    rpc::ClientResult<rpc::HttpReply> answer = std::unexpected(rpc::ClientError{});
    std::chrono::steady_clock::duration took{};
    std::atomic<bool> done{false};
    std::thread client([&] {
      const auto t0 = std::chrono::steady_clock::now();
      reply = post(port, body);
      took = std::chrono::steady_clock::now() - t0;
      answer = post(port, after.request);
      done = true;
    });
    // The edge's output is read meanwhile, so that its pipe never fills while a batch is served.
    const auto until = std::chrono::steady_clock::now() + 180s;
    while (!done && std::chrono::steady_clock::now() < until) edge.drain(100ms);
    EXPECT_TRUE(done) << method;
    client.join();
    ASSERT_TRUE(reply) << method << ": " << reply.error().message;
    EXPECT_LT(took, BATCH_DEADLINE + DEADLINE_SLACK) << method;
    EXPECT_LE(reply->body.size(), rpc::NODE_REPLY_LIMIT + 64 * 1024) << method;
    EXPECT_LT(resident_kib(edge.pid()), before + 100 * 1024) << method;
    ASSERT_TRUE(answer) << method << ": " << answer.error().message;
    EXPECT_EQ(Json::parse(answer->body)["id"], 2) << method;
  }
}

// A worker's signed submission of no proof for `job`, made for `edge`.
Json unproven_submission(const vyn_store::queue::task_queue::VJob& job, std::string_view edge) {
  static const auto signer =
      vyn_node::SecretKeySigner::create(vyn_node::Bytes32{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                                          9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9})
          .value();
  const std::optional<varnak2::ProofWithPublicInputs> none;
  auto signed_request = vyn_node::SignedRequest::sign_hashable(signer, vyn_node::optional_proof_payload(none),
                                                               vyn_node::system_now_seconds(), vyn_core::VYN_NETWORK_ID,
                                                               {vyn_node::SET_PROOF_BY_ID, edge, job.job_id})
                            .value();
  signed_request.worker_public_key =
      vyn_node::worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), signer.public_key()).to_string();
  Json s;
  to_json(s, signed_request);
  return Json::array({vyn_node::job_to_json(job), nullptr, s});
}

// A signed submission under a long message id (60,000 bytes: within the string bound a body
// is admitted under, far past what a log record holds) for a layer other than the current
// one: refused, and the id is cut in the security alert that names it.
void message_id_is_logged_cut(Child& edge, uint16_t port, const std::string& redis_url, const VProvingJobDataID& id,
                              std::string_view edge_name) {
  vyn_store::queue::task_queue::VJob j;
  j.job_id = id;
  j.layer_id = vyn_core::TaskId::new_random();
  j.msg_id = std::string(60'000, 'q');
  const bool layered = vyn_test::await([](std::string url, VProvingJobDataID id) -> asio::awaitable<bool> {
    auto ts = co_await vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(url, 2);
    if (!ts) co_return false;
    std::vector<vyn_core::VProvingTaskLayer> layers{{vyn_core::Uuid::new_v4(), {}, {id}}};
    co_return static_cast<bool>(co_await (*ts)->save_task_topology_with_layers(std::move(layers)));
  }(redis_url, id));
  ASSERT_TRUE(layered);
  const Json r = post_pumping(edge, port, request(1, "vyn_set_proof_by_id", unproven_submission(j, edge_name)));
  EXPECT_EQ(r["error"]["message"].get<std::string>().rfind("Invalid submission: wrong layer", 0), 0u) << r.dump().substr(0, 300);
  EXPECT_TRUE(edge.wait_for("Reason: wrong_layer", 5s));
  edge.wait_for("\n", 1s);
  EXPECT_NE(edge.out.find("MsgId: qqqq"), std::string::npos);
  EXPECT_EQ(edge.out.find(std::string(4096, 'q')), std::string::npos);
}

// A job id in its compact form, an array of its eight fields.
Json compact(const VProvingJobDataID& id) {
  return Json::array({static_cast<unsigned>(id.topic), id.goal_id, static_cast<unsigned>(id.circuit_type), id.group_id,
                      id.sub_group_id, id.task_index, static_cast<unsigned>(id.data_type), id.data_index});
}

// A checkpoint's job graph of `edges` (consumer, producer) in the task store and, in the proof
// store of `biz_key`, the public inputs of each job that stands in it.
bool store_job_graph(const std::string& url, std::string biz_key, uint64_t checkpoint,
                     std::vector<std::pair<VProvingJobDataID, VProvingJobDataID>> edges) {
  return vyn_test::await([](std::string url, std::string biz_key, uint64_t checkpoint,
                            std::vector<std::pair<VProvingJobDataID, VProvingJobDataID>> edges) -> asio::awaitable<bool> {
    auto ts = co_await vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(url, 2);
    auto pool = co_await vyn_store::queue::new_redis_async_pool(url, 2);
    if (!ts || !pool) co_return false;
    vyn_core::JobGraph graph;
    std::vector<VProvingJobDataID> jobs;
    for (const auto& [consumer, producer] : edges) {
      graph.add_edge(consumer, producer);
      for (const auto& id : {consumer, producer})
        if (std::find(jobs.begin(), jobs.end(), id) == jobs.end()) jobs.push_back(id);
    }
    if (!co_await (*ts)->set_job_dependency_graph({}, {}, std::move(graph))) co_return false;
    if (!co_await (*ts)->save_job_dependency_graph(checkpoint)) co_return false;
    const vyn_store::queue::ProofStoreRedisAsync proofs(biz_key, std::move(*pool));
    uint64_t seed = 0;
    for (const auto& id : jobs) {
      varnak2::ProofWithPublicInputs p;
      ++seed;
      for (uint64_t i = 0; i < 8; ++i) p.public_inputs.push_back(field::GoldilocksField::from_canonical_u64(seed * 100 + i));
      if (!co_await proofs.set_proof_by_id(id, p)) co_return false;
    }
    co_return true;
  }(url, std::move(biz_key), checkpoint, std::move(edges)));
}

// ---- the coordinator edge ------------------------------------------------------------------

// One edge over a genesis store for the whole suite: starting it builds the verifier.
class CoordinatorEdgeBounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    redis_ = vyn_test::RedisServer::start().release();
    write_genesis_store(dir_->path());
    // The job graph of checkpoint 0: r consumes a and b.
    const bool stored = store_job_graph(redis_->url(0), "wq1", 0, {{r_, a_}, {r_, b_}});
    if (!stored) throw std::runtime_error("job graph and proofs");
    timed_dir_ = new TempDir();
    write_genesis_store(timed_dir_->path());
    auto [open, timed] = start_two([](bool timed) {
      const auto deadline = timed ? BATCH_DEADLINE : OPEN_DEADLINE;
      return start_edge("coordinator-edge", redis_->url(0), (timed ? timed_dir_ : dir_)->path(), {},
                        {{"COORDINATOR_EDGE_MAX_QUEUED_REGISTRATIONS", std::to_string(QUEUED_REGISTRATIONS)},
                         {"COORDINATOR_EDGE_MAX_QUEUED_DEPLOYMENTS", std::to_string(QUEUED_DEPLOYMENTS)},
                         {"COORDINATOR_EDGE_BATCH_DEADLINE_MS", std::to_string(deadline.count())},
                         {"COORDINATOR_EDGE_RPC_MAX_TREE_BYTES", timed ? std::nullopt : std::optional(OPEN_TREE_BYTES)}},
                        "Coordinator Edge RPC server now running", timed ? timed_port_ : port_);
    });
    edge_ = open.release();
    timed_edge_ = timed.release();
  }
  static void TearDownTestSuite() {
    delete edge_;
    delete timed_edge_;
    delete redis_;
    delete timed_dir_;
    delete dir_;
  }
  void SetUp() override {
    if (!edge_) GTEST_SKIP() << "no edge";
  }

  // Job input bytes under a job id, in the edge's proof store.
  static void store_bytes(const VProvingJobDataID& id, size_t n) {
    auto ok = vyn_test::await([](std::string url, VProvingJobDataID id, size_t n) -> asio::awaitable<bool> {
      auto pool = co_await vyn_store::queue::new_redis_async_pool(url, 2);
      if (!pool) co_return false;
      const vyn_store::queue::ProofStoreRedisAsync store("wq1", std::move(*pool));
      const std::vector<uint8_t> bytes(n, 0xAB);
      co_return static_cast<bool>(co_await store.set_bytes_by_id(id, bytes));
    }(redis_->url(0), id, n));
    ASSERT_TRUE(ok);
  }

  static std::string list_key(uint64_t channel) {
    return vyn_test::await([](std::string url, uint64_t channel) -> asio::awaitable<std::string> {
      auto pool = co_await vyn_store::queue::new_redis_async_pool(url, 1);
      if (!pool) throw std::runtime_error("pool");
      co_return vyn_store::queue::ProofStoreRedisAsync("wq1", std::move(*pool)).drain_list_key(channel);
    }(redis_->url(0), channel));
  }

  static constexpr size_t QUEUED_REGISTRATIONS = 16;
  static constexpr size_t QUEUED_DEPLOYMENTS = 8;
  static inline const VProvingJobDataID a_ = job(0, ProvingJobCircuitType::GUTAVerifyToCap, 1);
  static inline const VProvingJobDataID b_ = job(0, ProvingJobCircuitType::GUTAVerifyToCap, 2);
  static inline const VProvingJobDataID r_ = job(0, ProvingJobCircuitType::GUTATwoGUTA, 3);
  static inline TempDir* dir_ = nullptr;
  static inline TempDir* timed_dir_ = nullptr;
  static inline vyn_test::RedisServer* redis_ = nullptr;
  static inline Child* edge_ = nullptr;
  static inline Child* timed_edge_ = nullptr;
  static inline uint16_t port_ = 0;
  static inline uint16_t timed_port_ = 0;
};

TEST_F(CoordinatorEdgeBounds, ABatchOfMillionsIsRefusedWholeAndTheMemoryReturns) {
  const uint64_t before = resident_kib(edge_->pid());
  // 5,242,879 elements: one byte under the body limit.
  std::string body;
  body.reserve(10 * MiB);
  body = "[0";
  for (size_t i = 1; i < 5'242'879; ++i) body += ",0";
  body += "]";
  ASSERT_LE(body.size(), 10 * MiB);
  auto reply = post(port_, body);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_LT(reply->body.size(), 1024u);
  const Json j = Json::parse(reply->body);
  EXPECT_EQ(j["id"], nullptr);
  EXPECT_EQ(j["error"]["code"], -32600);
  EXPECT_EQ(j["error"]["message"], "batch too large");
  const uint64_t after = resident_kib(edge_->pid());
  RecordProperty("resident_kib_before", std::to_string(before));
  RecordProperty("resident_kib_after", std::to_string(after));
  EXPECT_LT(after, before + 100 * 1024) << "resident " << before << " KiB before, " << after << " KiB after";
  // Still serving.
  EXPECT_EQ(post_json(port_, request(1, "vyn_get_latest_checkpoint", Json::array()))["result"]["checkpoint_id"], 0);
}

TEST_F(CoordinatorEdgeBounds, BatchesAreAnsweredUpToTheirBound) {
  const std::string one = request(1, "vyn_get_latest_checkpoint", Json::array());
  const Json full = post_json(port_, batch_of(1000, one));
  ASSERT_TRUE(full.is_array());
  EXPECT_EQ(full.size(), 1000u);
  EXPECT_EQ(full[999]["result"]["checkpoint_id"], 0);
  const Json over = post_json(port_, batch_of(1001, one));
  ASSERT_TRUE(over.is_object()) << over.dump().substr(0, 200);
  EXPECT_EQ(over["error"]["code"], -32600);
  EXPECT_EQ(over["error"]["message"], "batch too large");
}

TEST_F(CoordinatorEdgeBounds, RepliesPastTheBoundBecomeErrors) {
  // 1 MiB of job input is about 4 MiB of reply ("171," per byte): two fit in 10 MiB.
  const VProvingJobDataID mid = job(3, ProvingJobCircuitType::GUTATwoGUTA, 1);
  const VProvingJobDataID big = job(3, ProvingJobCircuitType::GUTATwoGUTA, 2);
  store_bytes(mid, MiB);
  store_bytes(big, 3 * MiB);
  std::string body = "[";
  for (int i = 0; i < 4; ++i) body += (i ? "," : "") + request(i, "vyn_get_bytes_by_id", Json::array({Json(mid)}));
  body += "]";
  auto reply = post(port_, body);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_LE(reply->body.size(), 10 * MiB + 1024);
  const Json b = Json::parse(reply->body);
  ASSERT_EQ(b.size(), 4u);
  for (int i : {0, 1}) EXPECT_EQ(b[i]["result"].size(), MiB) << i;
  drain(*edge_);
  for (int i : {2, 3}) {
    EXPECT_EQ(b[i]["id"], i);
    EXPECT_EQ(b[i]["error"]["message"], "response too large") << i;
  }
  // One result over the bound on its own.
  const Json single = post_json(port_, request(9, "vyn_get_bytes_by_id", Json::array({Json(big)})));
  EXPECT_EQ(single["id"], 9);
  EXPECT_EQ(single["error"]["code"], -32603);
  EXPECT_EQ(single["error"]["message"], "response too large");
}

TEST_F(CoordinatorEdgeBounds, ReadersRefuseWhatTheyShould) {
  // A scalar `params` is a parameter fault of a well-formed request.
  for (const char* params : {"5", "\"x\"", "true"}) {
    const Json r = post_json(port_, std::string(R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_l2_block_state","params":)") +
                                        params + "}");
    EXPECT_EQ(r["error"]["code"], -32602) << params << " " << r.dump();
  }
  // Job-id members: unsigned integers of their width, nothing else.
  const std::vector<std::pair<std::string, Json>> members = {
      {"goal_id", -1}, {"goal_id", 1.5}, {"task_index", 4294967296ULL}, {"data_index", 256}};
  for (const auto& [member, value] : members) {
    Json id = Json(job(3, ProvingJobCircuitType::GUTATwoGUTA, 1));
    id[member] = value;
    const Json r = post_json(port_, request(1, "vyn_get_bytes_by_id", Json::array({id})));
    EXPECT_EQ(r["error"]["code"], -32602) << member << " " << r.dump();
    EXPECT_NE(r.dump().find(member), std::string::npos) << r.dump();
  }
  // A preflight: allowed for any origin and header, with no cache age.
  rpc::HttpCall pre;
  pre.method = "OPTIONS";
  pre.url = "http://127.0.0.1:" + std::to_string(port_) + "/";
  pre.headers = {{"Origin", "http://a.example"}, {"Access-Control-Request-Method", "POST"},
                 {"Access-Control-Request-Headers", "x-any"}};
  auto answer = rpc::http_request(pre);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 204);
  EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(answer->header("Access-Control-Max-Age")) << *answer->header("Access-Control-Max-Age");
}

TEST_F(CoordinatorEdgeBounds, BlockRequestsWaitOneAtATime) {
  vyn_test::RawRedis raw(redis_->admin_port());
  const std::string list = vyn_test::await([](std::string url) -> asio::awaitable<std::string> {
    auto pool = co_await vyn_store::queue::new_redis_async_pool(url, 1);
    if (!pool) throw std::runtime_error("pool");
    co_return vyn_store::queue::ProofStoreRedisAsync("wq1", std::move(*pool))
        .notification_key(vyn_node::coordinator::processor::MAKE_BLOCK_NOTIFICATION_CHANNEL);
  }(redis_->url(0)));
  const auto waiting = [&] {
    std::vector<uint64_t> out;
    for (const auto& item : raw.strings({"LRANGE", list, "0", "-1"})) {
      const auto* p = reinterpret_cast<const uint8_t*>(item.data());
      auto n = vyn_store::queue::CEQueueNotification::from_bytes(kvv::BytesView(p, item.size()));
      out.push_back(n ? n->checkpoint_id : UINT64_MAX);
    }
    return out;
  };
  raw.command({"DEL", list});
  const Json answers = post_json(port_, batch_of(50, request(1, "vyn_build_block", Json::array())));
  ASSERT_EQ(answers.size(), 50u);
  for (const auto& a : answers) EXPECT_EQ(a["result"], "ok");
  EXPECT_EQ(waiting(), std::vector<uint64_t>{1});
  // A waiting request for a checkpoint already built gives way to the new one.
  raw.command({"DEL", list});
  raw.command({"RPUSH", list, std::string(12, '\0')});
  EXPECT_EQ(post_json(port_, request(1, "vyn_build_block", Json::array()))["result"], "ok");
  EXPECT_EQ(waiting(), std::vector<uint64_t>{1});
}

// Reward proofs: one call carries at most 64 ids, and the calls of one body are weighed
// together before any runs: a batch of calls within the cap cannot add up.
TEST_F(CoordinatorEdgeBounds, RewardProofCallsAreBoundedAloneAndTogether) {
  const std::string full = request(1, "vyn_generate_batch_variable_height_reward_proofs",
                                   Json::array({0, id_list(std::vector<VProvingJobDataID>(64, a_))}));
  const Json one = post_pumping(*edge_, port_, full);
  ASSERT_TRUE(one.contains("result")) << one.dump().substr(0, 300);
  EXPECT_EQ(one["result"].size(), 64u);
  // Past the cap: refused before any id is read. 200,000 ids reach the method; 550,000 are
  // more elements than a body's array may hold and are refused before it.
  struct Over {
    size_t ids;
    int64_t code;
    std::string message;
  } over[] = {{65, -32602, "Too many job ids: 65, at most 64 per call"},
              {200'000, -32602, "Too many job ids: 200000, at most 64 per call"},
              {550'000, -32600, "too many elements"}};
  for (const auto& o : over) {
    const auto t0 = std::chrono::steady_clock::now();
    const Json huge = post_pumping(*edge_, port_, request(1, "vyn_generate_batch_variable_height_reward_proofs",
                                               Json::array({0, Json(std::vector<Json>(o.ids, compact(a_)))})));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s * SLOW) << o.ids;
    EXPECT_EQ(huge["error"]["code"], o.code) << o.ids << ": " << huge.dump().substr(0, 300);
    EXPECT_EQ(huge["error"]["message"], o.message) << o.ids;
  }
  // A thousand full calls: one refusal, at once.
  const auto t1 = std::chrono::steady_clock::now();
  const Json batch = post_pumping(*edge_, port_, batch_of(1000, full));
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 5s * SLOW);
  ASSERT_TRUE(batch.is_object()) << batch.dump().substr(0, 300);
  EXPECT_EQ(batch["error"]["code"], -32600);
  EXPECT_EQ(batch["error"]["message"], "request too costly");
  // What fits in one body's work is answered.
  const Json fits = post_pumping(*edge_, port_, batch_of(7, full));
  ASSERT_TRUE(fits.is_array()) << fits.dump().substr(0, 300);
  for (const auto& r : fits) EXPECT_EQ(r["result"].size(), 64u);
}

TEST_F(CoordinatorEdgeBounds, EveryMethodIsBoundedInABatchOfItsLongestCalls) {
  auto table = vyn_node::coordinator::edge::build_method_table(std::make_shared<vyn_node::coordinator::edge::CoordinatorEdgeHandler>());
  ASSERT_TRUE(table) << table.error().message;
  const std::map<std::string, Json> longest{
      {"vyn_generate_batch_variable_height_reward_proofs", Json::array({0, id_list(std::vector<VProvingJobDataID>(64, a_))})},
      {"vyn_get_user_sub_tree_merkle_proof", Json::array({0, 0, 24, 0})},
      {"vyn_get_user_top_tree_merkle_proof", Json::array({0, 24, 0})},
      {"vyn_get_proof_by_id", Json::array({Json(a_)})},
      {"vyn_get_bytes_by_id", Json::array({Json(a_)})},
  };
  every_method_is_bounded(*timed_edge_, timed_port_, table->names(), longest, [](size_t row) {
    const auto key = vyn_core::VHashOut::from_elements(424242, row, 0, 0);
    return Control{request(2, "vyn_get_user_id", Json::array({key.to_string()}))};
  });
}

// The queues anyone may add to: past the bound a call is answered -32000 "busy" and queues
// nothing, however many callers race for the last places.
TEST_F(CoordinatorEdgeBounds, TheQueuesAreBoundedUnderRacingCallers) {
  vyn_test::RawRedis raw(redis_->admin_port());
  const auto& cfg = vyn_node::coordinator::processor::CoordinatorConfig::get_standard();
  const std::string registrations = list_key(cfg.register_user_channel_id);
  const std::string deployments = list_key(cfg.deploy_contract_channel_id);
  struct Case {
    std::string list;
    size_t bound;
    std::function<std::string(uint64_t)> body;
  };
  const std::vector<Case> cases{
      {registrations, QUEUED_REGISTRATIONS,
       [](uint64_t i) {
         const vyn_core::ZKPublicKeyInfo key{vyn_core::VHashOut::from_elements(i, 1, 2, 3),
                                             vyn_core::VHashOut::from_elements(i, 4, 5, 6)};
         return request(1, "vyn_register_user", Json::array({Json(vyn_core::to_json_value(key))}));
       }},
      {deployments, QUEUED_DEPLOYMENTS,
       [](uint64_t i) {
         vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd;
         cmd.deployer = vyn_core::VHashOut::from_elements(i, 7, 8, 9);
         return request(1, "vyn_deploy_contract", Json::array({Json(vyn_core::to_json_value(cmd))}));
       }},
  };
  for (const auto& c : cases) {
    raw.command({"DEL", c.list});
    constexpr size_t CALLERS = 48;
    std::vector<Json> answers(CALLERS);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < CALLERS; ++i)
      callers.emplace_back([&, i] {
        auto r = post(port_, c.body(1000 + i));
        answers[i] = r ? Json::parse(r->body, nullptr, false) : Json{{"failed", r.error().message}};
      });
    for (auto& t : callers) t.join();
    size_t ok = 0, busy = 0;
    for (const auto& a : answers) {
      if (a.contains("result")) {
        EXPECT_EQ(a["result"], "ok");
        ++ok;
      } else if (a["error"]["code"] == -32000 && a["error"]["message"] == "busy") {
        ++busy;
      } else {
        ADD_FAILURE() << c.list << ": " << a.dump();
      }
    }
    EXPECT_EQ(ok, c.bound) << c.list;
    EXPECT_EQ(busy, CALLERS - c.bound) << c.list;
    EXPECT_EQ(raw.integer({"LLEN", c.list}), static_cast<int64_t>(c.bound)) << c.list;
    // Room made by a block: taken again.
    raw.command({"LPOP", c.list});
    EXPECT_EQ(post_json(port_, c.body(5000))["result"], "ok") << c.list;
    EXPECT_EQ(post_json(port_, c.body(5001))["error"]["message"], "busy") << c.list;
    raw.command({"DEL", c.list});
  }
  drain(*edge_);
}

// A worker's submission naming a 1 MiB message id: refused, and logged cut.
TEST_F(CoordinatorEdgeBounds, ClientTextIsCutInTheLog) {
  message_id_is_logged_cut(*edge_, port_, redis_->url(0), a_, vyn_node::COORDINATOR_EDGE);
}

// What a stranger's requests make the edge log is bounded whatever their count: 2,000 calls on
// each route, each with an Authorization header that is no bearer token (a warning each, twice
// over, once filled the log a line per request).
TEST_F(CoordinatorEdgeBounds, RequestsMakeABoundedLog) {
  constexpr int CALLS = 2000;
  // A line a second of each kind the requests touch, a few kinds, at most a few hundred bytes a line.
  constexpr size_t KINDS = 4, LINE = 512;
  for (const std::string target : {"/", "/v1"}) {
    SCOPED_TRACE(target);
    rpc::ClientConfig cfg;
    cfg.headers = {{"Authorization", "Basic dXNlcjpwYXNz"}};
    auto client = rpc::HttpClient::create("http://127.0.0.1:" + std::to_string(port_) + target, cfg);
    ASSERT_TRUE(client);
    edge_->drain(100ms);
    const size_t before = edge_->out.size() + edge_->err.size();
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::string failed;
    std::thread caller([&] {
      for (int i = 0; i < CALLS && failed.empty(); ++i) {
        auto r = client->post(request(i, "vyn_get_latest_checkpoint", Json::array()));
        if (!r || r->status != 200) failed = r ? std::to_string(r->status) + " " + r->body.substr(0, 200) : r.error().message;
      }
      done = true;
    });
    while (!done) edge_->drain(100ms);
    caller.join();
    edge_->drain(300ms);
    ASSERT_TRUE(failed.empty()) << failed;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    const size_t logged = edge_->out.size() + edge_->err.size() - before;
    EXPECT_LE(logged, (static_cast<size_t>(seconds) + 2) * KINDS * LINE)
        << logged << " bytes logged in " << seconds << " s for " << CALLS << " calls; the last of them:\n"
        << (edge_->out + edge_->err).substr((edge_->out.size() + edge_->err.size()) - std::min<size_t>(logged, 2000));
  }
}

// ---- the realm edge ------------------------------------------------------------------------

class RealmEdgeBounds : public ::testing::Test {
 protected:
  struct StandIn {
    std::atomic<int> calls{0};
    std::atomic<int64_t> delay_ms{0};
  };

  static void SetUpTestSuite() {
    dir_ = new TempDir();
    redis_ = vyn_test::RedisServer::start().release();
    stand_in_ = new StandIn();
    // The coordinator's part: the realm root is the checkpoint's root.
    const Json answer = Json::array({Json::array({Json(vyn_core::VariableHeightRewardMerkleProof{}), Json(top_)})});
    rpc::MethodTable t;
    (void)t.add("vyn_generate_batch_variable_height_reward_proofs",
                [answer](const Json&) -> asio::awaitable<rpc::MethodResult> {
                  ++stand_in_->calls;
                  asio::steady_timer timer(co_await asio::this_coro::executor,
                                           std::chrono::milliseconds(stand_in_->delay_ms.load()));
                  co_await timer.async_wait(asio::use_awaitable);
                  co_return answer;
                });
    coordinator_ = rpc::BackgroundServer::start({}, std::move(t), 4).value().release();

    // A realm block of checkpoint 10: r consumes a and b; b consumes c alone.
    timed_dir_ = new TempDir();
    for (const TempDir* d : {dir_, timed_dir_}) {
      auto store = realm_test::open_lmdb(d->path());
      vyn_data::vdata::VYNCheckpointLeaf leaf;
      if (!store->set(vyn_data::vdata::VYNCheckpointLeaf::store_key(10).to_bytes(), vyn_core::encode_record(leaf)))
        throw std::runtime_error("checkpoint leaf");
    }
    const bool stored = store_job_graph(redis_->url(0), "rwq0", 10, {{r_, a_}, {r_, b_}, {b_, c_}});
    if (!stored) throw std::runtime_error("job graph and proofs");

    // The deadline by its variable: a build that does not know it still starts.
    auto [open, timed] = start_two([](bool timed) {
      const auto deadline = timed ? BATCH_DEADLINE : OPEN_DEADLINE;
      return start_edge("realm-edge", redis_->url(0), (timed ? timed_dir_ : dir_)->path(),
                        {"--coordinator-addr", coordinator_->url()},
                        {{"REALM_EDGE_REWARD_PROOF_TIMEOUT_SECS", timed ? "6" : "600"},
                         {"REALM_EDGE_BATCH_DEADLINE_MS", std::to_string(deadline.count())},
                         {"REALM_EDGE_RPC_MAX_TREE_BYTES", timed ? std::nullopt : std::optional(OPEN_TREE_BYTES)}},
                        "Realm Edge node started on", timed ? timed_port_ : port_);
    });
    edge_ = open.release();
    timed_edge_ = timed.release();
  }
  static void TearDownTestSuite() {
    delete edge_;
    delete timed_edge_;
    delete timed_dir_;
    delete coordinator_;
    delete stand_in_;
    delete redis_;
    delete dir_;
  }
  void SetUp() override {
    if (!edge_) GTEST_SKIP() << "no edge";
  }

  static Json ask(const std::vector<VProvingJobDataID>& ids, uint16_t port = port_) {
    Json list = Json::array();
    for (const auto& id : ids) list.push_back(Json(id));
    return post_json(port, request(1, "vyn_generate_batch_variable_height_reward_proofs",
                                    Json{{"checkpoint_id", 10}, {"job_ids", list}}));
  }

  static inline const VProvingJobDataID a_ = job(10, ProvingJobCircuitType::GUTATwoGUTA, 1);
  static inline const VProvingJobDataID b_ = job(10, ProvingJobCircuitType::GUTATwoGUTA, 2);
  static inline const VProvingJobDataID c_ = job(10, ProvingJobCircuitType::GUTAVerifyToCap, 3);
  static inline const VProvingJobDataID r_ = job(10, ProvingJobCircuitType::GUTATwoGUTA, 4);
  static inline const VProvingJobDataID top_ = job(10, ProvingJobCircuitType::GenerateRollupStateTransitionProof, 9);
  static inline TempDir* dir_ = nullptr;
  static inline vyn_test::RedisServer* redis_ = nullptr;
  static inline StandIn* stand_in_ = nullptr;
  static inline rpc::BackgroundServer* coordinator_ = nullptr;
  static inline TempDir* timed_dir_ = nullptr;
  static inline Child* edge_ = nullptr;
  static inline Child* timed_edge_ = nullptr;
  static inline uint16_t port_ = 0;
  static inline uint16_t timed_port_ = 0;
};

TEST_F(RealmEdgeBounds, ARewardProofCallCarriesAtMost64Jobs) {
  stand_in_->delay_ms = 0;
  const int calls = stand_in_->calls.load();
  const Json full = ask(std::vector<VProvingJobDataID>(64, c_));
  ASSERT_TRUE(full["result"].is_array()) << full.dump().substr(0, 400);
  EXPECT_EQ(full["result"].size(), 64u);
  EXPECT_EQ(stand_in_->calls.load() - calls, 64);
  // One more and nothing is asked of the coordinator.
  const Json over = ask(std::vector<VProvingJobDataID>(65, c_));
  EXPECT_EQ(over["error"]["code"], -32602) << over.dump();
  EXPECT_EQ(over["error"]["message"], "Too many job ids: 65, at most 64 per call");
  EXPECT_EQ(stand_in_->calls.load() - calls, 64);
  drain(*edge_);
}

TEST_F(RealmEdgeBounds, ItsCoordinatorCallsShareOneDeadline) {
  // Five calls of 2.2 s each against a 6 s deadline: the third is cut. (Sixty-four quick
  // calls take most of 2 s in an unoptimized sanitizer build, so the deadline is not shorter.)
  stand_in_->delay_ms = 2200;
  const int calls = stand_in_->calls.load();
  const auto t0 = std::chrono::steady_clock::now();
  const Json r = ask({a_, b_, c_, a_, b_}, timed_port_);
  const auto took = std::chrono::steady_clock::now() - t0;
  stand_in_->delay_ms = 0;
  EXPECT_EQ(r["error"]["code"], -32603) << r.dump();
  EXPECT_NE(r["error"]["message"].get<std::string>().find("deadline of 6000 ms"), std::string::npos) << r.dump();
  EXPECT_GE(took, 5900ms);
  EXPECT_LT(took, 6000ms + DEADLINE_SLACK);
  EXPECT_LE(stand_in_->calls.load() - calls, 3);
  drain(*timed_edge_);
}

// 1,000 calls of 64 ids each would be 64,000 coordinator calls: the body is weighed whole
// and refused before any of them is made.
TEST_F(RealmEdgeBounds, ABatchOfRewardProofCallsIsWeighedWhole) {
  stand_in_->delay_ms = 0;
  const int calls = stand_in_->calls.load();
  const auto call = [](size_t ids) {
    return request(1, "vyn_generate_batch_variable_height_reward_proofs",
                   Json::array({10, id_list(std::vector<VProvingJobDataID>(ids, c_))}));
  };
  const auto t0 = std::chrono::steady_clock::now();
  const Json refused = post_json(port_, batch_of(1000, call(64)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s * SLOW);
  ASSERT_TRUE(refused.is_object()) << refused.dump().substr(0, 300);
  EXPECT_EQ(refused["error"]["code"], -32600);
  EXPECT_EQ(refused["error"]["message"], "request too costly");
  EXPECT_EQ(stand_in_->calls.load(), calls);
  const Json fits = post_json(port_, batch_of(4, call(8)));
  ASSERT_TRUE(fits.is_array()) << fits.dump().substr(0, 300);
  for (const auto& r : fits) EXPECT_EQ(r["result"].size(), 8u) << r.dump().substr(0, 300);
  EXPECT_EQ(stand_in_->calls.load() - calls, 32);
  drain(*edge_);
}

// A proof reads a node a level, and the caller picks the levels: a body of the deepest ones
// is weighed by them, one of ordinary depth is answered.
TEST_F(RealmEdgeBounds, DeepProofsAreWeighedByTheirLevels) {
  for (const auto& [method, deep, ordinary] :
       {std::tuple{"vyn_get_user_contract_state_tree_merkle_proof", Json::array({0, 0, 0, 255, 0}), Json::array({0, 0, 0, 32, 0})},
        std::tuple{"vyn_get_user_sub_tree_merkle_proof", Json::array({0, 0, 255, 0}), Json::array({0, 0, 24, 0})}}) {
    const Json refused = post_pumping(*edge_, port_, batch_of(1000, request(1, method, deep)));
    ASSERT_TRUE(refused.is_object()) << method << ": " << refused.dump().substr(0, 200);
    EXPECT_EQ(refused["error"]["message"], "request too costly") << method;
    const Json answered = post_pumping(*edge_, port_, batch_of(1000, request(1, method, ordinary)));
    ASSERT_TRUE(answered.is_array()) << method << ": " << answered.dump().substr(0, 200);
    EXPECT_TRUE(answered[999].contains("result")) << method << ": " << answered[999].dump().substr(0, 200);
  }
}

TEST_F(RealmEdgeBounds, EveryMethodIsBoundedInABatchOfItsLongestCalls) {
  stand_in_->delay_ms = 0;
  // The program's own table, built over the same Redis.
  vyn_edge_test::InProcessEdge listed(redis_->url(1), 0);
  std::map<std::string, Json> longest{
      {"vyn_generate_batch_variable_height_reward_proofs", Json::array({10, id_list(std::vector<VProvingJobDataID>(64, c_))})},
      {"vyn_get_proof_by_id", Json::array({Json(c_)})},
      {"vyn_get_bytes_by_id", Json::array({Json(c_)})},
  };
  for (const std::string twin : {"", "_f"}) {
    longest["vyn_get_user_sub_tree_merkle_proof" + twin] = Json::array({0, 0, 255, 0});
    longest["vyn_get_user_bottom_tree_merkle_proof" + twin] = Json::array({0, 0, 0});
    longest["vyn_get_user_contract_state_tree_leaf_hash" + twin] = Json::array({0, 0, 0, 255, 0});
    longest["vyn_get_user_contract_state_tree_merkle_proof" + twin] = Json::array({0, 0, 0, 255, 0});
  }
  every_method_is_bounded(*timed_edge_, timed_port_, listed.table.names(), longest, [](size_t row) {
    return Control{request(2, "vyn_get_user_tree_merkle_proof", Json::array({424242, row}))};
  });
}

// A worker's submission naming a 1 MiB message id: refused, and logged cut.
TEST_F(RealmEdgeBounds, ClientTextIsCutInTheLog) {
  message_id_is_logged_cut(*edge_, port_, redis_->url(0), c_, vyn_node::realm_edge_name(0));
}

}  // namespace
