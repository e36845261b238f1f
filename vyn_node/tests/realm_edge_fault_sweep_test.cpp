// The realm edge's proof submission with each of its store commands failing once, refused
// or with its reply lost: the worker retries until it is answered "ok" (each retry signed
// anew), and then the proof is stored, one completion event queued for it and the job
// completed. A claim whose answer is lost on the way to the worker is handed back at the
// worker's next claim.

#include <gtest/gtest.h>

#include <set>

#include "support/fault_proxy.hpp"
#include "support/fault_sweep.hpp"
#include "support/notification_sweep.hpp"
#include "support/realm_edge_fixture.hpp"
#include "support/small_witnessed_job.hpp"
#include "vyn_node/common/signed_request.hpp"
#include "vyn_node/common/whitelist.hpp"
#include "vyn_node/worker/job_client.hpp"

namespace {

using namespace vyn_edge_test;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VJobTopic;
using vyn_core::VProvingJobDataID;
using vyn_node::SecretKeySigner;
using vyn_node::SignedRequest;
namespace ws = vyn_node::watcher_service;

class RealmEdgeSweepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { redis_ = vyn_test::RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete redis_;
    redis_ = nullptr;
  }

  // A fresh store and edge, one claimed job in the head layer and a layer after it.
  void fresh_world() {
    // The process's first submission issues a command the later ones do not (its queue's
    // setup): one is made before the clean run counts.
    if (!warmed_) {
      warmed_ = true;
      fresh_world();
      if (HasFatalFailure()) return;
      ASSERT_TRUE(submit()) << last_answer_;
    }
    edge_.reset();
    redis_->flush_all();
    const auto& circuit = SmallWitnessedJob::shared();
    edge_ = std::make_unique<InProcessEdge>(redis_->url(), 0,
                                            whitelist_json(false, {vyn_node::address_to_hex(signer_.address())}),
                                            "http://127.0.0.1:1", 3, circuit.verifier());
    job_id_ = job(5);
    const auto transition = vyn_core::VHashOut::from_elements(3, 1, 4, 1);
    const auto allowed = vyn_core::VHashOut::from_elements(5, 9, 0, 0);
    ASSERT_TRUE(edge_->runner.run(edge_->proof_store->set_bytes_by_id(
        job_id_.with_data(vyn_core::ProvingJobDataType::InputWitness, 0), SmallWitnessedJob::witness(transition, allowed))));
    next_layer_ = vyn_core::Uuid::new_v4();
    std::vector<vyn_core::VProvingTaskLayer> layers{{vyn_core::Uuid::new_v4(), {}, {job_id_}}, {next_layer_, {}, {job(40)}}};
    auto saved = edge_->runner.run(edge_->task_store->save_task_topology_with_layers(layers));
    ASSERT_TRUE(saved) << saved.error().message;
    if (!proof_) proof_ = circuit.prove(transition, allowed);
    claimed_ = claim()["result"];
    ASSERT_TRUE(claimed_.is_object()) << claimed_.dump();
    ASSERT_EQ(claimed_["job_id"], Json(job_id_));
    answered_ok_ = false;
  }

