// The job-scheduler methods and the job client over loopback JSON-RPC.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "vyn_node/testing/job_edge.hpp"
#include "vyn_node/worker/job_client.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

using namespace vyn_node;
using namespace vyn_node::worker;
namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

const VHashOut FINGERPRINT = VHashOut::from_elements(5, 6, 7, 8);

template <class T>
T run(asio::awaitable<T> a) {
  asio::io_context ioc;
  auto f = asio::co_spawn(ioc, std::move(a), asio::use_future);
  ioc.run();
  return f.get();
}

struct Fixture {
  std::shared_ptr<vyn_node::testing::MemoryJobEdge> edge = std::make_shared<vyn_node::testing::MemoryJobEdge>(FINGERPRINT);
  std::unique_ptr<rpc::BackgroundServer> server;
  SecretKeySigner signer = SecretKeySigner::create(Bytes32{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32})
                               .value();
  std::string pk = worker_public_key_hash(FINGERPRINT, signer.public_key()).to_string();
  JobClientTimings fast{std::chrono::milliseconds(5), std::chrono::milliseconds(5), 5};

  Fixture() { server = std::move(*rpc::BackgroundServer::start({}, into_rpc(edge))); }
  JobClient client() { return JobClient::create(server->url(), vyn_core::VYN_NETWORK_ID, fast).value(); }
};

VJob job_of(uint64_t goal, vyn_core::VJobTopic topic = vyn_core::VJobTopic::GenerateStandardProof) {
  VJob j;
  j.job_id.topic = topic;
  j.job_id.goal_id = goal;
  j.job_id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoEndCap;
  j.layer_id = vyn_core::TaskId::new_random();
  j.msg_id = "m" + std::to_string(goal);
  return j;
}

Proof small_proof() {
  Proof p;
  for (uint64_t i = 0; i < 12; ++i) p.public_inputs.push_back(field::GoldilocksField{i * 1000 + 1});
  return p;
}

}  // namespace

TEST(JobClient, ClaimsUntilAJobAndSubmits) {
  Fixture f;
  auto client = f.client();
  std::thread later([&] {
    while (f.edge->claims().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    f.edge->push_job(job_of(7));
  });
  auto job = run(client.get_next_job(f.signer, f.pk));
  later.join();
  ASSERT_TRUE(job) << job.error().debug();
  EXPECT_EQ(job->job_id.goal_id, 7u);
  EXPECT_EQ(job->msg_id, "m7");
  EXPECT_GE(f.edge->claims().size(), 4u);
  for (const auto& c : f.edge->claims()) EXPECT_EQ(c.worker_public_key, f.pk);

  ASSERT_TRUE(run(client.submit_job_proof(*job, std::nullopt, f.signer, f.pk)));
  ASSERT_TRUE(run(client.submit_job_proof(*job, small_proof(), f.signer, f.pk)));
  const auto subs = f.edge->submissions();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_FALSE(subs[0].proof);
  EXPECT_EQ(subs[0].signed_request.data, payload_digest(std::vector<uint8_t>{0}));
  EXPECT_EQ(subs[1].proof, small_proof());
  EXPECT_EQ(subs[1].job, *job);
}

TEST(JobClient, EdgeErrorsAndSignerRefusal) {
  Fixture f;
  auto client = f.client();
  f.edge->fail_claims(1);
  auto failed = run(client.get_next_job(f.signer, f.pk));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().debug().find("JSON-RPC error 1: claim refused"), std::string::npos) << failed.error().debug();
  // A worker naming another key is refused.
  auto wrong = run(client.get_next_job(f.signer, VHashOut::from_elements(1, 1, 1, 1).to_string()));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().debug().find("Invalid signature or expired"), std::string::npos);
}

TEST(JobClient, WitnessReadsRetryOthersDoNot) {
  Fixture f;
  auto client = f.client();
  VProvingJobDataID witness = job_of(3).job_id;
  f.edge->put_bytes(witness, {1, 2, 3});
  f.edge->fail_byte_reads(3);
  EXPECT_EQ(run(client.get_bytes_by_id(witness)).value(), (vyn_core::JobBytes{1, 2, 3}));
  EXPECT_EQ(f.edge->byte_reads(), 4);

  f.edge->fail_byte_reads(100);
  const int before = f.edge->byte_reads();
  EXPECT_FALSE(run(client.get_bytes_by_id(witness)));
  EXPECT_EQ(f.edge->byte_reads() - before, 6);

  const auto output = witness.with_data(vyn_core::ProvingJobDataType::OutputProof, 0);
  const int before2 = f.edge->byte_reads();
  EXPECT_FALSE(run(client.get_bytes_by_id(output)));
  EXPECT_EQ(f.edge->byte_reads() - before2, 1);

  f.edge->put_proof(output, small_proof());
  EXPECT_EQ(run(client.get_proof_by_id(output)).value(), small_proof());
  EXPECT_EQ(run(client.get_public_input_by_id(output)).value(), small_proof().public_inputs);
  EXPECT_FALSE(run(client.get_proof_by_id(witness)));
}

