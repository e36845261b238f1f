// The job-scheduler methods and the job client over loopback JSON-RPC.
#include <gtest/gtest.h>

#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "vyn_node/common/whitelist.hpp"
#include "vyn_node/testing/job_edge.hpp"
#include "vyn_node/worker/job_client.hpp"
#include "support/fault_proxy.hpp"
#include "support/memory_peak.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

using namespace vyn_node;
using namespace vyn_node::worker;
namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

// The edge and the worker's key hash in Fixture are both built from this value. Change it in only
// one place and pk no longer belongs to the signer in the edge's eyes, so claims are refused.
const VHashOut FINGERPRINT = VHashOut::from_elements(5, 6, 7, 8);

using vyn_testing::run_awaitable;

// Member order matters. pk is computed from signer, so signer has to be declared first, and server
// is destroyed before edge because members end in reverse order. The tests hold the same edge
// object the server answers from, so they can push jobs and read back what arrived.
struct Fixture {
  std::shared_ptr<vyn_node::testing::MemoryJobEdge> edge = std::make_shared<vyn_node::testing::MemoryJobEdge>(FINGERPRINT);
  std::unique_ptr<rpc::BackgroundServer> server;
  SecretKeySigner signer = SecretKeySigner::create(Bytes32{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32})
                               .value();
  std::string pk = worker_public_key_hash(FINGERPRINT, signer.public_key()).to_string();
  // The second value is the wait between retries and the third the number of retries. Five retries
  // mean up to six tries in all, which is the count the witness tests below assert.
  JobClientTimings fast{std::chrono::milliseconds(5), std::chrono::milliseconds(5), 5};

  Fixture() { server = std::move(*rpc::BackgroundServer::start({}, into_rpc(edge))); }
  JobClient client() { return JobClient::create(server->url(), vyn_core::VYN_NETWORK_ID, std::string(COORDINATOR_EDGE), fast).value(); }
};

// Each call draws a new random layer_id, so two calls with the same goal give the same job_id but
// different jobs. A test that compares whole jobs has to keep the one it pushed or received. The
// signatures here are scoped to job_id alone, so calling this again for the same goal still
// matches them.
VJob job_of(uint64_t goal, vyn_core::VJobTopic topic = vyn_core::VJobTopic::GenerateStandardProof) {
  VJob j;
  j.job_id.topic = topic;
  j.job_id.goal_id = goal;
  j.job_id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoEndCap;
  j.layer_id = vyn_core::TaskId::new_random();
  j.msg_id = "m" + std::to_string(goal);
  return j;
}

// Twelve public inputs, 1, 1001, 2001 up to 11001, and nothing else filled. The values are fixed,
// so two calls compare equal and a test can call it again for the expected value.
Proof small_proof() {
  Proof p;
  for (uint64_t i = 0; i < 12; ++i) p.public_inputs.push_back(field::GoldilocksField{i * 1000 + 1});
  return p;
}

}  // namespace

TEST(JobClient, ClaimsUntilAJobAndSubmits) {
  Fixture f;
  auto client = f.client();
  // The job is held back until the edge has recorded three claims, so get_next_job has to carry on
  // through null answers. The claim that brings the job is then at least the fourth, which the
  // count below checks.
  std::thread later([&] {
    while (f.edge->claims().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    f.edge->push_job(job_of(7));
  });
  auto job = run_awaitable(client.get_next_job(f.signer, f.pk));
  // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  later.join();
  ASSERT_TRUE(job) << job.error().debug();
  EXPECT_EQ(job->job_id.goal_id, 7u);
  EXPECT_EQ(job->msg_id, "m7");
  EXPECT_GE(f.edge->claims().size(), 4u);
  for (const auto& c : f.edge->claims()) EXPECT_EQ(c.worker_public_key, f.pk);

  ASSERT_TRUE(run_awaitable(client.submit_job_proof(*job, std::nullopt, f.signer, f.pk)));
  ASSERT_TRUE(run_awaitable(client.submit_job_proof(*job, small_proof(), f.signer, f.pk)));
  const auto subs = f.edge->submissions();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_FALSE(subs[0].proof);
  // A submission without a proof is not signed over an empty payload but over a single zero byte,
  // so the edge can check the signature in both cases.
  EXPECT_EQ(subs[0].signed_request.data, payload_digest(std::vector<uint8_t>{0}));
  EXPECT_EQ(subs[1].proof, small_proof());
  EXPECT_EQ(subs[1].job, *job);
  // The edge takes a signed request once: the worker's call again after a lost answer is
  // signed anew and taken.
  ASSERT_TRUE(run_awaitable(client.submit_job_proof(*job, std::nullopt, f.signer, f.pk)));
  ASSERT_EQ(f.edge->submissions().size(), 3u);
  EXPECT_NE(f.edge->submissions()[2].signed_request.signature, subs[0].signed_request.signature);
}

TEST(JobClient, EdgeErrorsAndSignerRefusal) {
  Fixture f;
  auto client = f.client();
  // One claim is answered with an error. get_next_job hands that error back instead of polling on
  // as it does after a null, so the worker's loop decides what happens next.
  f.edge->fail_claims(1);
  auto failed = run_awaitable(client.get_next_job(f.signer, f.pk));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().debug().find("JSON-RPC error 1: claim refused"), std::string::npos) << failed.error().debug();
  // A worker naming another key is refused.
  auto wrong = run_awaitable(client.get_next_job(f.signer, VHashOut::from_elements(1, 1, 1, 1).to_string()));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().debug().find("Invalid signature or expired"), std::string::npos);
}

