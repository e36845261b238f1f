// The coordinator edge's proof submission with each of its store commands failing once,
// refused or with its reply lost: the worker retries until it is answered "ok" (each retry
// signed anew), and then the proof is stored, one completion event queued for it and the
// job completed.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>
#include <set>

#include "support/coordinator_fixture.hpp"
#include "support/coordinator_worker_request.hpp"
#include "support/fault_sweep.hpp"
#include "support/notification_sweep.hpp"
#include "support/small_guta_circuit.hpp"
#include "support/small_witnessed_job.hpp"
#include "vyn_core/network.hpp"
#include "vyn_node/common/whitelist.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/coordinator/edge/realm_aggregate.hpp"
#include "vyn_node/coordinator/edge/top_line.hpp"
#include "vyn_node/realm/edge/sync.hpp"
#include "vyn_node/worker/job_client.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace coordinator_test {
namespace {

using Json = nlohmann::json;
namespace rpc = vyn_rollup_utils::rpc;
namespace edge = vyn_node::coordinator::edge;
namespace ws = vyn_node::watcher_service;

const std::string SECRET = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class EdgeSweepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = vyn_test::RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->flush_all();
    dir_ = std::make_unique<TempDir>();
    stop_ = std::make_shared<std::atomic<bool>>(false);
    {
      auto store = vyn_store::store::VYNStore::open(lmdb_backend(dir_->path()));
      ASSERT_TRUE(store);
      auto j = vyn_store::store::JournalStore::create(std::move(*store));
      // One user registered at genesis.
      vyn_core::GenesisConfig genesis;
      genesis.users = {genesis_user()};
      ASSERT_TRUE(runner_.run(processor::initialize_store(*j, genesis)));
      ASSERT_TRUE(j->flush_simple());
      seeded(*j);
    }
    std::ofstream(dir_->path() / "config.json") << R"({"whitelist": {"enabled": false, "addresses": []}})";
    vyn_node::config::CoordinatorEdgeArgs a;
    a.redis_uri = server_->url();
    a.listen_addr = "127.0.0.1:0";
    a.backend.database = vyn_store::store::DatabaseKind::Lmdbx;
    a.backend.lmdbx.lmdbx_path = (dir_->path() / "db").string();
    a.backend.lmdbx.lmdbx_mmap_size_gb = 1;
    a.queue_args.queue_biz_key = "cq";
    a.redis_pool_size = 4;
    a.config_path = (dir_->path() / "config.json").string();
    adjust(a);
    edge::EdgeRunSettings s;
    s.stop = stop_;
    s.jwt_secret = SECRET;
    s.verify_threads = 2;
    s.make_verifier = verifier_factory();
    auto port = std::make_shared<std::promise<uint16_t>>();
    s.on_serving = [port](const boost::asio::ip::tcp::endpoint& e) { port->set_value(e.port()); };
    auto port_future = port->get_future();
    done_ = boost::asio::co_spawn(boost::asio::make_strand(runner_.io()), edge::run_edge(a, std::move(s)),
                                  boost::asio::use_future);
    ASSERT_EQ(port_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    port_ = port_future.get();
    url_ = "http://127.0.0.1:" + std::to_string(port_);
    client_.emplace(rpc::RpcClient::create(url_).value());
    auto pool = runner_.run(vyn_store::queue::new_redis_async_pool(server_->url(), 4));
    ASSERT_TRUE(pool);
    queue_.emplace("cq", *pool);
  }
  void TearDown() override {
    *stop_ = true;
    if (done_.valid()) {
      auto r = done_.get();
      EXPECT_TRUE(r) << r.error().message;
    }
    client_.reset();
    queue_.reset();
  }
  void adjust(vyn_node::config::CoordinatorEdgeArgs&) {}
  // The genesis store, flushed, before the edge opens it.
  virtual void seeded(vyn_store::store::JournalStore&) {}
  virtual std::function<vyn_crypto::common::GenericCircuitVerifier()> verifier_factory() {
    return [] { return vyn_edge_test::SmallWitnessedJob::shared().verifier(); };
  }
  static vyn_core::ZKPublicKeyInfo genesis_user() { return {h(5, 6), h(7, 8)}; }
  // A worker's claim, or with `job` its submission for that job, signed anew.
  static Json signed_json(std::span<const uint8_t> payload, const Json* job = nullptr) {
    static const auto signer = vyn_node::SecretKeySigner::create(vyn_node::Bytes32{7, 7, 4}).value();
    return signed_worker_json(signer, payload, job);
  }
  rpc::ClientResult<Json> claim() const {
    return call("vyn_get_pending_job", Json::array({signed_json(vyn_node::claim_payload())}));
  }
  rpc::ClientResult<Json> call(std::string_view method, Json params) const { return client_->call(method, std::move(params)); }
  Json get(std::string_view method, Json params) const {
    auto r = call(method, params);
    if (!r) {
      ADD_FAILURE() << method << " " << params.dump() << ": " << (r.error().rpc ? r.error().rpc->message : r.error().message);
      return Json();
    }
    return *r;
  }
  int64_t error_code(std::string_view method, Json params) const {
    auto r = call(method, std::move(params));
    return r ? 0 : (r.error().rpc ? r.error().rpc->code : -1);
  }
  std::string error_text(std::string_view method, Json params) const {
    auto r = call(method, std::move(params));
    return r ? "" : (r.error().rpc ? r.error().rpc->message : r.error().message);
  }
  static inline vyn_test::RedisServer* server_ = nullptr;
  vyn_test::AsioRunner runner_{3};
  std::unique_ptr<TempDir> dir_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::future<vyn_node::NodeResult<void>> done_;
  uint16_t port_ = 0;
  std::string url_;
  std::optional<rpc::RpcClient> client_;
  std::optional<ProofStoreRedisAsync> queue_;
};

