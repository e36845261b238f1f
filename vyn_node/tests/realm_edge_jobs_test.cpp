// The realm edge's job methods on a real task store: claims, the five validation
// outcomes, signature windows, proofs checked before anything is stored, null proofs by
// topic and the watcher's events.

#include <gtest/gtest.h>

#include "support/realm_edge_fixture.hpp"
#include "support/small_witnessed_job.hpp"
#include "vyn_node/common/signed_request.hpp"
#include "vyn_node/common/whitelist.hpp"
#include "vyn_node/coordinator/error.hpp"
#include "vyn_store/fault.hpp"

namespace {

using namespace vyn_edge_test;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VJobTopic;
using vyn_core::VProvingJobDataID;
using vyn_node::SecretKeySigner;
using vyn_node::SignedRequest;
namespace ws = vyn_node::watcher_service;

struct JobsFixture {
  std::unique_ptr<vyn_test::RedisServer> redis = vyn_test::RedisServer::start();
  SecretKeySigner signer = SecretKeySigner::create(vyn_node::Bytes32{7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                                     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                                                     29, 30, 31})
                               .value();
  std::string pk = vyn_node::worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), signer.public_key())
                       .to_string();
  std::unique_ptr<InProcessEdge> edge;

  explicit JobsFixture(bool whitelist_on = false,
                       std::optional<vyn_crypto::common::GenericCircuitVerifier> verifier = std::nullopt,
                       std::string coordinator = "http://127.0.0.1:1",
                       std::chrono::milliseconds user_lookup_timeout = vyn_node::realm::edge::USER_LOOKUP_TIMEOUT) {
    edge = std::make_unique<InProcessEdge>(redis->url(), 0,
                                           whitelist_json(whitelist_on, {vyn_node::address_to_hex(signer.address())}),
                                           std::move(coordinator), 3, std::move(verifier), user_lookup_timeout);
  }

  static VProvingJobDataID job_id(VJobTopic topic, uint32_t task) {
    VProvingJobDataID id;
    id.topic = topic;
    id.goal_id = 3;
    id.circuit_type = ProvingJobCircuitType::GUTATwoGUTA;
    id.task_index = task;
    return id;
  }
  // One layer holding the given jobs.
  void publish(std::vector<VProvingJobDataID> ids) { publish_layers({std::move(ids)}); }
  // Layers in order, the first the head.
  void publish_layers(std::vector<std::vector<VProvingJobDataID>> layers) {
    std::vector<vyn_core::VProvingTaskLayer> all;
    for (auto& ids : layers) all.push_back({vyn_core::Uuid::new_v4(), {}, std::move(ids)});
    auto r = edge->runner.run(edge->task_store->save_task_topology_with_layers(all));
    ASSERT_TRUE(r) << r.error().message;
  }
  // A claim, or with `job` a submission for that job, signed for realm 0's edge.
  Json signed_json(std::span<const uint8_t> payload, int64_t skew = 0, uint64_t chain = vyn_core::VYN_NETWORK_ID,
                   std::optional<std::string> key = std::nullopt, const Json* job = nullptr) {
    const std::string edge = vyn_node::realm_edge_name(0);
    vyn_node::RequestScope scope{vyn_node::GET_PENDING_JOB, edge, std::nullopt};
    if (job) scope = {vyn_node::SET_PROOF_BY_ID, edge, (*job)["job_id"].get<VProvingJobDataID>()};
    auto req = SignedRequest::sign_hashable(signer, payload, static_cast<uint64_t>(vyn_node::system_now_seconds() + skew),
                                            chain, scope)
                   .value();
    req.worker_public_key = key.value_or(pk);
    Json j;
    to_json(j, req);
    return j;
  }
  Json claim(int64_t skew = 0) { return edge->call("vyn_get_pending_job", Json::array({signed_json(vyn_node::claim_payload(), skew)})); }
  Json submit(const Json& job, const std::optional<varnak2::ProofWithPublicInputs>& proof, int64_t skew = 0) {
    Json pj = nullptr;
    if (proof) to_json(pj, *proof);
    return edge->call("vyn_set_proof_by_id",
                      Json::array({job, pj, signed_json(vyn_node::optional_proof_payload(proof), skew, vyn_core::VYN_NETWORK_ID,
                                                        std::nullopt, &job)}));
  }
  // The watcher's queued events, oldest first.
  std::vector<ws::WatcherMessage> watcher_events() {
    auto q = edge->runner.run(vyn_store::queue::RsmqQueue::create(redis->url(), std::string(ws::WATCHER_NAMESPACE), 2));
    std::vector<ws::WatcherMessage> out;
    for (;;) {
      auto m = edge->runner.run(q.value()->receive_message_with_id(
          vyn_store::queue::QueueId::named(std::string(ws::WATCHER_QUEUE)), std::chrono::seconds(60)));
      if (!m || !*m) break;
      auto decoded = ws::decode_watcher_message((*m)->message);
      if (decoded) out.push_back(*decoded);
    }
    return out;
  }
};