// A worker task that never read the answer to a claim names that claim in its next one,
// signed; an answer read (a job, a null, a refusal) ends the naming. A call that failed
// before it left names what the one before would have.
TEST(JobClient, AClaimWhoseAnswerWasLostIsNamedByTheNext) {
  Fixture f;
  // The client talks to the proxy, which passes requests on to the real server. With LoseReply the
  // edge handles the claim and records it, but the client never sees the answer. The port is
  // whatever follows the last colon of the server's URL.
  vyn_test::FaultProxy proxy(static_cast<uint16_t>(std::stoi(f.server->url().substr(f.server->url().rfind(':') + 1))));
  auto client = JobClient::create(proxy.endpoint(), vyn_core::VYN_NETWORK_ID, std::string(COORDINATOR_EDGE), f.fast).value();
  const RequestScope scope{GET_PENDING_JOB, COORDINATOR_EDGE, std::nullopt};
  // Rebuilds a claim's name from what the edge recorded. The digest covers the scope, so this
  // scope has to equal the one the client signs with; with another method, edge or job the names
  // would never match.
  const auto name_of = [&](size_t i) { return claim_name(f.edge->claims().at(i).digest(scope)); };
  // The caller owns the trail and passes it to every call, and that is the only thing linking one
  // claim to the next. It even carries over to a different client, as the last case of this test
  // shows.
  ClaimTrail trail;

  f.edge->push_job(job_of(1));
  proxy.arm(1, vyn_store::fault::Mode::LoseReply);
  // A lost answer ends the call with an error; the client does not claim again by itself. That is
  // why exactly one claim is recorded below.
  ASSERT_FALSE(run_awaitable(client.get_next_job(f.signer, f.pk, nullptr, &trail)));
  ASSERT_TRUE(proxy.fired());
  ASSERT_EQ(f.edge->claims().size(), 1u);
  EXPECT_EQ(trail.unanswered, name_of(0));

  // The edge admits the named claim (its payload carries the name) and answers a job.
  f.edge->push_job(job_of(2));
  auto got = run_awaitable(client.get_next_job(f.signer, f.pk, nullptr, &trail));
  ASSERT_TRUE(got) << got.error().debug();
  ASSERT_EQ(f.edge->claims().size(), 2u);
  EXPECT_EQ(f.edge->claims()[1].previous_claim, name_of(0));
  EXPECT_FALSE(trail.unanswered);

  // Lost again, then null answers: the first claim after the loss names it, the rest nothing.
  proxy.arm(1, vyn_store::fault::Mode::LoseReply);
  // Claims 0 and 1 come from the steps above, so the lost one here has index 2 and the next call
  // starts at index 3.
  ASSERT_FALSE(run_awaitable(client.get_next_job(f.signer, f.pk, nullptr, &trail)));
  // Waiting for six recorded claims makes sure that indexes 3, 4 and 5 exist. Index 3 names the
  // lost claim, and from index 4 on there is at least one claim to check for naming nothing.
  std::thread later([&] {
    while (f.edge->claims().size() < 6) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    f.edge->push_job(job_of(3));
  });
  got = run_awaitable(client.get_next_job(f.signer, f.pk, nullptr, &trail));
  later.join();
  ASSERT_TRUE(got) << got.error().debug();
  const auto claims = f.edge->claims();
  EXPECT_EQ(claims.at(3).previous_claim, name_of(2));
  for (size_t i = 4; i < claims.size(); ++i) EXPECT_FALSE(claims[i].previous_claim) << "claim " << i;

  // Lost, then refused: the refusal is an answer, and the claim after it names nothing.
  proxy.arm(1, vyn_store::fault::Mode::LoseReply);
  ASSERT_FALSE(run_awaitable(client.get_next_job(f.signer, f.pk, nullptr, &trail)));
  // Index of the claim whose answer was just lost. The refused claim at lost_at + 1 still names
  // it, because the name is signed into the request before the refusal can be read; only reading
  // the refusal clears the trail.
  const size_t lost_at = f.edge->claims().size() - 1;
  f.edge->fail_claims(1);
  ASSERT_FALSE(run_awaitable(client.get_next_job(f.signer, f.pk, nullptr, &trail)));
  EXPECT_EQ(f.edge->claims().at(lost_at + 1).previous_claim, name_of(lost_at));
  EXPECT_FALSE(trail.unanswered);
  f.edge->push_job(job_of(4));
  ASSERT_TRUE(run_awaitable(client.get_next_job(f.signer, f.pk, nullptr, &trail)));
  EXPECT_FALSE(f.edge->claims().back().previous_claim);

  // Lost, then an edge that cannot be reached: the next claim that leaves names the lost one.
  proxy.arm(1, vyn_store::fault::Mode::LoseReply);
  ASSERT_FALSE(run_awaitable(client.get_next_job(f.signer, f.pk, nullptr, &trail)));
  // Taken before the unreachable client is used. That client's claim never gets to the edge, so
  // the last recorded claim stays the lost one.
  const std::string lost = name_of(f.edge->claims().size() - 1);
  auto closed =
      JobClient::create("http://127.0.0.1:1", vyn_core::VYN_NETWORK_ID, std::string(COORDINATOR_EDGE), f.fast).value();
  // The connection fails before anything is sent, so this claim cannot have been taken. The trail
  // must keep the older name: replacing it would name a claim the edge never saw, and clearing it
  // would forget one it may have granted.
  ASSERT_FALSE(run_awaitable(closed.get_next_job(f.signer, f.pk, nullptr, &trail)));
  EXPECT_EQ(trail.unanswered, lost);
}

