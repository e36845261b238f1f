#pragma once
// The world around a realm processor in tests: a real redis-server, an LMDB state store
// in a temporary folder, a coordinator that publishes checkpoint-sync records, users
// whose end caps and registrations the test queues as the realm edge does, and a
// worker that claims, acknowledges and notifies a block's jobs without proving them.
// A model of the realm's user tree gives the realm root the processor must reach.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "kvv/memory_store.hpp"
#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_core/job/drain_queue.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_node/realm/processor/processor.hpp"
#include "support/realm_processor_clock.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace realm_test {

namespace rp = vyn_node::realm::processor;
using vyn_core::VHashOut;
using vyn_store::queue::ProofStoreRedisAsync;
using EndCapQueueItem = vyn_data::guta::end_cap_input::UserEndCapNonProofCoreInputQueueItem;
using R = vyn_store::store::realm::VYNRealmStoreReaderAsync;
using RW = vyn_store::store::realm::VYNRealmStoreWriterAsyncImm;
using CW = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;
using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;

inline VHashOut h(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) { return VHashOut::from_elements(a, b, c, d); }

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "vyn-realm-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::shared_ptr<vyn_store::store::VYNStore> open_lmdb(const std::filesystem::path& dir) {
  vyn_store::store::LmdbxConfig c;
  c.lmdbx_path = (dir / "db").string();
  c.lmdbx_mmap_size_gb = 1;
  auto s = vyn_store::store::VYNStore::open(vyn_store::store::Backend{c});
  if (!s) throw std::runtime_error("lmdb open: " + s.error().message);
  return std::make_shared<vyn_store::store::VYNStore>(std::move(*s));
}

// The coordinator's side: its checkpoint tree and the sync record of each checkpoint.
class CoordinatorModel {
 public:
  // Registration ids are handed out in order; user ids follow from them.
  vyn_core::ZKPublicKeyInfo new_registration() {
    const uint64_t k = ++registrations_;
    return {h(1000 + k, 7), h(2000 + k, 9)};
  }

  vyn_core::CheckpointSyncInfo make(uint64_t c, std::vector<vyn_core::ZKPublicKeyInfo> users, const VHashOut& realm_root,
                                    uint64_t slot = 1, std::optional<VHashOut> user_tree_root = std::nullopt) {
    vyn_core::VYNCheckpointGlobalStateRoots roots;
    roots.user_tree_root = user_tree_root.value_or(h(100 + c));
    // The registration root is that of the tree holding every registration so far: the
    // processor proves each queued registration against it.
    auto registered = registration_tree_;
    for (uint64_t k = 0; k < users.size(); ++k) registered.set_leaf(next_user_id_ + k, users[k].vfhash());
    roots.user_registration_tree_root = registered.root();
    vyn_core::VYNCheckpointLeafStats stats{};
    stats.block_time = 1000 + c;
    return make_with(c, std::move(users), realm_root, roots, stats, slot);
  }
  // Checkpoint 0 as the coordinator's genesis makes it: `users` are registrations 0 on,
  // in its registration tree and next user id, but its sync record lists none of them.
  vyn_core::CheckpointSyncInfo make_genesis(std::vector<vyn_core::ZKPublicKeyInfo> users, const VHashOut& realm_root = {}) {
    auto info = make(0, std::move(users), realm_root);
    info.compact.registered_users.clear();
    return info;
  }
  // The same with the checkpoint's own state roots and stats.
  vyn_core::CheckpointSyncInfo make_with(uint64_t c, std::vector<vyn_core::ZKPublicKeyInfo> users,
                                         const VHashOut& realm_root, const vyn_core::VYNCheckpointGlobalStateRoots& roots,
                                         const vyn_core::VYNCheckpointLeafStats& stats, uint64_t slot = 1) {
    vyn_core::CheckpointSyncInfo out;
    auto& compact = out.compact;
    const uint64_t start = next_user_id_;
    compact.regsitered_users_start_pivot_siblings = registration_tree_.get_leaf(start).siblings;
    for (const auto& u : users) registration_tree_.set_leaf(next_user_id_++, u.vfhash());
    compact.l2_block_state.checkpoint_id = c;
    compact.l2_block_state.next_user_id = next_user_id_;
    compact.state_roots = roots;
    compact.stats = stats;
    compact.slot = slot;
    vyn_data::vdata::VYNCheckpointLeaf leaf;
    leaf.global_chain_root = compact.state_roots.vfhash();
    leaf.stats = compact.stats;
    auto update = run_ok(CW::set_checkpoint_tree_leaf_hash_imm(*store_, c, leaf.vfhash()));
    compact.checkpoint_tree_update_siblings = update.siblings;
    compact.old_checkpoint_leaf_hash = update.old_value;
    compact.registered_users = std::move(users);
    out.latest_checkpoint_id = c;
    out.realm_root = realm_root;
    roots_[c] = update.new_root;
    return out;
  }
  // Leaf c of the checkpoint tree set as another source made it.
  void set_leaf(uint64_t c, const VHashOut& leaf_hash) { (void)run_ok(CW::set_checkpoint_tree_leaf_hash_imm(*store_, c, leaf_hash)); }
  // The proof of checkpoint leaf b in the tree as of checkpoint `as_of`.
  vyn_core::MerkleProofCore<> checkpoint_proof(uint64_t b, uint64_t as_of) {
    return run_ok(CR::get_checkpoint_tree_merkle_proof(*store_, as_of, b));
  }
  uint64_t registrations() const { return registrations_; }
  void reset() {
    store_ = std::make_unique<kvv::KVVMemoryStore>();
    registrations_ = next_user_id_ = 0;
    roots_.clear();
    registration_tree_ = vyn_crypto::hash::SimpleMerkleTree<>(24);
  }