TEST_F(EdgeSweepTest, AProofSubmissionWithEachStoreCommandFailingOnce) {
  using namespace vyn_node;
  using vyn_edge_test::SmallWitnessedJob;
  const auto& circuit = SmallWitnessedJob::shared();
  const auto transition = h(3, 1, 4, 1), allowed = h(5, 9);
  const auto proof = circuit.prove(transition, allowed);
  vyn_core::VProvingJobDataID id;
  id.topic = vyn_core::VJobTopic::GenerateStandardProof;
  id.goal_id = 1;
  id.circuit_type = SmallWitnessedJob::TYPE;
  id.task_index = 1;
  auto next = id;
  next.task_index = 900;
  vyn_core::Uuid next_layer;
  Json job;
  bool answered_ok = false;
  std::string last_answer;
  const auto submit = [&] {
    last_answer = error_text("vyn_set_proof_by_id", Json::array({job, Json::parse(proof.to_json_text()),
                                                                 signed_json(optional_proof_payload(proof), &job)}));
    return last_answer.empty();
  };
  bool first_world = true;
  vyn_test::SweepPath p;
  const auto world = [&] {
    auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 2)).value();
    ASSERT_TRUE(runner_.run(queue_->set_bytes_by_id(id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0),
                                                    SmallWitnessedJob::witness(transition, allowed))));
    next_layer = vyn_core::Uuid::new_v4();
    std::vector<vyn_core::VProvingTaskLayer> layers{{vyn_core::Uuid::new_v4(), {}, {id}}, {next_layer, {}, {next}}};
    ASSERT_TRUE(runner_.run(tasks->save_task_topology_with_layers(layers)));
    auto claimed = claim();
    ASSERT_TRUE(claimed && !claimed->is_null());
    ASSERT_EQ(job_from_json(*claimed)->job_id, id);
    job = *claimed;
    answered_ok = false;
  };
  p.fresh = [&] {
    // The process's first submission issues a command the later ones do not (its queue's
    // setup): one is made before the clean run counts.
    if (first_world) {
      first_world = false;
      world();
      if (HasFatalFailure()) return;
      ASSERT_TRUE(submit()) << last_answer;
    }
    TearDown();
    SetUp();
    world();
  };
  p.path = [&] { answered_ok = submit(); };
  p.run_on = [&] {
    for (int retry = 0; retry < 5 && !answered_ok; ++retry) answered_ok = submit();
  };
  p.check = [&] {
    ASSERT_TRUE(answered_ok) << last_answer;
    EXPECT_TRUE(runner_.run(queue_->contains_id(state::output_id(id))).value());
    // A push whose reply was lost is pushed again as the same event, which its own id
    // stores once; a second, different event would be paid twice.
    auto q = runner_.run(vyn_store::queue::RsmqQueue::create(server_->url(), std::string(ws::WATCHER_NAMESPACE), 2));
    ASSERT_TRUE(q);
    std::set<std::vector<uint8_t>> completions;
    for (;;) {
      auto m = runner_.run(q.value()->receive_message_with_id(
          vyn_store::queue::QueueId::named(std::string(ws::WATCHER_QUEUE)), std::chrono::seconds(60)));
      if (!m || !*m) break;
      auto decoded = ws::decode_watcher_message((*m)->message);
      if (decoded && std::holds_alternative<ws::JobCompletedEvent>(*decoded))
        completions.insert(ws::encode_watcher_message(*decoded));
    }
    EXPECT_EQ(completions.size(), 1u);
    auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 2)).value();
    auto head = runner_.run(tasks->peek_current_layer());
    ASSERT_TRUE(head) << head.error().message;
    ASSERT_TRUE(head->has_value());
    EXPECT_EQ((*head)->uuid, next_layer);
  };
  const auto n = vyn_test::sweep_store_faults(p);
  RecordProperty("store_commands", static_cast<int>(n));
}