  static VProvingJobDataID job(uint32_t task) {
    VProvingJobDataID id;
    id.topic = VJobTopic::GenerateStandardProof;
    id.goal_id = 3;
    id.circuit_type = SmallWitnessedJob::TYPE;
    id.task_index = task;
    return id;
  }
  // A claim, or with `job` a submission for it, signed for realm 0's edge.
  Json signed_json(std::span<const uint8_t> payload, const Json* job = nullptr) {
    const std::string edge = vyn_node::realm_edge_name(0);
    vyn_node::RequestScope scope{vyn_node::GET_PENDING_JOB, edge, std::nullopt};
    if (job) scope = {vyn_node::SET_PROOF_BY_ID, edge, (*job)["job_id"].get<VProvingJobDataID>()};
    auto req = SignedRequest::sign_hashable(signer_, payload, static_cast<uint64_t>(vyn_node::system_now_seconds()),
                                            vyn_core::VYN_NETWORK_ID, scope)
                   .value();
    req.worker_public_key = pk_;
    Json j;
    to_json(j, req);
    return j;
  }
  Json claim() { return edge_->call("vyn_get_pending_job", Json::array({signed_json(vyn_node::claim_payload())})); }
  // One submission; true when it was answered "ok".
  bool submit() {
    Json pj;
    to_json(pj, *proof_);
    auto r = edge_->call("vyn_set_proof_by_id",
                         Json::array({claimed_, pj, signed_json(vyn_node::optional_proof_payload(proof_), &claimed_)}));
    last_answer_ = r.dump();
    return !r.contains("error") && r.contains("result") && r["result"].is_null();
  }
  std::vector<ws::WatcherMessage> watcher_events() {
    auto q = edge_->runner.run(vyn_store::queue::RsmqQueue::create(redis_->url(), std::string(ws::WATCHER_NAMESPACE), 2));
    std::vector<ws::WatcherMessage> out;
    if (!q) return out;
    for (;;) {
      auto m = edge_->runner.run(q.value()->receive_message_with_id(
          vyn_store::queue::QueueId::named(std::string(ws::WATCHER_QUEUE)), std::chrono::seconds(60)));
      if (!m || !*m) break;
      auto decoded = ws::decode_watcher_message((*m)->message);
      if (decoded) out.push_back(*decoded);
    }
    return out;
  }

  static inline vyn_test::RedisServer* redis_ = nullptr;
  static inline bool warmed_ = false;
  SecretKeySigner signer_ = SecretKeySigner::create(vyn_node::Bytes32{7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                                      16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                                                      29, 30, 31})
                                .value();
  std::string pk_ = vyn_node::worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), signer_.public_key())
                        .to_string();
  std::unique_ptr<InProcessEdge> edge_;
  std::optional<varnak2::ProofWithPublicInputs> proof_;
  VProvingJobDataID job_id_;
  vyn_core::Uuid next_layer_;
  Json claimed_;
  bool answered_ok_ = false;
  std::string last_answer_;
};

TEST_F(RealmEdgeSweepTest, AProofSubmissionWithEachStoreCommandFailingOnce) {
  vyn_test::SweepPath p;
  p.fresh = [&] { fresh_world(); };
  p.path = [&] { answered_ok_ = submit(); };
  p.run_on = [&] {
    for (int retry = 0; retry < 5 && !answered_ok_; ++retry) answered_ok_ = submit();
  };
  p.check = [&] {
    ASSERT_TRUE(answered_ok_) << last_answer_;
    const auto stored =
        edge_->runner.run(edge_->proof_store->contains_id(job_id_.with_data(vyn_core::ProvingJobDataType::OutputProof, 0)));
    EXPECT_TRUE(stored && *stored);
    // One completion event. A push whose reply was lost is pushed again, and its copy is the
    // same event, which the event's own id stores once; a second, different event would be
    // paid twice.
    std::set<kvv::Bytes> completions;
    for (const auto& e : watcher_events())
      if (auto* done = std::get_if<ws::JobCompletedEvent>(&e)) {
        EXPECT_EQ(done->job_id, job_id_);
        completions.insert(ws::encode_watcher_message(e));
      }
    EXPECT_EQ(completions.size(), 1u);
    // The job's layer is done: the next one leads.
    auto head = edge_->runner.run(edge_->task_store->peek_current_layer());
    ASSERT_TRUE(head) << head.error().message;
    ASSERT_TRUE(head->has_value());
    EXPECT_EQ((*head)->uuid, next_layer_);
  };
  const auto n = vyn_test::sweep_store_faults(p);
  RecordProperty("store_commands", static_cast<int>(n));
}

