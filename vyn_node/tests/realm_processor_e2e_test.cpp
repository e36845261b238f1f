// A realm block with real proofs from end to end: two users' end caps from the session
// fixture taken in by the realm edge's intake over the processor's LMDB store, and one
// registration from the coordinator's checkpoint; the processor publishes the block, the
// worker program proves every job it claims from the edge program (which checks each
// proof with the built-in verifier and against the job's input), and the coordinator's
// next checkpoint, carrying the model's realm root, commits the block. Heavy: the worker
// builds every circuit.

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>

#include "support/realm_edge_fixture.hpp"
#include "support/realm_processor_world.hpp"
#include "support/session_end_caps.hpp"
#include "vyn_node/realm/edge/mod.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"

namespace {

using namespace realm_test;
using session_end_caps::EndCap;
using session_end_caps::SessionUsers;
namespace edge_test = vyn_edge_test;

// The worker's records of its proofs: seconds after `start` and the job's circuit type.
std::vector<std::pair<double, std::string>> proved_jobs(const std::string& log, std::chrono::system_clock::time_point start) {
  std::vector<std::pair<double, std::string>> out;
  static const std::regex line(
      R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})\d*Z\s+INFO Successfully submitted proof for job: [^\n]*?circuit_type: (\w+))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    const auto at = std::chrono::system_clock::from_time_t(::timegm(&tm)) + std::chrono::milliseconds(std::stoi(m[7]));
    out.emplace_back(std::chrono::duration<double>(at - start).count(), m[8]);
  }
  return out;
}

class RealmBlockEndToEnd : public ProcessorTest {
 protected:
  void prove_a_block(size_t end_caps);
};

