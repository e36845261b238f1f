// The two sync commands as child processes: a live store backed up by the real backup task
// (with storage killed once mid-run) is rebuilt into a fresh LMDB store that equals it pair
// for pair, and the commands' failures end with status 1.

#include <gtest/gtest.h>

#include <random>

#include "run_cli.hpp"
#include "support/backup_await.hpp"
#include "support/checkpoint_records.hpp"
#include "support/lmdb_dump.hpp"
#include "support/realm_processor_world.hpp"
#include "support/s3_server_fixture.hpp"
#include "vyn_node/backup/task.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_store/queue/pool.hpp"

using namespace rollup_cli_test;
using namespace vyn_node::backup;
using namespace std::chrono_literals;

namespace {

using vyn_test::await;
using Dump = std::map<std::vector<uint8_t>, std::vector<uint8_t>>;
constexpr const char* kBucket = "node-backups";

using Source = vyn_test::BackupItemSource;

kvv::Bytes bytes_of(const std::string& s) { return kvv::Bytes(s.begin(), s.end()); }

BackupItem item(uint64_t c, kvv::FlushResult flushed) {
  BackupItem b;
  b.checkpoint_id = c;
  for (auto& p : flushed.first) b.pair_to_set.emplace_back(std::move(p.key), std::move(p.value));
  b.removed_keys = std::move(flushed.second);
  return b;
}

S3Client raw_client(const vyn_test::S3Server& s3) {
  return S3Client(S3Settings{"us-east-1", s3.endpoint(), {vyn_test::S3Server::ACCESS_KEY, vyn_test::S3Server::SECRET_KEY, {}}});
}

Env s3_env(const vyn_test::S3Server& s3) {
  return {{"AWS_ACCESS_KEY_ID", vyn_test::S3Server::ACCESS_KEY},
          {"AWS_SECRET_ACCESS_KEY", vyn_test::S3Server::SECRET_KEY},
          {"AWS_SESSION_TOKEN", std::nullopt},
          {"AWS_PROFILE", std::nullopt},
          {"AWS_REGION", "us-east-1"},
          {"AWS_ENDPOINT_URL", s3.endpoint()},
          {"AWS_ENDPOINT_URL_S3", std::nullopt},
          {"AWS_EC2_METADATA_DISABLED", "true"}};
}

// Random writes and deletions in tables no record of the chain lives in, so that none poses
// as a block state, sync record or tree node.
class Writer {
 public:
  void random(kvv::KVVBinaryStore& s, int writes, int deletes) {
    for (int i = 0; i < writes; ++i) {
      kvv::Bytes k{0, static_cast<uint8_t>(200 + rng_() % 8)};
      for (size_t n = 8 + rng_() % 25; n > 0; --n) k.push_back(static_cast<uint8_t>(rng_()));
      kvv::Bytes v(1 + rng_() % 96);
      for (auto& b : v) b = static_cast<uint8_t>(rng_());
      ASSERT_TRUE(s.set(k, v));
      keys_.push_back(std::move(k));
    }
    for (int i = 0; i < deletes && !keys_.empty(); ++i) {
      const size_t at = rng_() % keys_.size();
      ASSERT_TRUE(s.delete_(keys_[at]));
      keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }

 private:
  std::mt19937_64 rng_{42};
  std::vector<kvv::Bytes> keys_;
};

void commit_records(vyn_store::store::JournalStore& j, uint64_t c, uint64_t next_user_id) {
  realm_test::commit_checkpoint_records(j, c, next_user_id);
}

void write_genesis(const fs::path& file, const vyn_core::GenesisConfig& g) {
  write_file(file, "{\"genesis\": " + vyn_core::to_json_string(g) + "}");
}

// Waits until the index read through the client lists `count` checkpoints.
template <class Client>
bool indexed(const Client& c, size_t count) {
  for (int i = 0; i < 600; ++i) {
    auto info = await(c.fetch_recovery_info());
    if (info && info->checkpoints_available.size() == count) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

TEST(SyncCommands, CoordinatorStoreBackedUpThroughAnOutageIsRebuiltPairForPair) {
  TempDir dir;
  auto s3 = vyn_test::S3Server::start(kBucket);
  const S3Client raw = raw_client(*s3);

  // Genesis with users and user contract state.
  vyn_core::GenesisConfig g;
  for (uint64_t i = 0; i < 6; ++i) g.users.push_back({realm_test::h(100 + i, 1), realm_test::h(200 + i, 2)});
  vyn_core::OrderedU64Map<vyn_core::GenesisUserContractState> states;
  vyn_core::GenesisUserContractState st;
  st.slots.entries = {{1, realm_test::h(5)}, {7, realm_test::h(6)}};
  states.entries = {{0, st}, {3, st}};
  g.contracts.entries = {{2, states}};
  // Contract 2, whose state the users hold, is the genesis's third (empty artifacts).
  write_file(dir / "c" / "target" / "c.json", "[]");
  g.precompiles.assign(3, vyn_core::ContractConfig{"c", (dir / "c").string(), "c", {}, {}});
  write_genesis(dir / "config.json", g);

  const auto live_dir = dir / "live";
  {
    auto store = realm_test::open_lmdb(live_dir);
    auto journal = vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(store));
    ASSERT_EQ(await(vyn_node::coordinator::processor::initialize_store(*journal, g)).value(), 0u);
    ASSERT_TRUE(journal->flush_simple());

    Source src;
    auto client = await(CoordinatorS3BackupClient::create(kBucket, raw));
    ASSERT_TRUE(client);
    CoordinatorBackupTask task(std::move(*client), src.source(), BackupTaskTimings{20ms, 500ms, 5ms});
    Writer w;
    const kvv::Bytes twice{0, 203, 9, 9, 9, 9, 9, 9, 9, 9};
    for (uint64_t c = 1; c <= 40; ++c) {
      if (c == 12) {
        // Storage gone once the uploads so far are done (a kill inside s3rver's write of an
        // object and its digest leaves a damaged object, which a restore must refuse), then
        // ten checkpoints wait in the task until it is back.
        for (int i = 0; i < 600 && (task.pending() > 0 || !src.drained()); ++i) std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(300ms);
        s3->kill();
      }
      if (c == 22) s3->restart();
      // Checkpoint 20's block changed nothing: its change set holds its own records alone.
      if (c != 20) {
        w.random(*journal, 25, 4);
        // A tree that changes every other checkpoint: the roots each record carries move.
        if (c % 2 == 0)
          ASSERT_TRUE(await(realm_test::CW::set_contract_tree_leaf_hash_imm(*journal, c, 3 + c % 4, realm_test::h(c))));
      }
      if (c == 30) {
        ASSERT_TRUE(journal->set(twice, {1}));
        ASSERT_TRUE(journal->delete_(twice));
      }
      commit_records(*journal, c, 6 + c);
      auto flushed = journal->flush_simple();
      ASSERT_TRUE(flushed);
      src.send(item(c, std::move(*flushed)));
    }
    src.close();
    ASSERT_TRUE(task.wait_until_done(120s)) << task.pending() << " requests left";
    auto reader = await(CoordinatorS3BackupClient::create(kBucket, raw));
    ASSERT_TRUE(indexed(*reader, 40));
  }
  const Dump live = vyn_test::lmdb_dump(live_dir / "db");

  const auto restored = dir / "restored";
  const std::vector<std::string> args = {"coordinator-processor-sync", "--aws-bucket", kBucket, "--database", "lmdbx",
                                         "--lmdbx-path", (restored / "db").string(), "--lmdbx-mmap-size-gb", "1",
                                         "--config-path", "config.json", "--checkpoint", "40"};
  auto r = run(args, dir.path(), s3_env(*s3));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("BackendConfig {\n    database: Lmdbx,\n    scylla: ScyllaDBConfig {\n        uri: "), std::string::npos)
      << "the options one field per line";
  EXPECT_NE(r.out.find("Target checkpoint: Some(40)"), std::string::npos);
  EXPECT_NE(r.out.find("Initialized store to genesis state, commit checkpoint 0"), std::string::npos);
  EXPECT_NE(r.out.find("✅ Successfully recovered to checkpoint 40"), std::string::npos);
  EXPECT_NE(r.out.find("✅ Recovery verification passed: checkpoint 40"), std::string::npos);
  EXPECT_EQ(vyn_test::lmdb_dump(restored / "db"), live) << "every pair of the live store, and nothing else";

  // Run again on the rebuilt store: nothing to replay, the same pairs.
  r = run(args, dir.path(), s3_env(*s3));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("⚡ Recovering from checkpoint 41 to 40"), std::string::npos);
  EXPECT_EQ(vyn_test::lmdb_dump(restored / "db"), live);
}

TEST(SyncCommands, FailuresEndWithStatusOneAndTouchNoStore) {
  TempDir dir;
  auto s3 = vyn_test::S3Server::start(kBucket);
  // The genesis of the chain below (an empty one), under the commands' default path: each
  // restore fails for its own cause.
  write_genesis(dir / "config.json", vyn_core::GenesisConfig{});
  // A bucket that does not exist: nothing opened.
  auto r = run({"coordinator-processor-sync", "--aws-bucket", "no-such-bucket", "--database", "lmdbx", "--lmdbx-path",
                (dir / "db").string()},
               dir.path(), s3_env(*s3));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Testing S3 connection..."), std::string::npos);
  EXPECT_NE(r.out.find("❌ S3 connection failed: "), std::string::npos);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(dir / "db"));

