#include "vyn_node/backup/recovery.hpp"

#include <sstream>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "varnak2/util/timing.hpp"
#include "vyn_core/data/genesis.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_data/vsync/coordinator.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_node/realm/processor/config.hpp"
#include "vyn_node/realm/processor/processor.hpp"
#include "kvv/base_types.hpp"
#include "vyn_store/queue/connection.hpp"
#include "vyn_store/queue/pool.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace vyn_node::backup {
namespace {

spdlog::logger& coordinator_log() {
  static auto l = varnak2::target_logger("vyn_node::coordinator::recovery");
  return *l;
}
spdlog::logger& realm_log() {
  static auto l = varnak2::target_logger("vyn_node::realm::recovery");
  return *l;
}

using MerkleProof = vyn_core::MerkleProofCore<vyn_core::VHashOut>;
using CoordinatorReader = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using RealmReader = vyn_store::store::realm::VYNRealmStoreReaderAsync;

NodeError from_backup(const BackupError& e) {
  NodeError out(e.message);
  out.causes = e.causes;
  return out;
}
NodeError recovery_failure(std::string context, const BackupError& e) {
  NodeError out(std::move(context));
  out.causes.push_back(e.message);
  out.causes.insert(out.causes.end(), e.causes.begin(), e.causes.end());
  return out;
}
NodeError recovery_failure(std::string context, const std::string& cause) { return NodeError(std::move(context), cause); }

// The change set as the store's batch: pairs in stored order, then the removals, so a key
// both written and removed ends removed.
kvv::KVVResult<void> apply_change_set(kvv::KVVBinaryStore& store, const std::vector<Pair>& pairs,
                                      const std::vector<Bytes>& removed) {
  std::vector<kvv::KVVPairRef> refs;
  refs.reserve(pairs.size());
  for (const auto& [k, v] : pairs) refs.push_back({kvv::BytesView(k), kvv::BytesView(v)});
  return store.set_and_delete_many(refs, removed);
}

}  // namespace

std::string optional_debug(const std::optional<uint64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
}

std::string list_debug(const std::vector<uint64_t>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(v[i]);
  }
  return out + "]";
}