// How failed claim calls ended: only a request that left with no answer read may have left
// a claim taken at the edge.
TEST(JobClient, AClaimMayBeTakenOnlyWhenItsRequestLeftAndNoAnswerWasRead) {
  using K = rpc::ClientErrorKind;
  struct Row {
    rpc::ClientError e;
    ClaimReach reach;
  };
  // The two Transport rows differ, apart from their message, only in the last field, which is true
  // when the request never left; that field alone separates NotSent from AnswerLost. The two Rpc
  // rows carry the same code and differ in text: an error with RECORD_RETRY_TEXT counts as a lost
  // answer although a reply was read, while any other refusal counts as answered.
  const Row rows[] = {
      {{K::Transport, "connection refused", std::nullopt, 0, true}, ClaimReach::NotSent},
      {{K::Transport, "connection reset", std::nullopt, 0, false}, ClaimReach::AnswerLost},
      {{K::Timeout, "timed out", std::nullopt, 0, false}, ClaimReach::AnswerLost},
      {{K::HttpStatus, "502", std::nullopt, 502, false}, ClaimReach::AnswerLost},
      {{K::BadReply, "not JSON-RPC", std::nullopt, 0, false}, ClaimReach::AnswerLost},
      {{K::ReplyTooLarge, "too large", std::nullopt, 0, false}, ClaimReach::AnswerLost},
      {{K::InvalidUrl, "ftp://", std::nullopt, 0, false}, ClaimReach::NotSent},
      {{K::RequestTooLarge, "too large", std::nullopt, 0, false}, ClaimReach::NotSent},
      {{K::Rpc, "refused", rpc::ErrorObject{1, "Invalid signature or expired", std::nullopt}, 200, false},
       ClaimReach::Answered},
      {{K::Rpc, "retry", rpc::ErrorObject{1, std::string(RECORD_RETRY_TEXT), std::nullopt}, 200, false},
       ClaimReach::AnswerLost},
  };
  for (const auto& r : rows) EXPECT_EQ(claim_reach(r.e), r.reach) << r.e.message;
}