  // A bucket without an index, for both commands.
  r = run({"coordinator-processor-sync", "--aws-bucket", kBucket, "--database", "lmdbx", "--lmdbx-path",
           (dir / "c" / "db").string(), "--lmdbx-mmap-size-gb", "1"},
          dir.path(), s3_env(*s3));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to fetch recovery info from S3"), std::string::npos) << r.err;
  // A hole below a listed checkpoint: the store keeps checkpoint 1 and the command fails.
  const S3Client raw = raw_client(*s3);
  {
    auto journal = vyn_store::store::JournalStore::create(std::make_shared<kvv::KVVMemoryStore>());
    ASSERT_EQ(await(vyn_node::coordinator::processor::initialize_store(*journal, vyn_core::GenesisConfig{})).value(), 0u);
    ASSERT_TRUE(journal->flush_simple());
    for (uint64_t c = 1; c <= 3; ++c) {
      commit_records(*journal, c, c);
      auto flushed = journal->flush_simple();
      ASSERT_TRUE(flushed);
      if (c == 2) continue;
      CheckpointBackup b{c, 0, {}, {}};
      for (auto& p : flushed->first) b.pair_to_set.emplace_back(std::move(p.key), std::move(p.value));
      b.removed_keys = std::move(flushed->second);
      ASSERT_TRUE(await(raw.put_object(kBucket, coordinator_changes_key(c), to_json(b), "application/json")));
    }
  }
  ASSERT_TRUE(await(raw.put_object(kBucket, coordinator_recovery_info_key(), to_json(RecoveryInfo{3, 1, {1, 3}}),
                                   "application/json")));
  r = run({"coordinator-processor-sync", "--aws-bucket", kBucket, "--database", "lmdbx", "--lmdbx-path",
           (dir / "h" / "db").string(), "--lmdbx-mmap-size-gb", "1"},
          dir.path(), s3_env(*s3));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: checkpoint 2 is missing from the backup; the store stands at checkpoint 1"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("✅ Successfully recovered checkpoint 1"), std::string::npos);