varnak2::ProofWithPublicInputs some_proof() {
  varnak2::ProofWithPublicInputs p;
  p.public_inputs.assign(15, field::GoldilocksField::from_canonical_u64(9));
  return p;
}

TEST(RealmEdgeJobs, ClaimsOfAnEmptyStoreAndOfNotificationJobs) {
  JobsFixture f;
  EXPECT_EQ(f.claim()["result"], nullptr);  // no layer
  const auto notify = JobsFixture::job_id(VJobTopic::NotifyRealmComplete, 1);
  const auto barrier = JobsFixture::job_id(VJobTopic::NotifyCoordinatorComplete, 2);
  f.publish({notify, barrier});
  // Notification jobs are completed by the claim itself; the worker gets nothing.
  EXPECT_EQ(f.claim()["result"], nullptr);
  EXPECT_EQ(f.claim()["result"], nullptr);
  EXPECT_EQ(f.claim()["result"], nullptr);  // head layer drained
  vyn_test::RawRedis raw(f.redis->admin_port());
  auto list = raw.command({"LRANGE", f.edge->proof_store->goal_completion_key(), "0", "-1"});
  ASSERT_EQ(list.elements.size(), 2u);
  EXPECT_EQ(list.elements[0].str, std::string(reinterpret_cast<const char*>(notify.to_fixed_bytes().data()), 24));
  auto events = f.watcher_events();
  size_t completed = 0;
  for (const auto& e : events) {
    EXPECT_FALSE(std::holds_alternative<ws::JobStartedEvent>(e));
    if (auto* c = std::get_if<ws::JobCompletedEvent>(&e)) {
      EXPECT_EQ(c->worker_id, f.pk);
      ++completed;
    }
  }
  EXPECT_EQ(completed, 2u);
}

TEST(RealmEdgeJobs, AProvingJobIsHandedOutOnceAndReportedStarted) {
  JobsFixture f;
  const auto id = JobsFixture::job_id(VJobTopic::GenerateStandardProof, 5);
  f.publish({id});
  auto first = f.claim();
  ASSERT_TRUE(first["result"].is_object()) << first.dump();
  EXPECT_EQ(first["result"]["job_id"], Json(id));
  EXPECT_EQ(f.claim()["result"], nullptr);  // hidden while claimed
  auto events = f.watcher_events();
  ASSERT_EQ(events.size(), 1u);
  auto* started = std::get_if<ws::JobStartedEvent>(&events[0]);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->job_id, id);
  EXPECT_EQ(started->worker_id, f.pk);
}

