/*
 * Tests the proof store that lives on the client pool: job bytes and proofs, counters, the worker
 * list, completion notices, drain lists and pending users. Calls go through the store, and a raw
 * connection then reads or plants the Redis keys behind them, so the stored layout is pinned as
 * well as the behaviour. Waiting calls are spawned with use_future, which lets the test supply
 * what they wait for. The fixture builds a fresh pool and store for each test on a shared, emptied
 * server; the restart test uses its own server, pool and store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "support/log_capture.hpp"
#include "support/proof_store_fixture.hpp"
#include "vyn_store/queue/rilo_queue.hpp"

using namespace vyn_store::queue;
using namespace vyn_test;
using namespace std::chrono_literals;
using vyn_core::ProvingJobDataType;
using vyn_core::VHashOut;
using vyn_core::VJobTopic;
using vyn_core::WithDrainQueueMetadata;
using vyn_core::ZKPublicKeyInfo;

namespace {

// Gives an id in the byte form that serves both as hash field and as list element, for comparison
// with raw replies.
std::string fixed(const VProvingJobDataID& id) { return text(id.to_fixed_bytes()); }

// The arguments become the first elements of the two hashes and the rest is constant, so two items
// differ just where the test says so.
ZKPublicKeyInfo key_info(uint64_t a, uint64_t b) {
  return {VHashOut::from_elements(a, 11, 12, 13), VHashOut::from_elements(b, 21, 22, 23)};
}

// A payload type of the test's own, to show that the drain lists take any type with this encode
// and decode pair. It is written as a single 64-bit number.
struct Deploy {
  uint64_t code = 0;
  void encode(util::ByteWriter& w) const { w.put_u64(code); }
  static util::DecodeResult<Deploy> decode(util::ByteReader& r) {
    auto c = r.get_u64();
    // Input that is too short is passed on as the reader's error.
    if (!c) return std::unexpected(c.error());
    return Deploy{*c};
  }
  friend bool operator==(const Deploy&, const Deploy&) = default;
};

class RiloStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->flush_all();
    auto pool = runner_.run(new_rilo_pool(server_->url(), 4));
    // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
    // pool_ and store_ without checking.
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = *pool;
    store_.emplace("abc", *pool_);
    raw_ = std::make_unique<RawRedis>(server_->admin_port());
  }
  void TearDown() override {
    // The store goes before the pool it was built on, and both go while runner_ still exists.
    store_.reset();
    pool_.reset();
  }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return runner_.run(std::move(op));
  }
  const ProofStoreRilo& store() const { return *store_; }

  static inline RedisServer* server_ = nullptr;
  AsioRunner runner_{2};
  std::optional<RiloPool> pool_;
  std::optional<ProofStoreRilo> store_;
  std::unique_ptr<RawRedis> raw_;
};

}  // namespace

TEST_F(RiloStoreTest, BytesAndProofsLiveInOneHashFirstWriteWins) {
  const auto a = job_id(1, 0), b = job_id(1, 1), c = job_id(2, 0, VJobTopic::GenerateStandardProof,
                                                              ProvingJobDataType::OutputProof);
  // A missing entry reads as empty bytes and not as an error. The proof read just below does fail,
  // because empty bytes do not decode as a proof.
  EXPECT_EQ(*run(store().get_bytes_by_id(a)), JobBytes{});
  EXPECT_FALSE(*run(store().contains_id(a)));
  auto missing = run(store().get_proof_by_id(a));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreErrorKind::Decode);

  ASSERT_TRUE(run(store().set_bytes_by_id(a, bytes_of("first"))));
  // The second write reports success although it changes nothing, so a caller cannot tell from the
  // result whether its bytes were kept.
  ASSERT_TRUE(run(store().set_bytes_by_id(a, bytes_of("second"))));
  EXPECT_EQ(text(*run(store().get_bytes_by_id(a))), "first");
  EXPECT_TRUE(*run(store().contains_id(a)));
  // An empty value is stored, yet counts as nothing.
  ASSERT_TRUE(run(store().set_bytes_by_id(b, {})));
  EXPECT_EQ(raw_->integer({"HEXISTS", "PSV1-abc", fixed(b)}), 1);
  EXPECT_FALSE(*run(store().contains_id(b)));

  const auto proof = sample_proof(2000, 3);
  ASSERT_TRUE(run(store().set_proof_by_id(c, proof)));
  ASSERT_TRUE(run(store().set_proof_by_id(c, sample_proof(500, 9))));
  EXPECT_EQ(*run(store().get_proof_by_id(c)), proof);
  // Proofs and plain bytes share the same field: a stored proof can be read back as its serialised
  // bytes.
  EXPECT_EQ(*run(store().get_bytes_by_id(c)), proof.to_bytes());
  EXPECT_EQ(*run(store().get_public_input_by_id(c)), proof.public_inputs);
  // The three fields are a, b with its empty value, and c. The repeated writes added none.
  EXPECT_EQ(raw_->hgetall("PSV1-abc").size(), 3u);
  EXPECT_EQ(raw_->command({"HGET", "PSV1-abc", fixed(c)}).str, text(proof.to_bytes()));

  // The batch writes in order and the first write of each id stays.
  const std::pair<VProvingJobDataID, JobBytes> pairs[] = {{job_id(3, 0), bytes_of("x")}, {a, bytes_of("y")}};
  // The server's own call counter is compared around the empty batch, which must succeed without
  // sending a command.
  const int64_t hsetnx_before = raw_->command_calls("hsetnx");
  ASSERT_TRUE(run(store().set_bytes_by_id_batch({})));
  EXPECT_EQ(raw_->command_calls("hsetnx"), hsetnx_before);
  ASSERT_TRUE(run(store().set_bytes_by_id_batch(pairs)));
  EXPECT_EQ(text(*run(store().get_bytes_by_id(job_id(3, 0)))), "x");
  EXPECT_EQ(text(*run(store().get_bytes_by_id(a))), "first");

  // Clean-up keeps everything.
  ASSERT_TRUE(run(store().cleanup_old_proofs(100, 0)));
  // The batch added one field, job_id(3, 0), to the three from before; the clean-up removed none.
  EXPECT_EQ(raw_->hgetall("PSV1-abc").size(), 4u);
}

TEST_F(RiloStoreTest, CountersAreSeparateAndNeverWrap) {
  const auto id = job_id(5, 0, VJobTopic::GenerateStandardProof, ProvingJobDataType::Counter);
  // The same id is used for bytes and for a counter. They live in two hashes, so counting must
  // leave the bytes "goal" untouched.
  ASSERT_TRUE(run(store().set_bytes_by_id(id, bytes_of("goal"))));
  for (uint32_t want = 1; want <= 3; ++want) EXPECT_EQ(*run(store().inc_counter_by_id(id)), want);
  EXPECT_EQ(raw_->command({"HGET", "proof_counters-abc", fixed(id)}).str, "3");
  EXPECT_EQ(text(*run(store().get_bytes_by_id(id))), "goal");

  struct Case {
    const char* stored;
    bool ok;
  };
  // The counter has to fit 32 unsigned bits after the increment. 4294967294 becomes 4294967295 and
  // still fits, 4294967295 would become 4294967296 and is refused, and -5 becomes -4, which is
  // refused too.
  const Case cases[] = {{"4294967294", true}, {"4294967295", false}, {"-5", false}};
  for (const auto& c : cases) {
    // Each case overwrites the stored counter, so it does not depend on what the previous case
    // left there.
    raw_->command({"HSET", "proof_counters-abc", fixed(id), c.stored});
    auto r = run(store().inc_counter_by_id(id));
    EXPECT_EQ(r.has_value(), c.ok) << c.stored;
    if (c.ok) EXPECT_EQ(*r, 4294967295u);
    else EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidValue);
  }
}

TEST_F(RiloStoreTest, BusinessKeysSeparateStoresOnOnePool) {
  // The business key is part of the Redis keys. Two stores with "abc" see the same data over one
  // pool, while "xyz" sees none of it.
  const ProofStoreRilo other("xyz", *pool_), same("abc", *pool_);
  const auto id = job_id(1);
  ASSERT_TRUE(run(store().set_bytes_by_id(id, bytes_of("mine"))));
  EXPECT_FALSE(*run(other.contains_id(id)));
  EXPECT_EQ(text(*run(same.get_bytes_by_id(id))), "mine");
  EXPECT_EQ(*run(other.inc_counter_by_id(id)), 1u);
  EXPECT_EQ(*run(store().inc_counter_by_id(id)), 1u);
  const ProofStoreRilo copy = store();
  EXPECT_EQ(copy.biz_key(), "abc");
  // The copy carries on with the same counter in Redis: 1 from the store, then 2 from its copy.
  EXPECT_EQ(*run(copy.inc_counter_by_id(id)), 2u);
}

TEST_F(RiloStoreTest, WorkerListHandsOutJobsInOrder) {
  const VProvingJobDataID ids[] = {job_id(1, 0), job_id(1, 1), job_id(1, 2)};
  const int64_t rpush_before = raw_->command_calls("rpush");
  ASSERT_TRUE(run(store().enqueue_jobs_imm(ids)));
  // Three jobs cost one RPUSH. A single command is applied as a whole, so no other producer's jobs
  // can fall between them.
  EXPECT_EQ(raw_->command_calls("rpush"), rpush_before + 1);
  EXPECT_EQ(raw_->strings({"LRANGE", "PSWQV1-abc", "0", "-1"}),
            (std::vector<std::string>{fixed(ids[0]), fixed(ids[1]), fixed(ids[2])}));
  for (const auto& want : ids) EXPECT_EQ(*run(store().wait_for_next_job_imm()), want);

  // Elements of another length are dropped; a 24-byte element that is no id is the error.
  std::string bad = fixed(ids[0]);
  // The first byte of an id is its topic, and 9 is not a topic. The element keeps its 24 bytes, so
  // it passes the length check and fails in decoding.
  bad[0] = 9;
  raw_->command({"RPUSH", "PSWQV1-abc", std::string(23, 'x'), fixed(ids[2]), bad});
  // This call meets the 23-byte element first, drops it and goes on to the next one within the
  // same wait.
  EXPECT_EQ(*run(store().wait_for_next_job_imm()), ids[2]);
  auto r = run(store().wait_for_next_job_imm());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Invalid VJobTopic value: 9");
  // The undecodable element was taken off the list as well, so it cannot fail the next worker
  // again.
  EXPECT_EQ(raw_->integer({"LLEN", "PSWQV1-abc"}), 0);

  // Without an element the wait goes on until one comes.
  auto waiting = boost::asio::co_spawn(runner_.io(), store().wait_for_next_job_imm(), boost::asio::use_future);
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  raw_->command({"RPUSH", "PSWQV1-abc", fixed(ids[1])});
  EXPECT_EQ(*waiting.get(), ids[1]);
}

TEST_F(RiloStoreTest, CompletionWaitTakesOnlyThisCheckpointsNotices) {
  vyn_test::LogCapture log("vyn_store::queue::rilo_queue");
  // With a zero timeout and an empty list the wait ends in an error at once instead of blocking.
  auto none = run(store().wait_for_block_proving_jobs_imm(7, 0ns));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "timeout waiting for job");

  const auto wanted = job_id(7, 0, VJobTopic::NotifyRealmComplete);
  // Two notices that must not match are queued ahead of the wanted one: the first has the right
  // checkpoint but is no completion topic, the second is a completion of checkpoint 6.
  ASSERT_TRUE(run(store().notify_core_goal_completed_imm(job_id(7, 1, VJobTopic::GenerateStandardProof))));
  ASSERT_TRUE(run(store().notify_core_goal_completed_imm(job_id(6, 0, VJobTopic::NotifyCoordinatorComplete))));
  ASSERT_TRUE(run(store().notify_core_goal_completed_imm(wanted)));
  EXPECT_EQ(raw_->integer({"LLEN", "PSNQV1-abc"}), 3);
  auto got = run(store().wait_for_block_proving_jobs_imm(7, 10s));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, wanted);
  // The skipped notices were consumed and not put back, so a later wait for checkpoint 6 would not
  // find its notice.
  EXPECT_EQ(raw_->integer({"LLEN", "PSNQV1-abc"}), 0);
  EXPECT_TRUE(log.contains("error|job is not notify complete, checkpoint_id = 7"));
  EXPECT_TRUE(log.contains("warning|notify job " + job_id(6, 0, VJobTopic::NotifyCoordinatorComplete).to_hex_string() +
                           " belongs to checkpoint 6, dropped, checkpoint_id = 7"));
}

TEST_F(RiloStoreTest, OutputProofWait) {
  const auto job = job_id(4, 2, VJobTopic::GenerateStandardProof, ProvingJobDataType::InputWitness, 3);
  // The wait derives this id from the job's: same job, data type OutputProof and data index 0,
  // whatever type and index the job's id carried. Here the job has InputWitness and 3.
  const auto output = job.with_data(ProvingJobDataType::OutputProof, 0);
  auto r = run(store().wait_for_job_proof(job, 0ns));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "timeout waiting for job");

  // Bytes under the job's own id do not end the wait; the output proof does.
  ASSERT_TRUE(run(store().set_bytes_by_id(job, bytes_of("input"))));
  // Without a timeout the wait has no end of its own, so the 250 ms below can only pass if the
  // input bytes did not satisfy it.
  auto waiting = boost::asio::co_spawn(runner_.io(), store().wait_for_job_proof(job, std::nullopt), boost::asio::use_future);
  EXPECT_EQ(waiting.wait_for(250ms), std::future_status::timeout);
  const auto proof = sample_proof(1000, 4);
  ASSERT_TRUE(run(store().set_proof_by_id(output, proof)));
  EXPECT_EQ(*waiting.get(), proof);
}

// The first write stays, so a stored entry that is no proof would be waited on for ever.
TEST_F(RiloStoreTest, UndecodableOutputProofEndsTheWaitWithItsError) {
  const auto job = job_id(8, 1);
  ASSERT_TRUE(run(store().set_bytes_by_id(job.with_data(ProvingJobDataType::OutputProof, 0), bytes_of("junk"))));
  // No timeout is given, so nothing but the decoding error can end this wait.
  auto r = run(store().wait_for_job_proof(job, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Decode);

  // The node's store shares the wait.
  auto node_pool = run(new_redis_async_pool(server_->url(), 2));
  ASSERT_TRUE(node_pool);
  const ProofStoreRedisAsync node("abc", *node_pool);
  ASSERT_TRUE(run(node.set_bytes_by_id(job.with_data(ProvingJobDataType::OutputProof, 0), bytes_of("junk"))));
  auto n = run(node.wait_for_job_proof(job, std::nullopt));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, CoreErrorKind::Decode);
}

TEST_F(RiloStoreTest, DrainListsPerChannelWithPositionedReads) {
  ASSERT_TRUE(run(store().cdq_push_imm(key_info(3, 4))));
  ASSERT_TRUE(run(store().cdq_push_imm(key_info(5, 6))));
  using DeployItem = WithDrainQueueMetadata<Deploy>;
  ASSERT_TRUE(run(store().cdq_push_imm(DeployItem{Deploy{42}, {77, 2, 9}})));
  // The dash before the number is a separator and not a sign: channel 77 below gives a key ending
  // in "_-77".
  const std::string reg = "PSWQV1-abc-PSDQV1_-57511352751969106";
  EXPECT_EQ(raw_->integer({"LLEN", reg}), 2);
  EXPECT_EQ(raw_->strings({"LRANGE", reg, "0", "0"}), std::vector<std::string>{text(*encode_item(key_info(3, 4)))});
  const std::string deploy = raw_->strings({"LRANGE", "PSWQV1-abc-PSDQV1_-77", "0", "-1"}).at(0);
  // The item starts with its metadata as three big-endian 64-bit numbers: 0x4d is channel 77, then
  // 2 and 9. The length 24 is passed explicitly because the literal begins with zero bytes, which
  // would otherwise end the string.
  EXPECT_EQ(deploy.substr(0, 24), std::string("\0\0\0\0\0\0\0\x4d\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0\x09", 24));
  vyn_core::VYNCheckpointSyncInfoCompact sync;
  sync.l2_block_state.checkpoint_id = 12;
  ASSERT_TRUE(run(store().cdq_push_imm(sync)));
  EXPECT_EQ(raw_->strings({"LRANGE", "PSWQV1-abc-PSDQV1_-38674854179", "0", "-1"}),
            std::vector<std::string>{text(*encode_item(sync))});

  // The first argument bounds the number of items, so one of the two queued keys comes back.
  // Peeking removes nothing; it returns a position next to the items.
  auto peek = run(store().peek_with_position<ZKPublicKeyInfo>(1, vyn_store::queue::REGISTER_USER_CHANNEL, 5));
  ASSERT_TRUE(peek) << peek.error().message;
  EXPECT_EQ(peek->first, std::vector<ZKPublicKeyInfo>{key_info(3, 4)});
  EXPECT_EQ(*run(store().get_last_peek_offset(REGISTER_USER_CHANNEL)), peek->second);
  // Committing the position removes what was read up to it. The next peek therefore starts at the
  // second key, and the remembered offset is gone.
  ASSERT_TRUE(run(store().commit_offset(peek->second)));
  EXPECT_EQ(*run(store().cdq_peek_imm<ZKPublicKeyInfo>(REGISTER_USER_CHANNEL)), std::vector<ZKPublicKeyInfo>{key_info(5, 6)});
  EXPECT_EQ(*run(store().get_last_peek_offset(REGISTER_USER_CHANNEL)), std::nullopt);
}

// Registrations pushed through this store are kept, in the node store's queue, each once.
TEST_F(RiloStoreTest, PendingUsersAreQueuedAndReadByPosition) {
  using Proof = vyn_core::MerkleProofCore<VHashOut>;
  const auto pending = [](uint64_t registration_id) {
    // The id goes into both the index and the value, so each registration is a distinct item and
    // the order can be checked.
    Proof p{};
    p.index = registration_id;
    p.value = VHashOut::from_elements(registration_id, 1, 2, 3);
    return p;
  };
  const auto users = store().pending_users();
  const Proof batch[] = {pending(1), pending(2), pending(3)};
  ASSERT_TRUE(run(users.push_pending_users<Proof>(batch)));
  // Pushed again (an earlier attempt's reply lost): nothing is queued twice.
  ASSERT_TRUE(run(users.push_pending_users<Proof>(std::span<const Proof>(batch).subspan(1))));
  EXPECT_EQ(raw_->integer({"LLEN", "RMPUQ-abc-PENDING_USERS"}), 3);
  EXPECT_EQ(*run(users.get_pending_users_count()), 3u);
  auto peek = run(users.peek_with_position<Proof>(2, 9));
  ASSERT_TRUE(peek) << peek.error().message;
  EXPECT_EQ(peek->first, (std::vector<Proof>{pending(1), pending(2)}));
  EXPECT_EQ(*run(users.get_last_peek_offset()), peek->second);
  // Three were queued and two were read, so one is left after the commit.
  ASSERT_TRUE(run(users.commit_offset(peek->second)));
  EXPECT_EQ(*run(users.get_pending_users_count()), 1u);
  // Consumed users stay pushed: a late second push of them queues nothing.
  ASSERT_TRUE(run(users.push_pending_users<Proof>(batch)));
  // Items 1 and 2 were consumed and must not return, and item 3 was still queued and must not be
  // doubled. The limit of 0 does not mean an empty read here: the remaining item is returned.
  auto rest = run(users.peek_with_position<Proof>(0, 10));
  EXPECT_EQ(rest->first, std::vector<Proof>{pending(3)});
}

// Sixteen workers on four clients: every queued job goes to one worker, and a group's
// counter counts every completion once.
TEST_F(RiloStoreTest, SixteenWorkersTakeEachJobOnce) {
  constexpr int WORKERS = 16, JOBS = 400;
  std::vector<VProvingJobDataID> jobs;
  for (uint32_t t = 0; t < JOBS; ++t) jobs.push_back(job_id(9, t));
  const auto stop = job_id(0, 0, VJobTopic::NotifyRealmComplete);
  // One stop per worker is queued behind the jobs. The list is taken in order, so no stop is met
  // while jobs remain, and a worker that ends on its stop takes no second one from the others.
  for (int w = 0; w < WORKERS; ++w) jobs.push_back(stop);
  ASSERT_TRUE(run(store().enqueue_jobs_imm(jobs)));
  const auto group = job_id(9, 0, VJobTopic::GenerateStandardProof, ProvingJobDataType::Counter);
  const ProofStoreRilo s = store();
  std::vector<std::future<std::vector<uint32_t>>> done;
  for (int w = 0; w < WORKERS; ++w) {
    auto worker = [s, stop, group]() -> boost::asio::awaitable<std::vector<uint32_t>> {
      std::vector<uint32_t> mine;
      for (;;) {
        auto id = co_await s.wait_for_next_job_imm();
        // An error ends the worker just as a stop does. The test still notices, because the total
        // then falls short of 400.
        if (!id || *id == stop) co_return mine;
        auto n = co_await s.inc_counter_by_id(group);
        if (!n) co_return mine;
        mine.push_back(id->task_index);
      }
    };
    done.push_back(boost::asio::co_spawn(runner_.io(), worker, boost::asio::use_future));
  }
  std::vector<uint32_t> all;
  for (auto& f : done) {
    auto mine = f.get();
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  // The size must be fatal, since the loop below indexes up to JOBS. Sorted and compared with 0 to
  // 399, the list shows a missing job as well as one handed out twice.
  ASSERT_EQ(all.size(), size_t(JOBS));
  for (uint32_t t = 0; t < JOBS; ++t) EXPECT_EQ(all[t], t);
  EXPECT_EQ(raw_->command({"HGET", "proof_counters-abc", fixed(group)}).str, std::to_string(JOBS));
}

// Two workers prove jobs from the list while the server is killed and restarted on its
// port: polls go on through the outage and the jobs queued after it are all proven.
TEST(RiloStoreReliabilityTest, WorkersCarryOnAcrossAServerRestart) {
  // Persistent, so that the server comes back after the kill with the data it had.
  auto server = RedisServer::start({.persistent = true});
  AsioRunner runner(2);
  {
    auto pool = runner.run(new_rilo_pool(server->url(), 2));
    ASSERT_TRUE(pool) << pool.error().message;
    const ProofStoreRilo store("realm", *pool);
    const auto stop = job_id(0, 0, VJobTopic::NotifyRealmComplete);
    auto worker = [store, stop]() -> boost::asio::awaitable<int> {
      int proven = 0;
      for (;;) {
        auto job = co_await store.wait_for_next_job_imm();
        // With 16 jobs in total, a worker that fails with -1 brings the sum below 16 even if the
        // other one did the remaining work.
        if (!job) co_return -1;
        if (*job == stop) co_return proven;
        const auto proof = sample_proof(64, job->task_index);
        auto stored = co_await store.set_proof_by_id(vyn_core::output_proof_id(*job), proof);
        if (!stored) co_return -1;
        ++proven;
      }
    };
    auto w0 = boost::asio::co_spawn(runner.io(), worker, boost::asio::use_future);
    auto w1 = boost::asio::co_spawn(runner.io(), worker, boost::asio::use_future);

    // Queues eight jobs and waits for the proof of each. It returns nothing, as the fatal checks
    // of gtest require of the function they stand in.
    auto prove_all = [&](uint64_t goal) {
      std::vector<VProvingJobDataID> jobs;
      // The goal makes the ids of the two rounds differ. With the same ids, the proofs of the
      // first round would satisfy the second.
      for (uint32_t t = 0; t < 8; ++t) jobs.push_back(job_id(goal, t));
      ASSERT_TRUE(runner.run(store.enqueue_jobs_imm(jobs)));
      for (const auto& j : jobs) {
        auto p = runner.run(store.wait_for_job_proof(j, 30s));
        ASSERT_TRUE(p) << p.error().message;
        // The expected proof is built from the task index, so a proof stored under another job's
        // id would not match.
        EXPECT_EQ(*p, sample_proof(64, j.task_index));
      }
    };
    prove_all(1);
    // Every job of the first round has its proof by now. Taking a job removes it from the list, so
    // one still in a worker's hands could be lost with the server.
    server->kill_now();
    std::this_thread::sleep_for(300ms);  // the workers poll a dead server
    server->restart();
    prove_all(2);
    for (size_t i = 0; i < 2; ++i) {
      // Each client is addressed by index, so one that had not recovered could not hide behind the
      // other.
      auto r = runner.run(pool->command_on(i, RedisCommand("PING")));
      ASSERT_TRUE(r) << r.error().message;
    }
    const VProvingJobDataID stops[] = {stop, stop};
    // Two stops end the two workers, and only then do their futures deliver: 8 jobs before the
    // restart and 8 after it make 16.
    ASSERT_TRUE(runner.run(store.enqueue_jobs_imm(stops)));
    EXPECT_EQ(w0.get() + w1.get(), 16);
  }
}
