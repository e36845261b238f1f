#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/use_future.hpp>

#include "support/log_capture.hpp"
#include "support/proof_store_fixture.hpp"

using namespace vyn_store::queue;
using namespace vyn_test;
using namespace std::chrono_literals;
using vyn_core::ProvingJobDataType;
using vyn_core::VJobTopic;

namespace {
std::string fixed(const VProvingJobDataID& id) { return text(id.to_fixed_bytes()); }

vyn_core::CheckpointSyncInfo sync_info(uint64_t checkpoint, std::string description, uint64_t latest = 0) {
  vyn_core::CheckpointSyncInfo info;
  info.compact.l2_block_state.checkpoint_id = checkpoint;
  info.latest_checkpoint_id = std::max(checkpoint, latest);
  info.description = std::move(description);
  info.sync_timestamp = 1700000000000 + checkpoint;
  return info;
}
}  // namespace

TEST_F(ProofStoreTest, GoalCompletionsSkipMalformedAndForeignIds) {
  vyn_test::LogCapture log("vyn_store::queue::redis_queue");
  const auto wanted = job_id(7, 0, VJobTopic::NotifyRealmComplete);
  raw_->command({"RPUSH", "PSNQV1-abc", std::string(23, 'a'), std::string(25, 'b')});
  ASSERT_TRUE(run(store().notify_core_goal_completed_imm(job_id(7, 1, VJobTopic::GenerateStandardProof))));
  std::string bad_topic = fixed(wanted);
  bad_topic[0] = 9;
  raw_->command({"RPUSH", "PSNQV1-abc", bad_topic});
  ASSERT_TRUE(run(store().notify_core_goal_completed_imm(job_id(6, 0, VJobTopic::NotifyRealmComplete))));
  ASSERT_TRUE(run(store().notify_core_goal_completed_imm(wanted)));
  ASSERT_TRUE(run(store().notify_core_goal_completed_imm(job_id(7, 5, VJobTopic::NotifyCoordinatorComplete))));
  EXPECT_EQ(raw_->strings({"LRANGE", "PSNQV1-abc", "5", "5"}), std::vector<std::string>{fixed(wanted)});

  auto got = run(store().wait_for_block_proving_jobs_imm(7, 5s));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, wanted);
  EXPECT_TRUE(log.contains("error|g.len() != 24, g.len() = 23, checkpoint_id = 7"));
  EXPECT_TRUE(log.contains("error|g.len() != 24, g.len() = 25, checkpoint_id = 7"));
  EXPECT_TRUE(log.contains("error|job is not notify complete, checkpoint_id = 7"));
  EXPECT_TRUE(log.contains("error|error deserializing job id in wait_for_block_proving_jobs_imm: "));
  EXPECT_TRUE(log.contains("warning|notify job " + job_id(6, 0, VJobTopic::NotifyRealmComplete).to_hex_string() +
                           " belongs to checkpoint 6, dropped, checkpoint_id = 7"));
  // The rest of the list is left for later waits.
  EXPECT_EQ(raw_->integer({"LLEN", "PSNQV1-abc"}), 1);
  EXPECT_EQ(run(store().wait_for_block_proving_jobs_imm(7, std::nullopt))->task_index, 5u);
}

TEST_F(ProofStoreTest, GoalWaitTimesOutAndWaitsForLatePushes) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run(store().wait_for_block_proving_jobs_imm(3, 350ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "timeout waiting for job");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 350ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);

  // Without a time-out the wait lasts until the id arrives.
  auto waiting = boost::asio::co_spawn(runner_.io(), store().wait_for_block_proving_jobs_imm(3, std::nullopt),
                                       boost::asio::use_future);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(run(store().notify_core_goal_completed_imm(job_id(3, 0, VJobTopic::NotifyCoordinatorComplete))));
  auto got = waiting.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->goal_id, 3u);
}

TEST_F(ProofStoreTest, JobProofWaitAsksForTheOutputProof) {
  const auto job = job_id(4, 2, VJobTopic::GenerateStandardProof, ProvingJobDataType::InputWitness, 3);
  auto r = run(store().wait_for_job_proof(job, 250ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "timeout waiting for job");

  const auto proof = sample_proof(1000, 4);
  auto waiting = boost::asio::co_spawn(runner_.io(), store().wait_for_job_proof(job, std::nullopt), boost::asio::use_future);
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(run(store().set_proof_by_id(job.with_data(ProvingJobDataType::OutputProof, 0), proof)));
  auto got = waiting.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, proof);
}