TEST(RealmEdgeJobs, SubmissionsRefusedByValidationLeaveNothing) {
  JobsFixture f;
  const auto id = JobsFixture::job_id(VJobTopic::GenerateStandardProof, 5);
  // No active layer.
  Json stray = {{"job_id", Json(id)}, {"layer_id", vyn_core::Uuid::new_v4().to_string()}, {"parent", nullptr}, {"msg_id", "x"}};
  auto r = f.submit(stray, std::nullopt);
  EXPECT_EQ(r["error"]["code"], 1);
  EXPECT_EQ(r["error"]["message"], "System error: no active layer");
  f.publish({id});
  auto claimed = f.claim()["result"];
  ASSERT_TRUE(claimed.is_object());
  // Another layer than the head.
  Json wrong = claimed;
  wrong["layer_id"] = vyn_core::Uuid::new_v4().to_string();
  r = f.submit(wrong, some_proof());
  EXPECT_EQ(r["error"]["code"], 1);
  EXPECT_EQ(r["error"]["message"].get<std::string>().rfind("Invalid submission: wrong layer (expected ", 0), 0u) << r.dump();
  // A proof that does not verify: refused with the verifier's text, nothing stored.
  r = f.submit(claimed, some_proof());
  EXPECT_EQ(r["error"]["code"], -32001);
  EXPECT_NE(r["error"]["message"].get<std::string>().find("no common data found for circuit type"), std::string::npos)
      << r.dump();
  const auto out = id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0);
  EXPECT_FALSE(f.edge->runner.run(f.edge->proof_store->contains_id(out)).value());
}

TEST(RealmEdgeJobs, ANullProofHandsAProvingJobBackButCompletesABarrier) {
  JobsFixture f;
  const auto id = JobsFixture::job_id(VJobTopic::GenerateStandardProof, 5);
  f.publish({id});
  auto claimed = f.claim()["result"];
  ASSERT_TRUE(claimed.is_object());
  auto r = f.submit(claimed, std::nullopt);
  EXPECT_EQ(r["result"], nullptr) << r.dump();
  // Visible again at once, not completed.
  auto again = f.claim()["result"];
  ASSERT_TRUE(again.is_object());
  EXPECT_EQ(again["job_id"], Json(id));
  for (const auto& e : f.watcher_events()) EXPECT_FALSE(std::holds_alternative<ws::JobCompletedEvent>(e));

  // A job of another topic submitted without proof is acknowledged as written.
  JobsFixture g;
  const auto agg = JobsFixture::job_id(VJobTopic::AggregateJobs, 6);
  g.publish({agg});
  auto c = g.claim()["result"];
  ASSERT_TRUE(c.is_object());
  EXPECT_EQ(g.submit(c, std::nullopt)["result"], nullptr);
  EXPECT_EQ(g.claim()["result"], nullptr);
  bool completed = false;
  for (const auto& e : g.watcher_events()) completed |= std::holds_alternative<ws::JobCompletedEvent>(e);
  EXPECT_TRUE(completed);
}

// The completion event pays the worker: a push that keeps failing fails the call rather
// than answer "ok" with the event lost.
TEST(RealmEdgeJobs, ACompletionWhoseEventCannotBeQueuedIsNotAnsweredOk) {
  JobsFixture f;
  const auto agg = JobsFixture::job_id(VJobTopic::AggregateJobs, 6);
  f.publish({agg});
  auto c = f.claim()["result"];
  ASSERT_TRUE(c.is_object());
  vyn_test::RawRedis raw(f.redis->admin_port());
  // The event queue's record turned into a string: every send fails.
  std::string record;
  for (const auto& k : raw.command({"KEYS", "*watcher_rsmq:Q"}).elements) record = k.str;
  ASSERT_FALSE(record.empty());
  raw.command({"DEL", record});
  raw.command({"SET", record, "not a queue"});
  auto r = f.submit(c, std::nullopt);
  ASSERT_TRUE(r.contains("error")) << r.dump();
  EXPECT_NE(r["error"]["message"].get<std::string>().find("its completion event could not be reported"), std::string::npos)
      << r.dump();
}

// The watcher's event queue record made unusable, and put back.
class BrokenEventQueue {
 public:
  explicit BrokenEventQueue(vyn_test::RawRedis& raw) : raw_(raw) {
    for (const auto& k : raw_.command({"KEYS", "*watcher_rsmq:Q"}).elements) record_ = k.str;
    saved_ = raw_.hgetall(record_);
    raw_.command({"DEL", record_});
    raw_.command({"SET", record_, "not a queue"});
  }
  ~BrokenEventQueue() { restore(); }
  void restore() {
    if (record_.empty()) return;
    raw_.command({"DEL", record_});
    for (const auto& [k, v] : saved_) raw_.command({"HSET", record_, k, v});
    record_.clear();
  }