// A block's notification job, claimed by a worker: the edge acknowledges it, sends its
// event and the goal's notice in that one claim. Each store command of the claim, the
// acknowledgement, the event and the notice fails once, in turn; the worker asks again (once
// after its claim has lapsed, as its 30 seconds would), and every row leaves the notice
// without which the block would wait out its time-out and be built again; a claim answered
// "retry" is named by the worker's next claim, which gets the job back without the lapse.
class NotificationSweepTest : public RealmEdgeSweepTest {
 protected:
  void fresh_notification_world() {
    if (!notification_warmed_) {
      // The first claim and event of the process set up what later ones find.
      notification_warmed_ = true;
      fresh_notification_world();
      if (HasFatalFailure()) return;
      (void)claim();
    }
    edge_.reset();
    redis_->flush_all();
    edge_ = std::make_unique<InProcessEdge>(redis_->url(), 0,
                                            whitelist_json(false, {vyn_node::address_to_hex(signer_.address())}),
                                            "http://127.0.0.1:1", 3);
    notify_ = job(0);
    notify_.topic = VJobTopic::NotifyRealmComplete;
    layer_ = vyn_core::Uuid::new_v4();
    std::vector<vyn_core::VProvingTaskLayer> layers{{layer_, {}, {notify_}}};
    auto saved = edge_->runner.run(edge_->task_store->save_task_topology_with_layers(layers));
    ASSERT_TRUE(saved) << saved.error().message;
  }
  std::vector<VProvingJobDataID> notices() {
    vyn_test::RawRedis raw(redis_->admin_port());
    return vyn_test::goal_notices(raw, edge_->proof_store->goal_completion_key());
  }
  void lapse_claims() {
    vyn_test::RawRedis raw(redis_->admin_port());
    vyn_test::lapse_layer_claims(raw, layer_);
  }
  // A claim as the worker program makes it: naming the claim before when that one was
  // answered "retry" (its outcome unknown to the edge).
  void worker_claim() {
    const std::string edge = vyn_node::realm_edge_name(0);
    const vyn_node::RequestScope scope{vyn_node::GET_PENDING_JOB, edge, std::nullopt};
    auto req = SignedRequest::sign_hashable(signer_, vyn_node::claim_payload(unanswered_), vyn_node::system_now_seconds(),
                                            vyn_core::VYN_NETWORK_ID, scope)
                   .value();
    req.worker_public_key = pk_;
    req.previous_claim = unanswered_;
    Json j;
    to_json(j, req);
    const Json r = edge_->call("vyn_get_pending_job", Json::array({j}));
    const bool retry = r.contains("error") && r["error"].value("message", "") == vyn_node::RECORD_RETRY_TEXT;
    unanswered_ = retry ? std::optional(vyn_node::claim_name(req.digest(scope))) : std::nullopt;
    if (claims_since_fresh_++ == 0) path_claim_named_ = retry;
  }

  std::optional<std::string> unanswered_;
  int claims_since_fresh_ = 0;
  bool path_claim_named_ = false;

  static inline bool notification_warmed_ = false;
  VProvingJobDataID notify_;
  vyn_core::Uuid layer_;
};

TEST_F(NotificationSweepTest, ANotificationJobWithEachStoreCommandFailingOnce) {
  vyn_test::SweepPath p;
  p.fresh = [&] {
    fresh_notification_world();
    unanswered_.reset();
    claims_since_fresh_ = 0;
    path_claim_named_ = false;
  };
  vyn_test::set_notification_sweep(p,
                                   {[&] { worker_claim(); }, [&] { return notices(); }, [&] { lapse_claims(); },
                                    [&] {
                                      auto head = edge_->runner.run(edge_->task_store->peek_current_layer());
                                      return !head || head->has_value();
                                    },
                                    [&] { return path_claim_named_; }},
                                   notify_);
  const auto n = vyn_test::sweep_store_faults(p);
  RecordProperty("store_commands", static_cast<int>(n));
}