void RealmBlockEndToEnd::prove_a_block(size_t end_caps) {
  const SessionUsers users(end_caps);
  std::vector<EndCap> caps;
  for (size_t i = 0; i < users.size(); ++i) caps.push_back(users.end_cap(users.user(i)));
  const auto fx = users.fixture(users.user(0));

  // Checkpoints 0 and 1 as the sessions' checkpoint tree has them; checkpoint 2 (the
  // sessions' own) through the processor, registering one user of this realm.
  users.seed(*lmdb_, runner_, 1);
  for (uint64_t c = 0; c < SessionUsers::kCheckpoint; ++c) coordinator_.set_leaf(c, users.checkpoint_leaf_hash(c));
  const auto registration = SessionUsers::registration();
  publish(coordinator_.make_with(2, {registration}, {}, fx.state_roots(), fx.checkpoint_leaf().stats, 5));
  ok(processor_->sync_checkpoint(processor_->context(), 2, 1));
  ASSERT_EQ(core_ok(R::get_checkpoint_tree_root(*lmdb_, 2)), fx.checkpoint_tree_root());
  // The users' leaves as their sessions start from, committed at checkpoint 2.
  std::vector<vyn_data::vdata::VYNUserLeaf> leaves;
  for (const auto& c : caps) leaves.push_back(c.start_leaf);
  core_ok(RW::injest_user_leaves_imm(*lmdb_, 2, 4, leaves));
  for (const auto& l : leaves) model_.set(l);

  // The edge's intake over the processor's store: both accepted.
  const auto verifier = std::make_shared<const vyn_crypto::common::GenericCircuitVerifier>(
      vyn_node::verifier::get_cached_generic_verifier());
  const auto intake = vyn_node::realm::edge::RealmEdgeContext::create(
      lmdb_, queues_, queues_, verifier, rp::RealmConfig::get_standard(0),
      std::make_shared<vyn_node::realm::edge::VerifyPool>(2),
      edge_test::fixed_contract_heights({{0, ups_fixture::SessionFixture::kStateTreeHeight},
                                          {ups_fixture::SessionFixture::kContractId, ups_fixture::SessionFixture::kStateTreeHeight}}));
  for (const auto& c : caps) {
    auto r = runner_.run(intake->handle_recv_end_cap_from_user(c.input, c.proof));
    ASSERT_TRUE(r) << "user " << c.user_id << ": " << r.error().debug();
  }

  // The edge program over the same Redis, with the verifier on, and the worker program.
  edge_test::StandInCoordinator coordinator({
      {"vyn_get_user_id", [](const edge_test::Json&) -> vyn_rollup_utils::rpc::MethodResult { return 7; }},
      {"vyn_get_pending_job", [](const edge_test::Json&) -> vyn_rollup_utils::rpc::MethodResult { return nullptr; }},
  });
  edge_test::EdgeProcess::Options eo;
  eo.redis_url = redis_url();
  eo.coordinator = coordinator.url();
  eo.proof_verifier = true;
  edge_test::EdgeProcess edge(std::move(eo));
  const auto worker_dir = dir_->path() / "worker";
  std::filesystem::create_directories(worker_dir);
  {
    edge_test::Json cfg = {
        {"genesis", edge_test::Json::object()},
        {"whitelist", edge_test::Json::object()},
        {"network",
         {{"users_per_realm", rp::USERS_PER_REALM},
          {"global_user_tree_height", 24},
          {"realm_user_tree_height", 20},
          {"realm_configs", {{{"id", 0}, {"rpc_url", {edge.url()}}}}},
          {"coordinator_configs", {{{"id", 0}, {"rpc_url", {coordinator.url()}}}}},
          {"prover_url", nullptr},
          {"native_currency", "VYN"}}}};
    std::ofstream(worker_dir / "config.json") << cfg.dump();
  }
  const auto worker_log = worker_dir / "worker.log";
  const pid_t worker = edge_test::spawn_process(
      {"sh", "-c",
       "cd '" + worker_dir.string() + "' && exec '" + std::string(VYN_ROLLUP_CLI) +
           "' worker --config config.json --private-key "
           "0x00000000000000000000000000000000000000000000000000000000000000a7"},
      worker_log, {{"SPDLOG_LEVEL", "info"}});
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{worker};
  // The worker serves once its circuits are built.
  const auto ready_by = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (edge_test::read_file(worker_log).find("Running worker for edge: " + edge.url()) == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), ready_by) << edge_test::read_file(worker_log);
    ASSERT_EQ(edge_test::wait_exit(worker, std::chrono::milliseconds(200)), -1) << edge_test::read_file(worker_log);
  }

  // The block: slot start to the completion notice.
  processor_->synced = true;
  auto ctx = processor_->context();
  const auto wall_start = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < 4 && processor_->pending_checkpoint_id == 0; ++pass) ok(processor_->block_handle(ctx));
  const double block_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(processor_->pending_checkpoint_id, 3u) << edge.log();
  const auto result = realm_block_result(runner_, *queues_, 3);
  ASSERT_TRUE(result);
  std::printf("block of %zu end caps and 1 registration: %.2f s from the slot to the completion notice, top job %s\n",
              caps.size(), block_seconds, std::string(vyn_core::name(result->proof_id.circuit_type)).c_str());
  // Each proof as the worker handed it in, in order: the block's layers.
  const auto jobs = proved_jobs(edge_test::read_file(worker_log), wall_start);
  for (const auto& [at, job] : jobs) std::printf("  %6.2f s  %s\n", at, job.c_str());
  EXPECT_FALSE(jobs.empty());

  model_.set(registered_leaf(registration, 0));
  for (const auto& c : caps) model_.set(c.input.core.new_user_leaf);
  EXPECT_EQ(result->top_line_proof.new_root, model_.root());
  EXPECT_EQ(result->guta_stats.user_ops_processed, field::GoldilocksField{caps.size()});
  // The block's top proof passes the native check of its type.
  const auto top = core_ok(queues_->get_proof_by_id(vyn_core::output_proof_id(result->proof_id)));
  const auto checked = verifier->verify_proof_of_type(result->proof_id.circuit_type, top);
  EXPECT_TRUE(checked.has_value()) << checked.error().message;

  // The coordinator's checkpoint 3 carries the block's root: the sync pass commits it.
  publish(coordinator_.make(3, {}, model_.root()));
  ok(processor_->sync_handle(ctx));
  EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
  EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 3, 0, 4, 0)).value, model_.root());
  for (const auto& c : caps) EXPECT_EQ(core_ok(R::get_user_leaf_data(*lmdb_, 3, c.user_id)), c.input.core.new_user_leaf);
  EXPECT_EQ(core_ok(queues_->pending_users().get_pending_users_count()), 0u);
  EXPECT_FALSE(lmdb_->get_exact_if_exists(rp::snapshot_key(3))->has_value());
}

TEST_F(RealmBlockEndToEnd, TwoSessionEndCapsAndARegistrationInOneProvenBlock) { prove_a_block(2); }

// The block figure: eight end caps and the registration with one worker (run on demand).
TEST_F(RealmBlockEndToEnd, DISABLED_EightEndCaps) { prove_a_block(8); }

}  // namespace
