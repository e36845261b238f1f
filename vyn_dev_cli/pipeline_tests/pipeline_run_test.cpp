// The two pipeline test commands as real processes over a redis-server of their own: the
// whole network in one process, from an empty state to a checkpoint carrying a user's
// session. Every circuit is built by the child: a heavy test.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "kvv_store_lmdbx/store.hpp"
#include "run_cli.hpp"
#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_node/coordinator/state/processor.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace {

using namespace dev_cli_test;

// Cuts the label out from between the colour code and the reset. For "\x1b[94msetup mgr\x1b[0m: "
// start is 0 and end is 14, so substr(5, 9) gives "setup mgr". The tests compare the whole list,
// so a lap added, dropped or moved in a command shows up as a difference.
std::vector<std::string> laps(const std::string& out) {
  std::vector<std::string> messages;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto start = line.find("\x1b[94m"), end = line.find("\x1b[0m: ");
    if (start != std::string::npos && end != std::string::npos) messages.push_back(line.substr(start + 5, end - start - 5));
  }
  return messages;
}

// The prefix has to stand at the very start of a line; the same text further along does not count.
// Without a match the list is empty, so callers check its size before they index it.
std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) found.push_back(line);
  return found;
}

// These laps come before any contract work. The run without an artifact is compared with this list
// too, so its last entry has to stay the last lap before the contract builder begins.
const std::vector<std::string> HARNESS_START = {"start",
                                                "connected to redis",
                                                "initialized store",
                                                "created proof verifier",
                                                "built coordinator worker circuits",
                                                "created coordinator nodes",
                                                "finished building wallet/zksig circuits"};
// The user's session, after the requests are sent. The closing "finished jobs" also serves the
// test that kills Redis, where its absence shows that the run was cut short.
const std::vector<std::string> SESSION = {"start: init VYNUPSStepCircuitManager",
                                          "end: init VYNUPSStepCircuitManager",
                                          "setup mgr",
                                          "started up",
                                          "START USER PROVING SESSION",
                                          "proved ups_start",
                                          "proved token.simple_mint_debug(amount: 1000)",
                                          "proved token.simple_transfer(recipient: 2, amount: 100)",
                                          "generated zk signature for UPS transaction batch",
                                          "aggregated all UPS proofs into a single proof",
                                          "Proved End Cap for UPS Session 🎉",
                                          "✅ Verified End Cap Proof",
                                          "finished jobs"};
// The two sources differ just in the order of compilation: the artifact gives claim, transfer,
// mint, and the other source gives the reverse. The list opens with a second "start" because the
// contract builder has its own timer.
std::vector<std::string> contract_laps(bool from_artifact) {
  std::vector<std::string> v{"start"};
  if (from_artifact)
    v.insert(v.end(), {"compiled simple_claim", "compiled simple_transfer", "compiled simple_mint_debug"});
  else
    v.insert(v.end(), {"compiled simple_mint_debug", "compiled simple_transfer", "compiled simple_claim"});
  v.insert(v.end(), {"finished building fn circuits", "start: setup circuits", "end: setup circuits"});
  return v;
}
// Joins the parts in the order a full run prints them: 7 harness laps, 7 contract laps, "sent
// requests" and 13 session laps, 28 in all.
std::vector<std::string> expected_laps(bool from_artifact) {
  std::vector<std::string> v = HARNESS_START;
  for (auto& l : contract_laps(from_artifact)) v.push_back(l);
  v.push_back("sent requests");
  for (auto& l : SESSION) v.push_back(l);
  return v;
}

// GoogleTest makes a new fixture object for each test, so each one gets its own Redis server and
// directory and no test sees the keys or the store of another.
class PipelineCommand : public ::testing::Test {
 protected:
  std::unique_ptr<vyn_test::RedisServer> server_ = vyn_test::RedisServer::start();
  TempDir dir_;
  // The limit is 15 minutes because the child builds its circuits itself before it can prove
  // anything.
  Result cli(std::vector<std::string> args) {
    return run(args, dir_.path(), {}, std::chrono::seconds(900));
  }
  // The store path is passed explicitly, so the test can open the same directory after the child
  // has ended.
  std::vector<std::string> group1_args() {
    return {"test-full-group1", "--redis-url", server_->url(), "--db-path", (dir_ / "db").string()};
  }
  // Where test-full-group1 reads the compiled contract, relative to its working directory.
  void place_artifact() {
    const auto artifact = dir_ / "vyn_dev_cli/basic_ups/target/basic_ups.json";
    // copy_file does not create missing directories, so the parents have to be made first.
    std::filesystem::create_directories(artifact.parent_path());
    std::filesystem::copy_file(std::filesystem::path(BASIC_UPS_DIR) / "target/basic_ups.json", artifact);
  }
};

