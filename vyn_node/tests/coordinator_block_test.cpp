// Whole coordinator blocks over LMDB and Redis with a stand-in worker: what a block
// writes, how a failed attempt is cleared for its retry, commit and rollback, and the
// processor loop under an injected clock.

#include <spawn.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <numeric>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "support/backup_await.hpp"
#include "support/machine_load.hpp"
#include "support/coordinator_fixture.hpp"
#include "support/s3_server_fixture.hpp"
#include "support/watcher_queue.hpp"
#include "vyn_node/backup/kept_sets.hpp"
#include "vyn_node/backup/task.hpp"
#include "vyn_node/watcher/kept_events.hpp"
#include "support/lmdb_dump.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_data/protocol/circuit_inputs.hpp"
#include "vyn_node/coordinator/edge/realm_aggregate.hpp"
#include "vyn_node/coordinator/processor/node.hpp"

namespace coordinator_test {
namespace {

namespace ci = vyn_data::protocol::circuit_inputs;
using namespace std::chrono_literals;
using vyn_crypto::hash::CircuitInputWithDependencies;
using state::output_id;
using TransitionInput = CircuitInputWithDependencies<ci::VCVYNCheckpointStateTransitionInput>;

constexpr uint64_t T0 = processor::SLOT_EPOCH_MS + 6000 * 1000;

class BlockTest : public CoordinatorTest {
 protected:
  void SetUp() override {
    CoordinatorTest::SetUp();
    ctx_->now_ms = [this] { return clock_.load(); };
  }
  void TearDown() override {
    worker_.reset();
    CoordinatorTest::TearDown();
  }
  void start_worker() { worker_ = std::make_unique<StandInWorker>(runner_, tasks_, queue()); }
  TransitionInput stored_transition(uint64_t checkpoint) {
    const auto ids = state::block_job_ids(ctx_->config, checkpoint);
    auto in = vyn_core::decode_record<TransitionInput>(ok(queue().get_bytes_by_id(ids.transition)));
    if (!in) throw std::runtime_error("no transition input");
    return *in;
  }
  std::atomic<uint64_t> clock_{T0};
  std::unique_ptr<StandInWorker> worker_;
};

TEST_F(BlockTest, EmptyBlockWritesTheNextCheckpoint) {
  start_worker();
  ok(ctx_->build_block(7));
  const auto state = ok(R::get_latest_l2_block_state(*journal_));
  EXPECT_EQ(state.checkpoint_id, 1u);
  EXPECT_EQ(state.next_user_id, 0u);
  EXPECT_EQ(state.next_contract_id, 0u);
  const auto sync = ok(R::get_checkpoint_sync_info_compact(*journal_, 1));
  EXPECT_EQ(sync.slot, 7u);
  EXPECT_TRUE(sync.registered_users.empty());
  EXPECT_TRUE(sync.regsitered_users_start_pivot_siblings.empty());
  EXPECT_EQ(sync.old_checkpoint_leaf_hash, VHashOut{});
  const auto leaf = ok(R::get_checkpoint_leaf_data(*journal_, 1));
  EXPECT_EQ(ok(R::get_checkpoint_tree_leaf_hash(*journal_, 1, 1)), leaf.vfhash());
  EXPECT_EQ(leaf.stats.block_time, T0);
  // Three aggregates, each counted once in the made-up proofs' counters.
  EXPECT_EQ(leaf.stats.pm_jobs_completed.gutas_completed, 3u);

  const auto ids = state::block_job_ids(ctx_->config, 1);
  const auto part1 = vyn_core::decode_record<CircuitInputWithDependencies<ci::VCAggUserRegistartionDeployContractsGUTAInput>>(
      ok(queue().get_bytes_by_id(ids.combination)));
  ASSERT_TRUE(part1);
  ASSERT_EQ(part1->dependencies.size(), 3u);
  EXPECT_EQ(part1->dependencies[0].circuit_type, T::DummyAppendUserRegistrationTreeAggregate);
  EXPECT_EQ(part1->dependencies[1].circuit_type, T::DummyBatchDeployContractsAggregate);
  EXPECT_EQ(part1->dependencies[2].circuit_type, T::GUTANoChange);
  const auto transition = stored_transition(1);
  EXPECT_EQ(transition.dependencies, std::vector<VProvingJobDataID>{output_id(ids.combination)});
  EXPECT_EQ(transition.input.partial.block_time, T0);
  EXPECT_EQ(transition.input.append_checkpoint_tree_proof.new_root, ok(R::get_checkpoint_tree_root(*journal_, 1)));
  EXPECT_EQ(transition.input.previous_checkpoint_proof.index, 0u);
  // Seven fixed tasks and one per level of the three one-job plans.
  const auto graph = run(tasks_->get_task_graph());
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->tasks().size(), 10u);
  EXPECT_EQ(worker_->notified.load(), 1);
}

TEST_F(BlockTest, QueuedWorkLandsInTheCheckpoint) {
  for (uint64_t i = 0; i < 3; ++i) ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(10 + i), h(20 + i)}));
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = 8;
  ok(queue().cdq_push_imm(state::DeployQueueItem{{h(3), code, {h(4)}, h(5)}, {ctx_->config.deploy_contract_channel_id, 1, 0}}));
  start_worker();
  ok(ctx_->build_block(8));
  const auto state = ok(R::get_latest_l2_block_state(*journal_));
  EXPECT_EQ(state.next_user_id, 3u);
  EXPECT_EQ(state.next_contract_id, 1u);
  const auto sync = ok(R::get_checkpoint_sync_info_compact(*journal_, 1));
  ASSERT_EQ(sync.registered_users.size(), 3u);
  EXPECT_EQ(sync.registered_users[2].fingerprint, h(12));
  EXPECT_FALSE(sync.regsitered_users_start_pivot_siblings.empty());
  EXPECT_EQ(sync.state_roots.user_registration_tree_root, ok(R::get_user_registration_tree_root(*journal_, 1)));
}