// The edge process took a claim and its answer broke off on the way to the worker (a
// forwarder cuts the reply): the worker's next claim names it, and the job comes back at
// once, in that claim, with no lapse counted. Without the name the job stays hidden for the
// claim period; the worker here gives up at half of it.
TEST(RealmEdgeLostClaim, TheNextClaimGetsTheJobOfAClaimWhoseAnswerWasLost) {
  namespace tq = vyn_store::queue::task_queue;
  auto redis = vyn_test::RedisServer::start();
  EdgeProcess edge({.redis_url = redis->url()});
  vyn_test::FaultProxy proxy(edge.port());
  Runner runner;
  auto tasks = runner.run(tq::VProvingTaskStoreImpl::create(redis->url(), 2)).value();
  VProvingJobDataID id;
  id.topic = VJobTopic::GenerateStandardProof;
  id.goal_id = 3;
  id.task_index = 5;
  VProvingJobDataID after = id;
  after.task_index = 6;
  ASSERT_TRUE(runner.run(tasks->save_task_topology_with_layers(
      {{vyn_core::Uuid::new_v4(), {}, {id}}, {vyn_core::Uuid::new_v4(), {}, {after}}})));

  const auto signer = SecretKeySigner::create(vyn_node::Bytes32{9, 1, 4}).value();
  const std::string pk =
      vyn_node::worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), signer.public_key()).to_string();
  auto client = vyn_node::worker::JobClient::create(proxy.endpoint(), vyn_core::VYN_NETWORK_ID, vyn_node::realm_edge_name(0),
                                                    {std::chrono::milliseconds(20), std::chrono::milliseconds(20), 1})
                    .value();
  vyn_node::worker::ClaimTrail trail;
  const auto status = [&]() -> std::optional<tq::VJobStatus> {
    auto st = runner.run(tasks->get_job_status(id));
    return st ? *st : std::nullopt;
  };

  proxy.arm(1, vyn_store::fault::Mode::LoseReply);
  const auto lost_at = std::chrono::steady_clock::now();
  auto lost = runner.run(client.get_next_job(signer, pk, nullptr, &trail));
  ASSERT_FALSE(lost);
  ASSERT_TRUE(proxy.fired()) << lost.error().debug() << edge.log();
  // The edge took the claim: the job is the worker's in the store, hidden from every claim.
  const auto taken = status();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, tq::Status::Processing);
  EXPECT_EQ(taken->worker_id, pk);
  ASSERT_TRUE(trail.unanswered);

  auto [back, waited] = vyn_test::claim_again_within_half_a_period(
      [&](const std::atomic<bool>* give_up) { return runner.run(client.get_next_job(signer, pk, give_up, &trail)); },
      lost_at);
  ASSERT_TRUE(back) << back.error().debug() << " after "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  EXPECT_EQ(back->job_id, id);
  EXPECT_LT(waited, tq::CLAIM_VISIBILITY / 2);
  EXPECT_FALSE(trail.unanswered);
  const auto now_held = status();
  ASSERT_TRUE(now_held);
  EXPECT_EQ(now_held->status, tq::Status::Processing);
  EXPECT_EQ(now_held->worker_id, pk);
  EXPECT_GE(now_held->start_time, taken->start_time);
  vyn_test::RawRedis raw(redis->admin_port(), redis->password());
  EXPECT_EQ(raw.integer({"EXISTS", tq::VProvingTaskStoreImpl::job_lapsed_key(id)}), 0);
  EXPECT_EQ(raw.integer({"EXISTS", tq::VProvingTaskStoreImpl::worker_backoff_key(pk)}), 0);
  EXPECT_EQ(raw.integer({"EXISTS", "worker-lapses::" + pk}), 0);
  EXPECT_EQ(edge.signal_and_wait(SIGTERM), 0);
}

}  // namespace
