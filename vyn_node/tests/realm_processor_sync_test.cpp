// Checkpoint sync, genesis, confirmation of the pending block and start-up recovery,
// over LMDB in a temporary folder and a real redis-server.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <span>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "support/log_capture.hpp"
#include "support/realm_processor_world.hpp"
#include "vyn_data/vsync/coordinator.hpp"
#include "vyn_node/backup/kept_sets.hpp"
#include "vyn_store/fault.hpp"

namespace {

using namespace realm_test;

class SyncTest : public ProcessorTest {};

// (local checkpoints applied first, or -1 for a fresh store; received; latest) ->
// (applied, up to date)
struct SyncCase {
  int64_t local;
  uint64_t received, latest;
  bool applied, up_to_date;
};

class SyncTableTest : public SyncTest {
 protected:
  void check(std::span<const SyncCase> cases);
};

TEST_F(SyncTableTest, FreshStoreAndUpToDate) {
  const SyncCase cases[] = {{-1, 0, 0, true, true}, {-1, 0, 5, true, false}, {2, 2, 2, false, true}, {2, 2, 4, false, false}};
  check(cases);
}

TEST_F(SyncTableTest, BehindTheCoordinator) {
  const SyncCase cases[] = {{2, 3, 3, true, true}, {2, 3, 5, true, false}};
  check(cases);
}

void SyncTableTest::check(std::span<const SyncCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.local << " " << c.received << " " << c.latest);
    server_->flush_all();
    coordinator_.reset();
    lmdb_.reset();
    dir_ = std::make_unique<TempDir>();
    make_processor();
    if (c.local >= 0) sync_through(static_cast<uint64_t>(c.local));
    drain_backups();
    const uint64_t local = c.local < 0 ? 0 : static_cast<uint64_t>(c.local);
    auto info = c.received == local && c.local >= 0 ? coordinator_.make(c.received + 100, {}, {}) : coordinator_.make(c.received, {}, {});
    info.compact.l2_block_state.checkpoint_id = c.received;
    info.latest_checkpoint_id = c.latest;
    info.compact.slot = 77;
    // The record under its own index; when the coordinator is ahead, the edge has already
    // stored later ones, so the wait's head is past the record asked for.
    publish_at(info, c.received);
    if (c.latest > c.received) publish_at(coordinator_.make(c.latest, {}, {}), c.latest);
    processor_->remote_latest_slot = 0;
    auto ctx = processor_->context();
    auto outcome = ok(processor_->sync_checkpoint(ctx, c.received, local));
    EXPECT_EQ(outcome.checkpoint_id, c.received);
    EXPECT_EQ(outcome.latest_checkpoint_id, c.latest);
    EXPECT_EQ(outcome.remote_latest_slot, 77u);
    EXPECT_EQ(outcome.up_to_date, c.up_to_date);
    EXPECT_EQ(processor_->remote_latest_slot, c.up_to_date ? 77u : 0u);
    const auto backups = drain_backups();
    EXPECT_EQ(backups.size(), c.applied ? 1u : 0u);
    if (c.applied) {
      EXPECT_EQ(backups[0].checkpoint_id, c.received);
      EXPECT_FALSE(backups[0].pair_to_set.empty());
      EXPECT_EQ(local_latest(), c.received);
    } else {
      EXPECT_EQ(local_latest(), local);
    }
    EXPECT_TRUE(ctx.store->is_committed());
  }
}

// The realm was down while the coordinator committed checkpoints 3 to 5 (3 and 4 with
// registrations of its users); the edge has stored all three records. Each pass applies
// the next checkpoint from its own record, never the newest at once.
TEST_F(SyncTest, ARealmBehindAppliesEveryCheckpointInTurn) {
  sync_through(2);
  // Fetched by the edge once the coordinator stood at 5.
  auto three = coordinator_.make(3, {coordinator_.new_registration()}, model_.root());
  auto four = coordinator_.make(4, {coordinator_.new_registration(), coordinator_.new_registration()}, model_.root());
  three.latest_checkpoint_id = four.latest_checkpoint_id = 5;
  publish(three);
  publish(four);
  publish(coordinator_.make(5, {}, model_.root()));
  drain_backups();
  const auto ctx = processor_->context();
  for (uint64_t c = 3; c <= 5; ++c) {
    ok(processor_->sync_handle(ctx));
    EXPECT_EQ(local_latest(), c);
    EXPECT_EQ(processor_->synced, c == 5);
  }
  std::vector<uint64_t> applied;
  for (const auto& b : drain_backups()) applied.push_back(b.checkpoint_id);
  EXPECT_EQ(applied, (std::vector<uint64_t>{3, 4, 5}));
  // Registrations 0 and 2 are this realm's (1 is realm 1's): both queued.
  auto peeked = core_ok(queues_->pending_users().peek_with_position<rp::MerkleProof>(0, 6));
  ASSERT_EQ(peeked.first.size(), 2u);
  EXPECT_EQ(peeked.first[0].index, 0u);
  EXPECT_EQ(peeked.first[1].index, 2u);
}

