// The edge's two tasks towards the coordinator, against a stand-in coordinator: the
// checkpoint walk, the aggregate checks, the retry decision by error code and a fresh
// token per attempt.

#include <gtest/gtest.h>

#include <atomic>

#include "support/realm_edge_fixture.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace {

using namespace vyn_edge_test;
using namespace vyn_node::realm::edge;
using vyn_core::CheckpointSyncInfo;

// Answers like a coordinator whose newest checkpoint is `latest`. Params are positional, [realm
// id, checkpoint id], so the id is read at index 1. With latest = 2, ids 0 to 2 give a record
// carrying both its own id and the latest one, and id 3 gives an error with code 1.
rpc::MethodResult sync_info_for(const Json& params, uint64_t latest) {
  const uint64_t cp = params.at(1).get<uint64_t>();
  if (cp > latest)
    return std::unexpected(rpc::ErrorObject{1, "Requested checkpoint_id " + std::to_string(cp) +
                                                   " exceeds latest local checkpoint_id " + std::to_string(latest),
                                            std::nullopt});
  CheckpointSyncInfo info;
  info.latest_checkpoint_id = latest;
  info.sync_timestamp = 1;
  info.compact.l2_block_state.checkpoint_id = cp;
  return Json(vyn_core::to_json_value(info));
}

// The edge's store is empty, so the walk has no stored checkpoint to start after and begins at 0.
// With a latest of 2 that makes three requests, [3, 0], [3, 1] and [3, 2], one record per reply.
TEST(RealmEdgeSync, ARealmWithNoCheckpointFetchesFromZeroUpToTheLatest) {
  auto redis = vyn_test::RedisServer::start();
  InProcessEdge edge(redis->url(), 3);
  StandInCoordinator coordinator({
      {"vyn_get_latest_checkpoint", [](const Json&) -> rpc::MethodResult { return Json{{"checkpoint_id", 2}}; }},
      {"vyn_get_checkpoint_sync_info", [](const Json& p) { return sync_info_for(p, 2); }},
  });
  auto manager = CheckpointSyncManager::create(3, edge.store, edge.proof_store, coordinator.url()).value();
  edge.runner.run(manager.run_cycle());
  auto calls = coordinator.calls_of("vyn_get_checkpoint_sync_info");
  ASSERT_EQ(calls.size(), 3u);
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i].params, Json::array({3, i}));
  vyn_test::RawRedis raw(redis->admin_port());
  const uint64_t q = vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE;
  for (uint64_t i = 0; i < 3; ++i) {
    auto item = raw.command({"GET", edge.proof_store->history_item_key(q, i)});
    ASSERT_FALSE(item.is_nil()) << i;
    // The span only views the bytes of `item.str`, so `item` has to stay alive until the record is
    // decoded.
    auto decoded = vyn_core::decode_record<CheckpointSyncInfo>(
        std::span(reinterpret_cast<const uint8_t*>(item.str.data()), item.str.size()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->compact.l2_block_state.checkpoint_id, i);
  }
  // The head key holds the id of the last record pushed, as decimal text.
  EXPECT_EQ(raw.command({"GET", edge.proof_store->history_head_key(q)}).str, "2");
  // The manager's own id moves with its pushes, without the store having applied anything. The
  // next cycle starts from the store again, which is why the count below goes from 3 to 6 instead
  // of staying at 3.
  EXPECT_EQ(manager.local_checkpoint_id(), 2u);
  // The store still holds nothing, so the next cycle walks again from zero.
  edge.runner.run(manager.run_cycle());
  EXPECT_EQ(coordinator.calls_of("vyn_get_checkpoint_sync_info").size(), 6u);
}