TEST_F(ProofStoreTest, NotificationList) {
  ASSERT_TRUE(run(store().produce_item(CEQueueNotification{5})));
  ASSERT_TRUE(run(store().produce_item(CEQueueNotification{6})));
  const std::string key = "PSNQV1-abc-14723480296548813901";
  EXPECT_EQ(raw_->strings({"LRANGE", key, "0", "-1"}),
            (std::vector<std::string>{std::string("\0\0\0\0\x05\0\0\0\0\0\0\0", 12),
                                      std::string("\0\0\0\0\x06\0\0\0\0\0\0\0", 12)}));
  EXPECT_EQ(run(store().consume_item<CEQueueNotification>())->checkpoint_id, 5u);
  EXPECT_EQ(run(store().consume_item<CEQueueNotification>())->checkpoint_id, 6u);

  raw_->command({"RPUSH", key, std::string("\x01\0\0\0\x05\0\0\0\0\0\0\0", 12)});
  auto bad = run(store().consume_item<CEQueueNotification>());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Failed to parse item: ")) << bad.error().message;
  EXPECT_EQ(raw_->integer({"LLEN", key}), 0);

  // An empty list is polled until an item comes.
  auto waiting = boost::asio::co_spawn(runner_.io(), store().consume_item<CEQueueNotification>(), boost::asio::use_future);
  std::this_thread::sleep_for(450ms);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(run(store().produce_item(CEQueueNotification{9})));
  EXPECT_EQ(waiting.get()->checkpoint_id, 9u);
}

TEST_F(ProofStoreTest, HistoryQueueKeysAndHeads) {
  const uint64_t q = PROVING_JOB_HISTORY_QUEUE;
  const vyn_core::ProvingJobDataId five{5, job_id(5, 1)}, seven{7, job_id(7, 2)};
  ASSERT_TRUE(run(store().chq_push_imm(q, five)));
  ASSERT_TRUE(run(store().chq_push_imm(q, seven)));
  EXPECT_EQ(raw_->get("PSHQV1-abc-5930199816713752390"), "7");
  EXPECT_EQ(raw_->get("PSHQV1-abc-5930199816713752390_5"), text(*five.to_bytes()));
  EXPECT_EQ(raw_->get("PSHQV1-abc-5930199816713752390_7")->size(), 32u);
  EXPECT_EQ(raw_->integer({"TTL", "PSHQV1-abc-5930199816713752390_7"}), -1);

  // Asked for 5 while the head is at 7: the item at 7.
  auto got = run(store().wait_for_next_item_imm<vyn_core::ProvingJobDataId>(q, 5));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, seven);

  // Pushing an older index moves the head back; a reader of the newer one waits.
  const vyn_core::ProvingJobDataId three{3, job_id(3)}, two{2, job_id(2)};
  ASSERT_TRUE(run(store().chq_push_imm(q, three)));
  ASSERT_TRUE(run(store().chq_push_imm(q, two)));
  EXPECT_EQ(raw_->get("PSHQV1-abc-5930199816713752390"), "2");
  auto waiting = boost::asio::co_spawn(runner_.io(), store().wait_for_next_item_imm<vyn_core::ProvingJobDataId>(q, 3),
                                       boost::asio::use_future);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(run(store().chq_push_imm(q, seven)));
  EXPECT_EQ(*waiting.get(), seven);
}

TEST_F(ProofStoreTest, HistoryQueueOfSyncInfos) {
  const uint64_t q = CHECKPOINT_SYNC_HISTORY_QUEUE;
  // Never written: the reader polls the head.
  auto waiting = boost::asio::co_spawn(runner_.io(), store().wait_for_next_item_imm<vyn_core::CheckpointSyncInfo>(q, 0),
                                       boost::asio::use_future);
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(run(store().chq_push_imm(q, sync_info(0, "first"))));
  EXPECT_EQ(waiting.get()->description, "first");

  // A record sits under the checkpoint it describes, not under the latest one.
  ASSERT_TRUE(run(store().chq_push_imm(q, sync_info(2, "behind", 9))));
  EXPECT_EQ(raw_->get("PSHQV1-abc-38674854179"), "2");
  EXPECT_EQ(raw_->get("PSHQV1-abc-38674854179_2"), text(vyn_core::encode_record(sync_info(2, "behind", 9))));

  // The same index twice keeps the second value.
  ASSERT_TRUE(run(store().chq_push_imm(q, sync_info(4, "a"))));
  ASSERT_TRUE(run(store().chq_push_imm(q, sync_info(4, "b"))));
  EXPECT_EQ(raw_->get("PSHQV1-abc-38674854179_4"), text(vyn_core::encode_record(sync_info(4, "b"))));
  EXPECT_EQ(run(store().wait_for_next_item_imm<vyn_core::CheckpointSyncInfo>(q, 4))->description, "b");

  // A head that is no number, and an item that does not decode, end the wait.
  raw_->command({"SET", "PSHQV1-abc-38674854179", "x"});
  EXPECT_FALSE(run(store().wait_for_next_item_imm<vyn_core::CheckpointSyncInfo>(q, 1)));
  raw_->command({"SET", "PSHQV1-abc-38674854179", "9"});
  raw_->command({"SET", "PSHQV1-abc-38674854179_9", "zz"});
  EXPECT_FALSE(run(store().wait_for_next_item_imm<vyn_core::CheckpointSyncInfo>(q, 1)));
}