class EdgeGutaSweepTest : public EdgeSweepTest {
 protected:
  static constexpr uint64_t REALM = 2;
  static const vyn_edge_test::SmallGutaCircuit& circuit() {
    static const vyn_edge_test::SmallGutaCircuit c;
    return c;
  }
  std::function<vyn_crypto::common::GenericCircuitVerifier()> verifier_factory() override {
    return [] { return circuit().verifier(); };
  }
  void seeded(vyn_store::store::JournalStore& store) override {
    using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
    const auto& cfg = processor::CoordinatorConfig::get_standard();
    checkpoint_root_ = runner_.run(CR::get_checkpoint_tree_root(store, 0)).value();
    old_root_ = runner_.run(CR::get_user_top_tree_cap_root(store, 0, cfg.user_top_tree_height, REALM)).value();
    // As the processor publishes it at start-up: aggregates extend checkpoint 0.
    vyn_test::RawRedis(server_->admin_port(), server_->password())
        .command({"SET", edge::aggregate_base("cq", 0).latest_key, "0"});
  }
  // The realm's submission for checkpoint 1 with its token; the reply's body.
  Json submit_guta() const {
    const auto& cfg = processor::CoordinatorConfig::get_standard();
    using F = field::GoldilocksField;
    vyn_core::SubmitGUTARealmResultAPINoProofInput in;
    in.realm_id = REALM;
    in.checkpoint_id = 1;
    in.guta_stats = {F{1}, F{2}, F{3}, F{4}};
    in.top_line_proof.index = REALM;
    in.top_line_proof.old_root = in.top_line_proof.old_value = old_root_;
    in.top_line_proof.new_root = in.top_line_proof.new_value = vyn_core::VHashOut::from_elements(1000, 1, 2, 3);
    in.checkpoint_tree_root = checkpoint_root_;
    in.circuit_type = T::GUTATwoGUTA;
    const vyn_core::GlobalUserTreeAggregatorHeader header{
        cfg.group_inclusion_root,
        checkpoint_root_,
        {in.top_line_proof.old_root, in.top_line_proof.new_root, F{REALM}, F{cfg.user_top_tree_height}},
        in.guta_stats};
    static const Json proof = [&] {
      Json p;
      to_json(p, circuit().prove(header.vfhash()));
      return p;
    }();
    const Json req = {{"jsonrpc", "2.0"},
                      {"id", 1},
                      {"method", "vyn_submit_guta"},
                      {"params", {{"input", vyn_core::to_json_value(in)}, {"proof", proof}, {"realm_id", REALM}}}};
    rpc::ClientConfig c;
    c.headers.push_back({"Authorization", "Bearer " + vyn_rollup_utils::jwt::generate_jwt_token(SECRET, REALM).value()});
    auto reply = rpc::HttpClient::create(url_, c).value().post(req.dump());
    if (!reply) return Json{{"error", {{"message", reply.error().message}}}};
    return Json::parse(reply->body);
  }
  vyn_core::VHashOut checkpoint_root_, old_root_;
};

