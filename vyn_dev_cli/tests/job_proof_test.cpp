// get-job-proof as the worker's owner runs it: the wallet session over a stand-in prove
// proxy (no circuit is built), a recording coordinator, the tracker file in the working
// directory, the JSON array on standard output.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "prove_proxy_stand_in.hpp"
#include "rpc_provider_raw_server.hpp"
#include "run_cli.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_crypto/signature/zk.hpp"
#include "vyn_prover/local/provider.hpp"
#include "vyn_node/worker/job_tracker.hpp"

namespace {

using namespace dev_cli_test;
using nlohmann::json;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VProvingJobDataID;
using rpc_test::RawServer;

const std::string PRIVATE_KEY = "00000000000000040000000000000003000000000000000200000000000000a1";

// Jobs made here differ only in circuit type and task index. The tests use the task index to tell
// which job a request was for.
VProvingJobDataID job(ProvingJobCircuitType type, uint32_t task) {
  VProvingJobDataID id;
  id.goal_id = 5;
  id.circuit_type = type;
  id.task_index = task;
  id.data_type = vyn_core::ProvingJobDataType::InputWitness;
  id.data_index = 1;
  return id;
}

// The task number goes into the branch, the leaf and the index, so the proof of one job cannot
// pass for that of another: task 4 gives index 4, which comes back as the nullifier index in the
// first test.
vyn_core::VariableHeightRewardMerkleProof proof_for(uint32_t task) {
  vyn_core::VariableHeightRewardMerkleProof p;
  p.sibling_branch = VHashOut::from_elements(task, 1, 2, 3);
  p.reward_leaf = VHashOut::from_elements(4, task, 5, 6);
  p.index = field::GoldilocksField{task};
  return p;
}

// A coordinator (or realm) that knows no user and answers every job-proof request.
struct Node {
  // The handler keeps no state and chooses its reply by method name; what was asked is read
  // afterwards from the bodies the server recorded.
  RawServer server{[](const std::string& body) {
    const json req = json::parse(body);
    const std::string method = req["method"];
    if (method == "vyn_get_latest_l2_block_state") {
      vyn_data::vdata::VYNL2BlockState s{};
      // Matches the checkpoint id the tests pass on the command line; the other fields stay
      // value-initialized.
      s.checkpoint_id = 5;
      vyn_core::record::Json out;
      vyn_core::record::Codec<vyn_data::vdata::VYNL2BlockState>::to_json(out, s);
      return rpc_test::result_reply(json(out).dump());
    }
    if (method == "vyn_generate_batch_variable_height_reward_proofs") {
      // Only the first id of the batch is read, and the reply pairs one proof with it. A request
      // with two ids would get no proof for the second, and asked would not list it either.
      const json id = req["params"][1][0];
      json p;
      vyn_core::to_json(p, proof_for(id["task_index"].get<uint32_t>()));
      return rpc_test::result_reply(json::array({json::array({p, id})}).dump());
    }
    return rpc_test::reply(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"not here"}})");
  }};

  // The job ids asked for, as task indexes.
  std::vector<uint32_t> asked() const {
    std::vector<uint32_t> out;
    for (const auto& b : server.bodies()) {
      const json req = json::parse(b);
      // The other recorded requests, such as those for the latest block state, have no job id at
      // this place and are passed over.
      if (req["method"] == "vyn_generate_batch_variable_height_reward_proofs")
        out.push_back(req["params"][1][0]["task_index"].get<uint32_t>());
    }
    return out;
  }
};

// Gives each test its own working directory, prove proxy, coordinator and realm. The servers are
// members, so their addresses exist by the time SetUp writes them to config.json. The realm is
// entered under id 3, the id its jobs must have in the tracker.
struct JobProofCli : ::testing::Test {
  TempDir dir;
  stand_in::Proxy proxy;
  Node coordinator, realm;

  void SetUp() override {
    json network = {{"users_per_realm", 1048576},
                    {"global_user_tree_height", 24},
                    {"realm_user_tree_height", 20},
                    {"realm_configs", {{{"id", 3}, {"rpc_url", {realm.server.url()}}}}},
                    {"coordinator_configs", {{{"id", 0}, {"rpc_url", {coordinator.server.url()}}}}},
                    {"prove_proxy_url", proxy.server->url()}};
    write_file(dir / "config.json", json{{"network", network}}.dump());
  }

  // The tracker file is named by the key's public-key hash under the backend's fingerprint.
  fs::path tracker_file() const {
    auto key = VHashOut::parse(PRIVATE_KEY).value();
    const VHashOut param = vyn_crypto::signature::SimpleVYNPrivateKey{key.elements()}.get_public_key_param();
    const VHashOut fingerprint = stand_in::stand_in_data().zk_circuit.fingerprint;
    // The fingerprint goes in first: with the arguments swapped the hash, and so the file name,
    // would differ and the command would not find the file a test wrote.
    return dir / (vyn_crypto::hash::two_to_one(fingerprint, param).to_string() + ".json");
  }

  // The JSON array that ends standard output, after the log records.
  static json printed_array(const std::string& out) {
    // The last line holding a lone bracket is taken, since log records come before the array.
    // Adding 1 then skips the line break and keeps the bracket. An empty array printed as [] has
    // no such line and gives null, as does output without an array; null has size 0, so the checks
    // in the tests fail on it.
    const size_t at = out.rfind("\n[\n");
    if (at == std::string::npos) return json();
    return json::parse(out.substr(at + 1));
  }
};

