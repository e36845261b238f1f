// The worker program proving a real job end to end: a user's session proven with the
// session circuits leaves its end cap in the Redis proof store, the single-end-cap job over
// it (type 11) waits in the Redis task store, and the node program's "worker" command,
// which builds every circuit itself, claims it from the test edge, proves it and returns
// the proof. The edge checks it natively before storing and acknowledging it; the worker
// records the job for its rewards. Builds every circuit twice: a heavy test.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "../../vyn_core/tests/support/child_process.hpp"
#include "session_checkpoint.hpp"
#include "support/redis_server_fixture.hpp"
#include "support/store_edge_harness.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"
#include "vyn_node/worker/run.hpp"

namespace {

namespace fs = std::filesystem;
namespace tq = vyn_store::queue::task_queue;
using namespace std::chrono_literals;
using vyn_core::ProvingJobCircuitType;
using vyn_core::ProvingJobDataType;
using vyn_core::VProvingJobDataID;

constexpr const char* KEY = "0x000000000000000000000000000000000000000000000000000000000000000b";
constexpr uint64_t USER_ID = 7;

VProvingJobDataID job_id(ProvingJobCircuitType t, uint32_t task, ProvingJobDataType d) {
  VProvingJobDataID id;
  id.goal_id = session_checkpoint::SessionFixture::kCheckpointId + 1;
  id.circuit_type = t;
  id.task_index = task;
  id.data_type = d;
  return id;
}

TEST(WorkerEndToEnd, TheWorkerProgramProvesTheSessionsSingleEndCapJob) {
  auto redis = vyn_test::RedisServer::start();
  ASSERT_TRUE(redis) << "redis-server did not start";
  const auto verifier = std::make_shared<const vyn_crypto::common::GenericCircuitVerifier>(
      vyn_node::verifier::get_cached_generic_verifier());
  vyn_node_test::StoreEdgeHarness h(redis->url(), USER_ID, [&](auto proofs) {
    return vyn_node::testing::witness_and_proof_check(verifier, std::move(proofs));
  });

  // The user's session and its end cap, as the realm edge would have stored it.
  VProvingJobDataID id11;
  {
    const auto set = vyn_rollup_circuit::ups::UPSSessionCircuitSet::new_with_config(vyn_core::VYN_NETWORK_ID);
    auto fx = session_checkpoint::session_fixture(set);
    auto end_cap = session_checkpoint::prove_session_end_cap(set, fx);
    ASSERT_TRUE(end_cap) << end_cap.error().message;
    const auto end_cap_id = job_id(ProvingJobCircuitType::UserEndCap, 1, ProvingJobDataType::OutputProof);
    ASSERT_TRUE(h.run(h.proofs->set_proof_by_id(end_cap_id, *end_cap)));
    auto input = session_checkpoint::single_end_cap_input(verifier->library(), fx);
    ASSERT_TRUE(input) << input.error().message;
    id11 = job_id(ProvingJobCircuitType::GUTASingleEndCap, 2, ProvingJobDataType::InputWitness);
    const auto bytes = vyn_core::encode_record(
        vyn_crypto::hash::CircuitInputWithDependencies<vyn_data::guta::proof_input::VerifySingleEndCapInput>{
            *input, {end_cap_id}});
    ASSERT_TRUE(h.run(h.proofs->set_bytes_by_id(id11, bytes)));
  }
  const auto layer = vyn_core::TaskId::new_random();
  ASSERT_TRUE(h.run(h.tasks->save_task_topology_with_layers({vyn_core::VProvingTaskLayer{layer.uuid, {}, {id11}}})));

  vyn_testing::TempDir dir("vyn_worker_e2e");
  vyn_testing::write_file(dir.path() / "config.json", vyn_node_test::worker_network_json(h.url()));
  vyn_testing::Child worker(VYN_ROLLUP_CLI_BIN, {"worker", "--config", "config.json", "--private-key", KEY}, dir.path(),
                            vyn_testing::child_environment(dir.path(), {"PRIVATE_KEY", "KEYSTORE_PATH", "WALLET_PASSWORD", "SPDLOG_LEVEL"}, {}));

  // Building the circuits takes the worker a few minutes; the proof follows.
  const auto deadline = std::chrono::steady_clock::now() + 15min;
  // Reading its output keeps the worker from blocking on a full pipe; false once both
  // streams have ended (the worker is gone).
  const auto pump = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    worker.wait_for("\x01", 1s);
    return std::chrono::steady_clock::now() - t0 >= 900ms;
  };
  while (h.edge->acknowledged().empty() && h.edge->refusals().empty() && std::chrono::steady_clock::now() < deadline)
    if (!pump()) break;
  ASSERT_TRUE(h.edge->refusals().empty()) << h.edge->refusals().front() << "\n" << worker.err;
  ASSERT_EQ(h.edge->acknowledged().size(), 1u) << worker.out << worker.err;
  EXPECT_EQ(h.edge->acknowledged()[0].job_id, id11);

  // The stored proof passes the native check once more here, and the job is done.
  const auto out_id = id11.with_data(ProvingJobDataType::OutputProof, 0);
  auto proof = h.run(h.proofs->get_proof_by_id(out_id));
  ASSERT_TRUE(proof) << proof.error().message;
  auto checked = h.run(vyn_rollup_circuit::verify_witness::verify_witness_and_proof(*verifier, *h.proofs, *proof, id11));
  EXPECT_TRUE(checked) << checked.error().message;
  auto status = h.run(h.tasks->get_job_status(id11)).value();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, tq::Status::Completed);

  // The worker records the output proof's id under the job's goal for its rewards.
  vyn_node::worker::WorkerOptions options;
  options.private_key = KEY;
  const auto public_key = vyn_node::worker::load_worker_identity(options, {}).value().public_key.to_string();
  EXPECT_EQ(h.edge->acknowledged()[0].job_id.topic, vyn_core::VJobTopic::GenerateStandardProof);
  std::string recorded;
  while (recorded.find(out_id.to_hex_string()) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (!pump()) break;
    recorded = vyn_testing::read_file(vyn_node::worker::tracker_path(public_key, dir.path()));
  }
  auto tracker = vyn_node::worker::WorkerJobTracker::from_json_text(recorded);
  ASSERT_TRUE(tracker) << recorded;
  ASSERT_EQ(tracker->coordinator.size(), 1u) << recorded;
  EXPECT_EQ(tracker->coordinator[0].first, id11.goal_id);
  ASSERT_EQ(tracker->coordinator[0].second.size(), 1u);
  EXPECT_EQ(tracker->coordinator[0].second[0], out_id.to_hex_string());
  EXPECT_TRUE(tracker->coordinator[0].second[0].ends_with("0800"));

  worker.signal(SIGTERM);
  EXPECT_EQ(worker.finish(60s), 0) << worker.err;
}

}  // namespace