TEST(JobClient, WitnessReadsRetryOthersDoNot) {
  Fixture f;
  auto client = f.client();
  VProvingJobDataID witness = job_of(3).job_id;
  f.edge->put_bytes(witness, {1, 2, 3});
  // Three failures, then success: the fourth read returns the bytes.
  f.edge->fail_byte_reads(3);
  EXPECT_EQ(run_awaitable(client.get_bytes_by_id(witness)).value(), (vyn_core::JobBytes{1, 2, 3}));
  EXPECT_EQ(f.edge->byte_reads(), 4);

  // More failures than the client has tries. The first read uses six of them, one try and five
  // retries, so failures are still armed when the output id is read below.
  f.edge->fail_byte_reads(100);
  const int before = f.edge->byte_reads();
  EXPECT_FALSE(run_awaitable(client.get_bytes_by_id(witness)));
  EXPECT_EQ(f.edge->byte_reads() - before, 6);

  // The same job id with its data type switched to an output. The client retries witness ids only,
  // so this read fails after a single try.
  const auto output = witness.with_data(vyn_core::ProvingJobDataType::OutputProof, 0);
  const int before2 = f.edge->byte_reads();
  EXPECT_FALSE(run_awaitable(client.get_bytes_by_id(output)));
  EXPECT_EQ(f.edge->byte_reads() - before2, 1);

  f.edge->put_proof(output, small_proof());
  EXPECT_EQ(run_awaitable(client.get_proof_by_id(output)).value(), small_proof());
  EXPECT_EQ(run_awaitable(client.get_public_input_by_id(output)).value(), small_proof().public_inputs);
  // The witness id has bytes stored under it but no proof, and the proof lookup does not fall back
  // to them.
  EXPECT_FALSE(run_awaitable(client.get_proof_by_id(witness)));
}