std::string pretty_debug(std::string_view s) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 4, ' ');
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      out += c;
      if (c == '\\' && i + 1 < s.size()) out += s[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      out += c;
    } else if (c == '{' && i + 1 < s.size() && s[i + 1] == ' ') {
      out += '{';
      ++depth;
      newline();
      ++i;
    } else if (c == ',' && i + 1 < s.size() && s[i + 1] == ' ' && depth > 0) {
      out += ',';
      newline();
      ++i;
    } else if (c == ' ' && i + 1 < s.size() && s[i + 1] == '}' && depth > 0) {
      out += ',';
      --depth;
      newline();
      out += '}';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// ---- coordinator ----------------------------------------------------------------------------

RecoveryTask<CoordinatorRecoveryManager> CoordinatorRecoveryManager::create(std::string bucket,
                                                                           vyn_store::store::Backend backend,
                                                                           std::string config_path) {
  auto client = co_await CoordinatorS3BackupClient::create(std::move(bucket));
  if (!client) co_return std::unexpected(NodeError(client.error().display()));
  coordinator_log().info("Initialized S3BackupClient for recovery");
  auto opened = co_await vyn_store::store::VYNStore::from_backend(std::move(backend));
  if (!opened) co_return std::unexpected(NodeError(opened.error().message));
  coordinator_log().info("Initialized VYNStore for recovery");
  auto journal = vyn_store::store::JournalStore::create(std::move(*opened));
  coordinator_log().info("Initialized JournalStore for recovery");
  co_return CoordinatorRecoveryManager(std::move(*client), std::move(journal), std::move(config_path));
}

CoordinatorRecoveryManager CoordinatorRecoveryManager::from_parts(CoordinatorS3BackupClient client,
                                                                  std::shared_ptr<kvv::KVVBinaryStore> store,
                                                                  std::string config_path) {
  return CoordinatorRecoveryManager(std::move(client), vyn_store::store::JournalStore::create(std::move(store)),
                                    std::move(config_path));
}

RecoveryTask<void> CoordinatorRecoveryManager::sync_from_s3(std::optional<uint64_t> target_arg) {
  auto& log = coordinator_log();
  log.info("🔄 Starting coordinator recovery from S3...");
  auto genesis = vyn_core::GenesisConfig::from_path(config_path_);
  if (!genesis) co_return std::unexpected(NodeError(genesis.error().message));
  auto info = co_await s3_client_.fetch_recovery_info();
  if (!info) co_return std::unexpected(from_backup(info.error()));
  log.info("📋 Recovery info: latest checkpoint {}, available: {}", info->latest_checkpoint,
           list_debug(info->checkpoints_available));
  const uint64_t target = target_arg.value_or(info->latest_checkpoint);

  auto initialized = co_await coordinator::processor::initialize_store(*store_, std::move(*genesis));
  if (!initialized) co_return std::unexpected(NodeError(initialized.error().message));
  current_checkpoint_ = *initialized;
  if (current_checkpoint_ == 0) {
    log.info("Initialized store to genesis state, commit checkpoint 0");
    auto flushed = store_->flush_simple();
    if (!flushed) co_return std::unexpected(NodeError(flushed.error().message));
  }

  const std::unordered_set<uint64_t> listed(info->checkpoints_available.begin(), info->checkpoints_available.end());
  uint64_t last_listed = 0;
  for (uint64_t c : info->checkpoints_available) last_listed = std::max(last_listed, c);

  const uint64_t first = current_checkpoint_ + 1;
  log.info("📊 Current local checkpoint: {}", current_checkpoint_);
  log.info("⚡ Recovering from checkpoint {} to {}", first, target);
  for (uint64_t c = first; c <= target && c != 0; ++c) {
    if (!listed.contains(c)) {
      if (c > last_listed) {
        log.warn("⚠️ Checkpoint {} not available in S3, skipping", c);
        continue;
      }
      // Coordinator checkpoints follow each other: a later one replayed over this hole
      // would give a state no checkpoint had.
      NodeError hole("checkpoint " + std::to_string(c) + " is missing from the backup; the store stands at checkpoint " +
                     std::to_string(current_checkpoint_));
      log.error("❌ Failed to recover checkpoint {}: {}", c, hole.message);
      co_return std::unexpected(std::move(hole));
    }
    auto recovered = co_await recover_checkpoint(c);
    if (!recovered) {
      log.error("❌ Failed to recover checkpoint {}: {}", c, recovered.error().message);
      // Nothing of it reaches the store.
      store_->rollback();
      co_return std::unexpected(std::move(recovered.error()));
    }
    log.info("✅ Successfully recovered checkpoint {}", c);
    auto flushed = store_->flush_simple();
    if (!flushed) co_return std::unexpected(NodeError(flushed.error().message));
    current_checkpoint_ = c;
    if (c == UINT64_MAX) break;
  }
  log.info("🎉 Recovery completed! Final checkpoint: {}", target);
  co_return NodeResult<void>{};
}

RecoveryTask<void> CoordinatorRecoveryManager::recover_checkpoint(uint64_t checkpoint_id) {
  auto& log = coordinator_log();
  auto backup = co_await s3_client_.fetch_checkpoint_backup(checkpoint_id);
  if (!backup)
    co_return std::unexpected(recovery_failure(
        "Failed to fetch backup for checkpoint " + std::to_string(checkpoint_id), backup.error()));
  log.info("📝 Applying {} journal changes and {} removed keys for checkpoint {}", backup->pair_to_set.size(),
           backup->removed_keys.size(), checkpoint_id);
  auto applied = apply_change_set(*store_, backup->pair_to_set, backup->removed_keys);
  if (!applied) co_return std::unexpected(NodeError(applied.error().message));
  log.info("💾 Committed checkpoint {} with {} changes", checkpoint_id, backup->pair_to_set.size());
  co_return NodeResult<void>{};
}

RecoveryTask<void> CoordinatorRecoveryManager::verify_recovery(std::optional<uint64_t> target) const {
  auto& log = coordinator_log();
  if (target) {
    auto state = co_await CoordinatorReader::get_latest_l2_block_state(*store_);
    if (!state) co_return std::unexpected(NodeError(state.error().message));
    if (state->checkpoint_id != *target) {
      log.error("❌ Recovery verification failed: expected checkpoint {}, latest checkpoint: {}", *target,
                state->checkpoint_id);
      co_return NodeResult<void>{};
    }
    log.info("✅ Successfully recovered to checkpoint {}", state->checkpoint_id);
  }
  log.info("✅ Recovery verification passed: checkpoint {}", current_checkpoint_);
  co_return NodeResult<void>{};
}

RecoveryTask<void> run_sync_command(std::optional<uint64_t> checkpoint, std::string aws_bucket,
                                    vyn_store::store::BackendConfig backend, std::string config_path) {
  auto& log = coordinator_log();
  {
    std::ostringstream os;
    os << backend;
    log.info("{}", pretty_debug(os.str()));
  }
  log.info("Using AWS S3 bucket: {}", aws_bucket);
  log.info("Target checkpoint: {}", optional_debug(checkpoint));
  vyn_store::store::Backend settings = backend.to_backend();
  {
    std::ostringstream os;
    os << settings;
    log.info("Initialized backend: {}", os.str());
  }
  auto manager = co_await CoordinatorRecoveryManager::create(std::move(aws_bucket), std::move(settings),
                                                             std::move(config_path));
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto synced = co_await manager->sync_from_s3(checkpoint);
  if (!synced) co_return std::unexpected(std::move(synced.error()));
  auto verified = co_await manager->verify_recovery(checkpoint);
  if (!verified) co_return std::unexpected(std::move(verified.error()));
  co_return NodeResult<void>{};
}

// ---- realm ----------------------------------------------------------------------------------

RealmRecoveryManager::RealmRecoveryManager(RealmS3BackupClient client, std::shared_ptr<vyn_store::store::VYNStore> store,
                                           std::shared_ptr<vyn_store::queue::ProofStoreRedisAsync> proof_store,
                                           std::string config_path, uint32_t realm_id)
    : s3_client_(std::move(client)),
      store_(std::move(store)),
      // A second handle of the same backend under the journal.
      journal_(vyn_store::store::JournalStore::create(vyn_store::store::VYNStore(*store_))),
      proof_store_(std::move(proof_store)),
      config_path_(std::move(config_path)),
      realm_id_(realm_id) {}

RecoveryTask<RealmRecoveryManager> RealmRecoveryManager::create(std::string bucket, uint32_t realm_id,
                                                               vyn_store::store::Backend backend,
                                                               std::string config_path, std::string redis_uri,
                                                               std::string queue_biz_key) {
  auto client = co_await RealmS3BackupClient::create(std::move(bucket), realm_id);
  if (!client) co_return std::unexpected(NodeError(client.error().display()));
  auto opened = co_await vyn_store::store::VYNStore::from_backend(std::move(backend));
  if (!opened) co_return std::unexpected(NodeError(opened.error().message));
  auto store = std::make_shared<vyn_store::store::VYNStore>(std::move(*opened));
  auto pool = co_await vyn_store::queue::new_redis_async_pool(redis_uri, REALM_SYNC_POOL_SIZE);
  if (!pool) co_return std::unexpected(NodeError(pool.error().message));
  auto proof_store = std::make_shared<vyn_store::queue::ProofStoreRedisAsync>(std::move(queue_biz_key), std::move(*pool));
  co_return RealmRecoveryManager(std::move(*client), std::move(store), std::move(proof_store), std::move(config_path),
                                 realm_id);
}

RealmRecoveryManager RealmRecoveryManager::from_parts(RealmS3BackupClient client,
                                                      std::shared_ptr<vyn_store::store::VYNStore> store,
                                                      vyn_store::queue::ProofStoreRedisAsync proof_store,
                                                      std::string config_path, uint32_t realm_id) {
  return RealmRecoveryManager(std::move(client), std::move(store),
                              std::make_shared<vyn_store::queue::ProofStoreRedisAsync>(std::move(proof_store)),
                              std::move(config_path), realm_id);
}

RecoveryTask<void> RealmRecoveryManager::sync_from_s3(std::optional<uint64_t> target_arg) {
  auto& log = realm_log();
  const uint32_t r = realm_id_;
  log.info("🔄 Starting realm {} recovery from S3...", r);
  auto info = co_await s3_client_.fetch_recovery_info();
  if (!info) co_return std::unexpected(from_backup(info.error()));
  log.info("📋 Realm {} recovery info: latest checkpoint {}, available: {}", r, info->latest_checkpoint,
           list_debug(info->checkpoints_available));
  const uint64_t target = target_arg.value_or(info->latest_checkpoint);

  // The processor's own genesis step: it reads the file (none is no error) and writes the
  // realm's genesis users straight into the store.
  auto genesis_writer = realm::processor::RealmProcessor::from_parts(realm::processor::RealmProcessor::Parts{
      *proof_store_, store_, nullptr, nullptr, nullptr, config_path_, nullptr, std::nullopt, std::nullopt, r});
  auto genesis = co_await genesis_writer->initialize_store();
  if (!genesis) co_return std::unexpected(std::move(genesis.error()));

  // Each run rebuilds the list from nothing: users left by an earlier run would be queued
  // twice, and a user queued twice stalls every later block.
  {
    auto conn = co_await proof_store_->pool().get();
    if (!conn) co_return std::unexpected(NodeError(conn.error().message));
    auto cleared = co_await (*conn)->command(std::move(vyn_store::queue::RedisCommand("DEL")
                                                           .arg(proof_store_->pending_users_key())
                                                           .arg(proof_store_->pending_saved_read_key())
                                                           .arg(proof_store_->pending_pushed_through_key())));
    if (!cleared) co_return std::unexpected(NodeError(cleared.error().message));
    if (cleared->is_error()) co_return std::unexpected(NodeError(cleared->str));
    log.info("Cleared pending-user list of realm {} before replay", r);
  }

  const std::unordered_set<uint64_t> listed(info->checkpoints_available.begin(), info->checkpoints_available.end());
  log.info("⚡ Recovering realm {} from checkpoint 0 to {}", r, target);
  for (uint64_t c = 0; c <= target; ++c) {
    if (!listed.contains(c)) {
      log.warn("⚠️ Checkpoint {} not available in S3 for realm {}, skipping", c, r);
    } else {
      auto recovered = co_await recover_checkpoint(c);
      if (!recovered) {
        log.error("❌ Failed to recover realm {} checkpoint {}: {}", r, c, recovered.error().message);
        journal_->rollback();
        co_return std::unexpected(std::move(recovered.error()));
      }
      log.info("✅ Successfully recovered realm {} checkpoint {}", r, c);
      auto flushed = journal_->flush_simple();
      if (!flushed) co_return std::unexpected(NodeError(flushed.error().message));
    }
    if (c == UINT64_MAX) break;
  }
  log.info("🎉 Realm {} recovery completed! Final checkpoint: {}", r, target);
  co_return NodeResult<void>{};
}

RecoveryTask<void> RealmRecoveryManager::recover_checkpoint(uint64_t n) {
  auto& log = realm_log();
  const uint32_t r = realm_id_;
  const auto users = proof_store_->pending_users();
  log.info("🔧 Starting realm {} checkpoint {} recovery process", r, n);
  log.info("1️⃣ Connected to realm {} sync_queue", r);
  log.info("2️⃣ Simulating build_block pending users processing...");
  auto peeked = co_await users.peek_with_position<MerkleProof>(REPLAY_PEEK_USERS, n);
  if (!peeked)
    co_return std::unexpected(recovery_failure("Failed to peek pending users from sync_queue", peeked.error().message));
  log.info("📋 Found {} pending users for checkpoint {}", peeked->first.size(), n);

  log.info("3️⃣ Recovering checkpoint data from S3...");
  auto backup = co_await s3_client_.fetch_checkpoint_backup(n);
  if (!backup)
    co_return std::unexpected(recovery_failure(
        "Failed to fetch backup for realm " + std::to_string(r) + " checkpoint " + std::to_string(n), backup.error()));
  log.info("📝 Applying {} journal changes and {} removed keys for realm {} checkpoint {}", backup->pair_to_set.size(),
           backup->removed_keys.size(), r, n);
  auto applied = apply_change_set(*journal_, backup->pair_to_set, backup->removed_keys);
  if (!applied) co_return std::unexpected(NodeError(applied.error().message));

  log.info("4️⃣ Checking for realm users in checkpoint sync info...");
  // Through the journal: the sync record of n is in n's own change set, and its users are
  // the ones the live processor queued for n. An earlier checkpoint's record found below it
  // would queue users that its own replay queued already.
  const kvv::Bytes key = kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, n}.to_bytes();
  auto raw = journal_->get_leq_kv(key, 8);
  std::optional<vyn_core::VYNCheckpointSyncInfoCompact> compact;
  if (raw && *raw && (*raw)->key == key) {
    auto decoded = vyn_core::decode_record<vyn_core::VYNCheckpointSyncInfoCompact>((*raw)->value);
    if (decoded) compact = std::move(*decoded);
  }
  if (!compact) {
    log.info("ℹ️ No checkpoint sync info found for checkpoint {} (this is normal for some checkpoints)", n);
  } else {
    auto proofs = vyn_data::vsync::coordinator::get_registered_user_merkle_proofs(*compact);
    if (!proofs) co_return std::unexpected(NodeError(proofs.error().message));
    std::vector<MerkleProof> ours;
    for (auto& p : *proofs) {
      const uint64_t user_id = vyn_crypto::common::get_user_id_from_registration_id(static_cast<uint32_t>(p.index));
      if ((user_id >> 20) == r) ours.push_back(std::move(p));
    }
    if (!ours.empty()) {
      log.info("📤 Pushing {} realm users to sync_queue", ours.size());
      auto pushed = co_await users.push_pending_users<MerkleProof>(ours);
      if (!pushed) co_return std::unexpected(NodeError(pushed.error().message));
    } else {
      log.info("ℹ️ No realm users found for realm {} in checkpoint {}", r, n);
    }
  }

  log.info("5️⃣ Committing offset...");
  auto saved = co_await users.get_last_peek_offset();
  if (!saved) co_return std::unexpected(NodeError(saved.error().message));
  if (*saved) {
    auto committed = co_await users.commit_offset(**saved);
    if (!committed) co_return std::unexpected(NodeError(committed.error().message));
    log.info("✅ Committed offset for realm {} checkpoint {}", r, n);
  }
  log.info("💾 Committed realm {} checkpoint {} with {} changes", r, n, backup->pair_to_set.size());
  co_return NodeResult<void>{};
}