// Jobs that each complete well within the wait but together outlast it: the block still
// commits, each completed job starting the wait again (the last wait alone spans seven).
TEST_F(BlockTest, TheWaitLastsWhileTheBlocksJobsComplete) {
  ctx_->job_wait = std::chrono::seconds(2);
  start_worker();
  worker_->pause_ms = 700;
  ok(ctx_->build_block(1));
  EXPECT_EQ(ok(R::get_latest_l2_block_state(*journal_)).checkpoint_id, 1u);
}

TEST_F(BlockTest, RetryProvesTheNewAttemptOnly) {
  ctx_->job_wait = std::chrono::seconds(1);
  start_worker();
  worker_->skip_type = static_cast<int>(T::GenerateRollupStateTransitionProof);
  auto failed = run(ctx_->build_block(1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, vyn_core::TIMEOUT_WAITING_FOR_JOB);
  journal_->rollback();
  const auto first = stored_transition(1);
  EXPECT_EQ(first.input.partial.block_time, T0);

  worker_->skip_type = -1;
  clock_ = T0 + 12000;
  ctx_->job_wait = std::chrono::seconds(30);
  ok(ctx_->build_block(2));
  const auto second = stored_transition(1);
  EXPECT_EQ(second.input.partial.block_time, T0 + 12000);
  EXPECT_FALSE(second.input.partial.final_random_seed_contribution == first.input.partial.final_random_seed_contribution);
  EXPECT_EQ(ok(R::get_checkpoint_leaf_data(*journal_, 1)).stats.block_time, T0 + 12000);
}

TEST_F(BlockTest, AggregateAgainstAnOlderCheckpointIsUpgraded) {
  start_worker();
  ok(ctx_->build_block(1));
  ASSERT_TRUE(journal_->flush_simple());
  const VHashOut root0 = ok(R::get_checkpoint_tree_root(*journal_, 0));
  vyn_data::guta::api::SubmitGUTARealmResultAPIQueueItem it;
  it.realm_id = 2;
  it.guta_channel_id = ctx_->config.guta_channel_id;
  it.checkpoint_id = 2;
  const VHashOut old = ok(R::get_user_top_tree_cap_root(*journal_, 1, 4, 2));
  it.top_line_proof = {old, old, h(77), h(77), 2, {}};
  it.checkpoint_tree_root = root0;
  it.proof_id = {vyn_core::VJobTopic::GenerateStandardProof, 2, T::GUTAVerifyToCap, 2, 0, 0,
                 vyn_core::ProvingJobDataType::OutputProof, 0};
  ok(queue().cdq_push_imm(it));
  const auto plan = ok(ctx_->handle_guta_from_realms(2));
  ASSERT_EQ(plan.levels.size(), 1u);
  EXPECT_EQ(plan.levels[0][0].circuit_type, T::GUTAVerifyToCapWithCheckpointUpgrade);
  // The realm whose jobs the checkpoint's rewards wait for.
  EXPECT_EQ(plan.aggregates, 1u);
  EXPECT_EQ(plan.realms, std::vector<uint64_t>{2});
  EXPECT_EQ(plan.header.checkpoint_tree_root, ok(R::get_checkpoint_tree_root(*journal_, 1)));
}

// A block reads the realms' aggregates as a bounded slice: what is queued past it stays,
// in order, for the next block.
TEST_F(BlockTest, RealmAggregatesAreReadInABoundedSlice) {
  const uint64_t channel = ctx_->config.guta_channel_id;
  const uint64_t slice = 4 * ctx_->config.realm_count();
  for (uint64_t i = 0; i < slice + 3; ++i) {
    vyn_data::guta::api::SubmitGUTARealmResultAPIQueueItem it;
    it.realm_id = static_cast<uint32_t>(i % ctx_->config.realm_count());
    it.guta_channel_id = channel;
    it.checkpoint_id = 100 + i;  // another checkpoint's: left out
    ok(queue().cdq_push_imm(it));
  }
  const auto plan = ok(ctx_->handle_guta_from_realms(1));
  ASSERT_EQ(plan.levels.size(), 1u);
  EXPECT_EQ(plan.levels[0][0].circuit_type, T::GUTANoChange);
  const auto read = ok(queue().get_last_peek_offset(channel));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->consumed_count, slice);
  ok(queue().commit_offset(*read));
  const auto left = ok(queue().cdq_peek_imm<vyn_data::guta::api::SubmitGUTARealmResultAPIQueueItem>(channel));
  ASSERT_EQ(left.size(), 3u);
  for (uint64_t k = 0; k < 3; ++k) EXPECT_EQ(left[k].checkpoint_id, 100 + slice + k);
}

namespace ws = vyn_node::watcher_service;

// ---- the node: commit, saved reads, rollback ------------------------------------------------

class NodeTest : public BlockTest {
 protected:
  void SetUp() override {
    BlockTest::SetUp();
    node_ = std::make_unique<processor::CoordinatorProcessNode>(journal_, *ctx_, queue());
    node_->now_ms = [this] { return clock_.load(); };
    node_->backup_sender = sender_;
  }
  void TearDown() override {
    node_.reset();
    BlockTest::TearDown();
  }
  size_t queued_registrations() {
    return ok(queue().cdq_peek_imm<vyn_core::ZKPublicKeyInfo>(ctx_->config.register_user_channel_id)).size();
  }
  static std::vector<ws::CheckpointCommittedEvent> commit_events(vyn_test::RawRedis& raw) {
    return vyn_test::queued_commit_events(raw);
  }
  processor::CoordinatorBackupSender sender_ = std::make_shared<processor::CoordinatorBackupChannel>();
  std::unique_ptr<processor::CoordinatorProcessNode> node_;
};

TEST_F(NodeTest, CommittedBlockConsumesItsItemsAndHandsOverItsChangeSet) {
  ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(1), h(2)}));
  start_worker();
  EXPECT_EQ(ok(node_->build_block(1)), 1u);
  EXPECT_TRUE(journal_->is_committed());
  EXPECT_EQ(queued_registrations(), 0u);
  EXPECT_EQ(ok(R::get_latest_l2_block_state(*journal_->store())).checkpoint_id, 1u);
  const auto backup = sender_->try_receive();
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->checkpoint_id, 1u);
  EXPECT_FALSE(backup->pair_to_set.empty());
  EXPECT_TRUE(run(tasks_->load_job_dependency_graph(1)).has_value());
  // A closed backup channel costs the block nothing.
  sender_->close();
  EXPECT_EQ(ok(node_->build_block(2)), 2u);
}