 private:
  template <class T>
  T run_ok(vyn_core::Task<T> t) {
    auto r = runner_.run(std::move(t));
    if (!r) throw std::runtime_error("coordinator model: " + r.error().message);
    return std::move(*r);
  }
  vyn_test::AsioRunner runner_{1};
  std::unique_ptr<kvv::KVVMemoryStore> store_ = std::make_unique<kvv::KVVMemoryStore>();
  uint64_t registrations_ = 0;
  uint64_t next_user_id_ = 0;
  std::map<uint64_t, VHashOut> roots_;
  vyn_crypto::hash::SimpleMerkleTree<> registration_tree_{24};
};

// The realm's user tree as it should be: every leaf applied once.
class RealmModel {
 public:
  explicit RealmModel(uint32_t realm_id = 0) : realm_id_(realm_id) {}

  void set(const vyn_data::vdata::VYNUserLeaf& leaf) { leaves_[leaf.user_id] = leaf; }
  const vyn_data::vdata::VYNUserLeaf* find(uint64_t user_id) const {
    auto it = leaves_.find(user_id);
    return it == leaves_.end() ? nullptr : &it->second;
  }
  const std::map<uint64_t, vyn_data::vdata::VYNUserLeaf>& leaves() const { return leaves_; }

  // The realm's sub-tree root (level 4) over the leaves.
  VHashOut root() const {
    std::map<uint64_t, VHashOut> level;
    for (const auto& [id, leaf] : leaves_) level[id - uint64_t{realm_id_} * rp::USERS_PER_REALM] = leaf.vfhash();
    for (size_t d = 0; d < 20; ++d) {
      const VHashOut zero = vyn_crypto::hash::get_zero_hash<VHashOut>(d);
      std::map<uint64_t, VHashOut> up;
      for (const auto& [i, v] : level) {
        if (up.contains(i >> 1)) continue;
        const uint64_t sib = i ^ 1;
        auto it = level.find(sib);
        const VHashOut& s = it == level.end() ? zero : it->second;
        up[i >> 1] = (i & 1) == 0 ? vyn_crypto::hash::v_two_to_one(v, s) : vyn_crypto::hash::v_two_to_one(s, v);
      }
      level = std::move(up);
    }
    return level.empty() ? vyn_crypto::hash::get_zero_hash<VHashOut>(20) : level.begin()->second;
  }

 private:
  uint32_t realm_id_;
  std::map<uint64_t, vyn_data::vdata::VYNUserLeaf> leaves_;
};

// The leaf a registration gives, as the processor builds it.
inline vyn_data::vdata::VYNUserLeaf registered_leaf(const vyn_core::ZKPublicKeyInfo& info, uint64_t registration_id) {
  vyn_data::vdata::VYNUserLeaf leaf{};
  leaf.public_key = info.vfhash();
  leaf.user_state_tree_root = vyn_crypto::hash::get_zero_hash<VHashOut>(24);
  leaf.user_id = vyn_crypto::common::get_user_id_from_registration_id(registration_id);
  return leaf;
}