// A record missing from the queue (the edge publishes it again on its next poll) is
// waited for, then applied in turn; the wait is logged.
TEST_F(SyncTest, AMissingRecordThatComesBackIsWaitedFor) {
  sync_through(2);
  const auto three = coordinator_.make(3, {}, model_.root());
  publish(coordinator_.make(4, {}, model_.root()));
  publish(coordinator_.make(5, {}, model_.root()));
  drain_backups();
  processor_->sync_record_wait = std::chrono::seconds(20);
  vyn_test::LogCapture logs{""};
  std::thread edge([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    publish_at(three, 3);
  });
  const auto started = std::chrono::steady_clock::now();
  const auto ctx = processor_->context();
  auto r = run(processor_->sync_handle(ctx));
  edge.join();
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
  EXPECT_FALSE(processor_->halted());
  EXPECT_EQ(local_latest(), 3u);
  EXPECT_TRUE(logs.contains("warning|The sync record of checkpoint 3 is missing from the checkpoint history queue; "
                            "waiting up to 20 s for the realm edge to publish it again"));
  EXPECT_TRUE(logs.contains("info|The sync record of checkpoint 3 is back after "));
}

// A record that stays missing past the wait cannot be skipped: the processor stops with
// the checkpoint and a remedy that brings the record back, and its store stays where it
// was.
TEST_F(SyncTest, ARecordMissingPastTheWaitStopsTheProcessor) {
  sync_through(2);
  publish(coordinator_.make(4, {}, model_.root()));
  publish(coordinator_.make(5, {}, model_.root()));
  drain_backups();
  processor_->sync_record_wait = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  const auto ctx = processor_->context();
  auto r = run(processor_->sync_loop(ctx));
  ASSERT_FALSE(r);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  const std::string& text = r.error().message;
  EXPECT_EQ(text.rfind("the sync record of checkpoint 3 stayed missing from the checkpoint history queue for 300 ms; ", 0), 0u)
      << text;
  EXPECT_NE(text.find("The realm edge of realm 0 publishes it again while it runs and reaches the coordinator"),
            std::string::npos)
      << text;
  // Rebuilding the store from its backups brings no record back.
  EXPECT_EQ(text.find("realm-processor-sync"), std::string::npos) << text;
  ASSERT_TRUE(processor_->halted());
  EXPECT_EQ(local_latest(), 2u);
  EXPECT_TRUE(drain_backups().empty());
  // The block loop ends too: the processor stopped by itself.
  EXPECT_TRUE(run(processor_->block_loop(ctx)));
}

// A stop while the sync loop waits for the coordinator's next checkpoint is a normal end:
// an info record, no error.
TEST_F(SyncTest, AStopWhileWaitingIsNoError) {
  sync_through(2);
  processor_->synced = true;  // a running processor's pass waits for checkpoint 3
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
  sink->set_pattern("%l|%v");
  spdlog::default_logger()->sinks().push_back(sink);
  const auto level = spdlog::default_logger()->level();
  spdlog::default_logger()->set_level(spdlog::level::info);
  processor_->shutdown->store(true);
  auto r = run(processor_->sync_loop(processor_->context()));
  spdlog::default_logger()->set_level(level);
  std::erase(spdlog::default_logger()->sinks(), sink);
  EXPECT_TRUE(r);
  const auto lines = sink->last_formatted();
  bool stopped = false;
  for (const auto& l : lines) {
    EXPECT_NE(l.rfind("error|", 0), 0u) << l;
    stopped = stopped || l.find("Checkpoint sync stopped: shutdown requested") != std::string::npos;
  }
  EXPECT_TRUE(stopped);
}

// A processor started again while its realm holds the coordinator's latest checkpoint is
// synced by its first pass: waiting for the next checkpoint would wait for work that may
// come only through this realm's own block.
TEST_F(SyncTest, ARestartAtTheLatestCheckpointIsSyncedAtOnce) {
  const auto began = std::chrono::steady_clock::now();
  sync_through(2);
  const auto three_passes = std::chrono::steady_clock::now() - began;
  drain_backups();
  make_processor();
  ASSERT_FALSE(processor_->synced);
  processor_->remote_latest_slot = 0;
  const auto ctx = processor_->context();
  auto pass = std::async(std::launch::async, [&] { return run(processor_->sync_handle(ctx)); });
  // Against the three passes that applied checkpoints 0 to 2, this one applies nothing.
  const bool passed = pass.wait_for(std::max<std::chrono::steady_clock::duration>(three_passes * 10, std::chrono::seconds(2))) ==
                      std::future_status::ready;
  if (!passed) processor_->shutdown->store(true);
  auto r = pass.get();
  ASSERT_TRUE(passed) << "the first pass after the restart waits for checkpoint 3";
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_TRUE(processor_->synced);
  EXPECT_EQ(processor_->remote_latest_slot, 1u);  // the slot of checkpoint 2's record
  EXPECT_EQ(local_latest(), 2u);
  EXPECT_TRUE(drain_backups().empty());
}