  // An index naming checkpoint 5 and listing none: the restore ends short of its target,
  // says what is missing and never says it completed.
  ASSERT_TRUE(await(raw.put_object(kBucket, coordinator_recovery_info_key(), to_json(RecoveryInfo{5, 1, {}}),
                                   "application/json")));
  r = run({"coordinator-processor-sync", "--aws-bucket", kBucket, "--database", "lmdbx", "--lmdbx-path",
           (dir / "s" / "db").string(), "--lmdbx-mmap-size-gb", "1", "--checkpoint", "5"},
          dir.path(), s3_env(*s3));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: the backup ends at checkpoint 0: checkpoints 1 to 5 (5) are missing; the store stands at "
                       "checkpoint 0"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Recovery completed"), std::string::npos) << r.out;

  auto redis = vyn_test::RedisServer::start();
  r = run({"realm-processor-sync", "--realm-id", "3", "--aws-bucket", kBucket, "--redis-uri", redis->url(),
           "--database", "lmdbx", "--lmdbx-path", (dir / "r" / "db").string(), "--lmdbx-mmap-size-gb", "1"},
          dir.path(), s3_env(*s3));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to fetch realm recovery info from S3"), std::string::npos) << r.err;

  // The same for a realm whose index lists nothing up to the target: the first checkpoint
  // missing is named.
  ASSERT_TRUE(await(raw.put_object(kBucket, realm_recovery_info_key(3), to_json(RealmRecoveryInfo{3, 5, 1, {}}),
                                   "application/json")));
  r = run({"realm-processor-sync", "--realm-id", "3", "--aws-bucket", kBucket, "--redis-uri", redis->url(),
           "--database", "lmdbx", "--lmdbx-path", (dir / "r2" / "db").string(), "--lmdbx-mmap-size-gb", "1",
           "--checkpoint", "5"},
          dir.path(), s3_env(*s3));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: realm 3 checkpoint 0 is missing from the backup (6 of checkpoints 0 to 5); no checkpoint "
                       "was replayed"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("recovery completed"), std::string::npos) << r.out;
}

