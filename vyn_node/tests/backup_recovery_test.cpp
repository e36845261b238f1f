// Rebuilding a store from the bucket: the coordinator's replay, its hole rule and resumption,
// and a realm's replay with its pending-user list in Redis.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "kvv/memory_store.hpp"
#include "support/backup_await.hpp"
#include "support/checkpoint_records.hpp"
#include "support/fault_sweep.hpp"
#include "support/lmdb_dump.hpp"
#include "support/log_capture.hpp"
#include "support/realm_processor_world.hpp"
#include "support/s3_server_fixture.hpp"
#include "vyn_node/backup/marked_flush.hpp"
#include "vyn_node/backup/recovery.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_store/queue/pool.hpp"

using namespace vyn_node::backup;
namespace fs = std::filesystem;

namespace {

using CoordW = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;
using CoordR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using vyn_test::await;
using Proof = vyn_core::MerkleProofCore<vyn_core::VHashOut>;

constexpr const char* kBucket = "restore";

S3Client raw_client(const vyn_test::S3Server& s3) {
  return S3Client(S3Settings{"us-east-1", s3.endpoint(), {vyn_test::S3Server::ACCESS_KEY, vyn_test::S3Server::SECRET_KEY, {}}});
}

void put(const S3Client& c, const std::string& key, const std::string& body) {
  auto r = await(c.put_object(kBucket, key, body, "application/json"));
  ASSERT_TRUE(r) << r.error().display();
}

// Damages a stored object's bytes behind the server's back, keeping their length.
bool damage(const vyn_test::S3Server& s3, const std::string& name) {
  for (const auto& e : fs::recursive_directory_iterator(s3.dir() / "data")) {
    if (!e.is_regular_file() || e.path().filename().string() != name + "._S3rver_object") continue;
    std::fstream f(e.path(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(1);
    f.put('#');
    return true;
  }
  return false;
}

bool write_genesis(const fs::path& file, const vyn_core::GenesisConfig& g) {
  std::ofstream(file) << "{\"genesis\": " << vyn_core::to_json_string(g) << "}";
  return true;
}

// Keys of tables no record of the chain lives in.
// A genesis with `users` users, one contract (an empty artifact) and a user's state in it.
vyn_core::GenesisConfig small_genesis(const fs::path& dir, uint64_t users) {
  vyn_core::GenesisConfig g;
  for (uint64_t i = 0; i < users; ++i) g.users.push_back({realm_test::h(11 + 2 * i), realm_test::h(12 + 2 * i)});
  vyn_core::OrderedU64Map<vyn_core::GenesisUserContractState> states;
  vyn_core::GenesisUserContractState st;
  st.slots.entries = {{3, realm_test::h(5)}};
  states.entries = {{1, st}};
  g.contracts.entries = {{0, states}};
  std::filesystem::create_directories(dir / "c" / "target");
  std::ofstream(dir / "c" / "target" / "c0.json") << "[]";
  g.precompiles = {{"c0", (dir / "c").string(), "c0", {}, {}}};
  return g;
}

// A replaced object read back as written: s3rver writes its bytes and digest apart.
void put_settled(const S3Client& c, const std::string& key, const std::string& body) {
  put(c, key, body);
  auto got = vyn_test::settled([&] { return c.get_object(kBucket, key); },
                               [](const S3Error& e) { return e.code == "BadDigest"; });
  ASSERT_TRUE(got) << got.error().display();
}

kvv::Bytes random_key(std::mt19937_64& rng) {
  kvv::Bytes k{0, static_cast<uint8_t>(200 + rng() % 8)};
  const size_t n = 8 + rng() % 17;
  for (size_t i = 0; i < n; ++i) k.push_back(static_cast<uint8_t>(rng()));
  return k;
}
kvv::Bytes random_value(std::mt19937_64& rng) {
  kvv::Bytes v(1 + rng() % 96);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A coordinator that commits checkpoints of random writes and deletions (each with its
// block state) and keeps each flush's change set, as the processor hands them over.
class LiveCoordinator {
 public:
  explicit LiveCoordinator(std::optional<vyn_core::GenesisConfig> g = vyn_core::GenesisConfig{}) {
    auto init = await(vyn_node::coordinator::processor::initialize_store(*journal, std::move(g)));
    if (!init) throw std::runtime_error(init.error().message);
    if (!journal->flush_simple()) throw std::runtime_error("genesis flush");
  }
  CheckpointBackup commit(uint64_t c) {
    for (int i = 0; i < 12; ++i) {
      auto k = random_key(rng_);
      if (auto w = journal->set(k, random_value(rng_)); !w) throw std::runtime_error(w.error().message);
      written_.push_back(k);
    }
    for (int i = 0; i < 3 && !written_.empty(); ++i) {
      const size_t at = rng_() % written_.size();
      if (auto d = journal->delete_(written_[at]); !d) throw std::runtime_error(d.error().message);
      written_.erase(written_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // A tree that changes only every other checkpoint: the odd ones stand on the one before.
    if (c % 2 == 0)
      if (auto w = await(CoordW::set_contract_tree_leaf_hash_imm(*journal, c, c % 4, realm_test::h(c))); !w)
        throw std::runtime_error(w.error().message);
    realm_test::commit_checkpoint_records(*journal, c, c * 3);
    auto flushed = journal->flush_simple();
    if (!flushed) throw std::runtime_error(flushed.error().message);
    CheckpointBackup b;
    b.checkpoint_id = c;
    for (auto& p : flushed->first) b.pair_to_set.emplace_back(std::move(p.key), std::move(p.value));
    b.removed_keys = std::move(flushed->second);
    return b;
  }
  std::shared_ptr<kvv::KVVMemoryStore> base = std::make_shared<kvv::KVVMemoryStore>();
  std::shared_ptr<vyn_store::store::JournalStore> journal =
      vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(base));

 private:
  std::mt19937_64 rng_{7};
  std::vector<kvv::Bytes> written_;
};

class CoordinatorRestore : public ::testing::Test {
 protected:
  void upload(const CheckpointBackup& b) { put(raw_, coordinator_changes_key(b.checkpoint_id), to_json(b)); }
  void index(std::vector<uint64_t> listed, uint64_t latest) {
    put(raw_, coordinator_recovery_info_key(), to_json(RecoveryInfo{latest, 1, std::move(listed)}));
  }
  // Commits 1..n on the live side and uploads those listed.
  void live_to(uint64_t n, const std::vector<uint64_t>& listed) {
    for (uint64_t c = 1; c <= n; ++c) sets_[c] = live_.commit(c);
    for (uint64_t c : listed) upload(sets_.at(c));
  }
  CoordinatorRecoveryManager manager(std::shared_ptr<kvv::KVVBinaryStore> store, std::string config = "genesis.json") {
    auto client = await(CoordinatorS3BackupClient::create(kBucket, raw_));
    if (!client) throw std::runtime_error(client.error().display());
    return CoordinatorRecoveryManager::from_parts(std::move(*client), std::move(store), (tmp_.path() / config).string());
  }
  uint64_t stored_checkpoint(kvv::KVVBinaryStore& s) { return await(CoordR::get_latest_l2_block_state(s)).value().checkpoint_id; }
  // The live store as it stood after checkpoint n, from its change sets.
  std::vector<kvv::KVVPairBytes> live_as_of(uint64_t n) {
    LiveCoordinator fresh;
    for (uint64_t c = 1; c <= n; ++c) {
      std::vector<kvv::KVVPairRef> refs;
      for (const auto& [k, v] : sets_.at(c).pair_to_set) refs.push_back({k, v});
      EXPECT_TRUE(fresh.base->set_and_delete_many(refs, sets_.at(c).removed_keys));
    }
    return fresh.base->entries();
  }

  std::unique_ptr<vyn_test::S3Server> s3_ = vyn_test::S3Server::start(kBucket);
  S3Client raw_ = raw_client(*s3_);
  realm_test::TempDir tmp_;
  // The live side's genesis (an empty one), as the restore is given it.
  bool genesis_written_ = write_genesis(tmp_.path() / "genesis.json", vyn_core::GenesisConfig{});
  LiveCoordinator live_;
  std::map<uint64_t, CheckpointBackup> sets_;
  vyn_test::LogCapture log_{"vyn_node::coordinator::recovery"};
};

TEST_F(CoordinatorRestore, AnEmptyStoreIsRebuiltPairForPairAndVerified) {
  live_to(5, {1, 2, 3, 4, 5});
  index({1, 2, 3, 4, 5}, 5);
  auto restored = std::make_shared<kvv::KVVMemoryStore>();
  auto m = manager(restored);
  ASSERT_TRUE(await(m.sync_from_s3(std::nullopt)));
  ASSERT_TRUE(await(m.verify_recovery(std::nullopt)));
  EXPECT_TRUE(restored->entries() == live_.base->entries());
  EXPECT_EQ(m.current_checkpoint(), 5u);
  EXPECT_TRUE(m.store()->is_committed());
  EXPECT_TRUE(log_.contains("info|Initialized store to genesis state, commit checkpoint 0"));
  EXPECT_TRUE(log_.contains("info|📋 Recovery info: latest checkpoint 5, available: [1, 2, 3, 4, 5]"));
  EXPECT_TRUE(log_.contains("info|⚡ Recovering from checkpoint 1 to 5"));
  EXPECT_TRUE(log_.contains("info|🎉 Recovery completed! Final checkpoint: 5"));
  EXPECT_TRUE(log_.contains("info|✅ Recovery verification passed: checkpoint 5"));
  EXPECT_FALSE(log_.contains("Successfully recovered to checkpoint")) << "no target, nothing compared";

  // A second run finds the store at 5: nothing replayed, no genesis flush.
  auto again = manager(restored);
  ASSERT_TRUE(await(again.sync_from_s3(5)));
  EXPECT_TRUE(log_.contains("info|⚡ Recovering from checkpoint 6 to 5"));
  EXPECT_TRUE(restored->entries() == live_.base->entries());
}

TEST_F(CoordinatorRestore, AHoleBelowAListedCheckpointStopsTheRestoreWithWhatWasFlushed) {
  live_to(5, {1, 2, 4, 5});
  index({5, 4, 2, 1}, 5);  // the order as stored does not matter
  auto restored = std::make_shared<kvv::KVVMemoryStore>();
  auto m = manager(restored);
  auto r = await(m.sync_from_s3(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "checkpoint 3 is missing from the backup; the store stands at checkpoint 2");
  EXPECT_EQ(stored_checkpoint(*restored), 2u);
  EXPECT_TRUE(restored->entries() == live_as_of(2));
  EXPECT_FALSE(log_.contains("Recovery completed"));
}

TEST_F(CoordinatorRestore, ARestoreShortOfItsTargetFailsWithWhatIsMissingAndVerificationFailsAMismatch) {
  live_to(3, {1, 2, 3});
  index({1, 2, 3}, 3);
  auto restored = std::make_shared<kvv::KVVMemoryStore>();
  auto m = manager(restored);
  auto r = await(m.sync_from_s3(8));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "the backup ends at checkpoint 3: checkpoints 4 to 8 (5) are missing; the store stands at checkpoint 3");
  EXPECT_EQ(log_.count("not available in S3"), 1u) << "said once";
  EXPECT_TRUE(log_.contains("warning|⚠️ Checkpoints 4 to 8 not available in S3: 5 missing"));
  EXPECT_FALSE(log_.contains("Recovery completed"));
  EXPECT_EQ(m.current_checkpoint(), 3u);
  EXPECT_TRUE(restored->entries() == live_.base->entries()) << "what was listed is whole";
  auto v = await(m.verify_recovery(8));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "Recovery verification failed: expected checkpoint 8, latest checkpoint: 3");
  EXPECT_TRUE(log_.contains("error|❌ Recovery verification failed: expected checkpoint 8, latest checkpoint: 3"));
  EXPECT_FALSE(log_.contains("verification passed")) << "no passed record after a mismatch";
  // A store past the target is not at it either.
  auto past = await(manager(restored).sync_from_s3(2));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "the store stands at checkpoint 3, past the target checkpoint 2");
}

// What the index claims past its list costs one line, and a long list one cut line.
TEST_F(CoordinatorRestore, TheLogOfAnIndexIsBoundedWhateverItListsOrClaims) {
  live_to(1, {1});
  std::vector<uint64_t> many(200'000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = 1 + 2 * i;  // a hole at 2: the restore stops there
  for (const auto& [listed, latest] : {std::pair{std::vector<uint64_t>{}, UINT64_MAX}, std::pair{many, uint64_t{1}},
                                       std::pair{many, UINT64_MAX}}) {
    SCOPED_TRACE(::testing::Message() << listed.size() << " listed, latest " << latest);
    index(listed, latest);
    const size_t from_records = log_.records(), from_bytes = log_.bytes();
    auto restored = std::make_shared<kvv::KVVMemoryStore>();
    auto m = manager(restored);
    const auto r = await(m.sync_from_s3(std::nullopt));
    EXPECT_EQ(bool(r), latest == 1 && !listed.empty());
    EXPECT_LT(log_.bytes() - from_bytes, 8 * 1024u) << log_.records() - from_records << " records";
  }
  EXPECT_TRUE(log_.contains("available: [1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, ..., 399985,"));
  EXPECT_TRUE(log_.contains("399999] (200000 checkpoints)"));
}

TEST_F(CoordinatorRestore, MissingOrDamagedChangeSetsFailAtTheirCheckpointAndARerunContinues) {
  live_to(5, {1, 2, 3, 5});
  index({1, 2, 3, 4, 5}, 5);
  ASSERT_TRUE(damage(*s3_, "3.json")) << "object 3 not found on disk";
  auto restored = std::make_shared<kvv::KVVMemoryStore>();
  {
    auto m = manager(restored);
    auto r = await(m.sync_from_s3(std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to fetch backup for checkpoint 3");
    ASSERT_FALSE(r.error().causes.empty());
    EXPECT_EQ(r.error().causes.front(), "Failed to read S3 response body");
    EXPECT_TRUE(log_.contains("error|❌ Failed to recover checkpoint 3: Failed to fetch backup for checkpoint 3"));
    EXPECT_TRUE(restored->entries() == live_as_of(2)) << "nothing of checkpoint 3 reached the store";
  }
  upload(sets_.at(3));
  // s3rver writes a replaced object's bytes and digest apart; wait until they agree.
  ASSERT_TRUE(vyn_test::settled([&] { return raw_.get_object(kBucket, coordinator_changes_key(3)); },
                                [](const S3Error& e) { return e.code == "BadDigest"; }));
  {
    auto m = manager(restored);
    auto r = await(m.sync_from_s3(std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to fetch backup for checkpoint 4");
    EXPECT_EQ(stored_checkpoint(*restored), 3u);
    EXPECT_TRUE(log_.contains("info|⚡ Recovering from checkpoint 3 to 5")) << "the rerun starts after the store's checkpoint";
  }
  upload(sets_.at(4));
  auto m = manager(restored);
  ASSERT_TRUE(await(m.sync_from_s3(std::nullopt)));
  EXPECT_TRUE(restored->entries() == live_.base->entries());
}

// A restore cut at any store command (the process down there) and run again leaves the
// store the live one was, pair for pair: each replayed checkpoint is written block state
// last from a kept change set, which the next run finishes first.
TEST_F(CoordinatorRestore, ARestoreCutAtAnyWriteAndRunAgainEqualsTheLiveStore) {
  live_to(3, {1, 2, 3});
  index({1, 2, 3}, 3);
  std::map<kvv::Bytes, kvv::Bytes> live;
  for (auto& p : live_.base->entries()) live.emplace(p.key, p.value);
  std::optional<realm_test::TempDir> dir;
  vyn_test::SweepPath p;
  p.down = true;
  p.fresh = [&] {
    dir.reset();
    dir.emplace();
  };
  p.path = [&] {
    auto m = manager(realm_test::open_lmdb(dir->path()));
    (void)await(m.sync_from_s3(std::nullopt));
  };
  p.run_on = [&] {
    auto m = manager(realm_test::open_lmdb(dir->path()));
    auto r = await(m.sync_from_s3(std::nullopt));
    ASSERT_TRUE(r) << r.error().message;
    auto v = await(m.verify_recovery(3));
    ASSERT_TRUE(v) << v.error().message;
  };
  p.check = [&] { EXPECT_EQ(vyn_test::lmdb_dump(dir->path() / "db"), live); };
  const uint64_t n = vyn_test::sweep_store_faults(p);
  std::printf("%llu store commands swept\n", static_cast<unsigned long long>(n));
}

// Verification reads back every change of the latest checkpoint, not its block state only.
TEST_F(CoordinatorRestore, VerificationFindsAChangeOfTheLatestCheckpointMissing) {
  live_to(2, {1, 2});
  index({1, 2}, 2);
  auto restored = std::make_shared<kvv::KVVMemoryStore>();
  auto m = manager(restored);
  ASSERT_TRUE(await(m.sync_from_s3(std::nullopt)));
  ASSERT_TRUE(await(m.verify_recovery(2)));
  const auto& pairs = sets_.at(2).pair_to_set;
  const auto& gone = std::find_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.first[1] >= 200; })->first;
  ASSERT_TRUE(restored->delete_(gone));
  auto v = await(m.verify_recovery(2));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "checkpoint 2 is not whole in the store: 1 of its " +
                                   std::to_string(pairs.size() + sets_.at(2).removed_keys.size()) + " changes differ");
}

TEST_F(CoordinatorRestore, ChangeSetEdgesAndABadConfigurationFile) {
  // Written and removed in one change set ends removed; the key decides the checkpoint, not
  // the record's field; a set without its block state writes nothing and fails.
  live_to(1, {});
  auto one = sets_.at(1);
  one.checkpoint_id = 999;
  const kvv::Bytes key{0, 201, 1, 2, 3};
  one.pair_to_set.emplace_back(key, kvv::Bytes{9});
  one.removed_keys.push_back(key);
  put(raw_, coordinator_changes_key(1), to_json(one));
  put(raw_, coordinator_changes_key(2), to_json(CheckpointBackup{2, 0, {}, {}}));
  index({1, 2}, 2);
  auto restored = std::make_shared<kvv::KVVMemoryStore>();
  auto m = manager(restored);
  auto r = await(m.sync_from_s3(std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "checkpoint 2 of coordinator/changes/2.json cannot be written into the store");
  ASSERT_FALSE(r.error().causes.empty());
  EXPECT_EQ(r.error().causes.front(), "the change set holds no marker of its checkpoint; nothing of it is written");
  EXPECT_FALSE(restored->get_exact_if_exists(key).value());
  EXPECT_TRUE(log_.contains("info|📝 Applying 0 journal changes and 0 removed keys for checkpoint 2"));
  EXPECT_EQ(m.current_checkpoint(), 1u);
  EXPECT_TRUE(restored->entries() == live_as_of(1)) << "nothing of checkpoint 2 reached the store";

  std::ofstream(tmp_.path() / "bad.json") << "{ not json";
  auto bad = manager(restored, "bad.json");
  EXPECT_FALSE(await(bad.sync_from_s3(std::nullopt))) << "a broken configuration fails also an initialised store";

  // No index at all.
  auto other = vyn_test::S3Server::start(kBucket);
  auto client = await(CoordinatorS3BackupClient::create(kBucket, raw_client(*other)));
  auto none = CoordinatorRecoveryManager::from_parts(std::move(*client), std::make_shared<kvv::KVVMemoryStore>(),
                                                   (tmp_.path() / "genesis.json").string());
  auto no_index = await(none.sync_from_s3(std::nullopt));
  ASSERT_FALSE(no_index);
  EXPECT_EQ(no_index.error().message, "Failed to fetch recovery info from S3");
}

TEST_F(CoordinatorRestore, GenesisIsWrittenFromTheConfigurationAndTargetZeroVerifies) {
  vyn_core::GenesisConfig g;
  g.users = {{realm_test::h(11), realm_test::h(12)}, {realm_test::h(13), realm_test::h(14)}};
  vyn_core::OrderedU64Map<vyn_core::GenesisUserContractState> states;
  vyn_core::GenesisUserContractState st;
  st.slots.entries = {{3, realm_test::h(5)}};
  states.entries = {{1, st}};
  g.contracts.entries = {{0, states}};
  // Contract 0, whose state the users hold, is the genesis's (an empty artifact).
  std::filesystem::create_directories(tmp_.path() / "c" / "target");
  std::ofstream(tmp_.path() / "c" / "target" / "c0.json") << "[]";
  g.precompiles = {{"c0", (tmp_.path() / "c").string(), "c0", {}, {}}};
  write_genesis(tmp_.path() / "config.json", g);
  LiveCoordinator with_genesis(g);
  index({}, 0);
  auto restored = std::make_shared<kvv::KVVMemoryStore>();
  auto m = manager(restored, "config.json");
  ASSERT_TRUE(await(m.sync_from_s3(0)));
  ASSERT_TRUE(await(m.verify_recovery(0)));
  EXPECT_TRUE(log_.contains("info|✅ Successfully recovered to checkpoint 0"));
  EXPECT_TRUE(restored->entries() == with_genesis.base->entries());
  EXPECT_GT(restored->size(), 10u);
}

// ---- realm -----------------------------------------------------------------------------------

class RealmRestore : public ::testing::Test {
 protected:
  static constexpr uint32_t kRealm = 0;

  void SetUp() override {
    auto pool = runner_.run(vyn_store::queue::new_redis_async_pool(redis_->url(), 4));
    ASSERT_TRUE(pool);
    queue_.emplace("rwq0", std::move(*pool));
    // Users of this realm and of others, in registration order.
    for (uint64_t i = 0; i < 64 && (mine_.size() < 3 || others_ < 2); ++i) {
      auto u = model_.new_registration();
      const bool ours = (vyn_crypto::common::get_user_id_from_registration_id(i) >> 20) == kRealm;
      (ours ? mine_ : theirs_).push_back({i, u});
      if (!ours) ++others_;
    }
  }

  // Applies checkpoint c's sync record on the live realm store and returns its change set.
  RealmCheckpointBackup sync(uint64_t c, const std::vector<vyn_core::ZKPublicKeyInfo>& users) {
    // Checkpoint 0 records the user tree of the realm's genesis (an empty one).
    std::optional<vyn_core::VHashOut> user_root;
    if (c == 0) user_root = vyn_node::coordinator::processor::genesis_user_tree(chain_genesis_).value().root();
    auto info = model_.make(c, users, realm_test::h(1), 1, user_root);
    auto w = runner_.run(realm_test::RW::injest_checkpoint_sync_data_imm(*live_journal_, vyn_data::vsync::coordinator::to_sync_info(info.compact)));
    EXPECT_TRUE(w) << (w ? "" : w.error().message);
    EXPECT_TRUE(live_journal_->set({0, 11, uint8_t(c)}, {uint8_t(c), 1}));
    // A key every checkpoint writes again, as some records are.
    EXPECT_TRUE(live_journal_->set({0, 11, 200}, {uint8_t(c)}));
    auto flushed = live_journal_->flush_simple();
    RealmCheckpointBackup b;
    b.checkpoint_id = c;
    b.realm_id = kRealm;
    for (auto& p : flushed->first) b.pair_to_set.emplace_back(std::move(p.key), std::move(p.value));
    b.removed_keys = std::move(flushed->second);
    return b;
  }
  void upload(const RealmCheckpointBackup& b) { put(raw_, realm_changes_key(kRealm, b.checkpoint_id), to_json(b)); }
  void index(std::vector<uint64_t> listed, uint64_t latest) {
    put(raw_, realm_recovery_info_key(kRealm), to_json(RealmRecoveryInfo{kRealm, latest, 1, std::move(listed)}));
  }
  RealmRecoveryManager manager(std::shared_ptr<vyn_store::store::VYNStore> store, std::string config = "genesis.json") {
    auto client = await(RealmS3BackupClient::create(kBucket, raw_, kRealm));
    if (!client) throw std::runtime_error(client.error().display());
    return RealmRecoveryManager::from_parts(std::move(*client), std::move(store), *queue_, (tmp_.path() / config).string(), kRealm);
  }
  // The registration ids now on the pending-user list, and whether a read is saved.
  std::vector<uint64_t> pending() {
    auto all = runner_.run(queue_->pending_users().peek_with_position<Proof>(0, 0));
    std::vector<uint64_t> out;
    for (auto& p : all.value().first) out.push_back(p.index);
    return out;
  }
  // Every pair of an LMDB folder; no handle of it may be open.
  static std::map<kvv::Bytes, kvv::Bytes> dump(const fs::path& dir) { return vyn_test::lmdb_dump(dir / "db"); }
  void close_live() {
    live_journal_.reset();
    live_.reset();
  }
  std::vector<vyn_core::ZKPublicKeyInfo> infos(const std::vector<std::pair<uint64_t, vyn_core::ZKPublicKeyInfo>>& v) {
    std::vector<vyn_core::ZKPublicKeyInfo> out;
    for (auto& [_, u] : v) out.push_back(u);
    return out;
  }

  std::unique_ptr<vyn_test::RedisServer> redis_ = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner_{2};
  std::optional<vyn_store::queue::ProofStoreRedisAsync> queue_;
  std::unique_ptr<vyn_test::S3Server> s3_ = vyn_test::S3Server::start(kBucket);
  S3Client raw_ = raw_client(*s3_);
  realm_test::TempDir tmp_, live_dir_, restored_dir_;
  bool genesis_written_ = write_genesis(tmp_.path() / "genesis.json", vyn_core::GenesisConfig{});
  // The genesis checkpoint 0 records.
  vyn_core::GenesisConfig chain_genesis_;
  std::shared_ptr<vyn_store::store::VYNStore> live_ = realm_test::open_lmdb(live_dir_.path());
  std::shared_ptr<vyn_store::store::JournalStore> live_journal_ =
      vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(live_));
  realm_test::CoordinatorModel model_;
  std::vector<std::pair<uint64_t, vyn_core::ZKPublicKeyInfo>> mine_, theirs_;
  int others_ = 0;
  vyn_test::LogCapture log_{"vyn_node::realm::recovery"};
};

TEST_F(RealmRestore, ReplayQueuesEachCheckpointsOwnUsersAndConsumesThePreviousOnes) {
  // 0: two of ours and one of another realm; 1: never uploaded (a realm may jump);
  // 2: our third; 3: nobody.
  auto all = mine_;
  all.insert(all.end(), theirs_.begin(), theirs_.end());
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.first < b.first; });
  // Registration order: checkpoint 0 takes every user up to our second one.
  std::vector<std::pair<uint64_t, vyn_core::ZKPublicKeyInfo>> first, second;
  for (auto& u : all) (u.first <= mine_[1].first ? first : second).push_back(u);
  const auto s0 = sync(0, infos(first));
  const auto s1 = sync(1, {});
  const auto s2 = sync(2, infos(second));
  upload(s0);
  upload(s2);
  index({0, 2}, 2);
  // A list left over by a live processor or an earlier run: more than one peek takes.
  std::vector<Proof> junk(40);
  for (size_t i = 0; i < junk.size(); ++i) junk[i].index = 5000 + i;
  ASSERT_TRUE(runner_.run(queue_->pending_users().push_pending_users<Proof>(junk)));

  auto restored = realm_test::open_lmdb(restored_dir_.path());
  auto m = std::make_unique<RealmRecoveryManager>(manager(restored));
  // A live realm syncs and backs up every checkpoint: one missing is lost, not skipped.
  auto gap = runner_.run(m->sync_from_s3(std::nullopt));
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error().message,
            "realm 0 checkpoint 1 is missing from the backup (2 of checkpoints 1 to 2); the store stands at checkpoint 0");
  EXPECT_TRUE(log_.contains("info|Rebuilt pending-user list of realm 0 as of genesis: 0 users"));
  EXPECT_FALSE(log_.contains("recovery completed"));
  upload(s1);
  index({0, 1, 2}, 2);
  m = std::make_unique<RealmRecoveryManager>(manager(restored));
  ASSERT_TRUE(runner_.run(m->sync_from_s3(std::nullopt)));
  ASSERT_TRUE(runner_.run(m->verify_recovery(2)));
  EXPECT_TRUE(log_.contains("info|Rebuilt pending-user list of realm 0 as of checkpoint 0: 2 users"));
  EXPECT_TRUE(log_.contains("info|⚡ Recovering realm 0 from checkpoint 1 to 2")) << "the rerun goes on from the store's own";
  EXPECT_TRUE(log_.contains("info|📤 Pushing 2 realm users to sync_queue"));
  EXPECT_TRUE(log_.contains("info|📋 Found 2 pending users for checkpoint 1"));
  EXPECT_TRUE(log_.contains("info|✅ Successfully recovered to checkpoint 2"));
  // Checkpoint 2's own user stays queued; checkpoint 0's were taken by the replayed block.
  std::vector<uint64_t> expected;
  for (auto& [reg, _] : second)
    if ((vyn_crypto::common::get_user_id_from_registration_id(reg) >> 20) == kRealm) expected.push_back(reg);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(pending(), expected);

  close_live();
  const auto live_pairs = dump(live_dir_.path());
  m.reset();
  restored.reset();
  EXPECT_EQ(dump(restored_dir_.path()), live_pairs);

  // A rerun rebuilds the same store and the same list.
  {
    auto again = manager(realm_test::open_lmdb(restored_dir_.path()));
    ASSERT_TRUE(runner_.run(again.sync_from_s3(std::nullopt)));
  }
  EXPECT_EQ(pending(), expected);
  EXPECT_EQ(dump(restored_dir_.path()), live_pairs);
}

TEST_F(RealmRestore, AFailedCheckpointKeepsTheOnesBeforeAndARerunRebuilds) {
  const auto s0 = sync(0, infos(mine_));
  const auto s1 = sync(1, {});
  upload(s0);
  index({0, 1}, 1);
  auto restored = realm_test::open_lmdb(restored_dir_.path());
  auto m = std::make_unique<RealmRecoveryManager>(manager(restored));
  auto r = runner_.run(m->sync_from_s3(std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to fetch backup for realm 0 checkpoint 1");
  EXPECT_TRUE(log_.contains("error|❌ Failed to recover realm 0 checkpoint 1: Failed to fetch backup for realm 0 checkpoint 1"));
  EXPECT_EQ(runner_.run(realm_test::R::get_latest_l2_block_state(*restored)).value().checkpoint_id, 0u);
  EXPECT_TRUE(m->journal()->is_committed()) << "nothing of checkpoint 1 is left to reach the store";

  upload(s1);
  auto again = std::make_unique<RealmRecoveryManager>(manager(restored));
  ASSERT_TRUE(runner_.run(again->sync_from_s3(1)));
  auto v = runner_.run(again->verify_recovery(5));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "Recovery verification failed: expected checkpoint 5, latest checkpoint: 1");
  EXPECT_TRUE(log_.contains("error|❌ Recovery verification failed: expected checkpoint 5, latest checkpoint: 1"));
  ASSERT_TRUE(runner_.run(again->verify_recovery(1)));
  EXPECT_TRUE(pending().empty()) << "checkpoint 1's block took checkpoint 0's users";
  again.reset();
  m.reset();
  restored.reset();
  close_live();
  EXPECT_EQ(dump(restored_dir_.path()), dump(live_dir_.path()));
}

// The same for a realm: cut at any store or Redis command and run again, the store is the
// live one pair for pair and the pending-user list the same.
TEST_F(RealmRestore, ARestoreCutAtAnyWriteAndRunAgainEqualsTheLiveStore) {
  const auto s0 = sync(0, infos(mine_));
  const auto s1 = sync(1, {});
  const auto s2 = sync(2, infos(theirs_));
  for (const auto* b : {&s0, &s1, &s2}) upload(*b);
  index({0, 1, 2}, 2);
  close_live();
  const auto live = dump(live_dir_.path());
  std::optional<realm_test::TempDir> dir;
  std::vector<uint64_t> queued;
  vyn_test::SweepPath p;
  p.down = true;
  p.fresh = [&] {
    dir.reset();
    dir.emplace();
  };
  p.path = [&] {
    auto m = manager(realm_test::open_lmdb(dir->path()));
    (void)runner_.run(m.sync_from_s3(std::nullopt));
  };
  const std::map<uint64_t, const RealmCheckpointBackup*> sets{{0, &s0}, {1, &s1}, {2, &s2}};
  p.run_on = [&] {
    auto store = realm_test::open_lmdb(dir->path());
    // Before any rerun: the checkpoint the cut store names as its latest is whole in it, as a
    // processor started on it would take it; or the store says a restore was cut mid-way,
    // and no processor starts on it.
    if (auto latest = runner_.run(realm_test::R::get_latest_l2_block_state(*store));
        latest && !cut_restore_in(*store).value()) {
      const auto& set = *sets.at(latest->checkpoint_id);
      for (const auto& [k, v] : set.pair_to_set)
        EXPECT_EQ(store->get_exact_if_exists(k).value(), std::optional<kvv::Bytes>(v))
            << "checkpoint " << latest->checkpoint_id << " named the latest without all of its changes";
    }
    auto m = manager(std::move(store));
    auto r = runner_.run(m.sync_from_s3(std::nullopt));
    ASSERT_TRUE(r) << r.error().message;
    auto v = runner_.run(m.verify_recovery(2));
    ASSERT_TRUE(v) << v.error().message;
  };
  p.check = [&] {
    EXPECT_EQ(dump(dir->path()), live);
    if (queued.empty()) queued = pending();
    EXPECT_EQ(pending(), queued);
  };
  const uint64_t n = vyn_test::sweep_store_faults(p);
  std::printf("%llu store commands swept\n", static_cast<unsigned long long>(n));
}

TEST_F(RealmRestore, TheLogOfAnIndexClaimingEveryCheckpointIsOneLineAndTheRestoreFails) {
  index({}, UINT64_MAX);
  auto m = manager(realm_test::open_lmdb(restored_dir_.path()));
  auto r = runner_.run(m.sync_from_s3(std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "realm 0 checkpoint 0 is missing from the backup (18446744073709551615 of checkpoints 0 to 18446744073709551615); "
            "no checkpoint was replayed");
  EXPECT_EQ(log_.count("not available in S3"), 1u);
  EXPECT_LT(log_.records(), 20u);
  EXPECT_LT(log_.bytes(), 4 * 1024u);
  EXPECT_FALSE(log_.contains("recovery completed"));
}

// A change set without its own sync record cannot bring the store to its checkpoint:
// nothing of it is written and the restore fails there.
TEST_F(RealmRestore, AChangeSetWithoutItsSyncRecordWritesNothingAndFails) {
  const auto s0 = sync(0, infos(mine_));
  // Checkpoint 1's change set carries a block but no sync record (its sync hand-over lost).
  ASSERT_TRUE(live_journal_->set({0, 11, 77}, {7}));
  auto flushed = live_journal_->flush_simple();
  ASSERT_TRUE(flushed);
  RealmCheckpointBackup s1{1, kRealm, 0, {}, {}};
  for (auto& p : flushed->first) s1.pair_to_set.emplace_back(p.key, p.value);
  upload(s0);
  upload(s1);
  index({0, 1}, 1);
  auto restored = realm_test::open_lmdb(restored_dir_.path());
  auto m = std::make_unique<RealmRecoveryManager>(manager(restored));
  auto r = runner_.run(m->sync_from_s3(std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "realm 0 checkpoint 1 of realm0/changes/1.json cannot be written into the store");
  EXPECT_EQ(runner_.run(realm_test::R::get_latest_l2_block_state(*restored)).value().checkpoint_id, 0u);
  EXPECT_FALSE(restored->get_exact_if_exists(kvv::Bytes{0, 11, 77}).value()) << "nothing of checkpoint 1 reached the store";
  EXPECT_FALSE(log_.contains("recovery completed"));
}


// ---- a restore proves what it rebuilt -------------------------------------------------------

// Each row a backup or a store that is not the chain's: the restore (and its verification)
// fails naming the checkpoint, and never says it completed.
TEST_F(CoordinatorRestore, EveryWayTheStoreCanDifferFromTheChainFailsTheRestore) {
  const auto g = small_genesis(tmp_.path(), 2);
  write_genesis(tmp_.path() / "config.json", g);
  write_genesis(tmp_.path() / "other.json", small_genesis(tmp_.path(), 3));
  LiveCoordinator live(g);
  std::map<uint64_t, CheckpointBackup> sets;
  for (uint64_t c = 1; c <= 4; ++c) sets[c] = live.commit(c);
  auto markerless = sets.at(3);
  std::erase_if(markerless.pair_to_set,
                [](const Pair& p) { return p.first == vyn_data::vdata::l2_block_state_key(3).to_bytes(); });
  ASSERT_EQ(markerless.pair_to_set.size() + 1, sets.at(3).pair_to_set.size());
  struct Row {
    const char* name;
    std::map<uint64_t, const CheckpointBackup*> objects;  // in place of the live one
    std::vector<uint64_t> listed;
    const char* config;
    std::optional<uint64_t> first_to;  // a whole restore to it first
    std::string error;
    std::optional<uint64_t> target = std::nullopt;
  };
  const std::vector<uint64_t> all{1, 2, 3, 4};
  const std::vector<Row> rows{
      {"object 3 holds checkpoint 4's", {{3, &sets.at(4)}}, all, "config.json", {},
       "checkpoint 3 of coordinator/changes/3.json cannot be written into the store"},
      {"object 3 holds checkpoint 2's", {{3, &sets.at(2)}}, all, "config.json", {},
       "checkpoint 3 of coordinator/changes/3.json cannot be written into the store"},
      {"object 3 without its block state", {{3, &markerless}}, all, "config.json", {},
       "checkpoint 3 of coordinator/changes/3.json cannot be written into the store"},
      {"backups from checkpoint 2 on", {}, {2, 3, 4}, "config.json", {},
       "checkpoint 1 is missing from the backup; the store stands at checkpoint 0"},
      {"a store past the index", {}, {1, 2, 3}, "config.json", 4,
       "the store stands at checkpoint 4, past the target checkpoint 3"},
      {"no genesis file", {}, all, "missing.json", {}, "no genesis: the configuration file "},
      {"another genesis file", {}, all, "other.json", {}, "the store does not stand at checkpoint 1: "},
      {"another genesis file, restored to genesis alone", {}, all, "other.json", {}, "the genesis rebuilt from ", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (uint64_t c : all) {
      const auto it = row.objects.find(c);
      put_settled(raw_, coordinator_changes_key(c), to_json(it == row.objects.end() ? sets.at(c) : *it->second));
    }
    auto restored = std::make_shared<kvv::KVVMemoryStore>();
    if (row.first_to) {
      index(all, 4);
      auto m = manager(restored, "config.json");
      ASSERT_TRUE(await(m.sync_from_s3(*row.first_to)));
    }
    index(row.listed, row.listed.back());
    const size_t completed = log_.count("Recovery completed"), passed = log_.count("verification passed");
    auto m = manager(restored, row.config);
    auto r = await(m.sync_from_s3(row.target));
    if (r) r = await(m.verify_recovery(std::nullopt));
    if (r) {
      ADD_FAILURE() << "restored without a fault";
      continue;
    }
    EXPECT_EQ(r.error().message.rfind(row.error, 0), 0u) << r.error().message;
    EXPECT_EQ(log_.count("Recovery completed"), completed);
    EXPECT_EQ(log_.count("verification passed"), passed);
  }
}

TEST_F(RealmRestore, EveryWayTheStoreCanDifferFromTheChainFailsTheRestore) {
  const auto s0 = sync(0, infos(mine_));
  const auto s1 = sync(1, {});
  const auto s2 = sync(2, infos(theirs_));
  const auto s3 = sync(3, {});
  const std::map<uint64_t, const RealmCheckpointBackup*> live{{0, &s0}, {1, &s1}, {2, &s2}, {3, &s3}};
  auto markerless = s1;
  std::erase_if(markerless.pair_to_set, [](const Pair& p) {
    return p.first == kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, 1}.to_bytes();
  });
  ASSERT_EQ(markerless.pair_to_set.size() + 1, s1.pair_to_set.size());
  // A genesis whose user of this realm the chain never had.
  vyn_core::GenesisConfig other;
  other.users = {{realm_test::h(11), realm_test::h(12)}};
  write_genesis(tmp_.path() / "other.json", other);
  struct Row {
    const char* name;
    std::map<uint64_t, const RealmCheckpointBackup*> objects;
    std::vector<uint64_t> listed;
    const char* config;
    std::optional<uint64_t> first_to;
    std::string error;
  };
  const std::vector<uint64_t> all{0, 1, 2, 3};
  const std::vector<Row> rows{
      {"object 1 holds checkpoint 2's", {{1, &s2}}, all, "genesis.json", {},
       "realm 0 checkpoint 1 of realm0/changes/1.json cannot be written into the store"},
      {"object 1 without its sync record", {{1, &markerless}}, all, "genesis.json", {},
       "realm 0 checkpoint 1 of realm0/changes/1.json cannot be written into the store"},
      {"checkpoint 1 never backed up", {}, {0, 2, 3}, "genesis.json", {},
       "realm 0 checkpoint 1 is missing from the backup"},
      {"a store past the index", {}, {0, 1, 2}, "genesis.json", 3,
       "realm 0: the store stands at checkpoint 3, past the target checkpoint 2"},
      {"no genesis file", {}, all, "missing.json", {}, "no genesis: the configuration file "},
      {"another genesis file", {}, all, "other.json", {}, "realm 0: the genesis of "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (uint64_t c : all) {
      const auto it = row.objects.find(c);
      put_settled(raw_, realm_changes_key(kRealm, c), to_json(it == row.objects.end() ? *live.at(c) : *it->second));
    }
    realm_test::TempDir dir;
    auto restored = realm_test::open_lmdb(dir.path());
    if (row.first_to) {
      index(all, 3);
      auto m = manager(restored);
      ASSERT_TRUE(runner_.run(m.sync_from_s3(*row.first_to)));
    }
    index(row.listed, row.listed.back());
    const size_t completed = log_.count("recovery completed"), passed = log_.count("Successfully recovered to checkpoint");
    auto m = manager(restored, row.config);
    auto r = runner_.run(m.sync_from_s3(std::nullopt));
    // The command's own verification, as it runs it.
    if (r) r = runner_.run(m.verify_recovery(row.listed.back()));
    if (r) {
      ADD_FAILURE() << "restored without a fault";
      continue;
    }
    EXPECT_EQ(r.error().message.rfind(row.error, 0), 0u) << r.error().message;
    EXPECT_EQ(log_.count("recovery completed"), completed);
    EXPECT_EQ(log_.count("Successfully recovered to checkpoint"), passed);
  }
}

// A second run over a store a first one made whole, cut at any command and run again: the
// cut store never names a latest that is not whole, and the rerun ends as the live one.
TEST_F(RealmRestore, ASecondRunCutAtAnyCommandLeavesAWholeLatestAndARerunEqualsTheLiveStore) {
  const auto s0 = sync(0, infos(mine_));
  const auto s1 = sync(1, {});
  const auto s2 = sync(2, infos(theirs_));
  for (const auto* b : {&s0, &s1, &s2}) upload(*b);
  index({0, 1, 2}, 2);
  close_live();
  const auto live = dump(live_dir_.path());
  const std::map<uint64_t, const RealmCheckpointBackup*> sets{{0, &s0}, {1, &s1}, {2, &s2}};
  std::optional<realm_test::TempDir> dir;
  std::vector<uint64_t> queued;
  vyn_test::SweepPath p;
  p.down = true;
  p.fresh = [&] {
    dir.reset();
    dir.emplace();
    auto m = manager(realm_test::open_lmdb(dir->path()));
    ASSERT_TRUE(runner_.run(m.sync_from_s3(1)));
  };
  p.path = [&] {
    auto m = manager(realm_test::open_lmdb(dir->path()));
    (void)runner_.run(m.sync_from_s3(std::nullopt));
  };
  p.run_on = [&] {
    auto store = realm_test::open_lmdb(dir->path());
    auto latest = runner_.run(realm_test::R::get_latest_l2_block_state(*store));
    ASSERT_TRUE(latest);
    if (!cut_restore_in(*store).value())
      for (const auto& [k, v] : sets.at(latest->checkpoint_id)->pair_to_set)
      ASSERT_EQ(store->get_exact_if_exists(k).value(), std::optional<kvv::Bytes>(v))
          << "checkpoint " << latest->checkpoint_id << " named the latest without all of its changes";
    auto m = manager(std::move(store));
    auto r = runner_.run(m.sync_from_s3(std::nullopt));
    ASSERT_TRUE(r) << r.error().message;
    auto v = runner_.run(m.verify_recovery(2));
    ASSERT_TRUE(v) << v.error().message;
  };
  p.check = [&] {
    EXPECT_EQ(dump(dir->path()), live);
    if (queued.empty()) queued = pending();
    EXPECT_EQ(pending(), queued);
  };
  const uint64_t n = vyn_test::sweep_store_faults(p);
  std::printf("%llu store commands swept\n", static_cast<unsigned long long>(n));
}


// One writer per store: a second processor or restore of one store is refused while the
// first holds it, and may go once it is gone; an edge never takes it.
TEST(StoreWriter, ASecondWriterOfOneStoreIsRefusedUntilTheFirstIsGone) {
  realm_test::TempDir dir;
  vyn_store::store::Backend lmdbx{vyn_store::store::LmdbxConfig{(dir.path() / "db").string(), 1}};
  auto first = StoreWriterLock::take(lmdbx);
  ASSERT_TRUE(first) << first.error().what();
  ASSERT_TRUE(*first);
  auto second = StoreWriterLock::take(lmdbx);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().what().find("the store is written by another process"), std::string::npos)
      << second.error().what();
  first->reset();
  auto again = StoreWriterLock::take(lmdbx);
  ASSERT_TRUE(again) << again.error().what();
  auto shared = StoreWriterLock::take(vyn_store::store::Backend{vyn_store::store::TiKVConfig{}});
  ASSERT_TRUE(shared);
  EXPECT_FALSE(*shared) << "a shared database takes no lock here";
}


// A genesis with users of this realm and their contract state: written from the file,
// checked against checkpoint 0's user tree root and the realm's own users' root.
TEST_F(RealmRestore, AGenesisWithUsersIsRebuiltAndCheckedAgainstCheckpointZero) {
  chain_genesis_ = small_genesis(tmp_.path(), 3);
  size_t ours = 0;
  for (size_t i = 0; i < chain_genesis_.users.size(); ++i)
    ours += (vyn_crypto::common::get_user_id_from_registration_id(static_cast<uint32_t>(i)) >> 20) == kRealm;
  ASSERT_GT(ours, 0u);
  write_genesis(tmp_.path() / "chain.json", chain_genesis_);
  const auto s0 = sync(0, {});
  const auto s1 = sync(1, infos(mine_));
  upload(s0);
  upload(s1);
  index({0, 1}, 1);
  auto restored = realm_test::open_lmdb(restored_dir_.path());
  {
    auto m = manager(restored, "chain.json");
    auto r = runner_.run(m.sync_from_s3(std::nullopt));
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(runner_.run(m.verify_recovery(1)));
  }
  // Run again over the whole store: the file is checked again, nothing is written twice.
  auto again = manager(restored, "chain.json");
  auto r = runner_.run(again.sync_from_s3(std::nullopt));
  ASSERT_TRUE(r) << r.error().message;
  auto wrong = manager(restored, "genesis.json");
  auto w = runner_.run(wrong.sync_from_s3(std::nullopt));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message.rfind("the genesis of ", 0), 0u) << w.error().message;
}

}  // namespace