// With the backup room full (storage down), checkpoints are applied on: each change set
// past the room waits in the store, and the passes after room returns hand them over once,
// in order.
TEST_F(SyncTest, AFullBackupRoomStopsNoSyncAndTheWaitingSetsGoLater) {
  // A room of one byte: the first set goes alone into the empty room, the rest wait.
  auto room = std::make_shared<vyn_node::backup::BackupRoom>(1);
  make_processor(200, room);
  const auto began = std::chrono::steady_clock::now();
  publish(coordinator_.make(0, {}, model_.root()));
  ok(processor_->sync_handle(processor_->context()));
  const auto one_pass = std::chrono::steady_clock::now() - began;
  for (uint64_t c = 1; c <= 3; ++c) {
    publish(coordinator_.make(c, {}, model_.root()));
    auto pass = std::async(std::launch::async, [&] { return run(processor_->sync_handle(processor_->context())); });
    const bool passed = pass.wait_for(one_pass * 50) == std::future_status::ready;
    if (!passed) processor_->shutdown->store(true);  // ends a wait for room
    ASSERT_TRUE(passed) << "the sync of checkpoint " << c << " waits for room in the backup backlog";
    auto r = pass.get();
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(local_latest(), c);
  }
  std::vector<uint64_t> sent;
  for (const auto& b : drain_backups()) sent.push_back(b.checkpoint_id);
  EXPECT_EQ(sent, std::vector<uint64_t>{0});
  // Uploaded: the room is empty again; one pass takes the next set, which fills it.
  for (uint64_t expected = 1; expected <= 3; ++expected) {
    room->release(room->held());
    ok(processor_->send_backlog());
    const auto next = drain_backups();
    ASSERT_EQ(next.size(), 1u) << expected;
    EXPECT_EQ(next[0].checkpoint_id, expected);
    EXPECT_FALSE(next[0].pair_to_set.empty());
  }
  room->release(room->held());
  ok(processor_->send_backlog());
  EXPECT_TRUE(drain_backups().empty()) << "a set handed over twice";
}

// A limit below 1 would start blocks that take no end cap: refused before anything opens.
TEST_F(SyncTest, AnEndCapLimitBelowOneIsRefusedAtStartUp) {
  for (int64_t limit : {0, -3}) {
    vyn_node::config::RealmNodeConfig options;
    options.realm.max_processed_end_caps_per_block = limit;
    options.redis.redis_uri = server_->url();
    auto r = run(rp::RealmProcessor::create(options, std::make_shared<std::atomic<bool>>(false), false));
    ASSERT_FALSE(r) << limit;
    EXPECT_EQ(r.error().message, "--max-processed-end-caps-per-block must be at least 1, got " + std::to_string(limit));
  }
}

TEST_F(SyncTest, OnlyThisRealmsRegistrationsAreQueued) {
  sync_through(0);
  // Registration 0 -> user 0 (realm 0), 1 -> user 2^20 (realm 1), 2 -> user 1024 (realm 0).
  auto info = coordinator_.make(1, {coordinator_.new_registration(), coordinator_.new_registration(),
                                    coordinator_.new_registration()},
                                {});
  publish(info);
  auto ctx = processor_->context();
  ok(processor_->sync_checkpoint(ctx, 1, 0));
  auto peeked = core_ok(queues_->pending_users().peek_with_position<rp::MerkleProof>(0, 2));
  ASSERT_EQ(peeked.first.size(), 2u);
  EXPECT_EQ(peeked.first[0].index, 0u);
  EXPECT_EQ(peeked.first[1].index, 2u);
  EXPECT_EQ(peeked.first[0].value, info.compact.registered_users[0].vfhash());

  // Another realm's processor queues only the odd one.
  auto other = rp::RealmConfig::get_standard(1);
  EXPECT_TRUE(other.holds_user(vyn_crypto::common::get_user_id_from_registration_id(1)));
  EXPECT_FALSE(other.holds_user(vyn_crypto::common::get_user_id_from_registration_id(0)));
  EXPECT_TRUE(rp::RealmConfig::get_standard(0).holds_user(0));
  EXPECT_FALSE(rp::RealmConfig::get_standard(0).holds_user(rp::USERS_PER_REALM));
}

TEST_F(SyncTest, BadRecordsAreErrorsAndWriteNothing) {
  sync_through(1);
  drain_backups();
  // A record the store refuses (its checkpoint tree update leaves the tree).
  auto info = coordinator_.make(2, {}, {});
  info.compact.checkpoint_tree_update_siblings.pop_back();
  publish(info);
  auto ctx = processor_->context();
  auto r = run(processor_->sync_checkpoint(ctx, 2, 1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(ctx.store->is_committed());
  EXPECT_EQ(local_latest(), 1u);
  EXPECT_TRUE(drain_backups().empty());

  // Bytes that are no record at all: the wait fails, the loop's pass reports it.
  raw_->command({"SET", queues_->history_item_key(vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE, 3), "junk"});
  raw_->command({"SET", queues_->history_head_key(vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE), "3"});
  auto pass = run(processor_->sync_handle(processor_->context()));
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().message.rfind("Checkpoint sync attempt failed: ", 0), 0u) << pass.error().message;
  EXPECT_EQ(local_latest(), 1u);
}

TEST_F(SyncTest, GenesisWritesThisRealmsUsers) {
  const auto u0 = coordinator_.new_registration(), u1 = coordinator_.new_registration();
  std::ofstream(dir_->path() / "config.json")
      << R"({"genesis": {"precompiles": [], "contracts": {"3": {"0": {"slots": {"1": ")" << h(42).to_string()
      << R"("}}, "1": {"slots": {"2": ")" << h(43).to_string() << R"("}}}}, "users": [)"
      << vyn_core::to_json_string(u0) << "," << vyn_core::to_json_string(u1) << "]}}";
  publish(coordinator_.make(0, {u0, u1}, {}));
  auto ctx = processor_->context();
  auto outcome = ok(processor_->sync_checkpoint(ctx, 0, 0));
  EXPECT_TRUE(outcome.up_to_date);
  auto leaf = core_ok(R::get_user_leaf_data(*lmdb_, 0, 0));
  EXPECT_EQ(leaf.public_key, vyn_core::VBCRegisterUser::from_info(u0).get_public_key());
  EXPECT_NE(leaf.user_state_tree_root, vyn_crypto::hash::get_zero_hash<VHashOut>(24));
  EXPECT_EQ(core_ok(R::get_user_tree_leaf_hash(*lmdb_, 0, 0)), leaf.vfhash());
  // User 2^20 belongs to realm 1.
  EXPECT_FALSE(run(R::get_user_leaf_data(*lmdb_, 0, rp::USERS_PER_REALM)));
}