// An end cap of user `from.user_id` moving its leaf to a new nonce and balance, proven
// against checkpoint `base` whose tree proof (as of `base`) the test supplies.
inline vyn_core::WithDrainQueueMetadata<EndCapQueueItem> make_end_cap(const vyn_data::vdata::VYNUserLeaf& from,
                                                                       uint64_t base,
                                                                       const vyn_core::MerkleProofCore<>& tree_proof,
                                                                       uint32_t realm_id, uint64_t tag) {
  using field::GoldilocksField;
  EndCapQueueItem item;
  auto to = from;
  to.nonce += 1;
  to.balance += 10 + tag;
  to.last_checkpoint_id = base;
  item.input.checkpoint_id = GoldilocksField{base};
  item.input.stats = {GoldilocksField{tag}, GoldilocksField{1}, GoldilocksField{1}, GoldilocksField{2}};
  const auto [historical, current] = vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(tree_proof);
  item.input.state_transition = {from.vfhash(), to.vfhash(), historical, GoldilocksField{from.user_id}};
  item.input.new_user_leaf = to;
  item.checkpoint_tree_proof = tree_proof;
  item.proof_id = {vyn_core::VJobTopic::GenerateStandardProof, base, vyn_core::ProvingJobCircuitType::UserEndCap,
                   realm_id, 0, static_cast<uint32_t>(from.user_id), vyn_core::ProvingJobDataType::InputWitness, 0};
  const uint64_t channel = rp::GUTA_CHANNEL_BASE + realm_id;
  item.checkpoint_id = base;
  item.channel_id = channel;
  return {item, {channel, base, from.user_id * 1000 + tag}};
}

// The same end cap moving the user's contract tree to `root`, and the contract-state
// update the edge queues beside it.
inline std::pair<vyn_core::WithDrainQueueMetadata<EndCapQueueItem>, rp::CstItem> with_contract_root(
    vyn_core::WithDrainQueueMetadata<EndCapQueueItem> cap, const VHashOut& root) {
  auto& leaf = cap.data.input.new_user_leaf;
  leaf.user_state_tree_root = root;
  cap.data.input.state_transition.end_user_leaf_hash = leaf.vfhash();
  vyn_data::vstore::CSTUserUpdate u;
  u.checkpoint_id = cap.data.checkpoint_id;
  u.user_id = leaf.user_id;
  u.uct_updates = {{{0, 0}, root}};
  return {cap, rp::CstItem{u, {rp::STATE_UPDATE_CHANNEL_ID, cap.data.checkpoint_id, leaf.user_id}}};
}

}  // namespace realm_test

namespace realm_test {

// One redis-server per suite; per test a fresh database, queue store and task store, a
// memory state store and a context over it.
class ContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = vyn_test::RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The server the test talks to; a fixture may bring its own.
  virtual std::string redis_url() const { return server_->url(); }
  virtual uint16_t redis_port() const { return server_->admin_port(); }

  void SetUp() override {
    vyn_test::RawRedis(redis_port()).command({"FLUSHALL"});
    auto pool = runner_.run(vyn_store::queue::new_redis_async_pool(redis_url(), 8));
    ASSERT_TRUE(pool) << pool.error().message;
    queues_ = std::make_shared<ProofStoreRedisAsync>("rwq0", *pool);
    auto ts = runner_.run(vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(redis_url(), 4));
    ASSERT_TRUE(ts) << ts.error().message;
    task_store_ = *ts;
    base_ = std::make_shared<kvv::KVVMemoryStore>();
    raw_ = std::make_unique<vyn_test::RawRedis>(redis_port());
  }
  void TearDown() override {
    queues_.reset();
    task_store_.reset();
  }

  rp::NodeRealmContext context(std::shared_ptr<kvv::KVVBinaryStore> base = nullptr) {
    rp::NodeRealmContext c;
    c.store = vyn_store::store::JournalStore::create(base ? base : base_);
    c.drain_queue = c.history_queue = c.worker_queue = c.proof_store = queues_;
    c.task_store = task_store_;
    c.max_processed_end_caps_per_block = 16;
    c.config = rp::RealmConfig::get_standard(0);
    return c;
  }