// A realm's aggregate: resent until answered "ok" (or "already submitted", the answer to a
// resend of a stored one), it is queued once and its submission event is one event.
TEST_F(EdgeGutaSweepTest, AnAggregateWithEachStoreCommandFailingOnce) {
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  bool answered_ok = false, first_world = true;
  std::string last_answer;
  // The first answer of a world with a failing command: unless "ok", one the realm's sender
  // tries again (a failed step refuses nothing).
  std::optional<Json> refusal;
  const auto send = [&] {
    const Json r = submit_guta();
    last_answer = r.dump();
    if (r.contains("error") && !refusal) refusal = r["error"];
    const bool stored = r.contains("error") && r["error"].value("message", "") ==
                                                  "realm 2 already submitted an aggregate for checkpoint 1";
    return (r.contains("result") && r["result"] == "ok") || stored;
  };
  vyn_test::SweepPath p;
  p.fresh = [&] {
    if (first_world) {
      first_world = false;
      ASSERT_TRUE(send()) << last_answer;
    }
    TearDown();
    SetUp();
    answered_ok = false;
    refusal.reset();
  };
  p.path = [&] { answered_ok = send(); };
  p.run_on = [&] {
    for (int retry = 0; retry < 5 && !answered_ok; ++retry) answered_ok = send();
  };
  p.check = [&] {
    ASSERT_TRUE(answered_ok) << last_answer;
    if (refusal && refusal->contains("code"))
      EXPECT_TRUE(vyn_node::realm::edge::is_retryable_rpc_code((*refusal)["code"].get<int64_t>()))
          << "a failed step answered as a final refusal: " << refusal->dump();
    vyn_test::RawRedis raw(server_->admin_port(), server_->password());
    EXPECT_EQ(raw.integer({"LLEN", queue_->drain_list_key(cfg.guta_channel_id)}), 1);
    auto q = runner_.run(vyn_store::queue::RsmqQueue::create(server_->url(), std::string(ws::WATCHER_NAMESPACE), 2));
    ASSERT_TRUE(q);
    std::set<std::vector<uint8_t>> events;
    for (;;) {
      auto m = runner_.run(q.value()->receive_message_with_id(
          vyn_store::queue::QueueId::named(std::string(ws::WATCHER_QUEUE)), std::chrono::seconds(60)));
      if (!m || !*m) break;
      auto decoded = ws::decode_watcher_message((*m)->message);
      if (decoded && std::holds_alternative<ws::UserGutaSubmissionEvent>(*decoded))
        events.insert(ws::encode_watcher_message(*decoded));
    }
    EXPECT_EQ(events.size(), 1u);
  };
  const auto n = vyn_test::sweep_store_faults(p);
  RecordProperty("store_commands", static_cast<int>(n));
}

// A block's notification job, claimed by a worker: the edge acknowledges it, sends its
// event and the goal's notice in that one claim. Each store command of it fails once, in
// turn; the worker asks again (once after its claim has lapsed, as its 30 seconds would),
// and every row leaves the notice without which the block would wait out its time-out and
// be built again; a claim answered "retry" is named by the worker's next claim, which gets
// the job back without the lapse.
TEST_F(EdgeSweepTest, ANotificationJobWithEachStoreCommandFailingOnce) {
  vyn_core::VProvingJobDataID notify;
  notify.topic = vyn_core::VJobTopic::NotifyCoordinatorComplete;
  notify.goal_id = 1;
  vyn_core::Uuid layer;
  const auto world = [&] {
    auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 2)).value();
    layer = vyn_core::Uuid::new_v4();
    std::vector<vyn_core::VProvingTaskLayer> layers{{layer, {}, {notify}}};
    ASSERT_TRUE(runner_.run(tasks->save_task_topology_with_layers(layers)));
  };
  const auto notices = [&] {
    vyn_test::RawRedis raw(server_->admin_port(), server_->password());
    return vyn_test::goal_notices(raw, queue_->goal_completion_key());
  };
  const auto lapse_claims = [&] {
    vyn_test::RawRedis raw(server_->admin_port(), server_->password());
    vyn_test::lapse_layer_claims(raw, layer);
  };
  // A claim as the worker program makes it: naming the claim before when that one was
  // answered "retry" (its outcome unknown to the edge).
  static const auto signer = vyn_node::SecretKeySigner::create(vyn_node::Bytes32{7, 7, 4}).value();
  std::optional<std::string> unanswered;
  int claims_since_fresh = 0;
  bool path_claim_named = false;
  const auto worker_claim = [&] {
    const vyn_node::RequestScope scope{vyn_node::GET_PENDING_JOB, vyn_node::COORDINATOR_EDGE, std::nullopt};
    auto req = vyn_node::SignedRequest::sign_hashable(signer, vyn_node::claim_payload(unanswered),
                                                      vyn_node::system_now_seconds(), vyn_core::VYN_NETWORK_ID, scope)
                   .value();
    req.worker_public_key = worker_key(signer);
    req.previous_claim = unanswered;
    Json j;
    to_json(j, req);
    auto r = call("vyn_get_pending_job", Json::array({j}));
    const bool retry = !r && r.error().rpc && r.error().rpc->message == vyn_node::RECORD_RETRY_TEXT;
    unanswered = retry ? std::optional(vyn_node::claim_name(req.digest(scope))) : std::nullopt;
    if (claims_since_fresh++ == 0) path_claim_named = retry;
  };
  bool first_world = true;
  vyn_test::SweepPath p;
  p.fresh = [&] {
    // The first claim and event of the process set up what later ones find.
    if (first_world) {
      first_world = false;
      world();
      if (HasFatalFailure()) return;
      (void)claim();
    }
    TearDown();
    SetUp();
    world();
    unanswered.reset();
    claims_since_fresh = 0;
    path_claim_named = false;
  };
  vyn_test::set_notification_sweep(
      p, {worker_claim, notices, lapse_claims,
          [&] {
            auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 2)).value();
            auto head = runner_.run(tasks->peek_current_layer());
            return !head || head->has_value();
          },
          [&] { return path_claim_named; }},
      notify);
  const auto n = vyn_test::sweep_store_faults(p);
  RecordProperty("store_commands", static_cast<int>(n));
}

