// claim-rewards: job specs, tracker files, the input layout of the claim calls (in process),
// then the command as a process against recording nodes and the stand-in prove proxy.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "recording_node.hpp"
#include "run_cli.hpp"
#include "stand_in_proxy.hpp"
#include "subcommand/claim_rewards.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"

namespace {

using namespace user_cli_test;
using namespace vyn_user_cli::subcommand::claim_rewards;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VHashOut;
namespace args = vyn_prover::local::args;

VProvingJobDataID job(uint8_t circuit_type, uint64_t goal, uint32_t task = 0) {
  VProvingJobDataID id;
  id.goal_id = goal;
  id.circuit_type = static_cast<ProvingJobCircuitType>(circuit_type);
  id.task_index = task;
  return id;
}

VariableHeightRewardMerkleProof proof(size_t siblings, uint64_t height, uint64_t tag = 1) {
  VariableHeightRewardMerkleProof p;
  for (size_t i = 0; i < siblings; ++i)
    p.top_siblings.push_back({VHashOut::from_elements(tag, i, 1, 2), VHashOut::from_elements(tag, i, 3, 4)});
  p.sibling_branch = VHashOut::from_elements(tag, 5, 6, 7);
  p.reward_leaf = VHashOut::from_elements(tag, 8, 9, 10);
  p.proof_height = field::GoldilocksField{height};
  p.index = field::GoldilocksField{tag + 100};
  return p;
}

TEST(ClaimRewardsPieces, JobSpecsAreReadOrRefusedWithTheirTexts) {
  const std::string id = job(7, 12, 3).to_hex_string();
  auto ok = parse_job_specs({id + ":coordinator", id + ":realm:7", id + ":realm:7:x", id + ":coordinator:extra", id + ":realm:+2"});
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 5u);
  EXPECT_EQ((*ok)[0], (JobSpec{CoordinatorLocation{}, job(7, 12, 3)}));
  EXPECT_EQ((*ok)[1].location, JobSpecLocation{RealmLocation{7}});
  EXPECT_EQ((*ok)[2].location, JobSpecLocation{RealmLocation{7}});
  EXPECT_EQ((*ok)[3].location, JobSpecLocation{CoordinatorLocation{}});
  EXPECT_EQ((*ok)[4].location, JobSpecLocation{RealmLocation{2}});

  const std::vector<std::pair<std::string, std::string>> bad = {
      {id, "Invalid job spec format: " + id},
      {id + ":realm", "Invalid location spec: " + id + ":realm"},
      {id + ":Coordinator", "Invalid location spec: " + id + ":Coordinator"},
      {id + ":realm:-7", "Invalid realm ID: -7"},
      {id.substr(2) + ":coordinator", "Invalid job ID: invalid byte length for proving job data id"},
      {id + "00:coordinator", "Invalid job ID: invalid byte length for proving job data id"},
      {id.substr(1) + ":coordinator", "Invalid job ID hex: " + id.substr(1)},
      {"0x" + id + ":coordinator", "Invalid job ID hex: 0x" + id},
      {std::string(48, '0').replace(18, 2, "c8") + ":coordinator", "Invalid job ID: Invalid ProvingJobCircuitType value: 200"},
  };
  for (const auto& [spec, message] : bad) {
    // The first bad text ends the parse.
    auto r = parse_job_specs({id + ":coordinator", spec, "garbage"});
    ASSERT_FALSE(r) << spec;
    EXPECT_EQ(r.error(), message);
  }
}