TEST(RealmEdgeSync, FailuresEndTheCycleAndTheLoopGoesOn) {
  auto redis = vyn_test::RedisServer::start();
  InProcessEdge edge(redis->url(), 0);
  // Atomic because the test flips it while the coordinator's handler may read it on another
  // thread.
  std::atomic<bool> refuse{true};
  // Here the latest checkpoint comes back as an array, [1], where the test above answers with an
  // object holding checkpoint_id. The walk up to 1 further down shows that the manager reads both
  // forms.
  StandInCoordinator coordinator({
      {"vyn_get_latest_checkpoint", [](const Json&) -> rpc::MethodResult { return Json::array({1}); }},
      {"vyn_get_checkpoint_sync_info",
       [&](const Json& p) -> rpc::MethodResult {
         if (refuse) return std::unexpected(rpc::ErrorObject{1, "store failure", std::nullopt});
         return sync_info_for(p, 1);
       }},
  });
  auto manager = CheckpointSyncManager::create(0, edge.store, edge.proof_store, coordinator.url()).value();
  edge.runner.run(manager.run_cycle());
  // The refusal of checkpoint 0 ends the cycle: checkpoint 1 is not asked for, although the latest
  // is known to be 1.
  EXPECT_EQ(coordinator.calls_of("vyn_get_checkpoint_sync_info").size(), 1u);
  EXPECT_FALSE(manager.has_local_checkpoint());
  refuse = false;
  // The same manager recovers without being rebuilt; this cycle fetches 0 and 1.
  edge.runner.run(manager.run_cycle());
  EXPECT_EQ(manager.local_checkpoint_id(), 1u);

  // Redis gone: the push fails, nothing advances past the first record. (A pool that
  // gives up on a connection quickly, so the test need not wait out the standard 30 s.)
  auto settings = vyn_store::queue::RedisPoolSettings::with_max_size(2);
  settings.connection_timeout = std::chrono::milliseconds(300);
  auto fast_pool = edge.runner.run(vyn_store::queue::new_redis_async_pool(redis->url(), 2, settings)).value();
  auto fast_store = std::make_shared<const ProofStoreRedisAsync>("rwq0", std::move(fast_pool));
  redis->stop();
  // A new manager is needed here: the first one already stands at checkpoint 1, so its
  // has_local_checkpoint() could not show that a failed push leaves the position unset.
  auto m2 = CheckpointSyncManager::create(0, edge.store, fast_store, coordinator.url()).value();
  const size_t before = coordinator.calls_of("vyn_get_checkpoint_sync_info").size();
  edge.runner.run(m2.run_cycle());
  // One more request than before: checkpoint 0 is fetched, its push fails, and the cycle ends
  // before checkpoint 1 is requested.
  EXPECT_EQ(coordinator.calls_of("vyn_get_checkpoint_sync_info").size(), before + 1);
  EXPECT_FALSE(m2.has_local_checkpoint());

  // The coordinator gone: one failed call per cycle.
  const std::string url = coordinator.url();
  coordinator.stop();
  edge.runner.run(m2.run_cycle());
  EXPECT_FALSE(m2.has_local_checkpoint());
  // A malformed URL is refused when the manager is created, not at its first cycle.
  EXPECT_FALSE(CheckpointSyncManager::create(0, edge.store, edge.proof_store, "not a url"));
}

// A sender wired to a coordinator whose reply and clock the test controls. The member order
// matters: the coordinator's handler uses `mu` and `answer` through `this`, so both are declared
// before it and destroyed after it.
struct SenderFixture {
  std::atomic<int64_t> now{vyn_rollup_utils::jwt::system_unix_seconds()};
  rpc::MethodResult answer = Json("ok");
  std::mutex mu;
  StandInCoordinator coordinator{{{"vyn_submit_guta", [this](const Json&) {
                                     std::lock_guard l(mu);
                                     return answer;
                                   }}}};
  Runner runner;

  std::shared_ptr<RealmProofSender> sender() {
    SenderSettings s;
    // Under these settings a failure that is retried ends after five attempts, the count the cases
    // below expect.
    s.retry = {5, 5, true};
    // The sender reads its time from `now`, so a test can move days ahead without waiting. The
    // lambda holds `this`, so a sender must not be used after its fixture is gone.
    s.clock = [this] { return now.load(); };
    return RealmProofSender::with_secret(4, coordinator.url(), "shared-secret", s).value();
  }
  // Runs the whole retry loop and returns its final outcome. The input carries just a realm id and
  // the proof is empty, which is enough here because the aggregate checks belong to send_proof,
  // tested further down.
  vyn_node::NodeResult<void> submit(const std::shared_ptr<RealmProofSender>& s) {
    vyn_core::SubmitGUTARealmResultAPINoProofInput input;
    input.realm_id = 4;
    varnak2::ProofWithPublicInputs proof;
    return runner.run(s->submit_with_retry(input, proof));
  }
};