// The commit goes to the watcher with what the checkpoint's rewards wait for: the block's
// GUTA jobs and the realm aggregates it took.
TEST_F(NodeTest, ACommittedBlockIsReportedToTheWatcherWithItsGutaJobs) {
  node_->watcher = run(ws::WatcherClient::create(server_->url())).value();
  start_worker();
  EXPECT_EQ(ok(node_->build_block(1)), 1u);
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  const auto events = commit_events(raw);
  ASSERT_EQ(events.size(), 1u);
  const auto* commit = &events[0];
  EXPECT_EQ(commit->checkpoint_id, 1u);
  EXPECT_EQ(commit->aggregates, 0u);
  EXPECT_TRUE(commit->realms.empty());
  EXPECT_EQ(commit->realm_id, std::nullopt);
  ASSERT_EQ(commit->completed_jobs.size(), 1u);
  EXPECT_EQ(commit->completed_jobs[0].circuit_type, T::GUTANoChange);
  EXPECT_EQ(commit->completed_jobs[0].goal_id, 1u);
}

// A kill after a block's commit, before the backup task uploaded it, must not lose its
// change set (every later backup would be unrestorable): it is kept in the state store,
// written with the block, sent again on the next start, and dropped once uploaded.
TEST_F(NodeTest, ACommittedBlocksChangeSetIsKeptInTheStoreUntilUploaded) {
  ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(1), h(2)}));
  start_worker();
  EXPECT_EQ(ok(node_->build_block(1)), 1u);
  const auto sent = sender_->try_receive();
  ASSERT_TRUE(sent);
  const std::string prefix = "CACHE_SNAPSHOT:BACKUP:";
  for (const auto& p : sent->pair_to_set) EXPECT_NE(std::string(p.key.begin(), p.key.end()).rfind(prefix, 0), 0u);
  const std::string kept_key = prefix + "00000000000000000001:0";
  auto kept = journal_->store()->get_exact_if_exists(kvv::Bytes(kept_key.begin(), kept_key.end()));
  ASSERT_TRUE(kept);
  ASSERT_TRUE(*kept) << "the block's change set is held in memory only";

  // Killed before the upload: the channel's requests are gone; the next start sends the
  // kept one again, as it was.
  const auto restart = [&] {
    sender_ = std::make_shared<processor::CoordinatorBackupChannel>();
    node_ = std::make_unique<processor::CoordinatorProcessNode>(journal_, *ctx_, queue());
    node_->now_ms = [this] { return clock_.load(); };
    node_->backup_sender = sender_;
    EXPECT_TRUE(run(node_->resend_kept_backups()));
    std::vector<processor::CoordinatorBackupRequest> out;
    while (auto r = sender_->try_receive()) out.push_back(std::move(*r));
    return out;
  };
  auto again = restart();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], *sent);

  // Checkpoint 1 reported uploaded: the next block's hand-over drops its copy, and a start
  // after that sends only the block of 2.
  sender_->acknowledge(1);
  EXPECT_EQ(ok(node_->build_block(2)), 2u);
  const auto second = sender_->try_receive();
  ASSERT_TRUE(second);
  again = restart();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], *second);
}

// A commit event whose push to the watcher fails past its retries is not lost: it is kept
// beside the queues, and the edge's kept-event sender pushes it once (a pass before the
// caller's own retries are over sends nothing), after which nothing is kept.
TEST_F(NodeTest, ACommitEventThatCouldNotBePushedIsSentAgainOnce) {
  // A watcher queue whose record is no hash: every try of the push is refused.
  auto other = vyn_test::RedisServer::start();
  node_->watcher = run(ws::WatcherClient::create(other->url())).value();
  other->flush_all();
  vyn_test::RawRedis(other->admin_port(), other->password()).command({"SET", "rsmq:watcher_rsmq:Q", "x"});
  start_worker();
  EXPECT_EQ(ok(node_->build_block(1)), 1u);
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  const auto live = run(ws::WatcherClient::create(server_->url())).value();
  const auto pass = [&](std::chrono::milliseconds min_age) {
    vyn_node::watcher::KeptEventSettings settings;
    settings.min_age = min_age;
    settings.commit_prefix = vyn_node::watcher::kept_commit_event_prefix(queue().biz_key());
    return run(vyn_node::watcher::send_kept_events(queue().pool(), live, settings)).value();
  };
  EXPECT_EQ(pass(std::chrono::hours(1)).sent, 0u);
  EXPECT_EQ(raw.strings({"ZRANGE", "rsmq:watcher_rsmq", "0", "-1"}).size(), 0u);
  EXPECT_EQ(pass(0ms).sent, 1u) << "the commit event was lost with its push: nothing kept to send again";
  EXPECT_EQ(pass(0ms).sent, 0u);
  const auto events = commit_events(raw);
  ASSERT_EQ(events.size(), 1u);
  const auto* commit = &events[0];
  EXPECT_EQ(commit->checkpoint_id, 1u);
  EXPECT_EQ(commit->completed_jobs.size(), 1u);
  // Pushed at once, nothing is left behind.
  node_->watcher = live;
  EXPECT_EQ(ok(node_->build_block(2)), 2u);
  EXPECT_EQ(pass(0ms).sent, 0u);
  EXPECT_EQ(raw.strings({"ZRANGE", "rsmq:watcher_rsmq", "0", "-1"}).size(), 2u);
}