TEST_F(SyncTest, GenesisEdgeCases) {
  const auto u0 = coordinator_.new_registration(), u1 = coordinator_.new_registration();
  // Only a user of realm 1: realm 0 has nothing to write and still starts.
  std::ofstream(dir_->path() / "config.json")
      << R"({"genesis": {"precompiles": [], "contracts": {"3": {"1": {"slots": {"2": ")" << h(43).to_string()
      << R"("}}}}, "users": [)" << vyn_core::to_json_string(u0) << "," << vyn_core::to_json_string(u1) << "]}}";
  EXPECT_TRUE(run(processor_->initialize_store()));
  // A registration id past the user list is an error, not a crash.
  std::ofstream(dir_->path() / "config.json") << R"({"genesis": {"precompiles": [], "contracts": {"3": {"4": {"slots": {}}}}, "users": []}})";
  auto bad = run(processor_->initialize_store());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("registration id 4"), std::string::npos) << bad.error().message;
  // No "genesis" member: nothing to do.
  std::ofstream(dir_->path() / "config.json") << R"({"network": {}})";
  EXPECT_TRUE(run(processor_->initialize_store()));
}

// The coordinator's genesis registers its users without listing them in checkpoint 0's sync
// record; the first registration after them is proven in the realm's registration tree,
// which must hold them too.
class GenesisRegistrationTest : public SyncTest {
 protected:
  void write_genesis(const std::vector<vyn_core::ZKPublicKeyInfo>& users) {
    std::ofstream out(dir_->path() / "config.json");
    out << R"({"genesis": {"precompiles": [], "contracts": {}, "users": [)";
    for (size_t i = 0; i < users.size(); ++i) out << (i ? "," : "") << vyn_core::to_json_string(users[i]);
    out << "]}}";
  }
};

TEST_F(GenesisRegistrationTest, TheFirstRegistrationAfterTheGenesisUsersIsPlanned) {
  const auto u0 = coordinator_.new_registration(), u1 = coordinator_.new_registration();
  write_genesis({u0, u1});
  const auto genesis = coordinator_.make_genesis({u0, u1});
  publish(genesis);
  auto ctx = processor_->context();
  ok(processor_->sync_checkpoint(ctx, 0, 0));
  EXPECT_EQ(core_ok(R::get_user_registration_tree_merkle_proof(*lmdb_, 0, 1)).root,
            genesis.compact.state_roots.user_registration_tree_root);

  // Registration 2 (user 1, of this realm) at checkpoint 1, planned for checkpoint 2.
  const auto info = coordinator_.make(1, {coordinator_.new_registration()}, {});
  publish(info);
  ok(processor_->sync_checkpoint(ctx, 1, 0));
  auto proofs = vyn_data::vsync::coordinator::get_registered_user_merkle_proofs(info.compact);
  ASSERT_TRUE(proofs);
  ASSERT_EQ(proofs->size(), 1u);
  ASSERT_EQ((*proofs)[0].index, 2u);
  auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline(*proofs, 2));
  ASSERT_FALSE(plan.job_layers.empty());
  EXPECT_EQ(plan.job_layers.back().back().circuit_type, vyn_core::ProvingJobCircuitType::GUTAOnlyRegisterUsers);
  ctx.store->rollback();
}

// A genesis file naming other keys than the coordinator's genesis, or fewer, is refused at
// checkpoint 0 and nothing of that checkpoint is kept.
TEST_F(GenesisRegistrationTest, AGenesisFileThatDisagreesIsRefusedAtCheckpointZero) {
  const auto u0 = coordinator_.new_registration(), u1 = coordinator_.new_registration();
  const auto stranger = coordinator_.new_registration();
  publish(coordinator_.make_genesis({u0, u1}));
  struct Case {
    const char* name;
    std::vector<vyn_core::ZKPublicKeyInfo> users;
    const char* error;
  };
  for (const auto& c : {Case{"another key", {u0, stranger}, "the genesis registrations give registration tree root"},
                        Case{"one user short", {u0}, "genesis lists 1 users, checkpoint 0 registered 2"}}) {
    write_genesis(c.users);
    auto ctx = processor_->context();
    auto refused = run(processor_->sync_checkpoint(ctx, 0, 0));
    ASSERT_FALSE(refused) << c.name;
    EXPECT_NE(refused.error().message.find(c.error), std::string::npos) << c.name << ": " << refused.error().message;
    EXPECT_TRUE(ctx.store->is_committed()) << c.name;
    EXPECT_FALSE(run(R::get_latest_l2_block_state(*lmdb_))) << c.name;
  }
}