 private:
  vyn_test::RawRedis& raw_;
  std::string record_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// A worker's second submission of a proof it stored (its first answer lost, or the first
// call's event push failed) is answered as stored, and its event queued once, even when
// the first call's acknowledgement ended the job's layer.
TEST(RealmEdgeJobs, ASecondSubmissionOfAStoredProofIsAnsweredStoredWhateverTheLayer) {
  const auto& circuit = SmallWitnessedJob::shared();
  struct Case {
    size_t jobs_in_layer;  // the first job is submitted
    bool layer_follows;
    bool first_event_fails;
  };
  const Case cases[] = {{1, false, false}, {1, false, true}, {1, true, false}, {1, true, true}, {2, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.jobs_in_layer << " jobs, layer follows " << c.layer_follows
                                      << ", first event fails " << c.first_event_fails);
    JobsFixture f(false, circuit.verifier());
    std::vector<std::vector<VProvingJobDataID>> layers(1);
    for (uint32_t i = 0; i < c.jobs_in_layer; ++i) {
      auto id = JobsFixture::job_id(VJobTopic::GenerateStandardProof, 5 + i);
      id.circuit_type = SmallWitnessedJob::TYPE;
      layers[0].push_back(id);
    }
    if (c.layer_follows) layers.push_back({JobsFixture::job_id(VJobTopic::GenerateStandardProof, 40)});
    const auto transition = vyn_core::VHashOut::from_elements(3, 1, 4, 1), allowed = vyn_core::VHashOut::from_elements(5, 9, 0, 0);
    for (const auto& id : layers[0])
      ASSERT_TRUE(f.edge->runner.run(f.edge->proof_store->set_bytes_by_id(
          id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0), SmallWitnessedJob::witness(transition, allowed))));
    f.publish_layers(layers);
    const auto proof = circuit.prove(transition, allowed);
    auto job = f.claim()["result"];
    ASSERT_TRUE(job.is_object()) << job.dump();
    ASSERT_EQ(job["job_id"], Json(layers[0][0]));
    vyn_test::RawRedis raw(f.redis->admin_port());
    {
      std::optional<BrokenEventQueue> broken;
      if (c.first_event_fails) broken.emplace(raw);
      auto first = f.submit(job, proof);
      ASSERT_EQ(first.contains("error"), c.first_event_fails) << first.dump();
    }
    auto second = f.submit(job, proof);
    EXPECT_FALSE(second.contains("error")) << second.dump();
    EXPECT_EQ(second["result"], nullptr) << second.dump();
    size_t completed = 0;
    for (const auto& e : f.watcher_events())
      if (auto* done = std::get_if<ws::JobCompletedEvent>(&e)) {
        EXPECT_EQ(done->job_id, layers[0][0]);
        ++completed;
      }
    EXPECT_EQ(completed, 1u);
    // The proof stays stored under the job.
    const auto stored = f.edge->runner.run(
        f.edge->proof_store->contains_id(layers[0][0].with_data(vyn_core::ProvingJobDataType::OutputProof, 0)));
    EXPECT_TRUE(stored && *stored);
  }
}