// Of the four tracked jobs two are printed. Task 2 drops out as a non-GUTA type and task 9 because
// it belongs to checkpoint 6, which leaves task 1 from the coordinator and task 4 from realm 3, in
// that order.
TEST_F(JobProofCli, TrackedGutaJobsOfTheCheckpointFromTheirNodes) {
  vyn_node::worker::WorkerJobTracker t;
  t.coordinator = {{5, {job(ProvingJobCircuitType::GUTATwoEndCap, 1).to_hex_string(),
                        job(ProvingJobCircuitType::AppendUserRegistrationTree, 2).to_hex_string()}},
                   {6, {job(ProvingJobCircuitType::GUTATwoEndCap, 9).to_hex_string()}}};
  // Realm jobs are nested one level deeper than the coordinator's: realm id, then checkpoint, then
  // the job ids.
  t.realms = {{3, {{5, {job(ProvingJobCircuitType::GUTANoChange, 4).to_hex_string()}}}}};
  write_file(tracker_file(), t.to_json_text());

  // The same expectations hold for both rounds, so extra logging must neither change the array nor
  // stop it from ending the output.
  for (const bool verbose : {false, true}) {
    std::vector<std::string> args = {"get-job-proof", "--checkpoint-id", "5", "--private-key", PRIVATE_KEY};
    if (verbose) args.push_back("--verbose");
    Result r = run(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const json printed = printed_array(r.out);
    ASSERT_TRUE(printed.is_array()) << r.out;
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0]["job_id"], job(ProvingJobCircuitType::GUTATwoEndCap, 1).to_hex_string());
    EXPECT_EQ(printed[0]["location"], "Coordinator");
    EXPECT_EQ(printed[1]["location"], "Realm(3)");
    EXPECT_EQ(printed[1]["circuit_type"], "GUTANoChange");
    EXPECT_EQ(printed[1]["nullifier_index"], 4);  // height 0: the index itself
    EXPECT_NE(r.out.find("Skipping non-GUTA job type: AppendUserRegistrationTree"), std::string::npos);
  }
  // One request for each of the two rounds. Tasks 2 and 9 are absent, so jobs are filtered out
  // before a proof is asked for, not after.
  EXPECT_EQ(coordinator.asked(), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(realm.asked(), (std::vector<uint32_t>{4, 4}));
}

// No tracker is written here, so the job comes from the command line alone. The first id has a 0x
// prefix and the second has none, and both are decoded.
TEST_F(JobProofCli, OneJobIdIsAskedOfTheCoordinator) {
  Result r = run({"get-job-proof", "--checkpoint-id", "5", "--private-key", PRIVATE_KEY, "--job-id",
                  "0x" + job(ProvingJobCircuitType::GUTATwoGUTA, 7).to_hex_string()},
                 dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(printed_array(r.out).size(), 1u);
  EXPECT_EQ(coordinator.asked(), (std::vector<uint32_t>{7}));
  EXPECT_TRUE(realm.asked().empty());

  // DummyGUTA counts as non-GUTA although its name contains the word, so a plain search for GUTA
  // in the name would wrongly keep it. With its only job skipped the run has nothing to print and
  // exits with 1.
  Result non_guta = run({"get-job-proof", "--checkpoint-id", "5", "--private-key", PRIVATE_KEY, "--job-id",
                         job(ProvingJobCircuitType::DummyGUTA, 8).to_hex_string()},
                        dir.path());
  EXPECT_EQ(non_guta.status, 1);
  EXPECT_EQ(non_guta.err, "Error: No valid proofs found\n");
  EXPECT_NE(non_guta.out.find("Skipping non-GUTA job type: DummyGUTA"), std::string::npos);
}

// Neither run gets as far as asking the coordinator for a proof: the first has no jobs, the second
// stops over its sign type.
TEST_F(JobProofCli, NoTrackerFileAndSoftwareDefinedKeys) {
  Result none = run({"get-job-proof", "--checkpoint-id", "5", "--private-key", PRIVATE_KEY}, dir.path());
  EXPECT_EQ(none.status, 1);
  // The file looked for, and the sign type a worker's tracker is named under.
  EXPECT_EQ(none.err, "Error: No valid proofs found\n\nCaused by:\n    no job tracker " + tracker_file().filename().string() +
                          " in the working folder; a worker's tracker is named after its secp256k1 public key: run in the "
                          "worker's folder with --sign-type secp256k1\n");
  // A missing tracker does not end the run at once. It is logged on standard output, the run goes
  // on with 0 jobs, and only the lack of proofs at the end makes it fail.
  EXPECT_NE(none.out.find("No job tracker file found: "), std::string::npos);
  EXPECT_NE(none.out.find("Processing 0 jobs for checkpoint 5"), std::string::npos);

  // This sign type needs a fingerprint, which the command line here leaves out, so the error is a
  // different one from that of the first run.
  Result sd = run({"get-job-proof", "--checkpoint-id", "5", "--private-key", PRIVATE_KEY, "--sign-type", "software-defined"},
                  dir.path());
  EXPECT_EQ(sd.status, 1);
  EXPECT_NE(sd.err.find("software defined sign need fingerprint"), std::string::npos) << sd.err;
  EXPECT_TRUE(coordinator.asked().empty());
}

}  // namespace