TEST(RealmEdgeForwarding, RetriesAreDecidedByTheErrorCode) {
  struct Case {
    const char* what;
    rpc::MethodResult answer;
    size_t attempts;
    // Whether submit_with_retry returned a value, which is not the same as the coordinator taking
    // the submission: a refusal with code 1 also ends as true after one attempt, since sending it
    // again is pointless.
    bool ok;
  };
  // Codes 1 and -32009 settle the matter at once; the other errors use up all five attempts. The
  // ServerError case shows that the message text plays no part, and the last case that a
  // successful reply whose result is not a string counts as a failure and is retried.
  const Case cases[] = {
      {"accepted", Json("ok"), 1, true},
      {"refused by the coordinator (code 1)", std::unexpected(rpc::ErrorObject{1, "invalid checkpoint id from realm", {}}), 1, true},
      {"code -32009", std::unexpected(rpc::ErrorObject{-32009, "x", {}}), 1, true},
      {"a text holding ServerError under a retried code",
       std::unexpected(rpc::ErrorObject{-32603, "ServerError(7)", {}}), 5, false},
      {"invalid params (-32602)", std::unexpected(rpc::ErrorObject{-32602, "bad", {}}), 5, false},
      {"a base not yet published", std::unexpected(rpc::ErrorObject{vyn_node::BASE_NOT_PUBLISHED_CODE, "not yet", {}}), 5, false},
      {"a result that is not a text", Json(5), 5, false},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case starts the call count at zero.
    SenderFixture f;
    f.answer = c.answer;
    auto r = f.submit(f.sender());
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    EXPECT_EQ(f.coordinator.calls_of("vyn_submit_guta").size(), c.attempts) << c.what;
  }
  // Unreachable: five attempts, the last error returned unchanged.
  SenderFixture f;
  auto s = f.sender();
  f.coordinator.stop();
  auto r = f.submit(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("failed after"), std::string::npos) << r.error().message;
}

TEST(RealmEdgeForwarding, EveryAttemptCarriesATokenValidAtItsTime) {
  SenderFixture f;
  auto s = f.sender();
  ASSERT_TRUE(f.submit(s));
  // Moves the clock by 691200 seconds between two submissions of the same sender. A token made
  // once and reused would still carry the time of the first submission.
  f.now += 8 * 24 * 3600;  // eight days later
  ASSERT_TRUE(f.submit(s));
  auto calls = f.coordinator.calls_of("vyn_submit_guta");
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) {
    ASSERT_TRUE(c.token);
    auto decoded = vyn_rollup_utils::jwt::decrypt_jwt_token("shared-secret", *c.token, [&] { return f.now.load(); });
    // Both tokens are decoded at the later time, so the first one may be refused as expired and is
    // let through either way; the second has to decode. Comparing addresses works because the loop
    // takes the elements by reference. The message is built only on failure, when `decoded` does
    // hold an error.
    ASSERT_TRUE(decoded || &c == &calls.front()) << decoded.error().message;
    if (decoded) EXPECT_EQ(decoded->claims.realm_id, 4u);
  }
  // The submission is [input, proof, realm id] by position.
  EXPECT_EQ(calls[1].params.size(), 3u);
  EXPECT_EQ(calls[1].params[2], 4);
  EXPECT_EQ(calls[1].params[0]["realm_id"], 4);

  ::unsetenv("JWT_SECRET");
  // Unlike with_secret, create takes the secret from the environment and fails if it is unset. The
  // variable is process-wide, so the tests below that need it set it themselves.
  auto none = RealmProofSender::create(4, f.coordinator.url());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "JWT_SECRET must be set in .env");
}