// ---- confirmation and recovery ---------------------------------------------------------

class ConfirmTest : public ProcessorTest {
 protected:
  // Checkpoints 0..2 applied, users 3 and 5 stored; a block of checkpoint 3 (two end
  // caps) built in the returned run context and left pending with its snapshot and
  // history item, as the block loop leaves it. The model holds the block's leaves.
  rp::NodeRealmContext pending_block() {
    sync_through(2);
    seed_users_lmdb({3, 5});
    for (uint64_t u : {3u, 5u}) {
      auto c = make_end_cap(*model_.find(u), 2, coordinator_.checkpoint_proof(2, 2), 0, u);
      queue_end_cap(c);
      model_.set(c.data.input.new_user_leaf);
    }
    auto ctx = processor_->context();
    auto plan = ok(ctx.handle_guta_from_users_ensure_no_topline({}, 3));
    EXPECT_FALSE(plan.job_layers.empty());
    EXPECT_TRUE(lmdb_->set(rp::snapshot_key(3), ctx.store->snapshot()));
    processor_->pending_checkpoint_id = 3;
    drain_backups();
    return ctx;
  }
  void seed_users_lmdb(const std::vector<uint64_t>& ids) {
    auto j = vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(lmdb_));
    std::vector<vyn_data::vdata::VYNUserLeaf> leaves;
    for (uint64_t u : ids) leaves.push_back(user_leaf(u));
    core_ok(RW::injest_user_leaves_imm(*j, 2, 4, leaves));
    ASSERT_TRUE(j->flush_simple());
    for (const auto& l : leaves) model_.set(l);
  }
  bool snapshot_stored(uint64_t c) { return lmdb_->get_exact_if_exists(rp::snapshot_key(c))->has_value(); }
  rp::CheckpointSyncOutcome outcome(uint64_t c, uint64_t latest, const VHashOut& root) { return {c, latest, 1, root, false}; }
};

TEST_F(ConfirmTest, OutcomeTable) {
  enum Result { Commit, Rollback, Stay };
  struct Case {
    uint64_t checkpoint, latest;
    bool right_root;
    Result result;
  };
  const Case cases[] = {
      {3, 6, true, Commit}, {2, 2, true, Rollback},  {2, 3, true, Stay},
      {3, 3, false, Rollback}, {3, 6, false, Rollback},
      // A pass past the block's checkpoint: judged by checkpoint 3's own record.
      {4, 4, true, Commit}, {5, 6, true, Commit}, {4, 4, false, Rollback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.checkpoint << " " << c.latest << " " << c.right_root);
    server_->flush_all();
    coordinator_.reset();
    model_ = RealmModel{};
    lmdb_.reset();
    dir_ = std::make_unique<TempDir>();
    make_processor();
    auto ctx = pending_block();
    const VHashOut root = c.right_root ? model_.root() : h(1, 2, 3, 4);
    if (c.checkpoint > 3) publish(coordinator_.make(3, {}, root));
    ok(processor_->confirm_pending_checkpoint(ctx, outcome(c.checkpoint, c.latest, c.checkpoint > 3 ? h(9) : root)));
    const auto backups = drain_backups();
    switch (c.result) {
      case Commit: {
        EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
        EXPECT_TRUE(ctx.store->is_committed());
        EXPECT_FALSE(snapshot_stored(3));
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(backups[0].checkpoint_id, 3u);
        EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 3, 0, 4, 0)).value, model_.root());
        // The taken end caps are consumed.
        EXPECT_TRUE(core_ok(queues_->cdq_peek_imm<rp::EndCapItem>(rp::GUTA_CHANNEL_BASE)).empty());
        break;
      }
      case Rollback:
        EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
        EXPECT_TRUE(ctx.store->is_committed());
        EXPECT_FALSE(snapshot_stored(3));
        EXPECT_TRUE(backups.empty());
        // The end caps stay queued for a later block.
        EXPECT_EQ(core_ok(queues_->cdq_peek_imm<rp::EndCapItem>(rp::GUTA_CHANNEL_BASE)).size(), 2u);
        break;
      case Stay:
        EXPECT_EQ(processor_->pending_checkpoint_id, 3u);
        EXPECT_FALSE(ctx.store->is_committed());
        EXPECT_TRUE(snapshot_stored(3));
        EXPECT_TRUE(backups.empty());
        break;
    }
  }
}

// A block waits for its checkpoint as long as the coordinator takes: the reads it will
// commit are kept for as long, or its commit would trim nothing and leave its end caps
// queued behind the users' next ones.
TEST_F(ConfirmTest, APendingBlocksSavedReadsDoNotExpire) {
  auto ctx = pending_block();
  for (uint64_t channel : {rp::GUTA_CHANNEL_BASE, rp::STATE_UPDATE_CHANNEL_ID}) {
    ASSERT_TRUE(core_ok(queues_->get_last_peek_offset(channel))) << channel;
    EXPECT_EQ(raw_->integer({"TTL", queues_->drain_saved_read_key(channel)}), -1) << channel;
  }
}