  // On one strand of the runner, as a role runs: the processor's two loops interleave at
  // their waits and never run at once.
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return boost::asio::co_spawn(role_strand_, std::move(op), boost::asio::use_future).get();
  }
  template <class T>
  T ok(boost::asio::awaitable<vyn_node::NodeResult<T>> op) {
    auto r = run(std::move(op));
    if (!r) throw std::runtime_error("task failed: " + r.error().debug());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }
  template <class T>
  T core_ok(vyn_core::Task<T> op) {
    auto r = run(std::move(op));
    if (!r) throw std::runtime_error("task failed: " + r.error().message);
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }

  // Applies checkpoint `c` (registering `users`) through a context and flushes it.
  void apply_checkpoint(uint64_t c, std::vector<vyn_core::ZKPublicKeyInfo> users, const VHashOut& realm_root = {}) {
    auto info = coordinator_.make(c, std::move(users), realm_root);
    last_sync_ = info;
    auto ctx = context();
    ok(ctx.handle_checkpoint_sync(info.compact));
    ASSERT_TRUE(ctx.store->flush_simple());
  }
  // Registers users straight into the store at checkpoint `c` (as a committed block).
  void seed_users(uint64_t c, const std::vector<vyn_data::vdata::VYNUserLeaf>& leaves) {
    auto j = vyn_store::store::JournalStore::create(base_);
    core_ok(RW::injest_user_leaves_imm(*j, c, 4, leaves));
    ASSERT_TRUE(j->flush_simple());
    for (const auto& l : leaves) model_.set(l);
  }
  void queue_end_cap(const vyn_core::WithDrainQueueMetadata<EndCapQueueItem>& item) {
    core_ok(queues_->cdq_push_imm(item));
  }
  // An end cap and its contract-state update queued as the realm edge queues them: with
  // the end cap's proof, in one step.
  void queue_end_cap_with_update(const vyn_core::WithDrainQueueMetadata<EndCapQueueItem>& cap, const rp::CstItem& update) {
    ASSERT_TRUE(core_ok(push_end_cap_with_update(*queues_, cap, update)));
  }
  static vyn_core::Task<bool> push_end_cap_with_update(const ProofStoreRedisAsync& queues,
                                                       const vyn_core::WithDrainQueueMetadata<EndCapQueueItem>& cap,
                                                       const rp::CstItem& update) {
    auto cap_bytes = cap.to_bytes();
    auto update_bytes = update.to_bytes();
    if (!cap_bytes || !update_bytes) throw std::runtime_error("end cap or update does not encode");
    const std::pair<uint64_t, kvv::Bytes> items[] = {{rp::STATE_UPDATE_CHANNEL_ID, std::move(*update_bytes)},
                                                     {cap.metadata.channel_id, std::move(*cap_bytes)}};
    auto id = cap.data.proof_id.with_data(vyn_core::ProvingJobDataType::OutputProof, 0);
    id.sub_group_id = static_cast<uint32_t>(cap.metadata.item_id);
    varnak2::ProofWithPublicInputs proof;
    proof.public_inputs.push_back(field::GoldilocksField{cap.metadata.item_id});
    co_return co_await queues.set_proof_and_push_if_absent(id, proof, items);
  }
  uint64_t list_length(uint64_t channel) { return static_cast<uint64_t>(raw_->integer({"LLEN", queues_->drain_list_key(channel)})); }
  static vyn_data::vdata::VYNUserLeaf user_leaf(uint64_t user_id) {
    vyn_data::vdata::VYNUserLeaf l{};
    l.public_key = h(500 + user_id, 1);
    l.user_state_tree_root = vyn_crypto::hash::get_zero_hash<VHashOut>(24);
    l.user_id = user_id;
    return l;
  }

  static inline vyn_test::RedisServer* server_ = nullptr;
  vyn_test::AsioRunner runner_{2};
  boost::asio::strand<boost::asio::io_context::executor_type> role_strand_ = boost::asio::make_strand(runner_.io());
  std::shared_ptr<ProofStoreRedisAsync> queues_;
  std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> task_store_;
  std::shared_ptr<kvv::KVVMemoryStore> base_;
  std::unique_ptr<vyn_test::RawRedis> raw_;
  CoordinatorModel coordinator_;
  RealmModel model_;
  // The sync record of the checkpoint `apply_checkpoint` applied last.
  vyn_core::CheckpointSyncInfo last_sync_;
};

}  // namespace realm_test