TEST(ClaimRewardsPieces, TrackerFilesGiveEachCheckpointsJobsInOrder) {
  const std::string a = job(7, 2).to_hex_string(), b = job(55, 2, 1).to_hex_string(), c = job(6, 2, 2).to_hex_string();
  const std::string text = R"({"realms": [{"checkpoints": {"2": ["0x)" + b + R"("]}, "id": 4}, [5, {"2": [")" + c +
                           R"("]}]], "note": {"coordinator": 1, "coordinator": 2}, "coordinator": {"2": ["x"], "3": [], "2": [")" + a +
                           R"("]}})";
  auto tracker = args::read_worker_job_tracker(text);
  ASSERT_TRUE(tracker) << tracker.error();
  auto jobs = jobs_from_tracker(*tracker, 2);
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 3u);
  EXPECT_EQ((*jobs)[0], (JobSpec{CoordinatorLocation{}, job(7, 2)}));  // the repeated key's last value
  EXPECT_EQ((*jobs)[1], (JobSpec{RealmLocation{4}, job(55, 2, 1)}));
  EXPECT_EQ((*jobs)[2], (JobSpec{RealmLocation{5}, job(6, 2, 2)}));
  EXPECT_TRUE(jobs_from_tracker(*tracker, 3)->empty());
  EXPECT_TRUE(jobs_from_tracker(*tracker, 9)->empty());
  // The same content as arrays.
  auto as_arrays = args::read_worker_job_tracker(R"([{"2": [")" + a + R"("]}, [[4, {"2": ["0x)" + b + R"("]}], [5, {"2": [")" + c + R"("]}]]])");
  ASSERT_TRUE(as_arrays) << as_arrays.error();
  EXPECT_EQ(jobs_from_tracker(*as_arrays, 2).value(), *jobs);

  EXPECT_TRUE(is_guta_job(job(7, 0)));
  EXPECT_TRUE(is_guta_job(job(15, 0)));
  EXPECT_TRUE(is_guta_job(job(55, 0)));
  EXPECT_TRUE(is_guta_job(job(56, 0)));
  EXPECT_FALSE(is_guta_job(job(6, 0)));
  EXPECT_FALSE(is_guta_job(job(16, 0)));

  struct Bad {
    std::string text;
    std::string error;
  };
  const std::vector<Bad> bad = {
      {R"({"coordinator": {}, "realms": [], "realms": []})", "duplicate field `realms` at line 1"},
      {R"({"coordinator": {}})", "missing field `realms`"},
      {R"({"coordinator": {}, "realms": [{"id": 1, "id": 2, "checkpoints": {}}]})", "duplicate field `id`"},
      {R"({"coordinator": {"x1": []}, "realms": []})", "invalid checkpoint id \"x1\""},
      {R"({"coordinator": {"18446744073709551616": []}, "realms": []})", "invalid checkpoint id"},
      {R"({"coordinator": {}, "realms": [{"id": 4294967296, "checkpoints": {}}]})", "expected u32"},
      {R"({"coordinator": {"1": [7]}, "realms": []})", "invalid type: integer `7`, expected a string"},
      {R"([{}])", "invalid length 1, expected struct WorkerJobTracker with 2 elements"},
      {"{\"coordinator\": {},\n \"realms\": [}", "line 2"},
  };
  for (const auto& [t, error] : bad) {
    auto r = args::read_worker_job_tracker(t);
    ASSERT_FALSE(r) << t;
    EXPECT_NE(r.error().find(error), std::string::npos) << t << ": " << r.error();
  }
  // A bad job id fails only the checkpoint that holds it.
  auto odd = args::read_worker_job_tracker(R"({"coordinator": {"1": ["0x0"], "2": ["00"], "3": [")" + a + R"("]}, "realms": []})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(jobs_from_tracker(*odd, 1).error(), "Odd number of digits");
  EXPECT_EQ(jobs_from_tracker(*odd, 2).error(), "Invalid job ID length: expected 24 bytes, got 1");
  EXPECT_TRUE(jobs_from_tracker(*odd, 3).has_value());
}

TEST(ClaimRewardsPieces, ProofsFillTwelveSiblingSlots) {
  std::vector<uint64_t> inputs = {99};
  const auto p = proof(3, 3, 4);
  serialize_proof_to_inputs(pad_to_height(p, MAX_PROOF_HEIGHT).value(), inputs);
  ASSERT_EQ(inputs.size(), 1 + PROOF_INPUTS);
  EXPECT_EQ(inputs[0], 99u);
  // Three siblings, then 72 zeros, branch, leaf, height, index.
  EXPECT_EQ(std::vector<uint64_t>(inputs.begin() + 1, inputs.begin() + 9), (std::vector<uint64_t>{4, 0, 1, 2, 4, 0, 3, 4}));
  EXPECT_EQ(std::vector<uint64_t>(inputs.begin() + 17, inputs.begin() + 25), (std::vector<uint64_t>{4, 2, 1, 2, 4, 2, 3, 4}));
  EXPECT_EQ(std::vector<uint64_t>(inputs.begin() + 25, inputs.begin() + 97), std::vector<uint64_t>(72, 0));
  EXPECT_EQ(std::vector<uint64_t>(inputs.begin() + 97, inputs.end()), (std::vector<uint64_t>{4, 5, 6, 7, 4, 8, 9, 10, 3, 104}));
  // Unpadded, the missing slots are zeros too.
  std::vector<uint64_t> unpadded;
  serialize_proof_to_inputs(p, unpadded);
  EXPECT_EQ(unpadded, std::vector<uint64_t>(inputs.begin() + 1, inputs.end()));

  EXPECT_EQ(pad_to_height(proof(12, 12), 12)->top_siblings.size(), 12u);
  EXPECT_EQ(pad_to_height(proof(0, 0), 12)->top_siblings, std::vector<vyn_core::VariableHeightProofSibling>(12));
  EXPECT_EQ(pad_to_height(proof(13, 13), 12).error(), "proof height 13 exceeds 12");
}