// The queue trim of a block the coordinator's checkpoint took fails (Redis refuses
// LTRIM), and the coordinator's next checkpoint arrives before it works again: the block
// is committed on the next pass rather than rolled back, and its end caps are consumed
// once.
TEST_F(ConfirmTest, AFailedCommitStepOfAConfirmedBlockIsRetriedNeverRolledBack) {
  auto ctx = pending_block();
  const auto proofs_before = raw_->integer({"HLEN", queues_->proof_hash_key(3)});
  publish(coordinator_.make(3, {}, model_.root()));
  raw_->command({"ACL", "SETUSER", "default", "-ltrim"});
  EXPECT_FALSE(run(processor_->sync_handle(ctx)));
  EXPECT_EQ(local_latest(), 3u);
  EXPECT_EQ(processor_->pending_checkpoint_id, 3u);
  EXPECT_TRUE(snapshot_stored(3));
  EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 2u);

  // Checkpoint 4 (without a block of this realm) is published; LTRIM works again.
  publish(coordinator_.make(4, {}, model_.root()));
  raw_->command({"ACL", "SETUSER", "default", "+ltrim"});
  drain_backups();
  ok(processor_->sync_handle(ctx));
  EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
  EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 0u);
  EXPECT_FALSE(snapshot_stored(3));
  EXPECT_EQ(raw_->integer({"HLEN", queues_->proof_hash_key(3)}), proofs_before);
  EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 3, 0, 4, 0)).value, model_.root());
  // The block's change set, then checkpoint 4's.
  const auto backups = drain_backups();
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(backups[0].checkpoint_id, 3u);
  EXPECT_FALSE(backups[0].pair_to_set.empty());
  EXPECT_EQ(backups[1].checkpoint_id, 4u);
  EXPECT_EQ(local_latest(), 4u);
}

// The sync of checkpoint 3, which took the pending block, is flushed and then one
// command fails before the confirmation (Redis refuses LLEN for that pass); the next pass
// reaches checkpoint 4. The block is judged against checkpoint 3's own record and
// finished, never rolled back.
TEST_F(ConfirmTest, AFailureAfterTheSyncFlushNeverRollsBackTheBlockItsCheckpointTook) {
  auto ctx = pending_block();
  const auto proofs_before = raw_->integer({"HLEN", queues_->proof_hash_key(3)});
  ASSERT_GT(proofs_before, 0);
  publish(coordinator_.make(3, {}, model_.root()));
  raw_->command({"ACL", "SETUSER", "default", "-llen"});
  EXPECT_FALSE(run(processor_->sync_handle(ctx)));
  raw_->command({"ACL", "SETUSER", "default", "+llen"});
  EXPECT_EQ(local_latest(), 3u);
  EXPECT_EQ(processor_->pending_checkpoint_id, 3u);

  publish(coordinator_.make(4, {}, model_.root()));
  drain_backups();
  ok(processor_->sync_handle(ctx));
  EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
  EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 0u);
  EXPECT_FALSE(snapshot_stored(3));
  EXPECT_EQ(raw_->integer({"HLEN", queues_->proof_hash_key(3)}), proofs_before);
  for (uint64_t c : {3u, 4u}) EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, c, 0, 4, 0)).value, model_.root()) << c;
}

// The backup task has uploaded through checkpoint 1 when the process stops (or is
// killed): the change sets it had not uploaded (the syncs of 2 and 3, the block of 3) are
// kept in the state store and sent again on the next start, with the newest uploaded
// checkpoint's, which a later request of its id is folded with.
TEST_F(ConfirmTest, ChangeSetsNotYetUploadedAreSentAgainOnStart) {
  auto ctx = pending_block();
  backups_->acknowledge(1);
  publish(coordinator_.make(3, {}, model_.root()));
  ok(processor_->sync_handle(ctx));
  ASSERT_EQ(processor_->pending_checkpoint_id, 0u);
  const auto sent = drain_backups();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& b : sent)
    for (const auto& p : b.pair_to_set)
      EXPECT_NE(std::string(p.key.begin(), p.key.end()).rfind(std::string(rp::BACKUP_OUTBOX_PREFIX), 0), 0u);

  // Stopped before the uploads; started again.
  make_processor();
  processor_->shutdown->store(true);
  ok(processor_->start());
  const auto again = drain_backups();
  std::vector<uint64_t> ids;
  for (const auto& b : again) ids.push_back(b.checkpoint_id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3, 3}));
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[2], sent[0]);
  EXPECT_EQ(again[3], sent[1]);

  // Once the task reports checkpoint 3 uploaded, the next hand-over drops what is before it.
  backups_->acknowledge(3);
  publish(coordinator_.make(4, {}, model_.root()));
  processor_->shutdown->store(false);
  ok(processor_->sync_handle(processor_->context()));
  make_processor();
  processor_->shutdown->store(true);
  ok(processor_->start());
  ids.clear();
  for (const auto& b : drain_backups()) ids.push_back(b.checkpoint_id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{3, 3, 4}));
}

