#pragma once
// Rebuilding a processor's state store from its change sets in the bucket: the two sync
// commands of the node program and the recovery managers behind them.
//
// Each replayed checkpoint is written into a journal over the store and reaches the store
// as a processor's commit does (its change set kept, its latest marker last), so a cut
// leaves what the next run finishes. Object storage is only read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vyn_node/backup/clients.hpp"
#include "vyn_node/backup/marked_flush.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_store/queue/redis_queue.hpp"
#include "vyn_store/store/backend.hpp"
#include "vyn_store/store/journal.hpp"
#include "vyn_store/store/vyn_store.hpp"

namespace vyn_node::backup {

template <class T>
using RecoveryTask = boost::asio::awaitable<NodeResult<T>>;

// At most this many pending users are taken per replayed realm checkpoint, as a block does.
inline constexpr uint64_t REPLAY_PEEK_USERS = 32;
// The realm command's Redis pool.
inline constexpr size_t REALM_SYNC_POOL_SIZE = 10;

// "None" or "Some(12)".
std::string optional_debug(const std::optional<uint64_t>& v);
// "[1, 2, 3]".
std::string list_debug(const std::vector<uint64_t>& v);
// A one-line debug form ("Name { a: 1, b: Other { c: 2 } }") laid out one field per line,
// nested records indented.
std::string pretty_debug(std::string_view one_line);

class CoordinatorRecoveryManager {
 public:
  // Checks the bucket, opens the store on the backend and puts a journal over it.
  static RecoveryTask<CoordinatorRecoveryManager> create(std::string bucket, vyn_store::store::Backend backend,
                                                        std::string config_path);
  // The same over a client and a store of the caller's.
  static CoordinatorRecoveryManager from_parts(CoordinatorS3BackupClient client,
                                               std::shared_ptr<kvv::KVVBinaryStore> store, std::string config_path);

  // A replay cut half way finished first, then genesis when the store is empty, then every
  // listed checkpoint after the store's own up to the target (the index's latest when
  // none), each flushed as the processor commits, block state last. A checkpoint missing
  // below a listed one fails the restore: replaying over it gives a state no checkpoint had;
  // a restore that ends short of its target fails with what is missing.
  RecoveryTask<void> sync_from_s3(std::optional<uint64_t> target);
  RecoveryTask<void> recover_checkpoint(uint64_t checkpoint_id);
  // With a target, compares the store's latest checkpoint with it; then reads back every
  // change of the latest checkpoint's set. A mismatch fails.
  RecoveryTask<void> verify_recovery(std::optional<uint64_t> target) const;

  uint64_t current_checkpoint() const { return current_checkpoint_; }
  // The checkpoint the last restore ran to.
  std::optional<uint64_t> target() const { return target_; }
  const std::shared_ptr<vyn_store::store::JournalStore>& store() const { return store_; }

 private:
  CoordinatorRecoveryManager(CoordinatorS3BackupClient client, std::shared_ptr<vyn_store::store::JournalStore> store,
                             std::string config_path)
      : s3_client_(std::move(client)), config_path_(std::move(config_path)), store_(std::move(store)) {}

  // The store's genesis against the tree checkpoint 1 records it was built on.
  RecoveryTask<void> genesis_under_checkpoint_1() const;

  CoordinatorS3BackupClient s3_client_;
  std::string config_path_;
  std::shared_ptr<vyn_store::store::JournalStore> store_;
  uint64_t current_checkpoint_ = 0;
  std::optional<uint64_t> target_;
  // What failures name the store by.
  std::string store_name_ = "the store";
  std::shared_ptr<const StoreWriterLock> writer_lock_;
};

// coordinator-processor-sync.
RecoveryTask<void> run_sync_command(std::optional<uint64_t> checkpoint, std::string aws_bucket,
                                    vyn_store::store::BackendConfig backend, std::string config_path);

class RealmRecoveryManager {
 public:
  // Checks the bucket, opens the store, its journal, the Redis pool and the proof store.
  static RecoveryTask<RealmRecoveryManager> create(std::string bucket, uint32_t realm_id,
                                                  vyn_store::store::Backend backend, std::string config_path,
                                                  std::string redis_uri, std::string queue_biz_key);
  static RealmRecoveryManager from_parts(RealmS3BackupClient client, std::shared_ptr<vyn_store::store::VYNStore> store,
                                         vyn_store::queue::ProofStoreRedisAsync proof_store, std::string config_path,
                                         uint32_t realm_id);

  // A replay cut half way finished first, then genesis, then the listed checkpoints 0 to
  // the target (the index's latest when none); unlisted ones are skipped, since a realm may
  // jump, but the target must be listed. The pending-user list is emptied first, so that
  // every run leaves the same list.
  RecoveryTask<void> sync_from_s3(std::optional<uint64_t> target);
  RecoveryTask<void> recover_checkpoint(uint64_t checkpoint_id);
  RecoveryTask<void> verify_recovery(uint64_t expected) const;

  const std::shared_ptr<vyn_store::store::JournalStore>& journal() const { return journal_; }
  const std::shared_ptr<vyn_store::queue::ProofStoreRedisAsync>& proof_store() const { return proof_store_; }
  std::optional<uint64_t> target() const { return target_; }

 private:
  RealmRecoveryManager(RealmS3BackupClient client, std::shared_ptr<vyn_store::store::VYNStore> store,
                       std::shared_ptr<vyn_store::queue::ProofStoreRedisAsync> proof_store, std::string config_path,
                       uint32_t realm_id);

  RealmS3BackupClient s3_client_;
  std::shared_ptr<vyn_store::store::VYNStore> store_;
  std::shared_ptr<vyn_store::store::JournalStore> journal_;
  std::shared_ptr<vyn_store::queue::ProofStoreRedisAsync> proof_store_;
  // The pending-user list as a replay up to `through` (none: genesis only) leaves it.
  RecoveryTask<void> rebuild_pending_users(std::optional<uint64_t> through);

  std::string config_path_;
  uint32_t realm_id_ = 0;
  std::optional<uint64_t> target_;
  std::string store_name_ = "the store";
  std::shared_ptr<const StoreWriterLock> writer_lock_;
};

// realm-processor-sync.
RecoveryTask<void> run_realm_sync_command(uint32_t realm_id, std::optional<uint64_t> checkpoint, std::string aws_bucket,
                                          std::string redis_uri, std::string queue_biz_key,
                                          vyn_store::store::BackendConfig backend, std::string config_path);

}  // namespace vyn_node::backup