using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;

}  // namespace

TEST_F(PipelineCommand, RegisterV2CarriesTheSessionIntoACheckpointThenRefusesTheSameRedis) {
  const Result r = cli({"test-register-v2", "--redis-url", server_->url(), "--db-path", (dir_ / "db").string()});
  // A failed run can print a great deal, so the message keeps the last 4000 characters. With 10000
  // characters it starts at 6000; with fewer than 4000 it starts at 0, which keeps the unsigned
  // subtraction from wrapping round.
  ASSERT_EQ(r.status, 0) << r.err << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  auto expected = expected_laps(false);
  EXPECT_EQ(laps(r.out), expected);
  // The "rr: " result line belongs to test-full-group1, and this command prints none.
  EXPECT_TRUE(lines_starting(r.out, "rr: ").empty());
  // Key 1's public key computed by the circuit's record and from the private key.
  const auto key = lines_starting(r.out, "pub_key_0 "), alt = lines_starting(r.out, "pub_alt_0 ");
  // The sizes are asserted, not just expected, because the lines below index the first element.
  ASSERT_EQ(key.size(), 1u);
  ASSERT_EQ(alt.size(), 1u);
  // Captures the last element of the printed tuple: a line ending in ", (VHashOut(X))" gives
  // "VHashOut(X)". That is the form in which the "pub_alt_0 " line prints its key, so the two
  // texts can be compared directly.
  const std::regex tail(R"(, \((VHashOut\(.*\))\)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(key[0], m, tail)) << key[0];
  EXPECT_EQ(m[1].str(), alt[0].substr(std::string("pub_alt_0 ").size()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "db")) << "the run keeps its state in memory";

  // The first run has left its keys in this server, and that is what the second one must refuse.
  // No flush may come between the two.
  const Result again = cli({"test-register-v2", "--redis-url", server_->url()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error: redis " + server_->url() +
                           " already holds pipeline data (wq1, rwq1, task_store): use an empty database\n");
}

TEST_F(PipelineCommand, FullGroup1LeavesCheckpointThreeWithAVerifiedTransitionProof) {
  // Without the artifact the run stops at the contract, after the key pair.
  const Result missing = cli(group1_args());
  EXPECT_EQ(missing.status, 1);
  auto until_contract = HARNESS_START;
  until_contract.push_back("start");  // the contract builder's own timer
  EXPECT_EQ(laps(missing.out), until_contract) << missing.err;
  EXPECT_EQ(missing.err, "Error: cannot read ./vyn_dev_cli/basic_ups/target/basic_ups.json: No such file or directory\n");
  // The failed run got past its Redis and store laps. Keys left behind would make the next run
  // refuse the database, so both Redis and the store directory are emptied before the real run.
  server_->flush_all();
  std::filesystem::remove_all(dir_ / "db");

  place_artifact();
  const Result r = cli(group1_args());
  ASSERT_EQ(r.status, 0) << r.err << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  // True selects the artifact's order of compilation, which is the reverse of the one in the
  // register test.
  EXPECT_EQ(laps(r.out), expected_laps(true));
  const auto results = lines_starting(r.out, "rr: ");
  ASSERT_EQ(results.size(), 1u);
  // Of these fields just the checkpoint number is checked by value; for the others it is enough
  // that the label is printed.
  for (const char* field : {"checkpoint_id: 3", "guta_stats:", "top_line_proof:", "checkpoint_tree_root:", "proof_id:"})
    EXPECT_NE(results[0].find(field), std::string::npos) << field << " in " << results[0];

  // What the run committed: checkpoint 3 in the LMDB store, its transition proof in Redis.
  vyn_test::AsioRunner runner;
  // The child has exited by now, so this reads what it left on disk and not the state of a live
  // process.
  auto store = kvv_store_lmdbx::KVVlibmdbxStore::new_write((dir_ / "db").string());
  ASSERT_TRUE(store) << store.error().message;
  auto latest = runner.run(CR::get_latest_l2_block_state(*store));
  ASSERT_TRUE(latest) << latest.error().message;
  EXPECT_EQ(latest->checkpoint_id, 3u);
  // Every checkpoint's leaf as stored is the leaf its tree holds, over the roots of its
  // state: the realm's hand-downs into the shared store left the coordinator's records.
  for (uint64_t c = 1; c <= latest->checkpoint_id; ++c) {
    // Adds the checkpoint number to the failures inside the loop, which would otherwise not tell
    // which round they belong to.
    SCOPED_TRACE(c);
    auto leaf = runner.run(CR::get_checkpoint_leaf_data(*store, c));
    ASSERT_TRUE(leaf) << leaf.error().message;
    auto in_tree = runner.run(CR::get_checkpoint_tree_leaf_hash(*store, c, c));
    ASSERT_TRUE(in_tree) << in_tree.error().message;
    // The stored leaf is hashed again and compared with the hash in the tree, so a leaf record
    // overwritten after the tree was updated shows up here.
    EXPECT_EQ(leaf->vfhash(), *in_tree);
    auto roots = runner.run(CR::get_checkpoint_global_state_roots(*store, c));
    ASSERT_TRUE(roots) << roots.error().message;
    // The same comparison one level down: the leaf names a root over the global state, and the
    // stored roots must hash to it.
    EXPECT_EQ(leaf->global_chain_root, roots->vfhash());
  }
  auto pool = runner.run(vyn_store::queue::new_redis_async_pool(server_->url(), 2));
  ASSERT_TRUE(pool) << pool.error().message;
  // "wq1" has to be the name the run stored its proofs under; with another name the lookup below
  // would look in the wrong place.
  const vyn_store::queue::ProofStoreRedisAsync proofs("wq1", *pool);
  const auto config = vyn_node::coordinator::processor::CoordinatorConfig::get_standard();
  // The id is worked out from the standard configuration and checkpoint 3, the one just confirmed
  // as the latest, and is not taken from the child's output.
  const auto transition = vyn_node::coordinator::state::output_id(vyn_node::coordinator::state::block_job_ids(config, 3).transition);
  auto proof = runner.run(proofs.get_proof_by_id(transition));
  ASSERT_TRUE(proof) << proof.error().message;
  const auto verifier = vyn_node::verifier::get_cached_generic_verifier();
  // Finding the proof is not enough: it is verified as the circuit type it should have, so a proof
  // of another kind stored under this id would fail.
  EXPECT_TRUE(verifier.verify_proof_of_type(vyn_core::ProvingJobCircuitType::GenerateRollupStateTransitionProof, *proof));
}


// Redis gone in the middle of the last realm cycle: the run ends by itself with an error,
// and the LMDB store opens at the checkpoint of the cycle before.
TEST_F(PipelineCommand, RedisKilledInARealmCycleEndsTheRunAndKeepsTheLastCommittedCheckpoint) {
  // Without the artifact the child would stop at the contract and never reach the session.
  place_artifact();
  // The child is started directly because cli() returns only once the process has ended, and this
  // test has to act while it runs.
  vyn_testing::Child child(VYN_DEV_CLI_BIN, group1_args(), dir_.path(), environment(dir_.path()));
  // The session's last lap; the realm cycle carrying its end cap starts right after it.
  ASSERT_TRUE(child.wait_for("Verified End Cap Proof", std::chrono::seconds(900))) << child.out << child.err;
  // The kill must follow straight after the lap seen above: a later one could let the realm cycle
  // finish and commit.
  server_->kill_now();
  const auto killed = std::chrono::steady_clock::now();
  // finish waits up to 120 seconds while the check below allows 60, so an exit that is merely slow
  // is still collected and reported as slow.
  const int status = child.finish(std::chrono::seconds(120));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(60));
  EXPECT_EQ(status, 1) << child.err;
  EXPECT_TRUE(child.err.starts_with("Error: ")) << child.err;
  const auto seen = laps(child.out);
  // "finished jobs" closes a full session, so a count of 0 confirms that Redis went away before
  // the run was done.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "finished jobs"), 0) << child.out;

  auto store = kvv_store_lmdbx::KVVlibmdbxStore::new_write((dir_ / "db").string());
  ASSERT_TRUE(store) << store.error().message;
  // A complete run ends at checkpoint 3, as the test above shows. Here the interrupted cycle must
  // leave nothing behind, so the store still stands at 2.
  EXPECT_EQ(vyn_test::AsioRunner().run(CR::get_latest_l2_block_state(*store)).value().checkpoint_id, 2u);
}