TEST(ClaimRewardsPieces, ClaimCallsGoByFivesThenTwosAndOnes) {
  const auto items_of = [](size_t n) {
    std::vector<ProofWithCheckpoint> items;
    for (size_t i = 0; i < n; ++i) items.push_back({proof(1, 1, i), 10 + i, 100 + i});
    return items;
  };
  const std::vector<std::pair<size_t, std::vector<std::string>>> table = {
      {1, {"claim_guta_rewards_1"}},
      {2, {"claim_guta_rewards_2"}},
      {3, {"claim_guta_rewards_2", "claim_guta_rewards_1"}},
      {4, {"claim_guta_rewards_2", "claim_guta_rewards_2"}},
      {5, {"claim_guta_rewards_5"}},
      {7, {"claim_guta_rewards_5", "claim_guta_rewards_2"}},
      {14, {"claim_guta_rewards_5", "claim_guta_rewards_5", "claim_guta_rewards_2", "claim_guta_rewards_2"}},
  };
  for (const auto& [n, methods] : table) {
    const auto calls = build_claim_calls_for_multi_checkpoints(items_of(n));
    std::vector<std::string> got;
    size_t claimed = 0;
    for (const auto& c : calls) {
      got.push_back(c.method_name);
      EXPECT_EQ(c.contract_id, 1u);
      const size_t m = c.method_name.back() - '0';
      EXPECT_EQ(c.inputs.size(), m * 108);
      // Checkpoint ids first, rewards last, in item order.
      for (size_t i = 0; i < m; ++i) {
        EXPECT_EQ(c.inputs[i].value, 10 + claimed + i);
        EXPECT_EQ(c.inputs[c.inputs.size() - m + i].value, 100 + claimed + i);
      }
      claimed += m;
    }
    EXPECT_EQ(claimed, n);
    EXPECT_EQ(got, methods) << n;
  }
  const auto seven = build_claim_calls_for_multi_checkpoints(items_of(7));
  EXPECT_EQ(seven[0].inputs.size(), 540u);
  EXPECT_EQ(seven[1].inputs.size(), 216u);
  // The second proof of a call follows the first one's 106 values.
  std::vector<uint64_t> second;
  serialize_proof_to_inputs(proof(1, 1, 6), second);
  EXPECT_EQ(seven[1].inputs[2 + PROOF_INPUTS].value, second[0]);
}

// ---- the command as a process ----

Json state_json(uint64_t checkpoint) {
  vyn_data::vdata::VYNL2BlockState s{};
  s.checkpoint_id = checkpoint;
  vyn_core::record::Json out;
  vyn_core::record::Codec<vyn_data::vdata::VYNL2BlockState>::to_json(out, s);
  return Json(out);
}

Json leaf_json(uint64_t fees, uint64_t gutas) {
  vyn_data::vdata::VYNCheckpointLeaf leaf{};
  leaf.stats.fees_collected = fees;
  leaf.stats.pm_jobs_completed.gutas_completed = gutas;
  vyn_core::record::Json out;
  vyn_core::record::Codec<vyn_data::vdata::VYNCheckpointLeaf>::to_json(out, leaf);
  return Json(out);
}

// A contract's code whose functions carry these names (and nothing else).
Json code_json(const std::vector<std::string>& names) {
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = 32;
  for (const auto& n : names) {
    vynlang_core::ZVKFunctionCircuitDefinition f;
    f.name = n;
    code.functions.push_back(vynlang_core::zorvik_fc_to_cfc_code_definition(f));
  }
  vyn_core::record::Json out;
  vyn_core::record::Codec<vyn_data::vdata::ContractCodeDefinition>::to_json(out, code);
  return Json(out);
}

Json merkle_proof_with_value(uint64_t last_claimed) {
  const std::string v = VHashOut::from_elements(0, last_claimed, 0, 0).to_string();
  return Json{{"root", v}, {"value", v}, {"index", 0}, {"siblings", Json::array()}};
}

// Answers a reward proof for the job it is asked about; height 13 for task index 13, an error
// for task index 66, and for task index 67 an error unless asked at the job's own checkpoint
// (as an edge finds a job only from a few checkpoints before its own); for task index 68 as an
// edge does, from any of the five checkpoints up to the job's own.
rpc::MethodResult reward_proof(const Json& params) {
  VProvingJobDataID id;
  vyn_core::from_json(params[1][0], id);
  if (id.task_index == 66) return std::unexpected(rpc::ErrorObject{-32000, "proof store down", std::nullopt});
  const uint64_t asked = params[0].get<uint64_t>();
  if (id.task_index == 67 && asked != id.goal_id)
    return std::unexpected(rpc::ErrorObject{-32602, "Jobs not found", std::nullopt});
  if (id.task_index == 68 && (asked > id.goal_id || id.goal_id - asked >= 5))
    return std::unexpected(rpc::ErrorObject{-32602, "Jobs not found", std::nullopt});
  const uint64_t height = id.task_index == 13 ? 13 : 2;
  nlohmann::json p, i;
  vyn_core::to_json(p, proof(height, height, id.goal_id));
  vyn_core::to_json(i, id);
  return Json::array({Json::array({p, i})});
}