// A long backup outage leaves many change sets kept. The next start reads them a page of
// checkpoints at a time rather than all in one read, and sends every one, in order; pruning
// after an upload goes page by page alike.
TEST_F(ConfirmTest, ManyKeptChangeSetsAreReadPageByPageAndAllSentOnStart) {
  const auto start_requests = [&] {
    drain_backups();
    make_processor();
    processor_->shutdown->store(true);
    vyn_store::fault::reset_count();
    ok(processor_->start());
    return vyn_store::fault::count();
  };
  const uint64_t bare = start_requests();
  drain_backups();
  const auto key_of = [](uint64_t c) {
    const std::string k = "K" + std::to_string(c);
    return kvv::Bytes(k.begin(), k.end());
  };
  for (uint64_t c = 1000; c < 1250; ++c) {
    kvv::CacheMap changes;
    changes.emplace(key_of(c), kvv::CacheValue{kvv::Bytes{static_cast<uint8_t>(c)}});
    ASSERT_TRUE(lmdb_->set(vyn_node::backup::kept_set_key(rp::BACKUP_OUTBOX_PREFIX, c, 0), kvv::encode_cache_map(changes)));
  }
  const uint64_t loaded = start_requests();
  const auto sent = drain_backups();
  ASSERT_EQ(sent.size(), 250u);
  for (uint64_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].checkpoint_id, 1000 + i);
    ASSERT_EQ(sent[i].pair_to_set.size(), 1u);
    EXPECT_EQ(sent[i].pair_to_set[0].key, key_of(1000 + i));
  }
  // Three pages (1000-1099, 1100-1199, 1200-1249): at least one read each.
  EXPECT_GE(loaded - bare, 3u) << "the kept sets were read in one go";

  // Uploaded through 1199: the next hand-over prunes what is before it.
  backups_->acknowledge(1200);
  processor_->shutdown->store(false);
  sync_through(0);
  std::vector<uint64_t> ids;
  start_requests();
  for (const auto& b : drain_backups()) ids.push_back(b.checkpoint_id);
  ASSERT_EQ(ids.size(), 50u);
  EXPECT_EQ(ids.front(), 1200u);
  EXPECT_EQ(ids.back(), 1249u);
}

// The coordinator's checkpoint 3 closes without the pending block of 3 (its aggregate came
// too late), and nothing asks for a checkpoint 4: the block is rolled back on that pass,
// its end caps staying queued for the next block, instead of the realm waiting for a
// checkpoint that may never come.
TEST_F(ConfirmTest, ABlockItsOwnCheckpointLeftOutIsRolledBackAtOnce) {
  auto ctx = pending_block();
  const VHashOut without = core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 2, 0, 4, 0)).value;
  ASSERT_NE(without, model_.root());
  publish(coordinator_.make(3, {}, without));
  ok(processor_->sync_handle(ctx));
  EXPECT_EQ(local_latest(), 3u);
  EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
  EXPECT_TRUE(ctx.store->is_committed());
  EXPECT_FALSE(snapshot_stored(3));
  EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 2u);
  EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 3, 0, 4, 0)).value, without);
  // Only checkpoint 3's sync goes to the backup.
  const auto backups = drain_backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].checkpoint_id, 3u);
}

TEST_F(ConfirmTest, RootsCompareAsFieldElements) {
  const uint64_t p = field::GoldilocksField::ORDER;
  VHashOut a = h(1, 2, 3, 4), b;
  b.hash.elements = {field::GoldilocksField::from_noncanonical_u64(1 + p), field::GoldilocksField{2},
                     field::GoldilocksField{3}, field::GoldilocksField{4}};
  EXPECT_TRUE(rp::same_hash(a, b));
  EXPECT_FALSE(rp::same_hash(a, h(1, 2, 3, 5)));
}

TEST_F(ConfirmTest, RecoveryRestoresAndConfirmsTheSnapshotOfTheNextCheckpoint) {
  auto ctx = pending_block();
  // The process ends here; the coordinator publishes checkpoint 3 with the block.
  processor_.reset();
  make_processor();
  publish(coordinator_.make(3, {}, model_.root()));
  auto run_ctx = processor_->context();
  ok(processor_->recover(run_ctx));
  EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
  EXPECT_FALSE(snapshot_stored(3));
  EXPECT_EQ(local_latest(), 3u);
  EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 3, 0, 4, 0)).value, model_.root());
  // Sync, then block, under one id.
  const auto backups = drain_backups();
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(backups[0].checkpoint_id, 3u);
  EXPECT_EQ(backups[1].checkpoint_id, 3u);
}

// Down with its block of checkpoint 3 pending while the coordinator committed 3 (with
// the block), 4 and 5: started again, the processor confirms the block against 3's own
// record and keeps it, then goes on from there.
TEST_F(ConfirmTest, RecoveryKeepsAPendingBlockTheCoordinatorCommittedWhileDown) {
  auto ctx = pending_block();
  processor_.reset();
  make_processor();
  for (uint64_t c = 3; c <= 5; ++c) {
    auto info = coordinator_.make(c, {}, model_.root());
    info.latest_checkpoint_id = 5;
    publish(info);
  }
  auto run_ctx = processor_->context();
  ok(processor_->recover(run_ctx));
  EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
  EXPECT_EQ(local_latest(), 3u);
  EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 3, 0, 4, 0)).value, model_.root());
  // The block's end caps were consumed with it.
  EXPECT_TRUE(core_ok(queues_->cdq_peek_imm<rp::EndCapItem>(rp::GUTA_CHANNEL_BASE)).empty());
  ok(processor_->sync_handle(run_ctx));
  ok(processor_->sync_handle(run_ctx));
  EXPECT_EQ(local_latest(), 5u);
  EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 5, 0, 4, 0)).value, model_.root());
}

