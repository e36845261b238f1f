#include "vyn_node/backup/recovery.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <sstream>

#include <spdlog/spdlog.h>

#include "varnak2/util/timing.hpp"
#include "vyn_core/data/genesis.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_data/vsync/coordinator.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_node/backup/kept_sets.hpp"
#include "vyn_node/backup/marked_flush.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_node/coordinator/processor/node.hpp"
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

// A replayed checkpoint's change set, kept in the store while its flush runs; one at a time.
constexpr std::string_view RESTORE_KEPT_PREFIX = "CACHE_SNAPSHOT:RESTORE:";
constexpr size_t RESTORE_KEPT_SUFFIX = 22;  // digits, ':' and the part

using MarkerOf = std::function<std::optional<kvv::Bytes>(uint64_t checkpoint_id, int part)>;

// A replayed checkpoint reaches the store as a processor commits one: the change set kept
// first, then every change but the marker (what makes the checkpoint the store's latest),
// the marker last. Cut anywhere, the next run finishes it from the kept set.
kvv::KVVResult<void> commit_replayed(vyn_store::store::JournalStore& journal, uint64_t checkpoint_id, kvv::Bytes marker) {
  const kvv::Bytes kept = kept_set_key(RESTORE_KEPT_PREFIX, checkpoint_id, 0);
  auto flushed = flush_marked(journal, {std::move(marker), kept, {}, {}});
  if (!flushed) {
    journal.rollback();
    return std::unexpected(std::move(flushed.error()));
  }
  // Whole: the kept set goes, so the rebuilt store holds the live store's pairs only. Left
  // behind, the next run drops it.
  if (auto d = journal.store()->delete_(kept); !d) return std::unexpected(std::move(d.error()));
  return {};
}

// Before anything reads the store: a replay found cut is written again from its kept set,
// marker last, and a kept set left behind a whole one is dropped. The checkpoint finished,
// if one was.
kvv::KVVResult<std::optional<uint64_t>> finish_cut_replay(kvv::KVVBinaryStore& base, const MarkerOf& marker_of) {
  auto finished = finish_cut_flush(base, RESTORE_KEPT_PREFIX, marker_of);
  if (!finished) return std::unexpected(std::move(finished.error()));
  auto left = base.get_leq_kv(kept_set_key(RESTORE_KEPT_PREFIX, std::numeric_limits<uint64_t>::max(), 9), RESTORE_KEPT_SUFFIX);
  if (!left) return std::unexpected(std::move(left.error()));
  if (*left && kept_set_checkpoint(RESTORE_KEPT_PREFIX, (*left)->key))
    if (auto d = base.delete_((*left)->key); !d) return std::unexpected(std::move(d.error()));
  if (!*finished) return std::optional<uint64_t>{};
  return std::optional<uint64_t>((*finished)->checkpoint_id);
}

// The listed checkpoints from `from` to `to`, ascending, once each.
std::vector<uint64_t> listed_between(const std::vector<uint64_t>& listed, uint64_t from, uint64_t to) {
  std::vector<uint64_t> out;
  for (uint64_t c : listed)
    if (c >= from && c <= to) out.push_back(c);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Reads back every change of checkpoint `c`'s set from the store: the latest checkpoint's
// set is the last writer of each of its keys, so each must stand as the set has it.
template <class Client>
RecoveryTask<void> read_back(const Client& client, const kvv::KVVBinaryStore& store, uint64_t c) {
  auto backup = co_await client.fetch_checkpoint_backup(c);
  if (!backup)
    co_return std::unexpected(recovery_failure("Failed to fetch backup for checkpoint " + std::to_string(c) + " to verify it",
                                               backup.error()));
  const std::set<Bytes> removed(backup->removed_keys.begin(), backup->removed_keys.end());
  size_t differ = 0;
  for (const auto& [k, v] : backup->pair_to_set) {
    if (removed.contains(k)) continue;
    auto got = store.get_exact_if_exists(k);
    if (!got) co_return std::unexpected(NodeError(got.error().message));
    if (!*got || **got != v) ++differ;
  }
  for (const auto& k : removed) {
    auto got = store.get_exact_if_exists(k);
    if (!got) co_return std::unexpected(NodeError(got.error().message));
    if (*got) ++differ;
  }
  if (differ != 0)
    co_return std::unexpected(NodeError("checkpoint " + std::to_string(c) + " is not whole in the store: " +
                                        std::to_string(differ) + " of its " +
                                        std::to_string(backup->pair_to_set.size() + backup->removed_keys.size()) +
                                        " changes differ"));
  co_return NodeResult<void>{};
}

// How many of the checkpoints `from` to `to` are not among the `found` of them.
uint64_t missing_between(uint64_t from, uint64_t to, size_t found) {
  if (from > to) return 0;
  const unsigned __int128 all = static_cast<unsigned __int128>(to - from) + 1;
  const unsigned __int128 gone = all - found;
  return gone > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(gone);
}

}  // namespace