// Builds one record and proof that pass all the checks made before verification, then spoils one
// thing per case. The expected message tells which check stopped it, so a case would fail if an
// earlier check caught it instead.
TEST(RealmEdgeForwarding, AnAggregateIsCheckedBeforeItIsSent) {
  auto redis = vyn_test::RedisServer::start();
  InProcessEdge edge(redis->url(), 0);
  StandInCoordinator coordinator({{"vyn_submit_guta", [](const Json&) -> rpc::MethodResult { return Json("ok"); }}});
  auto sender = RealmProofSender::with_secret(0, coordinator.url(), "s").value();
  using Reader = vyn_store::store::realm::VYNRealmStoreReaderAsync;
  // The expected old root is read from the edge's own store, because a record with any other old
  // root is refused, as the first case shows.
  const auto expected_old = edge.runner.run(Reader::get_user_sub_tree_merkle_proof(*edge.store, 4, 4, 4, 0)).value().root;

  vyn_data::guta::api::GUTARealmCheckpointResult record;
  record.checkpoint_id = 5;
  // The top line proof has no siblings, so its path has length zero and each root must equal its
  // value. Adding a single sibling breaks that, which is the second case.
  record.top_line_proof.old_root = expected_old;
  record.top_line_proof.old_value = expected_old;
  record.top_line_proof.new_root = vyn_core::VHashOut::from_elements(1, 2, 3, 4);
  record.top_line_proof.new_value = record.top_line_proof.new_root;
  record.proof_id.goal_id = 5;
  record.proof_id.circuit_type = vyn_core::ProvingJobCircuitType::GUTAVerifyToCap;
  record.proof_id.data_type = vyn_core::ProvingJobDataType::OutputProof;
  // The header is rebuilt from the record and the edge's configuration. Its hash ties the proof to
  // this record, so each field here has to match what the edge derives for itself.
  vyn_core::GlobalUserTreeAggregatorHeader header;
  header.guta_circuit_whitelist = edge.context->realm_config.guta_whitelist_root;
  header.checkpoint_tree_root = record.checkpoint_tree_root;
  header.state_transition = {record.top_line_proof.old_root, record.top_line_proof.new_root,
                             field::GoldilocksField::from_canonical_u64(0), field::GoldilocksField::from_canonical_u64(4)};
  header.stats = record.guta_stats;
  const auto h = header.vfhash();
  varnak2::ProofWithPublicInputs good;
  // Of the 15 public inputs the last four, 11 to 14, hold the header hash. Dropping one leaves 14
  // and fails on the count; setting input 12 to 1 changes the hash's second element.
  good.public_inputs.assign(15, field::GoldilocksField::from_canonical_u64(0));
  for (size_t i = 0; i < 4; ++i) good.public_inputs[11 + i] = h.hash.elements[i];

  struct Case {
    const char* what;
    std::function<void(vyn_data::guta::api::GUTARealmCheckpointResult&, varnak2::ProofWithPublicInputs&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"another old root", [](auto& r, auto&) { r.top_line_proof.old_root = vyn_core::VHashOut::from_elements(9, 9, 9, 9); },
       "invalid top line proof old root"},
      {"a top line with a sibling", [](auto& r, auto&) { r.top_line_proof.siblings.push_back(vyn_core::VHashOut{}); },
       "invalid top line proof"},
      {"14 public inputs", [](auto&, auto& p) { p.public_inputs.pop_back(); }, "invalid realm submit guta proof public inputs hash"},
      {"one input off", [](auto&, auto& p) { p.public_inputs[12] = field::GoldilocksField::from_canonical_u64(1); },
       "invalid realm submit guta proof public inputs hash"},
      {"checks pass, the proof does not verify", [](auto&, auto&) {}, "no common data found for circuit type"},
  };
  uint32_t n = 0;
  for (const auto& c : cases) {
    auto r = record;
    auto p = good;
    c.change(r, p);
    // Task indexes 1 to 5 give every case its own ids, so none reads a record or proof stored by
    // an earlier one.
    r.proof_id.task_index = ++n;
    vyn_core::VProvingJobDataID item_id = r.proof_id;
    // Record and proof are stored under different ids: the record under `item_id`, the proof under
    // the `proof_id` the record names. The task item passed to send_proof carries the record's id,
    // and the proof is found through the record.
    item_id.sub_group_id = 1;
    ASSERT_TRUE(edge.runner.run(edge.proof_store->set_bytes_by_id(item_id, vyn_core::encode_record(r))));
    ASSERT_TRUE(edge.runner.run(edge.proof_store->set_proof_by_id(r.proof_id, p)));
    auto sent = edge.runner.run(sender->send_proof({5, item_id}, *edge.context));
    ASSERT_FALSE(sent) << c.what;
    EXPECT_EQ(sent.error().message.rfind(c.message, 0), 0u) << c.what << ": " << sent.error().message;
  }
  // Checked once after the loop, over every method: none of the five cases reached the
  // coordinator.
  EXPECT_TRUE(coordinator.calls().empty());
}

}  // namespace

#include <spdlog/sinks/base_sink.h>

namespace {

// The log lines of one test, captured under the sink's own lock.
class StringSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy made under the sink's mutex, so the caller can search it while other threads go
  // on logging.
  std::string text() {
    std::lock_guard l(mutex_);
    return text_;
  }