// With storage down, the change sets handed over and not yet uploaded (in the channel and
// the task's queue alike) stay within the backup room's bound, and blocks go on past it:
// a commit never waits for room, the sets past the bound wait in the store. Once storage
// is back, the passes that hand the waiting sets over upload every checkpoint once, in order.
TEST_F(NodeTest, WithStorageDownTheBacklogStopsAtItsBoundAndCommitsGoOn) {
  namespace bk = vyn_node::backup;
  auto s3 = vyn_test::S3Server::start("backups");
  const bk::S3Client raw{bk::S3Settings{"us-east-1", s3->endpoint(),
                                        {vyn_test::S3Server::ACCESS_KEY, vyn_test::S3Server::SECRET_KEY, {}}}};
  const auto kept_bytes = [&](uint64_t checkpoint) {
    const std::string key = "CACHE_SNAPSHOT:BACKUP:" + fmt::format("{:020}", checkpoint) + ":0";
    auto kept = journal_->store()->get_exact_if_exists(kvv::Bytes(key.begin(), key.end())).value();
    if (!kept) return size_t{0};
    auto changes = bk::changes_of(kvv::decode_cache_map(*kept).value());
    return bk::change_set_bytes(changes.first, changes.second);
  };
  start_worker();
  // One block's change set and its block's time, measured; the room holds three and a half.
  const auto first_began = std::chrono::steady_clock::now();
  EXPECT_EQ(ok(node_->build_block(1)), 1u);
  const auto one_block = std::chrono::steady_clock::now() - first_began;
  const size_t one = kept_bytes(1);
  ASSERT_GT(one, 0u);
  const size_t bound = one * 7 / 2;
  auto room = std::make_shared<bk::BackupRoom>(bound);
  sender_ = std::make_shared<processor::CoordinatorBackupChannel>(room);
  node_->backup_sender = sender_;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  node_->context.stop = stop;
  std::mutex mu;
  std::vector<uint64_t> uploaded;
  bk::BackupSource source{[this]() -> std::optional<bk::BackupItem> {
                            auto r = sender_->try_receive();
                            if (!r) return std::nullopt;
                            bk::BackupItem item{r->checkpoint_id, {}, std::move(r->removed_keys)};
                            for (auto& p : r->pair_to_set) item.pair_to_set.emplace_back(std::move(p.key), std::move(p.value));
                            return item;
                          },
                          [] { return false; },
                          [&](uint64_t id) {
                            std::lock_guard l(mu);
                            uploaded.push_back(id);
                          },
                          room};
  bk::CoordinatorBackupTask task(vyn_test::await(bk::S3BackupClient<bk::CoordinatorSide>::create("backups", raw, 0)).value(),
                                 std::move(source), {10ms, 200ms, 5ms});
  s3->kill();
  // A start hands the kept set of checkpoint 1 over again.
  ASSERT_TRUE(run(node_->resend_kept_backups()));
  size_t handed = kept_bytes(1);
  // Twelve blocks, far past the room: each commits in about the first one's time, none waits.
  constexpr uint64_t LAST = 12;
  uint64_t first_kept = 0;
  for (uint64_t cp = 2; cp <= LAST; ++cp) {
    auto f = std::async(std::launch::async, [&, cp] { return run(node_->build_block(cp)); });
    const bool built = f.wait_for(one_block * 50) == std::future_status::ready;
    if (!built) stop->store(true);  // ends a wait for room
    ASSERT_TRUE(built) << "block " << cp << " waits for room in the backup backlog";
    ASSERT_EQ(f.get().value(), cp);
    if (first_kept == 0 && handed + kept_bytes(cp) > bound) first_kept = cp;
    if (first_kept == 0) handed += kept_bytes(cp);
    EXPECT_LE(room->held(), bound);
  }
  ASSERT_GE(first_kept, 4u) << "the room held less than three blocks' sets";
  EXPECT_LE(room->peak(), bound);
  {
    std::lock_guard l(mu);
    EXPECT_TRUE(uploaded.empty());
  }
  // Each set past the bound waits in the store, none lost.
  for (uint64_t cp = first_kept; cp <= LAST; ++cp) EXPECT_GT(kept_bytes(cp), 0u) << cp;
  // Storage back: the loop's passes hand the waiting sets over as room returns, and
  // everything goes up once, in order.
  s3->restart();
  std::vector<uint64_t> all(LAST);
  std::iota(all.begin(), all.end(), 1);
  const auto everything_up = [&] {
    std::lock_guard l(mu);
    return uploaded.size() >= all.size();
  };
  for (int i = 0; i < 2400 && !everything_up(); ++i) {
    ASSERT_TRUE(run(node_->send_backlog()));
    std::this_thread::sleep_for(50ms);
  }
  {
    std::lock_guard l(mu);
    EXPECT_EQ(uploaded, all);
  }
  auto c = vyn_test::await(bk::S3BackupClient<bk::CoordinatorSide>::create("backups", raw, 0)).value();
  auto info = vyn_test::settled([&] { return c.fetch_recovery_info(); },
                                [](const bk::BackupError& e) { return e.message == "Failed to read S3 response body"; });
  ASSERT_TRUE(info);
  EXPECT_EQ(info->checkpoints_available, all);
  EXPECT_EQ(room->held(), 0u);
  stop->store(true);
}

TEST_F(NodeTest, ReadOfAFlushedBlockIsConsumedBeforeTheNextBlock) {
  ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(1), h(2)}));
  start_worker();
  // A block flushed whose queue position was never committed (the process died there).
  ok(ctx_->build_block(1));
  ASSERT_TRUE(journal_->flush_simple());
  EXPECT_EQ(queued_registrations(), 1u);
  EXPECT_EQ(ok(node_->build_block(2)), 2u);
  EXPECT_EQ(queued_registrations(), 0u);
  // Registered once: the second block took nothing.
  EXPECT_EQ(ok(R::get_latest_l2_block_state(*journal_)).next_user_id, 1u);
  EXPECT_TRUE(ok(R::get_checkpoint_sync_info_compact(*journal_, 2)).registered_users.empty());
}