// A proof pays and proves the identity its reward leaf binds. The sender's user is
// registered in another realm, so only the coordinator knows it: a proof copied from
// another user's worker completes the job, but its event names that leaf and the sender is
// not made proven; the sender's own proof is credited to it and proves it. A coordinator
// that does not know the key, cannot be reached or does not answer in time leaves the job
// completed and credited to no key.
TEST(RealmEdgeJobs, AProofCreditsAndProvesItsSenderOnlyWhenItBindsTheSendersOwnUser) {
  using vyn_core::VHashOut;
  const auto& circuit = SmallWitnessedJob::shared();
  const uint64_t sender_user = vyn_node::realm::edge::RealmConfig::get_standard(1).first_user_id() + 3;
  const VHashOut own = VHashOut::from_elements(sender_user, 0, 0, 0), copied = VHashOut::from_elements(7, 0, 0, 0);
  enum class Coordinator { Knows, DoesNotKnow, Down, Stalls };
  struct Case {
    const char* what;
    VHashOut leaf;
    Coordinator coordinator;
    bool first_event_fails;  // the event goes with the worker's second submission
    bool credited;
    size_t lookups;
  };
  const Case cases[] = {
      {"a copied proof", copied, Coordinator::Knows, false, false, 1},
      {"a copied proof, its event sent on the resend", copied, Coordinator::Knows, true, false, 1},
      {"the sender's own proof", own, Coordinator::Knows, false, true, 1},
      {"the sender's own proof, its event sent on the resend", own, Coordinator::Knows, true, true, 1},
      {"a leaf that is no user id", VHashOut::from_elements(1, 1, 1, 1), Coordinator::Knows, false, false, 0},
      {"a key with no user", own, Coordinator::DoesNotKnow, false, false, 1},
      {"the coordinator down", own, Coordinator::Down, false, false, 0},
      {"the coordinator stalled", own, Coordinator::Stalls, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> answered = false;
    std::string sender_key;
    StandInCoordinator coordinator({{"vyn_get_user_id", [&](const Json& params) -> rpc::MethodResult {
                                       if (c.coordinator == Coordinator::Stalls) (void)released.wait_for(300s);
                                       answered = true;
                                       const auto key = params.at(0).get<VHashOut>();
                                       if (c.coordinator == Coordinator::Knows && key.to_string() == sender_key)
                                         return Json(sender_user);
                                       using namespace vyn_node::coordinator::error;
                                       return std::unexpected(rpc::ErrorObject{1, CoordinatorError(UserNotFound{key}).what(), std::nullopt});
                                     }}});
    const bool stalls = c.coordinator == Coordinator::Stalls;
    JobsFixture f(false, circuit.verifier(), c.coordinator == Coordinator::Down ? "http://127.0.0.1:1" : coordinator.url(),
                  stalls ? 300ms : vyn_node::realm::edge::USER_LOOKUP_TIMEOUT);
    sender_key = f.pk;
    auto id = JobsFixture::job_id(VJobTopic::GenerateStandardProof, 5);
    id.circuit_type = SmallWitnessedJob::TYPE;
    const auto transition = VHashOut::from_elements(3, 1, 4, 1), allowed = VHashOut::from_elements(5, 9, 0, 0);
    ASSERT_TRUE(f.edge->runner.run(f.edge->proof_store->set_bytes_by_id(
        id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0), SmallWitnessedJob::witness(transition, allowed))));
    f.publish({id});
    const auto proof = circuit.prove(transition, allowed, c.leaf);
    auto job = f.claim()["result"];
    ASSERT_TRUE(job.is_object()) << job.dump();
    if (&c == &cases[0]) {
      // A key that holds no claim is refused before anything is asked of the coordinator.
      const auto stranger = SecretKeySigner::create(vyn_node::Bytes32{9, 9, 9}).value();
      const vyn_node::RequestScope scope{vyn_node::SET_PROOF_BY_ID, vyn_node::realm_edge_name(0),
                                         job["job_id"].get<VProvingJobDataID>()};
      auto req = SignedRequest::sign_hashable(stranger, vyn_node::optional_proof_payload(proof), vyn_node::system_now_seconds(),
                                              vyn_core::VYN_NETWORK_ID, scope)
                     .value();
      req.worker_public_key =
          vyn_node::worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), stranger.public_key()).to_string();
      Json rj, pj;
      to_json(rj, req);
      to_json(pj, proof);
      auto refused = f.edge->call("vyn_set_proof_by_id", Json::array({job, pj, rj}));
      EXPECT_EQ(refused["error"]["message"], std::string(vyn_store::queue::task_queue::NOT_CLAIMANT_TEXT)) << refused.dump();
      EXPECT_TRUE(coordinator.calls_of("vyn_get_user_id").empty());
    }
    vyn_test::RawRedis raw(f.redis->admin_port());
    {
      std::optional<BrokenEventQueue> broken;
      if (c.first_event_fails) broken.emplace(raw);
      auto first = f.submit(job, proof);
      ASSERT_EQ(first.contains("error"), c.first_event_fails) << first.dump();
    }
    // Answered while the coordinator still holds the call: the lookup's time-out ended it.
    EXPECT_EQ(answered, c.coordinator != Coordinator::Stalls && c.lookups > 0);
    release.set_value();
    if (c.first_event_fails) {
      auto second = f.submit(job, proof);
      EXPECT_FALSE(second.contains("error")) << second.dump();
    }
    auto status = f.edge->runner.run(f.edge->task_store->get_job_status(id));
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->status, vyn_store::queue::task_queue::Status::Completed);
    EXPECT_EQ(raw.integer({"EXISTS", vyn_node::realm::edge::VProvingTaskStoreImpl::worker_proven_key(f.pk)}),
              c.credited ? 1 : 0)
        << "the sender's proven mark";
    std::vector<std::string> paid;
    for (const auto& e : f.watcher_events())
      if (auto* done = std::get_if<ws::JobCompletedEvent>(&e)) paid.push_back(done->worker_id.value_or(""));
    EXPECT_EQ(paid, std::vector<std::string>{c.credited ? f.pk : c.leaf.to_string()}) << "the sender " << f.pk;
    EXPECT_EQ(coordinator.calls_of("vyn_get_user_id").size(), c.lookups);
  }
}