TEST_F(ConfirmTest, RecoveryConfirmsABlockWhoseCheckpointWasAlreadyApplied) {
  auto ctx = pending_block();
  // The sync of checkpoint 3 was flushed, then the process ended before the commit.
  publish(coordinator_.make(3, {}, model_.root()));
  {
    auto sync_ctx = processor_->context();
    auto o = ok(processor_->sync_checkpoint(sync_ctx, 3, 2));
    EXPECT_EQ(o.checkpoint_id, 3u);
  }
  processor_.reset();
  make_processor();
  auto run_ctx = processor_->context();
  ok(processor_->recover(run_ctx));
  EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
  EXPECT_FALSE(snapshot_stored(3));
  EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 3, 0, 4, 0)).value, model_.root());
}

TEST_F(ConfirmTest, RecoveryWithNothingPending) {
  // A fresh store: nothing read, nothing restored.
  ok(processor_->recover(processor_->context()));
  EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
  sync_through(1);
  ok(processor_->recover(processor_->context()));
  EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
}

TEST_F(ConfirmTest, RollbackWithdrawsTheBlocksProofStoreEntries) {
  auto ctx = pending_block();
  // An end-cap proof of this checkpoint's goal stays.
  vyn_core::VProvingJobDataID end_cap{vyn_core::VJobTopic::GenerateStandardProof, 3, vyn_core::ProvingJobCircuitType::UserEndCap,
                                      0, 0, 1, vyn_core::ProvingJobDataType::OutputProof, 0};
  const std::vector<uint8_t> payload = {1, 2, 3};
  core_ok(queues_->set_bytes_by_id(end_cap, payload));
  const auto before = raw_->integer({"HLEN", queues_->proof_hash_key(3)});
  EXPECT_GE(before, 3);
  ok(ctx.rollback(3));
  EXPECT_EQ(raw_->integer({"HLEN", queues_->proof_hash_key(3)}), 1);
  EXPECT_FALSE(core_ok(queues_->get_bytes_by_id(end_cap)).empty());
}

}  // namespace

namespace {

using namespace realm_test;

// A refused read of the local checkpoint is no fresh store, whether or not a block is
// pending: the pass fails and is retried, checkpoint 0 is never applied again over a store
// at 2 (its change set would replace the uploaded backup of 0) and the next pass applies 3.
TEST_F(ConfirmTest, ARefusedReadOfTheLocalCheckpointIsNoFreshStore) {
  sync_through(2);
  publish(coordinator_.make(3, {}, model_.root()));
  drain_backups();
  const auto ctx = processor_->context();
  // The pass's first command is the read of the local checkpoint.
  vyn_store::fault::arm(1, vyn_store::fault::Mode::Refuse);
  auto failed = run(processor_->sync_handle(ctx));
  const bool struck = vyn_store::fault::fired();
  vyn_store::fault::disarm();
  ASSERT_TRUE(struck);
  EXPECT_FALSE(failed);
  for (const auto& b : drain_backups()) EXPECT_NE(b.checkpoint_id, 0u) << "checkpoint 0 applied again";
  EXPECT_EQ(local_latest(), 2u);
  ok(processor_->sync_handle(ctx));
  EXPECT_EQ(local_latest(), 3u);
  std::vector<uint64_t> applied;
  for (const auto& b : drain_backups()) applied.push_back(b.checkpoint_id);
  EXPECT_EQ(applied, (std::vector<uint64_t>{3}));
}

// At start, a refused read of the local checkpoint is no fresh store either: the start
// fails rather than go on without the pending block's snapshot, which the next start
// restores.
TEST_F(ConfirmTest, ARefusedReadOfTheLocalCheckpointAtStartRestoresNothingAndFails) {
  auto ctx = pending_block();
  publish(coordinator_.make(3, {}, model_.root()));
  uint64_t nth = 0;
  {
    // The command that reads the local checkpoint: the first of the state store's.
    vyn_store::fault::reset_count();
    ASSERT_TRUE(run(vyn_store::store::realm::VYNRealmStoreReaderAsync::get_latest_l2_block_state(*lmdb_)));
    ASSERT_EQ(vyn_store::fault::count(), 1u);
    make_processor();
    vyn_store::fault::reset_count();
    (void)run(processor_->queue_store.pending_users().get_last_peek_offset());
    nth = vyn_store::fault::count() + 1;
  }
  make_processor();
  auto fresh = processor_->context();
  vyn_store::fault::arm(nth, vyn_store::fault::Mode::Refuse);
  auto r = run(processor_->recover(fresh));
  const bool struck = vyn_store::fault::fired();
  vyn_store::fault::disarm();
  ASSERT_TRUE(struck);
  EXPECT_FALSE(r);
  EXPECT_TRUE(snapshot_stored(3));
  // The next start takes the block up and its checkpoint commits it.
  make_processor();
  auto again = processor_->context();
  ok(processor_->recover(again));
  EXPECT_EQ(processor_->pending_checkpoint_id, 0u);
  EXPECT_EQ(local_latest(), 3u);
  EXPECT_EQ(core_ok(R::get_user_sub_tree_merkle_proof(*lmdb_, 3, 0, 4, 0)).value, model_.root());
}

}  // namespace