// The queue positions' commit fails after the flush (Redis refuses the trim): the block
// stays committed, its read is kept and consumed before the next block, which takes
// only the new item.
TEST_F(NodeTest, AFailedOffsetCommitTakesNoItemTwice) {
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  struct AllowTrim {
    vyn_test::RawRedis& raw;
    ~AllowTrim() { raw.command({"ACL", "SETUSER", "default", "+ltrim", "clearselectors"}); }
  } allow{raw};
  for (uint64_t i = 0; i < 2; ++i) ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(10 + i), h(20 + i)}));
  start_worker();
  // Trims refused on every key but the job graphs' history list.
  ASSERT_EQ(raw.command({"ACL", "SETUSER", "default", "-ltrim",
                         "(+ltrim ~" + vyn_store::queue::task_queue::job_graph_history_key() + ")"})
                .str,
            "OK");
  EXPECT_EQ(ok(node_->build_block(1)), 1u);
  EXPECT_TRUE(journal_->is_committed());
  EXPECT_EQ(queued_registrations(), 2u);  // the position was not committed
  ASSERT_TRUE(sender_->try_receive());    // the block was handed over all the same
  raw.command({"ACL", "SETUSER", "default", "+ltrim", "clearselectors"});

  ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(12), h(22)}));
  EXPECT_EQ(ok(node_->build_block(2)), 2u);
  EXPECT_EQ(queued_registrations(), 0u);
  EXPECT_EQ(ok(R::get_latest_l2_block_state(*journal_)).next_user_id, 3u);
  EXPECT_EQ(ok(R::get_checkpoint_sync_info_compact(*journal_, 1)).registered_users.size(), 2u);
  const auto second = ok(R::get_checkpoint_sync_info_compact(*journal_, 2)).registered_users;
  ASSERT_EQ(second.size(), 1u);
}

// A burst of registrations and deployments larger than a block takes: each block takes
// at most its share and leaves the rest queued, so every one is registered once, in
// order, over several checkpoints.
TEST_F(NodeTest, ABurstGoesThroughInBoundedBlocks) {
  node_->context.config.max_registrations_per_block = 4;
  node_->context.config.max_deployments_per_block = 2;
  for (uint64_t i = 0; i < 10; ++i) ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(100 + i), h(200 + i)}));
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = 8;
  for (uint64_t i = 0; i < 3; ++i)
    ok(queue().cdq_push_imm(state::DeployQueueItem{{h(3), code, {h(4 + i)}, h(5)}, {ctx_->config.deploy_contract_channel_id, 1, i}}));
  start_worker();
  const std::vector<size_t> registered = {4, 4, 2};
  uint64_t next = 0;
  for (uint64_t c = 1; c <= 3; ++c) {
    EXPECT_EQ(ok(node_->build_block(c)), c);
    const auto users = ok(R::get_checkpoint_sync_info_compact(*journal_, c)).registered_users;
    ASSERT_EQ(users.size(), registered[c - 1]) << "checkpoint " << c;
    for (const auto& u : users) EXPECT_EQ(u.fingerprint, h(100 + next++));
  }
  const auto state = ok(R::get_latest_l2_block_state(*journal_));
  EXPECT_EQ(state.next_user_id, 10u);
  EXPECT_EQ(state.next_contract_id, 3u);
  EXPECT_EQ(queued_registrations(), 0u);
  EXPECT_TRUE(ok(queue().cdq_peek_imm<state::DeployQueueItem>(ctx_->config.deploy_contract_channel_id)).empty());
}

// However a key comes to be queued twice (a lost mark, an edge that pushed while its first
// registration committed), it gets one user id: the repeat is dropped and consumed.
TEST_F(NodeTest, AKeyQueuedTwiceGetsOneUserId) {
  const vyn_core::ZKPublicKeyInfo a{h(1), h(2)}, b{h(3), h(4)}, c{h(5), h(6)};
  const auto pk = [](const vyn_core::ZKPublicKeyInfo& k) { return vyn_core::VBCRegisterUser::from_info(k).get_public_key(); };
  start_worker();
  // Twice in one block, around another key.
  for (const auto& k : {a, b, a}) ok(queue().cdq_push_imm(k));
  EXPECT_EQ(ok(node_->build_block(1)), 1u);
  EXPECT_EQ(ok(R::get_checkpoint_sync_info_compact(*journal_, 1)).registered_users.size(), 2u);
  EXPECT_EQ(ok(R::get_latest_l2_block_state(*journal_)).next_user_id, 2u);
  const uint64_t id_a = ok(R::get_first_user_id(*journal_, pk(a)));
  const uint64_t id_b = ok(R::get_first_user_id(*journal_, pk(b)));
  EXPECT_NE(id_a, id_b);
  // Again in a later block, after a new key: the new key takes the next id.
  for (const auto& k : {c, a, b}) ok(queue().cdq_push_imm(k));
  EXPECT_EQ(ok(node_->build_block(2)), 2u);
  const auto second = ok(R::get_checkpoint_sync_info_compact(*journal_, 2)).registered_users;
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].fingerprint, c.fingerprint);
  EXPECT_EQ(ok(R::get_latest_l2_block_state(*journal_)).next_user_id, 3u);
  EXPECT_EQ(ok(R::get_first_user_id(*journal_, pk(c))), vyn_crypto::common::get_user_id_from_registration_id(2));
  EXPECT_EQ(ok(R::get_first_user_id(*journal_, pk(a))), id_a);
  EXPECT_EQ(queued_registrations(), 0u);
}

TEST_F(NodeTest, FailedBlockIsRolledBackAndItsItemsStay) {
  ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(1), h(2)}));
  node_->context.job_wait = std::chrono::milliseconds(300);
  auto r = run(node_->build_block(1));  // no worker: the first wait runs out
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Rollback: Failed to build and prove block: timeout waiting for job");
  EXPECT_TRUE(journal_->is_committed());
  EXPECT_EQ(queued_registrations(), 1u);
  EXPECT_EQ(ok(R::get_latest_l2_block_state(*journal_)).checkpoint_id, 0u);
  EXPECT_FALSE(sender_->try_receive());
}

TEST_F(NodeTest, BlockRequestsAreJudgedAgainstTheLatestCheckpoint) {
  using vyn_store::queue::CEQueueNotification;
  const std::vector<std::pair<uint64_t, bool>> cases{{0, false}, {1, true}, {2, false}, {9, false}};
  for (const auto& [requested, builds] : cases) {
    ok(queue().produce_item(CEQueueNotification{requested}));
    EXPECT_EQ(ok(node_->wait_for_produce_block()), builds) << requested;
  }
  EXPECT_FALSE(ok(node_->try_take_block_request()));
}

// ---- the loop ------------------------------------------------------------------------------