namespace realm_test {

// A processor over an LMDB store in a temporary folder, a fast clock and a backup
// channel the test reads.
class ProcessorTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    dir_ = std::make_unique<TempDir>();
    make_processor();
  }
  void TearDown() override {
    processor_.reset();
    backups_.reset();
    lmdb_.reset();
    dir_.reset();
    ContextTest::TearDown();
  }
  void make_processor(uint64_t clock_speed = 200,
                      std::shared_ptr<vyn_node::backup::BackupRoom> room = std::make_shared<vyn_node::backup::BackupRoom>()) {
    processor_.reset();
    if (!lmdb_) lmdb_ = open_lmdb(dir_->path());
    auto [tx, rx] = rp::RealmBackupChannel::create(std::move(room));
    backups_ = std::make_unique<rp::RealmBackupReceiver>(std::move(rx));
    rp::RealmProcessor::Parts parts{*queues_,
                                    lmdb_,
                                    task_store_,
                                    nullptr,
                                    std::make_shared<FastClock>(clock_speed),
                                    (dir_->path() / "config.json").string(),
                                    std::make_shared<std::atomic<bool>>(false),
                                    std::move(tx),
                                    16,
                                    0};
    processor_ = rp::RealmProcessor::from_parts(std::move(parts));
  }
  // Publishes a checkpoint-sync record as the realm edge stores it.
  void publish(const vyn_core::CheckpointSyncInfo& info) {
    core_ok(queues_->chq_push_imm(vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE, info));
  }
  // The same under another head index (a record the edge fetched while catching up).
  void publish_at(const vyn_core::CheckpointSyncInfo& info, uint64_t index) {
    auto bytes = vyn_store::queue::encode_item(info);
    ASSERT_TRUE(bytes);
    core_ok(queues_->history_set(vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE, index, *bytes));
  }
  std::vector<rp::RealmBackupRequest> drain_backups() {
    std::vector<rp::RealmBackupRequest> out;
    while (auto r = backups_->try_receive()) out.push_back(std::move(*r));
    return out;
  }
  // Syncs checkpoints 0..n through the processor.
  void sync_through(uint64_t n) {
    for (uint64_t c = 0; c <= n; ++c) {
      publish(coordinator_.make(c, {}, model_.root()));
      auto ctx = processor_->context();
      ok(processor_->sync_checkpoint(ctx, c, c == 0 ? 0 : c - 1));
    }
  }
  uint64_t local_latest() { return ok(processor_->get_local_latest_checkpoint_id()); }

  std::unique_ptr<TempDir> dir_;
  std::shared_ptr<vyn_store::store::VYNStore> lmdb_;
  std::unique_ptr<rp::RealmBackupReceiver> backups_;
  std::shared_ptr<rp::RealmProcessor> processor_;
};

}  // namespace realm_test

namespace realm_test {

// A worker and edge in one: claims every job of the head layer, acknowledges it without
// a proof (`pause` after its claim) and, for a block's completion job, sends the
// completion notice.
inline boost::asio::awaitable<void> worker_sim(std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> tasks,
                                               std::shared_ptr<ProofStoreRedisAsync> queues,
                                               std::shared_ptr<std::atomic<bool>> stop,
                                               std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  while (!stop->load()) {
    auto job = co_await tasks->claim_job_from_current_layer("worker-sim");
    if (job && *job) {
      if (pause.count() > 0) co_await rp::LocalClock().sleep_for(pause);
      if ((*job)->job_id.topic == vyn_core::VJobTopic::NotifyRealmComplete)
        (void)co_await queues->notify_core_goal_completed_imm((*job)->job_id);
      (void)co_await tasks->acknowledge_job_completion(**job, "worker-sim");
      continue;
    }
    co_await rp::LocalClock().sleep_for(std::chrono::milliseconds(20));
  }
}

// The block result a realm pushed for checkpoint `c`, read as the coordinator reads it.
inline std::optional<vyn_data::guta::api::GUTARealmCheckpointResult> realm_block_result(vyn_test::AsioRunner& runner,
                                                                                       const ProofStoreRedisAsync& q,
                                                                                       uint64_t c, uint32_t realm_id = 0) {
  auto bytes = runner.run(q.get_bytes_by_id(rp::completion_job_id(c, realm_id)));
  if (!bytes || bytes->empty()) return std::nullopt;
  auto r = vyn_core::decode_record<vyn_data::guta::api::GUTARealmCheckpointResult>(*bytes);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace realm_test

namespace realm_test {

// A redis-server that keeps its data in an append-only file, so that it can be killed
// and started again on the same port and data.
class PersistentRedis {
 public:
  explicit PersistentRedis(std::filesystem::path dir) : dir_(std::move(dir)), port_(vyn_test::RedisServer::free_port()) {
    std::filesystem::create_directories(dir_);
    start();
  }
  ~PersistentRedis() { kill(); }
  PersistentRedis(const PersistentRedis&) = delete;
  PersistentRedis& operator=(const PersistentRedis&) = delete;

  void start() {
    // Made before the fork: the test process has threads (see find_program).
    std::vector<std::string> args{vyn_testing::find_program("redis-server"), "--port", std::to_string(port_),
                                  "--bind", "127.0.0.1", "--save", "", "--appendonly", "yes", "--appendfsync",
                                  "always", "--dir", dir_.string(), "--logfile", (dir_ / "redis.log").string()};
    const auto argv = vyn_testing::exec_pointers(args);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        vyn_test::RawRedis raw(port_);
        if (raw.command({"PING"}).str == "PONG") return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("redis-server did not start on port " + std::to_string(port_));
  }
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }

 private:
  std::filesystem::path dir_;
  uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace realm_test