std::string optional_debug(const std::optional<uint64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
}

std::string list_debug(const std::vector<uint64_t>& v) {
  // A list from storage is cut: its head and tail, and how many there are.
  constexpr size_t HEAD = 16, TAIL = 8;
  std::string out = "[";
  const bool cut = v.size() > HEAD + TAIL;
  for (size_t i = 0; i < v.size(); ++i) {
    if (cut && i == HEAD) {
      out += ", ...";
      i = v.size() - TAIL;
    }
    if (i) out += ", ";
    out += std::to_string(v[i]);
  }
  out += "]";
  if (cut) out += " (" + std::to_string(v.size()) + " checkpoints)";
  return out;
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

  const MarkerOf marker_of = [](uint64_t checkpoint_id, int part) -> std::optional<kvv::Bytes> {
    if (part != 0) return std::nullopt;
    return vyn_data::vdata::l2_block_state_key(checkpoint_id).to_bytes();
  };
  auto finished = finish_cut_replay(*store_->store(), marker_of);
  if (!finished) co_return std::unexpected(NodeError(finished.error().what()));
  if (*finished) log.warn("⚠️ The replay of checkpoint {} was cut; written again from its kept change set", **finished);

  // The genesis as the processor writes it at start, its flush marked and finished alike.
  auto initialized = co_await coordinator::processor::initialize_and_flush(*store_, std::move(*genesis));
  if (!initialized) co_return std::unexpected(NodeError(initialized.error().message));
  current_checkpoint_ = *initialized;
  if (current_checkpoint_ == 0) log.info("Initialized store to genesis state, commit checkpoint 0");

  const uint64_t first = current_checkpoint_ == UINT64_MAX ? UINT64_MAX : current_checkpoint_ + 1;
  const auto todo =
      current_checkpoint_ == UINT64_MAX ? std::vector<uint64_t>{} : listed_between(info->checkpoints_available, first, target);
  log.info("📊 Current local checkpoint: {}", current_checkpoint_);
  log.info("⚡ Recovering from checkpoint {} to {}", first, target);
  for (const uint64_t c : todo) {
    if (c != current_checkpoint_ + 1) {
      // Coordinator checkpoints follow each other: a later one replayed over this hole
      // would give a state no checkpoint had.
      NodeError hole("checkpoint " + std::to_string(current_checkpoint_ + 1) +
                     " is missing from the backup; the store stands at checkpoint " + std::to_string(current_checkpoint_));
      log.error("❌ Failed to recover checkpoint {}: {}", current_checkpoint_ + 1, hole.message);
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
    auto committed = commit_replayed(*store_, c, vyn_data::vdata::l2_block_state_key(c).to_bytes());
    if (!committed) co_return std::unexpected(NodeError(committed.error().what()));
    current_checkpoint_ = c;
  }
  if (current_checkpoint_ > target)
    co_return std::unexpected(NodeError("the store stands at checkpoint " + std::to_string(current_checkpoint_) +
                                        ", past the target checkpoint " + std::to_string(target)));
  if (current_checkpoint_ < target) {
    const uint64_t missing = missing_between(current_checkpoint_ + 1, target, 0);
    log.warn("⚠️ Checkpoints {} to {} not available in S3: {} missing", current_checkpoint_ + 1, target, missing);
    co_return std::unexpected(NodeError("the backup ends at checkpoint " + std::to_string(current_checkpoint_) +
                                        ": checkpoints " + std::to_string(current_checkpoint_ + 1) + " to " +
                                        std::to_string(target) + " (" + std::to_string(missing) +
                                        ") are missing; the store stands at checkpoint " +
                                        std::to_string(current_checkpoint_)));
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
  auto state = co_await CoordinatorReader::get_latest_l2_block_state(*store_);
  if (!state) co_return std::unexpected(NodeError(state.error().message));
  if (target) {
    if (state->checkpoint_id != *target) {
      log.error("❌ Recovery verification failed: expected checkpoint {}, latest checkpoint: {}", *target,
                state->checkpoint_id);
      co_return std::unexpected(NodeError("Recovery verification failed: expected checkpoint " + std::to_string(*target) +
                                          ", latest checkpoint: " + std::to_string(state->checkpoint_id)));
    }
    log.info("✅ Successfully recovered to checkpoint {}", state->checkpoint_id);
  }
  // Every table the latest checkpoint wrote, not its block state alone.
  if (state->checkpoint_id != 0) {
    auto whole = co_await read_back(s3_client_, *store_, state->checkpoint_id);
    if (!whole) {
      log.error("❌ Recovery verification failed: {}", whole.error().message);
      co_return std::unexpected(std::move(whole.error()));
    }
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

  const MarkerOf marker_of = [](uint64_t checkpoint_id, int part) -> std::optional<kvv::Bytes> {
    if (part != 0) return std::nullopt;
    return kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, checkpoint_id}.to_bytes();
  };
  auto finished = finish_cut_replay(*store_, marker_of);
  if (!finished) co_return std::unexpected(NodeError(finished.error().what()));
  if (*finished)
    log.warn("⚠️ The replay of realm {} checkpoint {} was cut; written again from its kept change set", r, **finished);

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

  const auto todo = listed_between(info->checkpoints_available, 0, target);
  log.info("⚡ Recovering realm {} from checkpoint 0 to {}", r, target);
  if (const uint64_t missing = missing_between(0, target, todo.size()); missing != 0)
    log.warn("⚠️ {} of checkpoints 0 to {} not available in S3 for realm {}, skipping them", missing, target, r);
  std::optional<uint64_t> last;
  for (const uint64_t c : todo) {
    auto recovered = co_await recover_checkpoint(c);
    if (!recovered) {
      log.error("❌ Failed to recover realm {} checkpoint {}: {}", r, c, recovered.error().message);
      journal_->rollback();
      co_return std::unexpected(std::move(recovered.error()));
    }
    log.info("✅ Successfully recovered realm {} checkpoint {}", r, c);
    auto committed = commit_replayed(*journal_, c, kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, c}.to_bytes());
    if (!committed) co_return std::unexpected(NodeError(committed.error().what()));
    last = c;
  }
  if (last != target) {
    co_return std::unexpected(NodeError(
        "realm " + std::to_string(r) + " checkpoint " + std::to_string(target) + " is not in the backup; " +
        (last ? "the last replayed is checkpoint " + std::to_string(*last) : std::string("no checkpoint was replayed"))));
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
  if (state->checkpoint_id != expected) {
    log.error("❌ Recovery verification failed: expected checkpoint {}, latest checkpoint: {}", expected,
              state->checkpoint_id);
    co_return std::unexpected(NodeError("Recovery verification failed: expected checkpoint " + std::to_string(expected) +
                                        ", latest checkpoint: " + std::to_string(state->checkpoint_id)));
  }
  // Every table the checkpoint wrote, not its sync record alone.
  auto whole = co_await read_back(s3_client_, *journal_, expected);
  if (!whole) {
    log.error("❌ Recovery verification failed: {}", whole.error().message);
    co_return std::unexpected(std::move(whole.error()));
  }
  log.info("✅ Successfully recovered to checkpoint {}", expected);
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