TEST(RealmEdgeJobs, SignatureWindowsChainAndSigner) {
  JobsFixture f(/*whitelist_on=*/true);
  EXPECT_EQ(f.claim(-25)["result"], nullptr);
  struct Case {
    const char* what;
    Json signed_request;
  };
  const auto claim_payload = vyn_node::claim_payload();
  const Case refused[] = {
      {"stamped 31 s ago", f.signed_json(claim_payload, -31)},
      {"stamped 31 s ahead", f.signed_json(claim_payload, 31)},
      {"another chain", f.signed_json(claim_payload, 0, vyn_core::VYN_NETWORK_ID + 1)},
      {"another worker's key", f.signed_json(claim_payload, 0, vyn_core::VYN_NETWORK_ID, std::string(64, '1'))},
      {"signed over another payload", f.signed_json(vyn_node::optional_proof_payload(std::nullopt))},
  };
  for (const auto& c : refused) {
    auto r = f.edge->call("vyn_get_pending_job", Json::array({c.signed_request}));
    EXPECT_EQ(r["error"]["code"], -32001) << c.what;
    EXPECT_EQ(r["error"]["message"], "Invalid signature or expired") << c.what << r.dump();
  }
  // Submissions have five minutes: the window is checked before the task store.
  const auto none = vyn_node::optional_proof_payload(std::nullopt);
  Json job = {{"job_id", Json(JobsFixture::job_id(VJobTopic::GenerateStandardProof, 1))},
              {"layer_id", vyn_core::Uuid::new_v4().to_string()}, {"parent", nullptr}, {"msg_id", "m"}};
  auto late = f.edge->call("vyn_set_proof_by_id", Json::array({job, nullptr, f.signed_json(none, -301, vyn_core::VYN_NETWORK_ID, std::nullopt, &job)}));
  EXPECT_EQ(late["error"]["message"], "Invalid signature or expired");
  auto ahead = f.edge->call("vyn_set_proof_by_id", Json::array({job, nullptr, f.signed_json(none, 301, vyn_core::VYN_NETWORK_ID, std::nullopt, &job)}));
  EXPECT_EQ(ahead["error"]["message"], "Invalid signature or expired");
  auto in_time = f.edge->call("vyn_set_proof_by_id", Json::array({job, nullptr, f.signed_json(none, -290, vyn_core::VYN_NETWORK_ID, std::nullopt, &job)}));
  EXPECT_EQ(in_time["error"]["message"], "System error: no active layer") << in_time.dump();

  // A signer not on the list.
  JobsFixture g(true);
  SecretKeySigner other = SecretKeySigner::create(vyn_node::Bytes32{9, 9, 9}).value();
  auto req = SignedRequest::sign_hashable(other, claim_payload, vyn_node::system_now_seconds(), vyn_core::VYN_NETWORK_ID,
                                         {vyn_node::GET_PENDING_JOB, vyn_node::realm_edge_name(0), std::nullopt})
                 .value();
  req.worker_public_key =
      vyn_node::worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), other.public_key()).to_string();
  Json rj;
  to_json(rj, req);
  auto r = g.edge->call("vyn_get_pending_job", Json::array({rj}));
  EXPECT_EQ(r["error"]["message"], "Address not whitelisted: " + vyn_node::address_to_checksum(other.address())) << r.dump();
}