// A live realm syncs every checkpoint; its backup missing one (an index update lost) is a gap
// the restore refuses, and once the index lists it again a rerun goes on from the store's
// own latest checkpoint.
TEST(SyncCommands, RealmStoreWithDoubleHandOversAndASkippedCheckpointIsRebuiltPairForPair) {
  TempDir dir;
  auto s3 = vyn_test::S3Server::start(kBucket);
  const S3Client raw = raw_client(*s3);
  auto redis = vyn_test::RedisServer::start();
  constexpr uint32_t realm = 1;
  const auto live_dir = dir / "live";
  realm_test::CoordinatorModel model;
  size_t last_ours = 0;
  // Genesis users (registrations 0 to 3) with contract state, two of them in this realm.
  vyn_core::GenesisConfig g;
  for (uint64_t i = 0; i < 4; ++i) g.users.push_back(model.new_registration());
  vyn_core::OrderedU64Map<vyn_core::GenesisUserContractState> states;
  vyn_core::GenesisUserContractState st;
  st.slots.entries = {{2, realm_test::h(8)}};
  states.entries = {{0, st}, {1, st}, {3, st}};
  g.contracts.entries = {{4, states}};
  // Contract 4, whose state the users hold, is the genesis's fifth (empty artifacts).
  write_file(dir / "c" / "target" / "c.json", "[]");
  g.precompiles.assign(5, vyn_core::ContractConfig{"c", (dir / "c").string(), "c", {}, {}});
  write_genesis(dir / "config.json", g);
  {
    auto store = realm_test::open_lmdb(live_dir);
    {
      vyn_test::AsioRunner runner(1);
      auto pool = runner.run(vyn_store::queue::new_redis_async_pool(redis->url(), 2));
      ASSERT_TRUE(pool);
      auto genesis = realm_test::rp::RealmProcessor::from_parts(realm_test::rp::RealmProcessor::Parts{
          vyn_store::queue::ProofStoreRedisAsync("rwq1", std::move(*pool)), store, nullptr, nullptr, nullptr,
          (dir / "config.json").string(), nullptr, std::nullopt, std::nullopt, realm});
      ASSERT_TRUE(runner.run(genesis->initialize_store()));
    }
    auto journal = vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(store));
    Source src;
    auto client = await(RealmS3BackupClient::create(kBucket, raw, realm));
    ASSERT_TRUE(client);
    RealmBackupTask task(std::move(*client), src.source(), BackupTaskTimings{20ms, 500ms, 5ms});
    Writer w;
    vyn_test::AsioRunner runner(1);
    for (uint64_t c = 0; c <= 7; ++c) {
      vyn_core::CheckpointSyncInfo info;
      if (c == 0) {
        // Checkpoint 0 as the coordinator's genesis makes it: the genesis users in its user and
        // registration trees, none listed in its sync record.
        info = model.make(0, g.users, realm_test::h(1), 1,
                          vyn_node::coordinator::processor::genesis_user_tree(g).value().root());
        info.compact.registered_users.clear();
      } else {
        std::vector<vyn_core::ZKPublicKeyInfo> users;
        for (uint64_t i = 0; i < c % 4; ++i) users.push_back(model.new_registration());
        info = model.make(c, users, realm_test::h(1));
      }
      ASSERT_TRUE(runner.run(realm_test::RW::injest_checkpoint_sync_data_imm(
          *journal, vyn_data::vsync::coordinator::to_sync_info(info.compact))));
      if (c == 0) {
        // The processor's sync of checkpoint 0 adds the genesis registrations.
        std::vector<vyn_core::VHashOut> keys;
        for (const auto& u : g.users) keys.push_back(vyn_core::VBCRegisterUser::from_info(u).get_public_key());
        ASSERT_TRUE(runner.run(realm_test::RW::injest_genesis_registrations_imm(*journal, std::move(keys))));
      }
      auto synced = journal->flush_simple();
      ASSERT_TRUE(synced);
      src.send(item(c, std::move(*synced)));  // the sync
      if (c == 0) continue;
      last_ours = 0;
      const size_t registered = info.compact.registered_users.size();
      for (uint64_t reg = model.registrations() - registered; reg < model.registrations(); ++reg)
        if ((vyn_crypto::common::get_user_id_from_registration_id(reg) >> 20) == realm) ++last_ours;
      w.random(*journal, 20, 3);
      auto block = journal->flush_simple();
      ASSERT_TRUE(block);
      src.send(item(c, std::move(*block)));  // then its confirmed block, under the same id
      // A block's snapshot lives in the store outside every change set.
      ASSERT_TRUE(store->set(bytes_of("CACHE_SNAPSHOT:" + std::to_string(c)), {1, 2, 3}));
    }
    src.close();
    ASSERT_TRUE(task.wait_until_done(120s));
    ASSERT_GT(last_ours, 0u) << "checkpoint 7 registers users of this realm";
  }
  Dump live = vyn_test::lmdb_dump(live_dir / "db");
  std::erase_if(live, [](const auto& p) { return p.first.size() > 15 && std::string(p.first.begin(), p.first.begin() + 15) == "CACHE_SNAPSHOT:"; });

  auto reader = await(RealmS3BackupClient::create(kBucket, raw, realm));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(indexed(*reader, 8));
  const RealmRecoveryInfo whole = await(reader->fetch_recovery_info()).value();
  auto skipped = whole;
  std::erase(skipped.checkpoints_available, uint64_t{4});
  ASSERT_TRUE(await(raw.put_object(kBucket, realm_recovery_info_key(realm), to_json(skipped), "application/json")));
  ASSERT_TRUE(indexed(*reader, 7));

  const auto restored = dir / "restored";
  const std::vector<std::string> args = {"realm-processor-sync", "--realm-id", std::to_string(realm), "--aws-bucket",
                                         kBucket, "--redis-uri", redis->url(), "--queue-biz-key", "rwq1", "--database",
                                         "lmdbx", "--lmdbx-path", (restored / "db").string(), "--lmdbx-mmap-size-gb",
                                         "1", "--checkpoint", "7", "--config-path", "config.json"};
  auto r = run(args, dir.path(), s3_env(*s3));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Error: realm 1 checkpoint 4 is missing from the backup (4 of checkpoints 4 to 7); the store "
                       "stands at checkpoint 3"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Genesis state initialization completed for realm 1"), std::string::npos);
  EXPECT_EQ(r.out.find("recovery completed"), std::string::npos) << r.out;
  {
    auto store = realm_test::open_lmdb(restored);
    vyn_test::AsioRunner runner(1);
    EXPECT_EQ(runner.run(realm_test::R::get_latest_l2_block_state(*store)).value().checkpoint_id, 3u);
  }

  ASSERT_TRUE(await(raw.put_object(kBucket, realm_recovery_info_key(realm), to_json(whole), "application/json")));
  ASSERT_TRUE(indexed(*reader, 8));
  for (const auto& [run_no, from] : {std::pair{0, "4"}, std::pair{1, "8"}}) {
    r = run(args, dir.path(), s3_env(*s3));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("⚡ Recovering realm 1 from checkpoint ") + from + " to 7"), std::string::npos)
        << "run " << run_no << " goes on from the store's own latest";
    EXPECT_NE(r.out.find("✅ Successfully recovered to checkpoint 7"), std::string::npos);
    EXPECT_EQ(vyn_test::lmdb_dump(restored / "db"), live) << "run " << run_no;
    // Only the last checkpoint's own users are still queued, once each.
    vyn_test::RawRedis rr(redis->port());
    EXPECT_EQ(rr.command({"LLEN", "RMPUQ-rwq1-PENDING_USERS"}).integer, static_cast<int64_t>(last_ours)) << "run " << run_no;
  }
}