// Each store command of a worker's claim fails once with its reply lost. Where the claim was
// taken and the edge could only answer "retry" (its step's outcome unknown to it), the
// worker's next claim names it and gets the job back at once, with no lapse counted;
// wherever else the fault struck, the worker's claims go on and get the job. The worker
// gives up at half a claim period, within which a hidden job never shows by itself.
TEST_F(EdgeSweepTest, AClaimWhoseAnswerWasLostIsHandedBackByTheWorkersNextClaim) {
  namespace tq = vyn_store::queue::task_queue;
  namespace fault = vyn_store::fault;
  VProvingJobDataID id;
  id.topic = vyn_core::VJobTopic::GenerateStandardProof;
  id.goal_id = 2;
  id.task_index = 4;
  const auto signer = vyn_node::SecretKeySigner::create(vyn_node::Bytes32{7, 7, 5}).value();
  const std::string pk = worker_key(signer);
  auto client = vyn_node::worker::JobClient::create(url_, vyn_core::VYN_NETWORK_ID, std::string(vyn_node::COORDINATOR_EDGE),
                                                    {std::chrono::milliseconds(20), std::chrono::milliseconds(20), 1})
                    .value();
  const auto publish = [&] {
    server_->flush_all();
    auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 2)).value();
    VProvingJobDataID after = id;
    after.task_index = 5;
    ASSERT_TRUE(runner_.run(tasks->save_task_topology_with_layers(
        {{vyn_core::Uuid::new_v4(), {}, {id}}, {vyn_core::Uuid::new_v4(), {}, {after}}})));
  };
  const auto status = [&]() -> std::optional<tq::VJobStatus> {
    auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 2)).value();
    auto st = runner_.run(tasks->get_job_status(id));
    return st ? *st : std::nullopt;
  };
  // The commands of one claim that gets the job, once the process's first claim has set up
  // what later ones find.
  publish();
  ASSERT_TRUE(runner_.run(client.get_next_job(signer, pk)));
  publish();
  fault::reset_count();
  ASSERT_TRUE(runner_.run(client.get_next_job(signer, pk)));
  const uint64_t n = fault::count();
  ASSERT_GT(n, 0u);
  int lost_rows = 0;
  for (uint64_t k = 1; k <= n; ++k) {
    SCOPED_TRACE(::testing::Message() << "store command " << k << " of " << n << ", reply lost");
    publish();
    vyn_node::worker::ClaimTrail trail;
    fault::arm(k, fault::Mode::LoseReply);
    const auto lost_at = std::chrono::steady_clock::now();
    auto first = runner_.run(client.get_next_job(signer, pk, nullptr, &trail));
    const bool struck = fault::fired();
    fault::disarm();
    EXPECT_TRUE(struck);
    if (first) continue;  // the fault struck a step after the answer was settled
    const auto taken = status();
    if (!trail.unanswered || !taken) continue;  // no claim taken, or nothing said of it
    ++lost_rows;
    auto [back, waited] = vyn_test::claim_again_within_half_a_period(
        [&](const std::atomic<bool>* give_up) { return runner_.run(client.get_next_job(signer, pk, give_up, &trail)); },
        lost_at);
    ASSERT_TRUE(back) << back.error().debug() << " after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_EQ(back->job_id, id);
    EXPECT_LT(waited, tq::CLAIM_VISIBILITY / 2);
    vyn_test::RawRedis raw(server_->admin_port(), server_->password());
    EXPECT_EQ(raw.integer({"EXISTS", VProvingTaskStoreImpl::job_lapsed_key(id)}), 0);
    EXPECT_EQ(raw.integer({"EXISTS", VProvingTaskStoreImpl::worker_backoff_key(pk)}), 0);
  }
  // The claim's own script is among the commands: its reply lost is such a row.
  EXPECT_GT(lost_rows, 0);
}

}  // namespace
}  // namespace coordinator_test
