#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/proof_store_fixture.hpp"

using namespace vyn_store::queue;
using namespace vyn_test;
using vyn_core::ProvingJobDataType;
using vyn_core::VJobTopic;

namespace {
std::string fixed(const VProvingJobDataID& id) { return text(id.to_fixed_bytes()); }
}  // namespace

TEST_F(ProofStoreTest, KeyTexts) {
  EXPECT_EQ(store().biz_key(), "abc");
  EXPECT_EQ(store().proof_hash_key(12), "checkpoint_proofs:12-abc");
  EXPECT_EQ(store().public_inputs_key(), "public_inputs-abc");
  EXPECT_EQ(store().checkpoint_set_key(), "checkpoint_list-abc");
  EXPECT_EQ(store().goal_completion_key(), "PSNQV1-abc");
  EXPECT_EQ(store().notification_key(NotificationListNumber<CEQueueNotification>::value),
            "PSNQV1-abc-14723480296548813901");
  EXPECT_EQ(store().history_item_key(38674854179, 4), "PSHQV1-abc-38674854179_4");
  EXPECT_EQ(store().history_head_key(PROVING_JOB_HISTORY_QUEUE), "PSHQV1-abc-5930199816713752390");
  EXPECT_EQ(store().drain_list_key(1053495), "PSWQV1-abc-PSDQV1_-1053495");
  EXPECT_EQ(store().drain_list_key(7), "PSWQV1-abc-PSDQV1_-7");
  EXPECT_EQ(store().drain_saved_read_key(7), "PSWQV1-abc-DRAIN_CONSUMPTION_STATE-7");
  EXPECT_EQ(store().pending_users_key(), "RMPUQ-abc-PENDING_USERS");
  EXPECT_EQ(store().pending_saved_read_key(), "RMPUQ-abc-CONSUMPTION_STATE");
}

TEST_F(ProofStoreTest, ProofsAndPublicInputsLayout) {
  const auto id = job_id(12, 3);
  const auto proof = sample_proof(4000, 1);
  ASSERT_TRUE(run(store().set_proof_by_id(id, proof)));

  EXPECT_EQ(raw_->strings({"SMEMBERS", "checkpoint_list-abc"}), std::vector<std::string>{"12"});
  auto proofs = raw_->hgetall("checkpoint_proofs:12-abc");
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].first, fixed(id));
  EXPECT_EQ(proofs[0].second, text(proof.to_bytes()));
  auto inputs = raw_->hgetall("public_inputs-abc");
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].first, fixed(id));
  std::string want_inputs = std::string("\x06\0\0\0\0\0\0\0", 8);
  for (uint64_t i = 0; i < 6; ++i) {
    const uint64_t v = 100 + i;
    want_inputs += std::string(reinterpret_cast<const char*>(&v), 8);
  }
  EXPECT_EQ(inputs[0].second, want_inputs);
  for (const char* key : {"checkpoint_proofs:12-abc", "public_inputs-abc", "checkpoint_list-abc"})
    EXPECT_EQ(raw_->integer({"TTL", key}), -1) << key;

  auto back = run(store().get_proof_by_id(id));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, proof);
  EXPECT_EQ(*run(store().get_public_input_by_id(id)), proof.public_inputs);
  EXPECT_TRUE(*run(store().contains_id(id)));

  // First write wins in both hashes, and the second write still succeeds.
  ASSERT_TRUE(run(store().set_proof_by_id(id, sample_proof(4000, 2))));
  EXPECT_EQ(*run(store().get_proof_by_id(id)), proof);
  EXPECT_EQ(*run(store().get_public_input_by_id(id)), proof.public_inputs);

  // Another checkpoint: another proof hash, the same public-input hash.
  ASSERT_TRUE(run(store().set_proof_by_id(job_id(13), sample_proof(100, 3))));
  EXPECT_EQ(raw_->integer({"HLEN", "checkpoint_proofs:13-abc"}), 1);
  EXPECT_EQ(raw_->integer({"HLEN", "public_inputs-abc"}), 2);
}