class LoopTest : public BlockTest {
 protected:
  vyn_node::config::CoordinatorProcessorArgs args() { return processor_args(server_->url(), loop_dir_.path()); }
  void start(processor::ProcessorSettings s) {
    s.stop = stop_;
    s.now_ms = [this] {
      ++clock_reads_;
      return clock_.load();
    };
    s.build_circuit_manager = false;
    s.on_committed = [this](uint64_t c) { committed_.push_back(c); ++count_; };
    done_ = boost::asio::co_spawn(boost::asio::make_strand(runner_.io()),
                                  processor::run_processor(args(), std::move(s)), boost::asio::use_future);
  }
  void stop() {
    *stop_ = true;
    if (done_.valid()) {
      auto r = done_.get();
      EXPECT_TRUE(r) << r.error().message;
    }
  }
  // Sets the injected clock and waits until the loop has read it a few times: it has acted on it.
  bool clock_seen(uint64_t at) {
    clock_ = at;
    const uint64_t from = clock_reads_.load();
    for (int i = 0; i < 1000 && clock_reads_.load() < from + 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return clock_reads_.load() >= from + 4;
  }
  std::atomic<uint64_t> clock_reads_{0};
  // Whether the loop has taken every block request queued, and a few polls have passed since.
  bool requests_taken() {
    vyn_test::RawRedis raw(server_->admin_port());
    const std::string list = queue().notification_key(processor::MAKE_BLOCK_NOTIFICATION_CHANNEL);
    for (int i = 0; i < 200 && raw.integer({"LLEN", list}) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (raw.integer({"LLEN", list}) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return true;
  }
  bool wait_for_count(int n) {
    for (int i = 0; i < 600 && count_.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return count_.load() >= n;
  }
  void TearDown() override {
    stop();
    BlockTest::TearDown();
  }
  TempDir loop_dir_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::future<vyn_core::CoreResult<void>> done_;
  std::vector<uint64_t> committed_;
  std::atomic<int> count_{0};
};

// When a record holding `text` is written, whether the LMDB store in `dir` then held any pair.
// A child process reads it (LMDB allows one handle of a store per process) while the writer
// waits in its log call: this program started again, which reads the store before any test
// runs (a forked copy of this threaded process could wait for good on a lock another thread
// held at the fork). The sink joins the default sinks before any logger copies them.
constexpr const char* kStoreAtRecordDir = "VYN_STORE_AT_RECORD_DIR";
const bool store_at_record_child = [] {
  if (const char* dir = std::getenv(kStoreAtRecordDir)) {
    try {
      ::_exit(vyn_test::lmdb_dump(dir).empty() ? 0 : 1);
    } catch (...) {
      ::_exit(2);
    }
  }
  return true;
}();
struct StoreAtRecord {
  std::string dir, text;
  std::atomic<int> held{-1};  // -1: not seen; 0: empty; 1: held pairs; 2: unreadable
};
std::atomic<StoreAtRecord*> store_at_record{nullptr};
class StoreAtRecordSink : public spdlog::sinks::base_sink<std::mutex> {
  void sink_it_(const spdlog::details::log_msg& msg) override {
    StoreAtRecord* w = store_at_record.load();
    if (!w || w->held.load() != -1 || std::string_view(msg.payload.data(), msg.payload.size()).find(w->text) == std::string_view::npos)
      return;
    std::vector<std::string> args = {"/proc/self/exe"};
    const auto argv = vyn_testing::exec_pointers(args);
    auto vars = vyn_testing::environment_with({{kStoreAtRecordDir, w->dir}});
    const auto envp = vyn_testing::exec_pointers(vars);
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
      w->held = 2;
      return;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    w->held = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  }
  void flush_() override {}
};
const bool store_at_record_sink = [] {
  spdlog::default_logger()->sinks().push_back(std::make_shared<StoreAtRecordSink>());
  return true;
}();

// The launcher of a local network starts the edge on the processor's genesis record, and the
// edge reads the genesis from the store: the record follows the write.
TEST_F(LoopTest, TheGenesisRecordFollowsItsWrite) {
  StoreAtRecord watch{(loop_dir_.path() / "db").string(), "Initialized store to genesis state"};
  store_at_record = &watch;
  start({});
  for (int i = 0; i < 600 && watch.held.load() == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  store_at_record = nullptr;
  stop();
  EXPECT_EQ(watch.held.load(), 1) << "-1: no record; 0: the store was empty at the record; 2: unreadable";
}

// Block caps below 1 would start blocks that never drain their queues: refused at start-up.
TEST_F(LoopTest, BlockCapsBelowOneAreRefusedAtStartUp) {
  auto a = args();
  a.max_registrations_per_block = 0;
  auto r = runner_.run(processor::run_processor(a, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "--max-registrations-per-block must be at least 1, got 0");
  a = args();
  a.max_deployments_per_block = -2;
  r = runner_.run(processor::run_processor(a, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "--max-deployments-per-block must be at least 1, got -2");
}

TEST_F(LoopTest, ARequestWithNothingQueuedBuildsItsEmptyBlockOnTheSlot) {
  start_worker();
  processor::ProcessorSettings s;
  s.declined_request_pause = std::chrono::milliseconds(0);  // the injected clock stands still
  start(std::move(s));
  // Outdated and far-future requests are dropped; the next checkpoint's is taken, but
  // with every queue empty its block waits for the next even slot.
  ok(queue().produce_item(vyn_store::queue::CEQueueNotification{0}));
  ok(queue().produce_item(vyn_store::queue::CEQueueNotification{7}));
  ok(queue().produce_item(vyn_store::queue::CEQueueNotification{1}));
  ASSERT_TRUE(requests_taken());
  EXPECT_EQ(count_.load(), 0);
  clock_ = processor::SLOT_EPOCH_MS + 6000 * ((T0 - processor::SLOT_EPOCH_MS) / 6000 + 2) + 10;
  ASSERT_TRUE(wait_for_count(1));
  stop();
  EXPECT_EQ(committed_, std::vector<uint64_t>{1});
}

// A requested block with nothing queued that is rolled back is built again on the next
// even slot, without a second request.
TEST_F(LoopTest, ARolledBackBlockIsBuiltAgainOnTheNextEvenSlot) {
  start_worker();
  worker_->skip_type = static_cast<int>(T::GenerateRollupStateTransitionProof);
  processor::ProcessorSettings s;
  s.declined_request_pause = std::chrono::milliseconds(0);
  // The rebuilt block's jobs must each progress within the wait: instrumented, a proof of the
  // in-process worker can take longer than the plain build's 300 ms.
  s.job_wait = std::chrono::milliseconds(std::getenv("VYN_SANITIZED") != nullptr ? 3000 : 300);
  std::atomic<int> rolled_back{0};
  s.on_rolled_back = [&](uint64_t) { ++rolled_back; };
  start(std::move(s));
  ok(queue().produce_item(vyn_store::queue::CEQueueNotification{1}));
  ASSERT_TRUE(requests_taken());
  const uint64_t slot = (T0 - processor::SLOT_EPOCH_MS) / 6000 + 2;
  clock_ = processor::SLOT_EPOCH_MS + 6000 * slot + 10;
  for (int i = 0; i < 600 && rolled_back.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(rolled_back.load(), 1);
  worker_->skip_type = -1;
  clock_ = processor::SLOT_EPOCH_MS + 6000 * (slot + 2) + 10;
  ASSERT_TRUE(wait_for_count(1));
  stop();
  EXPECT_EQ(committed_, std::vector<uint64_t>{1});
}

TEST_F(LoopTest, ARequestWithWorkQueuedBuildsAtOnce) {
  ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(1), h(2)}));
  start_worker();
  start({});
  ok(queue().produce_item(vyn_store::queue::CEQueueNotification{1}));
  ASSERT_TRUE(wait_for_count(1));  // the clock still stands before the slot
  stop();
  EXPECT_EQ(committed_, std::vector<uint64_t>{1});
}

// A block request takes no realm's place: a request right after a commit leaves the realms
// their odd slot, and one after it waits for the aggregate of a realm the previous
// checkpoint registered a user into, which builds a block for this one. The slot clock
// waits for no realm: a realm that never sends (down, or not run at all) holds a request
// no longer than the next even slot. Before, the request built at once, and the realm's
// block was rolled back.
TEST_F(LoopTest, ABlockRequestWaitsForTheRealmsBuildingItsCheckpoint) {
  vyn_test::RawRedis raw(server_->admin_port());
  start_worker();
  processor::ProcessorSettings s;
  s.declined_request_pause = std::chrono::milliseconds(0);
  s.job_wait = std::chrono::seconds(60);
  start(std::move(s));
  const auto request = [&](uint64_t checkpoint, uint64_t key) {
    ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(key), h(key, 1)}));
    ok(queue().produce_item(vyn_store::queue::CEQueueNotification{checkpoint}));
  };
  const auto slot = [](uint64_t n) { return processor::SLOT_EPOCH_MS + processor::DEFAULT_SLOT_MS * n + 10; };
  const uint64_t e = (T0 - processor::SLOT_EPOCH_MS) / processor::DEFAULT_SLOT_MS;  // T0's slot, an even one
  ASSERT_EQ(e % 2, 0u);
  const auto realm_of = [](uint64_t registration) { return vyn_crypto::common::get_user_id_from_registration_id(registration) >> 20; };
  // Long after the latest commit (the genesis), with no user registered: built at once.
  request(1, 1);
  ASSERT_TRUE(wait_for_count(1));

  // Right after the commit of 1, within the realms' odd slot: the request for 2 waits.
  request(2, 2);
  ASSERT_TRUE(requests_taken());
  ASSERT_TRUE(clock_seen(slot(e + 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count_.load(), 1) << "built within the realms' slot after the commit";
  // The next even slot builds it, whatever the realm did.
  clock_ = slot(e + 2);
  ASSERT_TRUE(wait_for_count(2)) << "the slot clock waited for a realm";

  // Past the realms' slot after the commit of 2, nothing queued at the even slot: a request
  // for 3 waits while the realm checkpoint 2 registered a user into has not queued its
  // aggregate, and starts once it has, off the slot clock.
  ASSERT_TRUE(clock_seen(slot(e + 4)));
  ASSERT_TRUE(clock_seen(slot(e + 5)));
  request(3, 3);
  ASSERT_TRUE(requests_taken());
  EXPECT_EQ(count_.load(), 2) << "built before the realm holding work for it queued its aggregate";
  raw.command({"SADD", edge::realm_aggregates_key(queue().biz_key(), 3), std::to_string(realm_of(1))});
  ASSERT_TRUE(wait_for_count(3)) << "the realm's aggregate did not let the block start";

  // A realm that never sends holds a request until the next even slot only.
  ASSERT_TRUE(clock_seen(slot(e + 6)));
  ASSERT_TRUE(clock_seen(slot(e + 7)));
  request(4, 4);
  ASSERT_TRUE(requests_taken());
  EXPECT_EQ(count_.load(), 3) << "built before the realm holding work for it queued its aggregate";
  clock_ = slot(e + 8);
  ASSERT_TRUE(wait_for_count(4));
  stop();
  EXPECT_EQ(committed_, (std::vector<uint64_t>{1, 2, 3, 4}));
}

// Whatever starts a block, the slot clock included, a realm that says it is building its
// block for the checkpoint holds it: while its notices come and its jobs keep completing
// within the wait rule's quiet time, until its aggregate is queued. Right after a commit a
// realm took part in, its first notice is given a moment. A realm whose notices stop, or
// whose jobs complete none for the quiet time, holds the block no longer. Before, the slot
// clock built whenever anything was queued, and the realm's block was rolled back.
TEST_F(LoopTest, TheSlotClockWaitsForARealmThatSaysItIsBuildingTheCheckpoint) {
  vyn_test::RawRedis raw(server_->admin_port());
  start_worker();
  processor::ProcessorSettings s;
  s.job_wait = std::chrono::seconds(60);
  start(std::move(s));
  // The loop's first pass has published the genesis: it waits for the slot after T0.
  const std::string base = edge::aggregate_base(queue().biz_key(), 0).latest_key;
  for (int i = 0; i < 600 && !raw.get(base); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(raw.get(base));
  const auto slot = [](uint64_t n) { return processor::SLOT_EPOCH_MS + processor::slot_ms() * n + 10; };
  const uint64_t e = (T0 - processor::SLOT_EPOCH_MS) / processor::slot_ms();
  ASSERT_EQ(e % 2, 0u);
  // Realm 0's notice, sent at `at` (written before the clock gets there).
  const auto notice = [&](uint64_t checkpoint, uint64_t completed, uint64_t at) {
    raw.command({"HSET", edge::realm_notices_key(queue().biz_key(), checkpoint), "0",
                 std::to_string(at) + " " + std::to_string(completed)});
  };
  const auto queue_registration = [&](uint64_t key) { ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(key), h(key, 1)})); };
  const auto held_at = [&](uint64_t at, int built) {
    EXPECT_TRUE(clock_seen(at));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return count_.load() == built;
  };

  // A registration queued and realm 0 building block 1: the even slot waits, as long as the
  // realm's notices come, until its aggregate is queued.
  queue_registration(1);
  notice(1, 5, slot(e + 2));
  EXPECT_TRUE(held_at(slot(e + 2), 0)) << "the slot clock did not wait for a realm building the block";
  const uint64_t late = processor::SLOT_EPOCH_MS + processor::slot_ms() * (e + 4) - 600;  // late in the odd slot
  for (uint64_t at = slot(e + 2) + 4000; at < late; at += 4000) {
    notice(1, 5, at);
    EXPECT_TRUE(held_at(at, 0));
  }
  notice(1, 6, late);
  EXPECT_TRUE(held_at(late, 0));
  raw.command({"SADD", edge::realm_aggregates_key(queue().biz_key(), 1), "0"});
  ASSERT_TRUE(wait_for_count(1)) << "the realm's aggregate did not let the block start";

  // Committed just before an even slot: the realm that took part is given its moment to
  // say whether it builds block 2; it says nothing, and the block starts after it.
  queue_registration(2);
  EXPECT_TRUE(held_at(slot(e + 4), 1)) << "built before the realm could say it builds the block";
  clock_ = slot(e + 4) + processor::REALM_NOTICE_GRACE_MS;
  ASSERT_TRUE(wait_for_count(2)) << "a realm that said nothing held the block past its moment";

  // A realm whose notices stop (down) holds block 3 for the life of its last one only.
  queue_registration(3);
  const uint64_t last = slot(e + 6) - 1000;
  notice(3, 7, last);
  EXPECT_TRUE(held_at(slot(e + 6), 2));
  EXPECT_TRUE(held_at(last + edge::REALM_NOTICE_HOLD_MS - 100, 2));
  clock_ = last + edge::REALM_NOTICE_HOLD_MS;
  ASSERT_TRUE(wait_for_count(3)) << "a realm that stopped sending held the block";

  // Notices that keep coming hold block 4 while the realm's jobs complete, and for the quiet
  // time after the last one completed.
  queue_registration(4);
  const uint64_t t = slot(e + 8);
  notice(4, 7, t);
  EXPECT_TRUE(held_at(t, 3));
  notice(4, 8, t + 30'000);
  EXPECT_TRUE(held_at(t + 30'000, 3));
  notice(4, 8, t + 61'000);
  EXPECT_TRUE(held_at(t + 61'000, 3)) << "held only the quiet time from the first notice, not from the last progress";
  notice(4, 8, t + 90'000);
  clock_ = t + 90'000;
  ASSERT_TRUE(wait_for_count(4)) << "a realm whose jobs completed none for the quiet time held the block";
  stop();
  EXPECT_EQ(committed_, (std::vector<uint64_t>{1, 2, 3, 4}));
}

// The base realm aggregates extend, lost from Redis (a restart without persistence), is
// published again by the loop's next pass, without any block: the edges take aggregates again.
TEST_F(LoopTest, ALostBaseIsPublishedAgainWithoutABlock) {
  start({});
  vyn_test::RawRedis raw(server_->admin_port());
  const std::string base = edge::aggregate_base(queue().biz_key(), 0).latest_key;
  const auto published = [&] {
    const auto until = std::chrono::steady_clock::now() + vyn_testing::under_load(std::chrono::seconds(12));
    while (!raw.get(base) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return raw.get(base).has_value();
  };
  ASSERT_TRUE(published());
  raw.command({"DEL", base});
  // The next even slot's pass, with nothing queued and no block asked for.
  clock_ = processor::SLOT_EPOCH_MS + 6000 * ((T0 - processor::SLOT_EPOCH_MS) / 6000 + 2) + 10;
  EXPECT_TRUE(published()) << "the base stayed unpublished";
  EXPECT_EQ(raw.get(base), std::optional<std::string>("0"));
  stop();
  EXPECT_TRUE(committed_.empty());
}

TEST_F(LoopTest, OnlyEvenSlotsLookAtTheQueues) {
  // Just before an odd slot, with work queued.
  const uint64_t odd = (T0 - processor::SLOT_EPOCH_MS) / 6000 + 1;
  ASSERT_EQ(odd % 2, 1u);
  clock_ = processor::SLOT_EPOCH_MS + 6000 * odd - 50;
  ok(queue().cdq_push_imm(vyn_core::ZKPublicKeyInfo{h(1), h(2)}));
  start_worker();
  start({});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  clock_ = processor::SLOT_EPOCH_MS + 6000 * odd + 10;  // the odd slot
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  clock_ = processor::SLOT_EPOCH_MS + 6000 * (odd + 1) + 10;  // the even one
  ASSERT_TRUE(wait_for_count(1));
  stop();
  auto store = vyn_store::store::VYNStore::open(lmdb_backend(loop_dir_.path()));
  ASSERT_TRUE(store);
  // Built in the even slot; the odd one never took the item.
  EXPECT_EQ(ok(R::get_checkpoint_sync_info_compact(*store, 1)).slot, odd + 1);
  EXPECT_EQ(ok(R::get_latest_l2_block_state(*store)).next_user_id, 1u);
}

}  // namespace
}  // namespace coordinator_test