TEST(JobScheduler, WireFormsOverRawCalls) {
  Fixture f;
  auto raw = rpc::RpcClient::create(f.server->url()).value();
  const VProvingJobDataID id = job_of(9).job_id;
  f.edge->put_bytes(id, {0, 255, 7});
  Json idj = id;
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
  auto claim = SignedRequest::sign_hashable(f.signer, claim_payload(), system_now_seconds(), vyn_core::VYN_NETWORK_ID).value();
  claim.worker_public_key = f.pk;
  Json cj;
  to_json(cj, claim);
  EXPECT_EQ(raw.call("vyn_get_pending_job", Json::array({cj})).value(), nullptr);
  EXPECT_EQ(raw.call("vyn_get_pending_job", Json{{"signed", cj}}).value(), nullptr);

  // The object form may leave the proof out.
  auto sub = SignedRequest::sign_hashable(f.signer, optional_proof_payload(std::nullopt), system_now_seconds(),
                                          vyn_core::VYN_NETWORK_ID).value();
  sub.worker_public_key = f.pk;
  Json sj;
  to_json(sj, sub);
  EXPECT_EQ(raw.call("vyn_set_proof_by_id", Json{{"job", job_to_json(job_of(2))}, {"signed", sj}}).value(), nullptr);
  EXPECT_EQ(f.edge->submissions().size(), 1u);
  // A proof holding a word not below p is refused before the handler sees it.
  Json pj;
  to_json(pj, small_proof());
  pj["public_inputs"][0] = 18446744069414584321ull;
  auto noncanonical = raw.call("vyn_set_proof_by_id", Json::array({job_to_json(job_of(2)), pj, sj}));
  ASSERT_FALSE(noncanonical);
  EXPECT_EQ(noncanonical.error().rpc->code, rpc::error_code::INVALID_PARAMS);
  EXPECT_EQ(f.edge->submissions().size(), 1u);

  EXPECT_EQ(into_rpc(f.edge).names(), (std::vector<std::string>{"vyn_get_pending_job", "vyn_get_proof_by_id",
                                                                 "vyn_get_bytes_by_id", "vyn_set_proof_by_id"}));
  rpc::MethodTable own;
  ASSERT_TRUE(own.add_sync("vyn_get_bytes_by_id", [](const Json&) -> rpc::MethodResult { return nullptr; }));
  EXPECT_FALSE(own.merge(into_rpc(f.edge)));
}

TEST(ProofDetails, Lines) {
  VProvingJobDataID id = job_of(1).job_id;
  Proof p;
  for (uint64_t i = 0; i < 11; ++i) p.public_inputs.push_back(field::GoldilocksField{i});
  auto lines = proof_details_lines("Realm", id, p);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Realm - Job ID (hex): " + id.to_hex_string());
  EXPECT_EQ(lines[0].size(), std::string("Realm - Job ID (hex): ").size() + 48);
  EXPECT_EQ(lines[1], "Realm - Circuit type: GUTATwoEndCap");
  p.public_inputs.push_back(field::GoldilocksField{11});
  EXPECT_EQ(proof_details_lines("Realm", id, p).size(), 6u);
  EXPECT_EQ(proof_details_lines("Realm", id, p)[5], "Realm - GUTA job - data_hash is guta_hash");
  id.circuit_type = vyn_core::ProvingJobCircuitType::AggUserRegisterDeployContractsGUTA;
  EXPECT_EQ(proof_details_lines("Coordinator", id, p).size(), 5u);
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
  auto client = JobClient::create(f.server->url(), vyn_core::VYN_NETWORK_ID,
                                  {std::chrono::milliseconds(5), std::chrono::milliseconds(100), 5})
                    .value();
  const VProvingJobDataID witness = job_of(4).job_id;
  f.edge->put_bytes(witness, {});
  std::thread writer([&] {
    while (f.edge->byte_reads() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    f.edge->put_bytes(witness, {9, 8});
  });
  auto read = run(client.get_bytes_by_id(witness));
  writer.join();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (vyn_core::JobBytes{9, 8}));
  EXPECT_GE(f.edge->byte_reads(), 2);

  // Never written: the read fails after its retries instead of handing over nothing.
  const VProvingJobDataID never = job_of(5).job_id;
  f.edge->put_bytes(never, {});
  const int before = f.edge->byte_reads();
  EXPECT_FALSE(run(client.get_bytes_by_id(never)));
  EXPECT_EQ(f.edge->byte_reads() - before, 6);
}