TEST_F(ProofStoreTest, BytesAndAbsentEntries) {
  const auto id = job_id(5, 1);
  EXPECT_TRUE(run(store().get_bytes_by_id(id))->empty());
  EXPECT_FALSE(*run(store().contains_id(id)));
  auto missing = run(store().get_proof_by_id(id));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreErrorKind::Decode);
  EXPECT_FALSE(run(store().get_public_input_by_id(id)));

  ASSERT_TRUE(run(store().set_bytes_by_id(id, bytes_of("first"))));
  ASSERT_TRUE(run(store().set_bytes_by_id(id, bytes_of("second"))));
  EXPECT_EQ(text(*run(store().get_bytes_by_id(id))), "first");
  EXPECT_EQ(raw_->strings({"SMEMBERS", "checkpoint_list-abc"}), std::vector<std::string>{"5"});
  EXPECT_EQ(raw_->command({"HGET", "checkpoint_proofs:5-abc", fixed(id)}).str, "first");

  // A stored empty value reads as absent.
  const auto empty = job_id(5, 2);
  ASSERT_TRUE(run(store().set_bytes_by_id(empty, kvv::Bytes{})));
  EXPECT_FALSE(*run(store().contains_id(empty)));

  // Bytes that are not a proof, and public inputs that are not canonical.
  EXPECT_EQ(run(store().get_proof_by_id(id)).error().kind, CoreErrorKind::Decode);
  std::string bad_inputs = std::string("\x01\0\0\0\0\0\0\0", 8) + std::string(8, '\xff');
  raw_->command({"HSET", "public_inputs-abc", fixed(id), bad_inputs});
  auto bad = run(store().get_public_input_by_id(id));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("public input 0"), std::string::npos);

  EXPECT_EQ(run(store().inc_counter_by_id(id)).error().kind, CoreErrorKind::Unsupported);
}

TEST_F(ProofStoreTest, BatchWritesInOrderAndEmptyBatchSendsNothing) {
  const int64_t before = raw_->command_calls("sadd") + raw_->command_calls("hsetnx");
  std::vector<std::pair<VProvingJobDataID, JobBytes>> none;
  ASSERT_TRUE(run(store().set_bytes_by_id_batch(none)));
  EXPECT_EQ(raw_->command_calls("sadd") + raw_->command_calls("hsetnx"), before);

  std::vector<std::pair<VProvingJobDataID, JobBytes>> pairs{
      {job_id(1, 1), bytes_of("a")}, {job_id(2, 1), bytes_of("b")}, {job_id(1, 2), bytes_of("c")}};
  ASSERT_TRUE(run(store().set_bytes_by_id_batch(pairs)));
  EXPECT_EQ(raw_->integer({"HLEN", "checkpoint_proofs:1-abc"}), 2);
  EXPECT_EQ(raw_->integer({"SCARD", "checkpoint_list-abc"}), 2);

  // A failing pair stops the batch; the ones before it stay.
  raw_->command({"SET", "checkpoint_proofs:9-abc", "not a hash"});
  std::vector<std::pair<VProvingJobDataID, JobBytes>> broken{
      {job_id(8, 1), bytes_of("x")}, {job_id(9, 1), bytes_of("y")}, {job_id(10, 1), bytes_of("z")}};
  auto r = run(store().set_bytes_by_id_batch(broken));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("WRONGTYPE"), std::string::npos);
  EXPECT_EQ(raw_->integer({"HLEN", "checkpoint_proofs:8-abc"}), 1);
  EXPECT_EQ(raw_->integer({"EXISTS", "checkpoint_proofs:10-abc"}), 0);
}