class ClaimRewardsProcess : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_NE(proxy.port(), 0);
    Json network = network_config(realm.url(), coordinator.url());
    network["prove_proxy_url"] = proxy.url();
    write_file(dir / "config.json", Json{{"network", network}}.dump());
  }
  Result claim(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"claim-rewards", "-p", KEY};
    a.insert(a.end(), extra.begin(), extra.end());
    return run(a, dir.path());
  }
  std::vector<VProvingJobDataID> proof_requests(const RecordingNode& node) const {
    std::vector<VProvingJobDataID> out;
    for (const Json& p : node.calls_of("vyn_generate_batch_variable_height_reward_proofs")) {
      VProvingJobDataID id;
      vyn_core::from_json(p[1][0], id);
      out.push_back(id);
    }
    return out;
  }

  static inline const std::string KEY = "11" + std::string(62, '2');
  uint64_t latest = 4, last_claimed = 1;
  bool proofs_fail = false, last_claimed_fails = false;
  uint64_t pruned_below = 0;  // as a node that dropped the proofs of older checkpoints
  std::set<uint64_t> rewarded = {2};  // checkpoints that pay 10 / 3 a job; the others nothing
  // The contracts with the claim methods, as a network with reward contracts would have them.
  std::map<uint64_t, std::vector<std::string>> contracts = {
      {0, {"simple_claim_pow_rewards"}},
      {1, {"claim_guta_rewards_1", "claim_guta_rewards_2", "claim_guta_rewards_5", "end_session"}}};
  TempDir dir;
  StandInProxy proxy{dir.path()};
  RecordingNode coordinator{std::map<std::string, RecordingNode::Handler>{
      {"vyn_get_latest_l2_block_state", [this](const Json&) -> rpc::MethodResult { return state_json(latest); }},
      {"vyn_get_user_id", [](const Json&) -> rpc::MethodResult { return Json(7); }},
      {"vyn_get_user_leaf_data",
       [](const Json&) -> rpc::MethodResult { return std::unexpected(rpc::ErrorObject{-32000, "not yet", std::nullopt}); }},
      {"vyn_get_contract_code_definition",
       [this](const Json& p) -> rpc::MethodResult {
         const uint64_t c = p.is_array() ? p[0].get<uint64_t>() : p["contract_id"].get<uint64_t>();
         const auto it = contracts.find(c);
         if (it == contracts.end()) return std::unexpected(rpc::ErrorObject{-32000, "contract not found", std::nullopt});
         return code_json(it->second);
       }},
      {"vyn_get_checkpoint_leaf_data",
       [this](const Json& p) -> rpc::MethodResult {
         const uint64_t c = p.is_array() ? p[0].get<uint64_t>() : p["checkpoint_id"].get<uint64_t>();
         return rewarded.contains(c) ? leaf_json(10, 3) : leaf_json(2, 3);
       }},
      {"vyn_generate_batch_variable_height_reward_proofs",
       [this](const Json& p) -> rpc::MethodResult {
         if (proofs_fail) return std::unexpected(rpc::ErrorObject{-32000, "proof store down", std::nullopt});
         VProvingJobDataID id;
         vyn_core::from_json(p[1][0], id);
         if (id.goal_id < pruned_below)
           return std::unexpected(rpc::ErrorObject{-32000, "Failed to load job dependency graph", std::nullopt});
         return reward_proof(p);
       }},
  }};
  RecordingNode realm{std::map<std::string, RecordingNode::Handler>{
      {"vyn_get_latest_l2_block_state", [this](const Json&) -> rpc::MethodResult { return state_json(latest); }},
      {"vyn_get_user_contract_state_tree_merkle_proof",
       [this](const Json&) -> rpc::MethodResult {
         if (last_claimed_fails) return std::unexpected(rpc::ErrorObject{-32000, "tree unavailable", std::nullopt});
         return merkle_proof_with_value(last_claimed);
       }},
      {"vyn_generate_batch_variable_height_reward_proofs", reward_proof},
  }};
};