TEST(JobScheduler, WireFormsOverRawCalls) {
  Fixture f;
  auto raw = rpc::RpcClient::create(f.server->url()).value();
  const VProvingJobDataID id = job_of(9).job_id;
  f.edge->put_bytes(id, {0, 255, 7});
  Json idj = id;
  // Bytes travel as an array of numbers, not as hex or base64. Parameters may be given by position
  // or by name, and the name is taken in both camel case and snake case.
  EXPECT_EQ(raw.call("vyn_get_bytes_by_id", Json::array({idj})).value(), Json::array({0, 255, 7}));
  EXPECT_EQ(raw.call("vyn_get_bytes_by_id", Json{{"jobId", idj}}).value(), Json::array({0, 255, 7}));
  EXPECT_EQ(raw.call("vyn_get_bytes_by_id", Json{{"job_id", idj}}).value(), Json::array({0, 255, 7}));
  auto bad = raw.call("vyn_get_bytes_by_id", Json::array({"x"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rpc->code, rpc::error_code::INVALID_PARAMS);
  EXPECT_EQ(raw.call("vyn_get_pending_job", Json::array()).error().rpc->code, rpc::error_code::INVALID_PARAMS);
  EXPECT_EQ(raw.call("vyn_set_proof_by_id", Json::array({job_to_json(job_of(1))})).error().rpc->code,
            rpc::error_code::INVALID_PARAMS);

  // No job pending: null, not an error.
  auto signed_claim = [&] {
    auto claim = SignedRequest::sign_hashable(f.signer, claim_payload(), system_now_seconds(), vyn_core::VYN_NETWORK_ID,
                                              {GET_PENDING_JOB, COORDINATOR_EDGE, std::nullopt})
                     .value();
    claim.worker_public_key = f.pk;
    Json cj;
    to_json(cj, claim);
    return cj;
  };
  // signed_claim signs anew at each call, because the edge takes a signed request only once;
  // sharing one claim between these two calls would get the second refused.
  EXPECT_EQ(raw.call("vyn_get_pending_job", Json::array({signed_claim()})).value(), nullptr);
  EXPECT_EQ(raw.call("vyn_get_pending_job", Json{{"signed", signed_claim()}}).value(), nullptr);

  // The object form may leave the proof out.
  auto sub = SignedRequest::sign_hashable(f.signer, optional_proof_payload(std::nullopt), system_now_seconds(),
                                          vyn_core::VYN_NETWORK_ID, {SET_PROOF_BY_ID, COORDINATOR_EDGE, job_of(2).job_id})
                 .value();
  sub.worker_public_key = f.pk;
  Json sj;
  to_json(sj, sub);
  // The signature covers the payload of an absent proof, so leaving the key out must be read the
  // same as a null proof. Otherwise the signature check would fail.
  EXPECT_EQ(raw.call("vyn_set_proof_by_id", Json{{"job", job_to_json(job_of(2))}, {"signed", sj}}).value(), nullptr);
  EXPECT_EQ(f.edge->submissions().size(), 1u);
  // A proof holding a word not below p is refused before the handler sees it.
  Json pj;
  to_json(pj, small_proof());
  // This is p itself, 2^64 - 2^32 + 1, the smallest word outside the field. The reused signature
  // does not matter here: the parameters are refused while being read, so the error is
  // INVALID_PARAMS and the submission count stays at 1.
  pj["public_inputs"][0] = 18446744069414584321ull;
  auto noncanonical = raw.call("vyn_set_proof_by_id", Json::array({job_to_json(job_of(2)), pj, sj}));
  ASSERT_FALSE(noncanonical);
  EXPECT_EQ(noncanonical.error().rpc->code, rpc::error_code::INVALID_PARAMS);
  EXPECT_EQ(f.edge->submissions().size(), 1u);

  EXPECT_EQ(into_rpc(f.edge).names(), (std::vector<std::string>{"vyn_get_pending_job", "vyn_get_proof_by_id",
                                                                 "vyn_get_bytes_by_id", "vyn_set_proof_by_id"}));
  rpc::MethodTable own;
  // The table already holds one of the four names, so merging has to fail instead of replacing the
  // handler or dropping one silently.
  ASSERT_TRUE(own.add_sync("vyn_get_bytes_by_id", [](const Json&) -> rpc::MethodResult { return nullptr; }));
  EXPECT_FALSE(own.merge(into_rpc(f.edge)));
}

TEST(ProofDetails, Lines) {
  VProvingJobDataID id = job_of(1).job_id;
  Proof p;
  // Eleven inputs are one short of what the detail lines need, so only the job id and the circuit
  // type are printed. The twelfth input, added below, brings the count to six for this circuit
  // type, the sixth being its data_hash line.
  for (uint64_t i = 0; i < 11; ++i) p.public_inputs.push_back(field::GoldilocksField{i});
  auto lines = proof_details_lines("Realm", id, p);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Realm - Job ID (hex): " + id.to_hex_string());
  // The job id is 24 bytes, so its hex form has 48 digits.
  EXPECT_EQ(lines[0].size(), std::string("Realm - Job ID (hex): ").size() + 48);
  EXPECT_EQ(lines[1], "Realm - Circuit type: GUTATwoEndCap");
  p.public_inputs.push_back(field::GoldilocksField{11});
  EXPECT_EQ(proof_details_lines("Realm", id, p).size(), 6u);
  EXPECT_EQ(proof_details_lines("Realm", id, p)[5], "Realm - GUTA job - data_hash is guta_hash");
  id.circuit_type = vyn_core::ProvingJobCircuitType::AggUserRegisterDeployContractsGUTA;
  EXPECT_EQ(proof_details_lines("Coordinator", id, p).size(), 5u);
  // Inputs 12 to 15 bring the total to 16. The aggregate type then prints 11 lines instead of 5,
  // while the type tried last stays at 5 with the same 16 inputs.
  for (uint64_t i = 12; i < 16; ++i) p.public_inputs.push_back(field::GoldilocksField{i});
  auto agg = proof_details_lines("Coordinator", id, p);
  ASSERT_EQ(agg.size(), 11u);
  EXPECT_EQ(agg[10], "Coordinator   PM Rewards Commitment = {register_users_root, deploy_contracts_root, gutas_root}");
  id.circuit_type = vyn_core::ProvingJobCircuitType::GenerateRollupStateTransitionProof;
  EXPECT_EQ(proof_details_lines("Coordinator", id, p).size(), 5u);
}

// The real proof store answers a witness that is not written yet with no bytes, and a job
// can be claimed just before the processor writes its input.
TEST(JobClient, AnEmptyWitnessIsReadAgainUntilWritten) {
  Fixture f;
  // Retries far enough apart for the writer thread to be scheduled on a loaded machine.
  auto client = JobClient::create(f.server->url(), vyn_core::VYN_NETWORK_ID, std::string(COORDINATOR_EDGE),
                                  {std::chrono::milliseconds(5), std::chrono::milliseconds(100), 5})
                    .value();
  const VProvingJobDataID witness = job_of(4).job_id;
  // An empty entry stands for a witness that is known but not yet written. The read itself
  // succeeds, so the client has to treat zero bytes as a failed try.
  f.edge->put_bytes(witness, {});
  // The bytes are written only after a second read has been counted, so at least the first one
  // came back empty. Up to four tries are then left to find them.
  std::thread writer([&] {
    while (f.edge->byte_reads() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    f.edge->put_bytes(witness, {9, 8});
  });
  auto read = run_awaitable(client.get_bytes_by_id(witness));
  writer.join();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (vyn_core::JobBytes{9, 8}));
  EXPECT_GE(f.edge->byte_reads(), 2);

  // Never written: the read fails after its retries instead of handing over nothing.
  const VProvingJobDataID never = job_of(5).job_id;
  f.edge->put_bytes(never, {});
  const int before = f.edge->byte_reads();
  EXPECT_FALSE(run_awaitable(client.get_bytes_by_id(never)));
  EXPECT_EQ(f.edge->byte_reads() - before, 6);
}

namespace {

// A proof with every part filled (canonical words), small enough for a test.
Proof filled_proof() {
  using F = field::GoldilocksField;
  using Ext = field::QuadraticExtension;
  uint64_t next = 1;
  // The product wraps at 64 bits and is then reduced below ORDER, so each word is canonical, and
  // most are long numbers that exercise the full width of the text form. The counter makes the
  // proof the same on every call.
  auto f = [&] { return F{(next++ * 0x9E3779B97F4A7C15ull) % F::ORDER}; };
  auto ext = [&](size_t n) {
    std::vector<Ext> v(n);
    for (auto& x : v) x = Ext{f(), f()};
    return v;
  };
  auto hashes = [&](size_t n) {
    std::vector<varnak2::HashOut> v(n);
    for (auto& h : v) h = varnak2::HashOut{{f(), f(), f(), f()}};
    return v;
  };
  Proof p = small_proof();
  p.proof.wires_cap.hashes = hashes(2);
  p.proof.plonk_zs_partial_products_cap.hashes = hashes(2);
  p.proof.quotient_polys_cap.hashes = hashes(2);
  auto& o = p.proof.openings;
  // Every opening gets two entries, so each array is written with a separator in it. An opening
  // added to the proof type has to be added to this list, or it stays empty and its text form goes
  // almost untested.
  for (auto* v : {&o.constants, &o.plonk_sigmas, &o.wires, &o.plonk_zs, &o.plonk_zs_next, &o.partial_products,
                  &o.quotient_polys, &o.lookup_zs, &o.lookup_zs_next})
    *v = ext(2);
  auto& fri = p.proof.opening_proof;
  fri.commit_phase_merkle_caps = {varnak2::MerkleCap{hashes(2)}};
  varnak2::FriQueryRound round;
  round.initial_trees_proof.evals_proofs = {{{f(), f(), f()}, varnak2::MerkleProof{hashes(3)}}};
  round.steps = {{ext(4), varnak2::MerkleProof{hashes(2)}}};
  fri.query_round_proofs = {round, round};
  fri.final_poly.coeffs = ext(2);
  fri.pow_witness = F{77};
  return p;
}

Json value_of(const Proof& p) {
  Json j;
  to_json(j, p);
  return j;
}

}  // namespace

// What the client sends is what the value path wrote: the request body of a submission
// (with and without a proof) and the byte arrays, byte for byte.
TEST(JobScheduler, TextWritersWriteTheValuePathsBytes) {
  Fixture f;
  const Proof proof = filled_proof();
  const VJob job = job_of(4);
  // The absent proof is compared too: it has to be written as null, because the signed request
  // must stay the third parameter.
  for (const std::optional<Proof>& p : {std::optional<Proof>(proof), std::optional<Proof>()}) {
    // One signed request feeds both writers. Signing separately for each could give different
    // signatures, and the bodies would then differ for a reason unrelated to the writers.
    auto req = SignedRequest::sign_hashable(f.signer, optional_proof_payload(p), 1700000000, vyn_core::VYN_NETWORK_ID,
                                            {SET_PROOF_BY_ID, COORDINATOR_EDGE, job.job_id})
                   .value();
    req.worker_public_key = f.pk;
    Json sj;
    to_json(sj, req);
    const Json params = Json::array({job_to_json(job), p ? value_of(*p) : Json(nullptr), sj});
    EXPECT_EQ(rpc::RpcClient::request_body_text("vyn_set_proof_by_id", set_proof_params_text(job, p, req), 42),
              rpc::RpcClient::request_body("vyn_set_proof_by_id", params, 42));
  }
  // The values sit on either side of each change in digit count: 9 and 10, 99 and 100, then the
  // largest byte. The empty string and a long run cover the two ends of the length.
  for (const ByteString& b : {ByteString{}, ByteString{0, 9, 10, 99, 100, 255}, ByteString(1024, 0xAB)}) {
    std::string text;
    write_bytes_text(text, b);
    EXPECT_EQ(text, bytes_to_json(b).dump());
    EXPECT_EQ(bytes_from_text(text).value(), b);
  }
  // A byte array the text reader declines reads, or fails, as through the value path.
  EXPECT_EQ(bytes_from_text(" [ 1 ,2 ] ").value(), (ByteString{1, 2}));
  // 256 is the first number that is not a byte. The error texts have to match as well, since
  // clients see the same message whichever path read the array.
  EXPECT_EQ(bytes_from_text("[256]").error().message, bytes_from_json(Json::array({256})).error().message);
  EXPECT_EQ(bytes_from_text("{}").error().message, bytes_from_json(Json::object()).error().message);
}

// Requests as the clients send them (and variants other clients may send), answered by
// the methods' text forms and by their tree forms alone: the same reply bytes, and the
// same proofs handed to the edge.
TEST(JobScheduler, TextFormsAnswerRecordedRequestsAsTheTreeForms) {
  auto text_edge = std::make_shared<vyn_node::testing::MemoryJobEdge>(FINGERPRINT);
  auto tree_edge = std::make_shared<vyn_node::testing::MemoryJobEdge>(FINGERPRINT);
  const rpc::MethodTable with_text = into_rpc(text_edge);
  const rpc::MethodTable full = into_rpc(tree_edge);
  rpc::MethodTable tree_only;
  // Only the handler that find returns is added, so this table has no text forms and dispatch has
  // to build the whole tree for each request.
  for (const auto& name : full.names()) ASSERT_TRUE(tree_only.add(name, *full.find(name)));

  // Used only for its signer and key hash; the requests go straight to dispatch and not through
  // its server.
  Fixture f;
  const Proof proof = filled_proof();
  const VJob job = job_of(5);
  const VProvingJobDataID id = job.job_id;
  // One request goes out in many forms here.
  for (auto* e : {text_edge.get(), tree_edge.get()}) {
    e->put_bytes(id, {1, 2, 3, 200});
    // The same signatures appear in many bodies. Without this, the later ones would be refused as
    // reused and would no longer test what sets them apart.
    e->accept_reused(true);
  }
  auto signed_for = [&](const std::optional<Proof>& p) {
    auto req = SignedRequest::sign_hashable(f.signer, optional_proof_payload(p), system_now_seconds(),
                                            vyn_core::VYN_NETWORK_ID, {SET_PROOF_BY_ID, COORDINATOR_EDGE, id})
                   .value();
    req.worker_public_key = f.pk;
    Json sj;
    to_json(sj, req);
    return sj;
  };
  const Json sj = signed_for(proof), sj_none = signed_for(std::nullopt);
  const Json jj = job_to_json(job), pj = value_of(proof), idj = id;
  auto body = [](const Json& params, const Json& rid = 1) {
    return Json{{"jsonrpc", "2.0"}, {"id", rid}, {"method", "vyn_set_proof_by_id"}, {"params", params}}.dump();
  };
  auto bytes_body = [](const Json& params) {
    return Json{{"jsonrpc", "2.0"}, {"id", "b"}, {"method", "vyn_get_bytes_by_id"}, {"params", params}}.dump();
  };
  Json extra_key = pj;
  extra_key["proof"]["note"] = 1;
  Json high_word = pj;
  high_word["public_inputs"][0] = 18446744069414584321ull;
  Json short_hash = pj;
  // Leaves three of the four elements of a hash, so the proof has the right keys but a wrong
  // length deep inside.
  short_hash["proof"]["wires_cap"][0]["elements"].erase(0);
  Json bad_job = jj;
  bad_job["job_id"] = "x";
  const std::string sent = rpc::RpcClient::request_body_text("vyn_set_proof_by_id",
                                                             set_proof_params_text(job, proof, SignedRequest{}), 3);
  // The raw strings hold what a Json value cannot: a key repeated in one object, a repeated id,
  // and text cut off in the middle of an array. A new shape of request is tested by adding a row
  // here.
  const std::string bodies[] = {
      body(Json::array({jj, pj, sj})),
      body(Json::array({jj, nullptr, sj_none})),
      body(Json::array({jj, pj, sj}), "text id"),
      body(Json::array({jj, pj, sj_none})),  // signed over another payload: the edge refuses it
      body(Json::array({jj, extra_key, sj})),
      body(Json::array({jj, high_word, sj})),
      body(Json::array({jj, short_hash, sj})),
      body(Json::array({bad_job, pj, sj})),
      body(Json::array({jj, pj})),
      body(Json::array({jj, pj, sj, 1})),
      body(Json{{"job", jj}, {"proof", pj}, {"signed", sj}}),
      body(Json::array({jj, pj, Json::array()})),
      Json::parse(body(Json::array({jj, pj, sj}))).dump(2),  // pretty-printed
      Json{{"jsonrpc", "2.0"}, {"method", "vyn_set_proof_by_id"}, {"params", Json::array({jj, pj, sj})}}.dump(),
      Json{{"jsonrpc", "1.0"}, {"id", 1}, {"method", "vyn_set_proof_by_id"}, {"params", Json::array({jj, pj, sj})}}.dump(),
      Json{{"jsonrpc", "2.0"}, {"id", 1.5}, {"method", "vyn_set_proof_by_id"}, {"params", Json::array({jj, pj, sj})}}.dump(),
      Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "vyn_set_proof_by_id"}, {"params", 5}}.dump(),
      sent,  // a client's body, its signature empty
      "[" + body(Json::array({jj, pj, sj})) + "," + bytes_body(Json::array({idj})) + "]",
      R"({"jsonrpc":"2.0","id":1,"method":"vyn_set_proof_by_id","params":[{"a":1,"a":2},null,{}]})",
      R"({"jsonrpc":"2.0","id":1,"id":2,"method":"vyn_get_bytes_by_id","params":[]})",
      R"({"jsonrpc":"2.0","id":1,"method":"vyn_get_bytes_by_id","params":[)",
      bytes_body(Json::array({idj})),
      bytes_body(Json{{"jobId", idj}}),
      bytes_body(Json::array({"x"})),
      bytes_body(Json::array()),
  };
  for (const std::string& b : bodies) {
    const auto a = run_awaitable(rpc::dispatch(with_text, b));
    const auto t = run_awaitable(rpc::dispatch(tree_only, b));
    EXPECT_EQ(a, t) << b.substr(0, 200);
  }
  const auto a = text_edge->submissions(), t = tree_edge->submissions();
  ASSERT_EQ(a.size(), t.size());
  // Equal counts would also hold if both edges had refused everything, so a minimum of accepted
  // submissions is required.
  EXPECT_GE(a.size(), 4u);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].proof.has_value(), t[i].proof.has_value());
    if (a[i].proof) EXPECT_EQ(a[i].proof->to_bytes(), t[i].proof->to_bytes());
    EXPECT_EQ(job_to_json(a[i].job), job_to_json(t[i].job));
  }
}