TEST_F(ProofStoreTest, CleanupDropsOldCheckpointsAndTheirPublicInputs) {
  vyn_test::LogCapture log("vyn_store::queue::redis_queue");
  for (uint64_t goal : {700u, 743u, 744u, 900u}) {
    ASSERT_TRUE(run(store().set_proof_by_id(job_id(goal, 1), sample_proof(64, goal))));
    ASSERT_TRUE(run(store().set_proof_by_id(job_id(goal, 2), sample_proof(64, goal + 1))));
  }
  // Goal ids whose bytes compare differently from their values (little-endian).
  const auto wide_low = job_id(0x1ff, 1), wide_high = job_id(0x10000000000ULL, 1);
  raw_->command({"HSET", "public_inputs-abc", fixed(wide_low), "x", fixed(wide_high), "y", "short", "z"});

  // Threshold 0: nothing selected, nothing logged.
  ASSERT_TRUE(run(store().cleanup_old_proofs(100, 256)));
  EXPECT_EQ(raw_->integer({"SCARD", "checkpoint_list-abc"}), 4);
  EXPECT_FALSE(log.contains("Cleaned up"));

  const int64_t srem_before = raw_->command_calls("srem");
  ASSERT_TRUE(run(store().cleanup_old_proofs(1000, 256)));
  EXPECT_TRUE(log.contains("info|Cleaned up 2 old checkpoints < 744"));
  EXPECT_EQ(raw_->command_calls("srem"), srem_before + 1);
  auto members = raw_->strings({"SMEMBERS", "checkpoint_list-abc"});
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"744", "900"}));
  EXPECT_EQ(raw_->integer({"EXISTS", "checkpoint_proofs:700-abc"}), 0);
  EXPECT_EQ(raw_->integer({"EXISTS", "checkpoint_proofs:743-abc"}), 0);
  EXPECT_EQ(raw_->integer({"HLEN", "checkpoint_proofs:744-abc"}), 2);
  EXPECT_EQ(raw_->integer({"HLEN", "checkpoint_proofs:900-abc"}), 2);

  std::vector<std::string> fields;
  for (auto& [f, v] : raw_->hgetall("public_inputs-abc")) fields.push_back(f);
  std::sort(fields.begin(), fields.end());
  std::vector<std::string> want = {fixed(job_id(744, 1)), fixed(job_id(744, 2)), fixed(job_id(900, 1)),
                                   fixed(job_id(900, 2)), fixed(wide_high),      "short"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(fields, want);
  EXPECT_TRUE(*run(store().contains_id(job_id(744, 1))));
  EXPECT_FALSE(*run(store().contains_id(job_id(743, 1))));
}

TEST_F(ProofStoreTest, CleanupWalksALargePublicInputHash) {
  // More fields than one scan batch; ids of checkpoints 1 to 3, threshold 3.
  std::vector<std::string> args = {"HSET", "public_inputs-abc"};
  for (uint32_t i = 0; i < 3000; ++i) {
    args.push_back(fixed(job_id(1 + i % 3, i)));
    args.push_back("v");
  }
  raw_->command(args);
  raw_->command({"SADD", "checkpoint_list-abc", "1", "2", "3"});
  ASSERT_TRUE(run(store().cleanup_old_proofs(5, 2)));
  EXPECT_EQ(raw_->integer({"HLEN", "public_inputs-abc"}), 1000);
  EXPECT_EQ(raw_->strings({"SMEMBERS", "checkpoint_list-abc"}), std::vector<std::string>{"3"});

  raw_->command({"SADD", "checkpoint_list-abc", "x"});
  EXPECT_FALSE(run(store().cleanup_old_proofs(5, 2)));
}

TEST(ProofStoreClones, ShareThePoolAndSeeTheSameKeys) {
  auto server = RedisServer::start();
  AsioRunner runner;
  auto pool = runner.run(new_redis_async_pool(server->url(), 2));
  ASSERT_TRUE(pool);
  ProofStoreRedisAsync a("wq1", *pool);
  ProofStoreRedisAsync b = a;
  ProofStoreRedisAsync other("rwq0", *pool);
  ASSERT_TRUE(runner.run(a.set_bytes_by_id(job_id(1), bytes_of("v"))));
  EXPECT_EQ(text(*runner.run(b.get_bytes_by_id(job_id(1)))), "v");
  EXPECT_TRUE(runner.run(other.get_bytes_by_id(job_id(1)))->empty());
}