RecoveryTask<void> RealmRecoveryManager::verify_recovery(uint64_t expected) const {
  auto& log = realm_log();
  auto state = co_await RealmReader::get_latest_l2_block_state(*journal_);
  if (!state) co_return std::unexpected(NodeError(state.error().message));
  if (state->checkpoint_id == expected) {
    log.info("✅ Successfully recovered to checkpoint {}", expected);
  } else {
    log.error("❌ Recovery verification failed: expected checkpoint {}, latest checkpoint: {}", expected,
              state->checkpoint_id);
  }
  co_return NodeResult<void>{};
}

RecoveryTask<void> run_realm_sync_command(uint32_t realm_id, std::optional<uint64_t> checkpoint, std::string aws_bucket,
                                          std::string redis_uri, std::string queue_biz_key,
                                          vyn_store::store::BackendConfig backend, std::string config_path) {
  vyn_store::store::Backend settings = backend.to_backend();
  auto manager = co_await RealmRecoveryManager::create(std::move(aws_bucket), realm_id, std::move(settings),
                                                       std::move(config_path), std::move(redis_uri),
                                                       std::move(queue_biz_key));
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto synced = co_await manager->sync_from_s3(checkpoint);
  if (!synced) co_return std::unexpected(std::move(synced.error()));
  if (checkpoint) {
    auto verified = co_await manager->verify_recovery(*checkpoint);
    if (!verified) co_return std::unexpected(std::move(verified.error()));
  }
  co_return NodeResult<void>{};
}

}  // namespace vyn_node::backup