// Witness reads failing across several reads are one outage in the log: its start, and its
// end with the count of failed tries, not a line per try.
TEST(JobClient, AWitnessOutageIsLoggedWhenItStartsAndWhenItEnds) {
  std::ostringstream out;
  auto before = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  // The level comes first in each line, so the prefix checks at the end cover the severity as well
  // as the text.
  logger->set_pattern("%l|%v");
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger);
  // Puts the old logger back even when an ASSERT returns early. It has to run before out is
  // destroyed, because the sink writes into that stream. The Fixture is declared later and so ends
  // first, while the capturing logger is still in place.
  struct Restore {
    std::shared_ptr<spdlog::logger> l;
    ~Restore() { spdlog::set_default_logger(l); }
  } restore{before};

  Fixture f;
  // One client serves all three reads, so the outage spans calls: 6 failed tries in the first read
  // and 6 in the second make the 12 named in the closing line.
  auto client = f.client();  // 5 retries each
  const VProvingJobDataID witness = job_of(6).job_id;
  f.edge->put_bytes(witness, {});
  EXPECT_FALSE(run_awaitable(client.get_bytes_by_id(witness)));  // 6 tries
  EXPECT_FALSE(run_awaitable(client.get_bytes_by_id(witness)));  // 6 more
  f.edge->put_bytes(witness, {7});
  ASSERT_TRUE(run_awaitable(client.get_bytes_by_id(witness)));
  logger->flush();
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  // Other parts log through the default logger too, so only lines about the witness are counted.
  for (std::string l; std::getline(in, l);)
    if (l.find("witness") != std::string::npos) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << out.str();
  EXPECT_TRUE(lines[0].starts_with("error|❌ Reading a job's witness from the edge failed: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("info|✅ Reading a job's witness from the edge works again after 12 failed tries")) << lines[1];
}