TEST(RealmEdgeJobs, ReadsNeedNoSignature) {
  JobsFixture f;
  auto id = JobsFixture::job_id(VJobTopic::GenerateStandardProof, 8);
  const std::vector<uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(f.edge->runner.run(f.edge->proof_store->set_bytes_by_id(id, bytes)));
  EXPECT_EQ(f.edge->call("vyn_get_bytes_by_id", Json::array({Json(id)}))["result"], Json::array({1, 2, 3}));
  EXPECT_EQ(f.edge->call("vyn_get_bytes_by_id", Json{{"jobId", Json(id)}})["result"], Json::array({1, 2, 3}));
  auto p = some_proof();
  ASSERT_TRUE(f.edge->runner.run(f.edge->proof_store->set_proof_by_id(id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0), p)));
  auto got = f.edge->call("vyn_get_proof_by_id", Json{{"job_id", Json(id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0))}});
  EXPECT_EQ(got["result"].size(), p.to_bytes().size());
  auto missing = f.edge->call("vyn_get_proof_by_id", Json::array({Json(JobsFixture::job_id(VJobTopic::AggregateJobs, 99))}));
  EXPECT_EQ(missing["error"]["code"], -32001);
}

}  // namespace

// Requests seen on the wire and posted again by someone else.
TEST(RealmEdgeJobs, ACapturedClaimPostedAgainClaimsNothing) {
  JobsFixture f;
  f.publish({JobsFixture::job_id(VJobTopic::GenerateStandardProof, 1), JobsFixture::job_id(VJobTopic::GenerateStandardProof, 2)});
  const Json captured = f.signed_json(vyn_node::claim_payload());
  auto first = f.edge->call("vyn_get_pending_job", Json::array({captured}));
  ASSERT_TRUE(first["result"].is_object()) << first.dump();
  auto again = f.edge->call("vyn_get_pending_job", Json::array({captured}));
  EXPECT_EQ(again["error"]["message"], "request already used") << again.dump();
  // The second job stays for the worker's own next claim.
  auto own = f.claim();
  EXPECT_TRUE(own["result"].is_object()) << own.dump();
}

TEST(RealmEdgeJobs, AClaimMadeForOneRealmIsRefusedByAnother) {
  JobsFixture f;
  auto redis = vyn_test::RedisServer::start();
  InProcessEdge other(redis->url(), 1);
  vyn_core::VProvingTaskLayer layer{vyn_core::Uuid::new_v4(), {}, {JobsFixture::job_id(VJobTopic::GenerateStandardProof, 1)}};
  ASSERT_TRUE(other.runner.run(other.task_store->save_task_topology_with_layers({layer})));
  auto there = other.call("vyn_get_pending_job", Json::array({f.signed_json(vyn_node::claim_payload())}));
  EXPECT_EQ(there["error"]["message"], "Invalid signature or expired") << there.dump();
}

TEST(RealmEdgeJobs, ASubmissionWithoutProofCannotBeMovedToAnotherJob) {
  JobsFixture f;
  f.publish({JobsFixture::job_id(VJobTopic::GenerateStandardProof, 1), JobsFixture::job_id(VJobTopic::AggregateJobs, 2)});
  auto standard = f.claim()["result"];
  auto barrier = f.claim()["result"];
  ASSERT_TRUE(standard.is_object() && barrier.is_object());
  ASSERT_EQ(standard["job_id"]["topic"], Json(JobsFixture::job_id(VJobTopic::GenerateStandardProof, 1))["topic"]);
  const Json captured =
      f.signed_json(vyn_node::optional_proof_payload(std::nullopt), 0, vyn_core::VYN_NETWORK_ID, std::nullopt, &standard);
  auto handed_back = f.edge->call("vyn_set_proof_by_id", Json::array({standard, nullptr, captured}));
  EXPECT_EQ(handed_back["result"], nullptr) << handed_back.dump();
  auto moved = f.edge->call("vyn_set_proof_by_id", Json::array({barrier, nullptr, captured}));
  EXPECT_EQ(moved["error"]["message"], "Invalid signature or expired") << moved.dump();
  // The barrier is neither acknowledged nor handed back: the next claim finds the
  // standard job, then nothing.
  auto next = f.claim()["result"];
  ASSERT_TRUE(next.is_object());
  EXPECT_EQ(next["job_id"], standard["job_id"]);
  EXPECT_EQ(f.claim()["result"], nullptr);
  for (const auto& e : f.watcher_events()) EXPECT_FALSE(std::holds_alternative<ws::JobCompletedEvent>(e));
}