TEST_F(ClaimRewardsProcess, ClaimsTheRewardedJobsOfTheTrackerInOneTransaction) {
  // Without a tracker file nothing is found; the run names the user's public key.
  Result none = claim();
  ASSERT_EQ(none.status, 0) << none.err << none.out;
  EXPECT_NE(none.out.find("Latest checkpoint: 4"), std::string::npos);
  EXPECT_NE(none.out.find("Last claimed checkpoint: 1"), std::string::npos);
  EXPECT_NE(none.out.find("Claiming rewards from checkpoint 2 to 4 (limit: 5, latest: 4, cooldown: 0)"), std::string::npos);
  EXPECT_NE(none.out.find("No valid checkpoints with rewards to claim"), std::string::npos);
  const auto at = none.out.find("add user ");
  ASSERT_NE(at, std::string::npos) << none.out;
  const std::string public_key = none.out.substr(at + 9, 64);
  EXPECT_EQ(none.out.find(KEY), std::string::npos);

  // Checkpoint 2 pays 10 / 3 = 3 per job; checkpoint 3 (2 / 3) pays nothing; types 6 and 16
  // are not asked for; task 13's proof is too high: its checkpoint 4 waits for a later run.
  const VProvingJobDataID a = job(7, 2), b = job(6, 2, 1), c = job(55, 3, 2), d = job(16, 3, 3), e = job(9, 4, 13),
                          f = job(56, 2, 4);
  write_file(dir / (public_key + ".json"),
             Json{{"coordinator", {{"2", {a.to_hex_string(), b.to_hex_string()}}, {"3", {c.to_hex_string()}}, {"4", {e.to_hex_string()}}}},
                  {"realms", Json::array({Json{{"id", 0}, {"checkpoints", {{"2", {"0x" + f.to_hex_string()}}, {"3", {d.to_hex_string()}}}}}})}}
                 .dump());
  const Result r = claim();
  EXPECT_EQ(r.status, 1) << r.out;  // the stand-in network cannot prove the session
  EXPECT_NE(r.out.find("Checkpoint 2 - Found 2 valid jobs"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Checkpoint 3 - Found 1 valid jobs"), std::string::npos);
  EXPECT_NE(r.out.find("Skipping job proof for checkpoint 4, job " + e.debug_string() + ": proof height 13 exceeds 12"),
            std::string::npos);
  EXPECT_NE(r.out.find("Claiming up to checkpoint 2: 1 jobs are left for a later run"), std::string::npos);
  EXPECT_NE(r.out.find("Checkpoint 2 - Reward: 3, Jobs: 2"), std::string::npos);
  EXPECT_NE(r.out.find("  - " + a.to_hex_string() + " (coordinator)"), std::string::npos);
  EXPECT_NE(r.out.find("  - " + f.to_hex_string() + " (realm:0)"), std::string::npos);
  EXPECT_NE(r.out.find("Skipping checkpoint 3 due to zero reward (fees_collected=2, gutas_completed=3)"), std::string::npos);
  EXPECT_NE(r.out.find("Executing 3 contract calls in single transaction"), std::string::npos);
  EXPECT_NE(r.out.find("\"claim_guta_rewards_2\""), std::string::npos);
  EXPECT_EQ(r.out.find("Successfully claimed rewards"), std::string::npos);
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;

  const auto output = [](VProvingJobDataID id) { return id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0); };
  const auto coordinator_asked = proof_requests(coordinator);
  EXPECT_EQ(coordinator_asked, (std::vector<VProvingJobDataID>{output(a), output(c), output(e)}));
  EXPECT_EQ(proof_requests(realm), std::vector<VProvingJobDataID>{output(f)});
  EXPECT_TRUE(realm.calls_of("vyn_submit_user_end_cap").empty());
}

TEST_F(ClaimRewardsProcess, EndsEarlyWithoutWorkOrOnTheFirstBadInput) {
  const std::string a = job(7, 2).to_hex_string();
  // A limit of 0 examines nothing, and says that the given job is left, and what reaches it.
  Result r = claim({"--limit", "0", "--job", a + ":coordinator"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("1 jobs not claimed (nothing claimed)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(a), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--limit 0 visits no checkpoint; run with --limit 1 to reach its checkpoint 2"), std::string::npos)
      << r.err;
  EXPECT_TRUE(proof_requests(coordinator).empty());
  // Given jobs are asked for at every checkpoint until the limit, the tracker unread.
  write_file(dir / "unreadable.json", "{");
  r = claim({"--limit", "2", "--job", a + ":coordinator", "--job", job(6, 2).to_hex_string() + ":realm:0"});
  EXPECT_EQ(proof_requests(coordinator).size(), 2u) << r.out;
  EXPECT_TRUE(proof_requests(realm).empty());
  // Nothing after the last claimed checkpoint.
  latest = 41;
  last_claimed = 41;
  r = claim();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("No new checkpoints to claim (latest: 41, cooldown: 0, max claimable: 41)"), std::string::npos) << r.out;
  latest = 4;
  last_claimed = 1;

  const size_t before = coordinator.calls().size() + realm.calls().size();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--job", a + ":realm"}, "Error: Invalid location spec: " + a + ":realm\n"},
      {{"--fingerprint", "xyz"}, "Error: Failed to parse fingerprint: "},
      {{"-s", "software-defined"}, "Error: software defined sign need fingerprint"},
  };
  for (const auto& c : cases) {
    r = claim(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
  }
  EXPECT_EQ(proof_requests(coordinator).size(), 2u);
  // A private key that is not hexadecimal digits in pairs fails before the network is asked
  // anything.
  const size_t asked = coordinator.calls().size() + realm.calls().size();
  r = run({"claim-rewards", "-p", KEY.substr(1)}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(coordinator.calls().size() + realm.calls().size(), asked);
  EXPECT_GT(asked, before);
}

}  // namespace

namespace {

// Failures are reported, not taken for "nothing to claim": no proof answered, the last
// claimed checkpoint unknown (starting over would claim again), a tracker that cannot be read.
TEST_F(ClaimRewardsProcess, FailuresEndWithStatusOne) {
  const std::string a = job(7, 2).to_hex_string();
  proofs_fail = true;
  Result r = claim({"--limit", "2", "--job", a + ":coordinator"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.err.starts_with("Error: Failed to get any of 2 job proofs: ")) << r.err;
  EXPECT_NE(r.err.find("proof store down"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("No valid checkpoints with rewards to claim"), std::string::npos);
  proofs_fail = false;

  last_claimed_fails = true;
  const size_t asked = proof_requests(coordinator).size();
  r = claim({"--job", a + ":coordinator"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.err.starts_with("Error: Failed to query last claimed checkpoint: ")) << r.err;
  EXPECT_EQ(proof_requests(coordinator).size(), asked);
  last_claimed_fails = false;

  // The tracker's name is the user's public key; a link to itself cannot be looked at.
  r = claim();
  const auto at = r.out.find("add user ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string public_key = r.out.substr(at + 9, 64);
  std::filesystem::create_symlink(public_key + ".json", dir / (public_key + ".json"));
  r = claim();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.err.starts_with("Error: Failed to read job tracker " + public_key + ".json: ")) << r.err;
}

}  // namespace

namespace {

// A job whose reward proof cannot be had stops the claim before its checkpoint: a claim of a
// later one would mark it claimed, and the next run would start after it. The run ends with
// status 1 naming every job it left, which a later run asks for again.
TEST_F(ClaimRewardsProcess, AJobLeftOutStopsTheClaimBeforeItsCheckpoint) {
  rewarded = {2, 3, 4};
  Result first = claim();
  const auto at = first.out.find("add user ");
  ASSERT_NE(at, std::string::npos) << first.out;
  const std::string tracker = first.out.substr(at + 9, 64) + ".json";
  const auto jobs_at = [](std::vector<VProvingJobDataID> ids) {
    Json coordinator = Json::object();
    for (const auto& id : ids) coordinator[std::to_string(id.goal_id)].push_back(id.to_hex_string());
    return Json{{"coordinator", coordinator}, {"realms", Json::array()}};
  };
  struct Case {
    const char* what;
    std::vector<VProvingJobDataID> tracked;  // none: the jobs below are given with --job
    std::vector<VProvingJobDataID> given;
    size_t calls;                  // executed; 0: nothing was claimed
    uint64_t last;                 // the checkpoint the claim marks claimed
    std::string left;              // the warning of a partial claim, if any
    std::vector<VProvingJobDataID> named;  // in the error, when nothing was claimed
  };
  const Case cases[] = {
      {"a fetch fails at checkpoint 3", {job(7, 2), job(7, 3, 66), job(7, 4, 1)}, {}, 3, 2,
       "Claiming up to checkpoint 2: 2 jobs are left for a later run", {}},
      {"a proof too high at checkpoint 3", {job(7, 2), job(7, 3, 13), job(7, 4, 1)}, {}, 3, 2,
       "Claiming up to checkpoint 2: 2 jobs are left for a later run", {}},
      {"a fetch fails at the first checkpoint", {job(7, 2, 66), job(7, 3), job(7, 4, 1)}, {}, 0, 0, "",
       {job(7, 2, 66), job(7, 3), job(7, 4, 1)}},
      // Given jobs are asked for at every checkpoint: found at its own, a job is not missing.
      {"given jobs each found at its own checkpoint", {}, {job(7, 2, 67), job(7, 4, 67)}, 3, 4, "", {}},
      {"a given job found nowhere", {}, {job(7, 2, 67), job(7, 4, 66)}, 3, 2,
       "Claiming up to checkpoint 2: 1 jobs are left for a later run", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    std::filesystem::remove(dir / tracker);
    if (!c.tracked.empty()) write_file(dir / tracker, jobs_at(c.tracked).dump());
    for (const auto& id : c.given) args.insert(args.end(), {"--job", id.to_hex_string() + ":coordinator"});
    const Result r = claim(args);
    // The stand-in network cannot prove the session: every run ends with status 1.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("Successfully claimed rewards"), std::string::npos);
    if (c.calls == 0) {
      EXPECT_EQ(r.out.find("contract calls in single transaction"), std::string::npos) << r.out;
      EXPECT_TRUE(r.err.starts_with("Error: " + std::to_string(c.named.size()) + " jobs not claimed (nothing claimed)"))
          << r.err;
      for (const auto& id : c.named) EXPECT_NE(r.err.find(id.to_hex_string() + " (coordinator, checkpoint "), std::string::npos);
      continue;
    }
    EXPECT_NE(r.out.find("Executing " + std::to_string(c.calls) + " contract calls in single transaction"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Claiming rewards up to checkpoint " + std::to_string(c.last) + "\n"), std::string::npos) << r.out;
    if (c.left.empty()) EXPECT_EQ(r.out.find("left for a later run"), std::string::npos);
    else EXPECT_NE(r.out.find(c.left), std::string::npos);
  }
}

}  // namespace

namespace {

// A job of a checkpoint past the 256 a node keeps can never be proven again: it is named
// with its reason and holds back no later checkpoint; the run fails only while a job is
// left out for a reason that may pass.
// A given job whose checkpoint lies past where --limit stops the walk is named with the
// limit that reaches it, not with the node's answer at a checkpoint it is not of.
TEST_F(ClaimRewardsProcess, AGivenJobPastTheLimitNamesTheLimit) {
  rewarded = {2, 3, 4};
  const VProvingJobDataID late = job(7, 4, 67);
  const Result r = claim({"--limit", "1", "--job", late.to_hex_string() + ":coordinator"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("its checkpoint 4 is past checkpoint 2, where --limit 1 stopped the walk from checkpoint 2; run with "
                       "--limit 3 to reach it"),
            std::string::npos)
      << r.err;
  // With that limit it is claimed.
  const Result reached = claim({"--limit", "3", "--job", late.to_hex_string() + ":coordinator"});
  EXPECT_NE(reached.out.find("Claiming rewards up to checkpoint 4\n"), std::string::npos) << reached.out << reached.err;
}

TEST_F(ClaimRewardsProcess, AJobWhoseProofIsGoneForGoodNoLongerBlocksLaterClaims) {
  latest = 300;
  pruned_below = latest - 256;
  rewarded = {2, 280, 290};
  Result first = claim();
  const auto at = first.out.find("add user ");
  ASSERT_NE(at, std::string::npos) << first.out;
  const std::string tracker = first.out.substr(at + 9, 64) + ".json";
  const auto track = [&](std::vector<VProvingJobDataID> ids) {
    Json coordinator = Json::object();
    for (const auto& id : ids) coordinator[std::to_string(id.goal_id)].push_back(id.to_hex_string());
    write_file(dir / tracker, Json{{"coordinator", coordinator}, {"realms", Json::array()}}.dump());
  };
  const auto gone = job(7, 2), later = job(7, 280), failing = job(7, 290, 66);
  const std::string named = gone.to_hex_string() + " (coordinator, checkpoint 2): its proof is gone for good";

  // Only the gone job: nothing to claim, nothing that a later run could claim: success.
  track({gone});
  Result r = claim();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Not claimed, for good: " + named), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("No valid checkpoints with rewards to claim"), std::string::npos) << r.out;

  // Beside it, the job of checkpoint 280 is claimed (the stand-in network then fails to prove).
  track({gone, later});
  r = claim();
  EXPECT_NE(r.out.find("Executing 3 contract calls in single transaction"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Claiming rewards up to checkpoint 280\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("jobs not claimed"), std::string::npos) << r.err;

  // A job that may yet be had keeps the run failing, and the gone one is named beside it.
  track({gone, later, failing});
  r = claim();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Claiming up to checkpoint 280: 1 jobs are left for a later run"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Claiming rewards up to checkpoint 280\n"), std::string::npos) << r.out;
  const auto first_fails = job(7, 280, 66);
  track({gone, first_fails, job(7, 290)});
  r = claim();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: 2 jobs not claimed (nothing claimed); a later run asks for them again; "
                                "1 jobs are gone for good"))
      << r.err;
  EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(first_fails.to_hex_string() + " (coordinator, checkpoint 280): "), std::string::npos)
      << r.err;

  // Given with --job, the same.
  std::filesystem::remove(dir / tracker);
  r = claim({"--job", gone.to_hex_string() + ":coordinator"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Not claimed, for good: " + named), std::string::npos) << r.out;
  // Nothing was asked of the node for the gone job.
  for (const auto& id : proof_requests(coordinator)) EXPECT_NE(id.goal_id, gone.goal_id);
}

}  // namespace

namespace {

// An edge answers a job from each of the five checkpoints up to its own, and --job asks at
// every checkpoint: the job is still claimed once. So is a job a tracker lists twice.
TEST_F(ClaimRewardsProcess, AJobFoundAtEveryCheckpointOfItsSearchWindowIsClaimedOnce) {
  latest = 12;
  rewarded = {3, 10};
  // The first claim method of the executed calls (the log shows the first of their text).
  const auto first_method = [](const Result& r) {
    const auto at = r.out.find("\"claim_guta_rewards_");
    return at == std::string::npos ? std::string() : r.out.substr(at + 1, 20);
  };
  const VProvingJobDataID early = job(7, 3, 68), late = job(7, 10, 68);
  Result r = claim({"--job", early.to_hex_string() + ":coordinator"});
  EXPECT_NE(r.out.find("Checkpoint 3 - Reward: 3, Jobs: 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Executing 3 contract calls in single transaction"), std::string::npos) << r.out;
  EXPECT_EQ(first_method(r), "claim_guta_rewards_1") << r.out;
  // Found at checkpoints 6 to 10, asked at 2 to 11.
  r = claim({"--limit", "10", "--job", late.to_hex_string() + ":coordinator"});
  EXPECT_NE(r.out.find("Checkpoint 10 - Reward: 3, Jobs: 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Executing 3 contract calls in single transaction"), std::string::npos) << r.out;
  EXPECT_EQ(first_method(r), "claim_guta_rewards_1") << r.out;
  // Both given: one item each, in one call of two.
  r = claim({"--limit", "10", "--job", early.to_hex_string() + ":coordinator", "--job", late.to_hex_string() + ":realm:0"});
  EXPECT_NE(r.out.find("Checkpoint 3 - Reward: 3, Jobs: 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Checkpoint 10 - Reward: 3, Jobs: 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Executing 3 contract calls in single transaction"), std::string::npos) << r.out;
  EXPECT_EQ(first_method(r), "claim_guta_rewards_2") << r.out;

  // The tracker lists the job at its checkpoint and the one before, from both nodes.
  const auto at = r.out.find("add user ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string id = early.to_hex_string();
  write_file(dir / (r.out.substr(at + 9, 64) + ".json"),
             Json{{"coordinator", {{"2", {id}}, {"3", {id, "0x" + id}}}},
                  {"realms", Json::array({Json{{"id", 0}, {"checkpoints", {{"3", {id}}}}}})}}
                 .dump());
  r = claim();
  EXPECT_NE(r.out.find("Checkpoint 3 - Reward: 3, Jobs: 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Executing 3 contract calls in single transaction"), std::string::npos) << r.out;
  EXPECT_EQ(first_method(r), "claim_guta_rewards_1") << r.out;
}

// No contract of this system serves the claim methods: a network without them is told so
// before a session starts, naming the contract and the method.
TEST_F(ClaimRewardsProcess, AClaimTheNetworksContractsCannotTakeFailsBeforeAnySession) {
  const std::string a = job(7, 2).to_hex_string() + ":coordinator";
  struct Case {
    const char* what;
    std::map<uint64_t, std::vector<std::string>> contracts;
    std::string error;
  };
  const Case cases[] = {
      {"a token as contract 1", {{0, {"simple_claim_pow_rewards"}}, {1, {"transfer", "mint"}}},
       "Error: contract 1 has no method \"claim_guta_rewards_1\": the reward contracts that serve the claim methods are not "
       "part of this system"},
      {"no end_session", {{0, {"simple_claim_pow_rewards"}}, {1, {"claim_guta_rewards_1"}}},
       "Error: contract 1 has no method \"end_session\": "},
      {"no contract 0", {{1, {"claim_guta_rewards_1", "end_session"}}},
       "Error: contract 0 (method \"simple_claim_pow_rewards\") is not on this network ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    contracts = c.contracts;
    const Result r = claim({"--limit", "1", "--job", a});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_NE(r.err.find("the reward contracts that serve the claim methods are not part of this system, so this network "
                         "cannot take the claim; nothing was submitted"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("start new user proving session"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("contract calls in single transaction"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(realm.calls_of("vyn_submit_user_end_cap").empty());
}

// Without a tracker file the run ends as one with nothing to claim, and says which file it
// looked for in which folder.
TEST_F(ClaimRewardsProcess, AMissingTrackerIsNamedWithItsFolder) {
  const Result r = claim();
  ASSERT_EQ(r.status, 0) << r.err;
  const auto at = r.out.find("add user ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string file = r.out.substr(at + 9, 64) + ".json";
  EXPECT_NE(r.out.find("No job tracker " + file + " in " + std::filesystem::canonical(dir.path()).string() + ": "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("No valid checkpoints with rewards to claim"), std::string::npos);
}

}  // namespace