 protected:
  // base_sink calls this with `mutex_` already held, so it must not lock again: std::mutex is not
  // recursive and the thread would block on itself.
  void sink_it_(const spdlog::details::log_msg& m) override {
    spdlog::memory_buf_t b;
    formatter_->format(m, b);
    text_.append(b.data(), b.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

// Replaces the process-wide default logger with one that writes to a string, and puts the previous
// one back on destruction. Lines logged through the default logger at info level or above are kept
// for the object's whole life.
class CapturedLog {
 public:
  CapturedLog() : previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("captured", sink_);
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  ~CapturedLog() { spdlog::set_default_logger(previous_); }
  std::string text() { return sink_->text(); }
  // Looks for the text every 20 ms for up to 30 seconds. It searches everything captured since
  // construction, so a line logged before the call counts as well; a repeated event therefore
  // needs text of its own to be waited for, such as a checkpoint id.
  bool wait_for(const std::string& needle) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if (text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  std::shared_ptr<StringSink> sink_ = std::make_shared<StringSink>();
  std::shared_ptr<spdlog::logger> previous_;
};

TEST(RealmEdgeForwarding, TheLoopFollowsTheNewestItemAndStartsAfterTheStore) {
  // Installed first and removed last: the edge's threads log until the edge is gone.
  CapturedLog log;
  auto redis = vyn_test::RedisServer::start();
  InProcessEdge edge(redis->url(), 0);
  ::setenv("JWT_SECRET", "s", 1);
  // N and N + 1 are both written before the task first looks: N is skipped.
  vyn_core::ProvingJobDataId one{1, {}}, two{2, {}};
  const uint64_t q = vyn_store::queue::PROVING_JOB_HISTORY_QUEUE;
  ASSERT_TRUE(edge.runner.run(edge.proof_store->chq_push_imm(q, one)));
  ASSERT_TRUE(edge.runner.run(edge.proof_store->chq_push_imm(q, two)));
  // No coordinator is started in this test. The sends are meant to fail while loading the record,
  // before a connection matters.
  auto spawned = edge.runner.run(spawn_realm_job_update_task(0, "http://127.0.0.1:1", edge.proof_store, edge.context));
  ASSERT_TRUE(spawned) << spawned.error().message;
  ASSERT_TRUE(log.wait_for("ProvingJobDataId { checkpoint_id: 2"));
  // The record is missing: logged and tried again until the item of 3 replaces it.
  ASSERT_TRUE(log.wait_for("Failed to send realm proof: "));
  vyn_core::ProvingJobDataId three{3, {}};
  ASSERT_TRUE(edge.runner.run(edge.proof_store->chq_push_imm(q, three)));
  ASSERT_TRUE(log.wait_for("ProvingJobDataId { checkpoint_id: 3"));
  // Taken after the item of 3 was seen, so the absence of checkpoint 1 covers the whole run of the
  // loop up to then.
  const std::string text = log.text();
  EXPECT_NE(text.find("Failed to get latest local checkpoint, starting from 0: not found"), std::string::npos);
  EXPECT_EQ(text.find("ProvingJobDataId { checkpoint_id: 1"), std::string::npos);
}

}  // namespace

namespace {

// A realm store that has applied checkpoints up to `latest`: the sync records the
// realm processor leaves, one per checkpoint.
void store_block_states(InProcessEdge& edge, uint64_t latest) {
  // Writes go through a copy of the store object. The check at the end reads through the edge's
  // context, which proves that the copy and the edge share the same data.
  vyn_store::store::VYNStore writable = *edge.store;
  for (uint64_t c = 0; c <= latest; ++c) {
    vyn_core::VYNCheckpointSyncInfoCompact compact;
    compact.l2_block_state.checkpoint_id = c;
    ASSERT_TRUE(writable.set(kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, c}.to_bytes(), vyn_core::encode_record(compact)));
  }
  // A failed ASSERT returns from this helper only; the calling test would carry on.
  ASSERT_EQ(edge.runner.run(edge.context->get_checkpoint_id_async()).value(), latest);
}

TEST(RealmEdgeForwarding, ARestartForwardsFromTheStoresLatestPlusOne) {
  // Installed first and removed last: the edge's threads log until the edge is gone.
  CapturedLog log;
  auto redis = vyn_test::RedisServer::start();
  InProcessEdge edge(redis->url(), 0);
  store_block_states(edge, 5);
  ::setenv("JWT_SECRET", "s", 1);
  // The item of the stored checkpoint was forwarded before the restart.
  const uint64_t q = vyn_store::queue::PROVING_JOB_HISTORY_QUEUE;
  ASSERT_TRUE(edge.runner.run(edge.proof_store->chq_push_imm(q, vyn_core::ProvingJobDataId{5, {}})));
  auto spawned = edge.runner.run(spawn_realm_job_update_task(0, "http://127.0.0.1:1", edge.proof_store, edge.context));
  ASSERT_TRUE(spawned) << spawned.error().message;
  // Waiting for this line before pushing 6 makes sure the start was computed from the stored 5,
  // giving 5 + 1 = 6.
  ASSERT_TRUE(log.wait_for("Starting realm job update task from checkpoint: 6 (latest local: 5)"));
  ASSERT_TRUE(edge.runner.run(edge.proof_store->chq_push_imm(q, vyn_core::ProvingJobDataId{6, {}})));
  ASSERT_TRUE(log.wait_for("ProvingJobDataId { checkpoint_id: 6"));
  // Looked at once 6 has been handled, when the loop is already past the point where it would have
  // picked up 5.
  EXPECT_EQ(log.text().find("ProvingJobDataId { checkpoint_id: 5"), std::string::npos);
}

TEST(RealmEdgeSync, AWalkFromAStoredCheckpointStopsAtARecordOutOfOrder) {
  // Installed first and removed last: the edge's threads log until the edge is gone.
  CapturedLog log;
  auto redis = vyn_test::RedisServer::start();
  InProcessEdge edge(redis->url(), 2);
  store_block_states(edge, 4);
  std::atomic<bool> stale{false};
  StandInCoordinator coordinator({
      {"vyn_get_latest_checkpoint", [](const Json&) -> rpc::MethodResult { return Json{{"checkpoint_id", 6}}; }},
      {"vyn_get_checkpoint_sync_info",
       [&stale](const Json& p) -> rpc::MethodResult {
         if (!stale) return sync_info_for(p, 6);
         // A record whose latest checkpoint is not above the realm's own.
         CheckpointSyncInfo info;
         // The record carries the id that was asked for, 5, so the id check alone would pass. It
         // is the latest of 4, equal to the realm's stored checkpoint, that makes it out of order.
         info.latest_checkpoint_id = 4;
         info.compact.l2_block_state.checkpoint_id = p.at(1).get<uint64_t>();
         return Json(vyn_core::to_json_value(info));
       }},
  });
  auto manager = CheckpointSyncManager::create(2, edge.store, edge.proof_store, coordinator.url()).value();
  vyn_test::RawRedis raw(redis->admin_port());
  const uint64_t q = vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE;

  // Two behind: 5 and 6 are asked for, in order, and pushed.
  edge.runner.run(manager.run_cycle());
  auto calls = coordinator.calls_of("vyn_get_checkpoint_sync_info");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].params, Json::array({2, 5}));
  EXPECT_EQ(calls[1].params, Json::array({2, 6}));
  for (uint64_t c : {5, 6}) EXPECT_FALSE(raw.command({"GET", edge.proof_store->history_item_key(q, c)}).is_nil()) << c;
  // The stored checkpoint itself is not fetched or pushed again; the walk begins one after it.
  EXPECT_TRUE(raw.command({"GET", edge.proof_store->history_item_key(q, 4)}).is_nil());

  // The processor has not applied them yet; the coordinator's record now says 4.
  raw.command({"DEL", edge.proof_store->history_item_key(q, 5), edge.proof_store->history_item_key(q, 6)});
  stale = true;
  edge.runner.run(manager.run_cycle());
  // Two requests from the first cycle plus one. The store still holds 4, so the walk asks for 5
  // again, and the rejected reply stops it before 6.
  EXPECT_EQ(coordinator.calls_of("vyn_get_checkpoint_sync_info").size(), 3u);
  EXPECT_NE(log.text().find("Received out-of-order checkpoint sync info from coordinator. Retrying cycle. expected=5 "
                            "received=5 latest=4"),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(raw.command({"GET", edge.proof_store->history_item_key(q, 5)}).is_nil());
  // The position is back at the store's 4, although the first cycle had pushed records up to 6.
  EXPECT_EQ(manager.local_checkpoint_id(), 4u);
}

}  // namespace