// A submission with a proof is recorded with the lookup of a proof stored before: posted
// again, it is refused before its proof is looked at.
TEST(RealmEdgeJobs, ACapturedSubmissionWithAProofPostedAgainIsRefused) {
  JobsFixture f;
  f.publish({JobsFixture::job_id(VJobTopic::GenerateStandardProof, 1)});
  auto job = f.claim()["result"];
  ASSERT_TRUE(job.is_object());
  const auto proof = some_proof();
  Json pj;
  to_json(pj, proof);
  const Json captured =
      f.signed_json(vyn_node::optional_proof_payload(proof), 0, vyn_core::VYN_NETWORK_ID, std::nullopt, &job);
  auto first = f.edge->call("vyn_set_proof_by_id", Json::array({job, pj, captured}));
  EXPECT_NE(first["error"]["message"].get<std::string>().find("no common data found for circuit type"), std::string::npos)
      << first.dump();
  auto again = f.edge->call("vyn_set_proof_by_id", Json::array({job, pj, captured}));
  EXPECT_EQ(again["error"]["message"], "request already used") << again.dump();
}

// The store fails the first command of a request, the one that records it as used: the
// request is refused and nothing of it is done; the worker's own retry, signed again, is
// served. A reply lost after the record was written leaves that request used, never the
// worker.
TEST(RealmEdgeJobs, ARequestWhoseRecordFailsIsRefusedAndTheWorkersRetryServed) {
  namespace fault = vyn_store::fault;
  const std::string retry_text = "Could not record the request as used; sign it again and retry";
  for (const auto mode : {fault::Mode::Refuse, fault::Mode::LoseReply}) {
    const bool lost = mode == fault::Mode::LoseReply;
    SCOPED_TRACE(lost ? "reply lost" : "refused");
    JobsFixture f;
    f.publish({JobsFixture::job_id(VJobTopic::GenerateStandardProof, 1), JobsFixture::job_id(VJobTopic::GenerateStandardProof, 2),
               JobsFixture::job_id(VJobTopic::GenerateStandardProof, 3)});
    // A first claim loads the claim's script, so that the fault strikes the script itself.
    ASSERT_TRUE(f.claim()["result"].is_object());

    fault::arm(1, mode);
    auto failed = f.claim();
    EXPECT_TRUE(fault::fired());
    fault::disarm();
    ASSERT_TRUE(failed.contains("error")) << failed.dump();
    EXPECT_EQ(failed["error"]["message"], retry_text) << failed.dump();
    // Refused, the claim took nothing: the retry and one more claim get both jobs. With
    // the reply lost, the first job went with it (held until its claim lapses).
    auto job = f.claim()["result"];
    ASSERT_TRUE(job.is_object());
    auto other = f.claim()["result"];
    EXPECT_EQ(other.is_object(), !lost) << other.dump();
    EXPECT_EQ(f.claim()["result"], nullptr);

    // A submission without proof: not handed back when its record fails, handed back on
    // the worker's retry.
    fault::arm(1, mode);
    auto refused = f.submit(job, std::nullopt);
    EXPECT_TRUE(fault::fired());
    fault::disarm();
    EXPECT_EQ(refused["error"]["message"], retry_text) << refused.dump();
    EXPECT_EQ(f.claim()["result"], nullptr);
    auto handed_back = f.submit(job, std::nullopt);
    EXPECT_EQ(handed_back["result"], nullptr) << handed_back.dump();
    ASSERT_FALSE(handed_back.contains("error")) << handed_back.dump();
    auto again = f.claim()["result"];
    ASSERT_TRUE(again.is_object());
    EXPECT_EQ(again["job_id"], job["job_id"]);
  }
}
