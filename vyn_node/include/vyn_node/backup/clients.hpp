#pragma once
// The backup clients of the coordinator and of one realm: change sets and the recovery index
// in the bucket, one request per operation and no retry of their own.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vyn_node/backup/records.hpp"
#include "vyn_node/backup/s3.hpp"

namespace vyn_node::backup {

// A context message with the chain of its causes; `storage` keeps the S3 answer when there
// is one, so a caller can tell a missing object from the rest.
struct BackupError {
  std::string message;
  std::vector<std::string> causes;
  std::optional<S3Error> storage;

  std::string display() const { return message; }
  // The message, then ": " and each cause.
  std::string debug() const;
};

template <class T>
using BackupResult = std::expected<T, BackupError>;

// What differs between the two writers: their keys, records and texts.
struct CoordinatorSide;
struct RealmSide;

template <class Side>
class S3BackupClient {
 public:
  using Backup = typename Side::Backup;
  using Info = typename Side::Info;

  // Checks the bucket (HeadBucket) before handing out a client.
  static boost::asio::awaitable<S3Result<S3BackupClient>> create(std::string bucket, S3Client client,
                                                                 uint32_t realm_id = 0);
  // The S3 settings from the environment's chain.
  static boost::asio::awaitable<S3Result<S3BackupClient>> create(std::string bucket, uint32_t realm_id = 0);

  std::string get_changes_key(uint64_t checkpoint_id) const;
  std::string get_recovery_info_key() const;
  Backup create_backup(uint64_t checkpoint_id, std::vector<Pair> pairs, std::vector<Bytes> removed) const;

  // Uploads the change set, then records it in the index; a failed index update fails the
  // backup, so the caller tries again.
  boost::asio::awaitable<BackupResult<void>> backup_checkpoint(const Backup& backup) const;
  // Only a missing index (404 NoSuchKey) starts a fresh one; any other failure leaves it alone.
  boost::asio::awaitable<BackupResult<void>> update_recovery_info(uint64_t checkpoint_id) const;
  boost::asio::awaitable<BackupResult<Info>> fetch_recovery_info() const;
  boost::asio::awaitable<BackupResult<Backup>> fetch_checkpoint_backup(uint64_t checkpoint_id) const;

  const std::string& bucket() const { return bucket_; }
  uint32_t realm_id() const { return realm_id_; }

 private:
  S3BackupClient(std::string bucket, S3Client client, uint32_t realm_id)
      : bucket_(std::move(bucket)), client_(std::move(client)), realm_id_(realm_id) {}
  std::string bucket_;
  S3Client client_;
  uint32_t realm_id_ = 0;
};

struct CoordinatorSide {
  using Backup = CheckpointBackup;
  using Info = RecoveryInfo;
};
struct RealmSide {
  using Backup = RealmCheckpointBackup;
  using Info = RealmRecoveryInfo;
};

using CoordinatorS3BackupClient = S3BackupClient<CoordinatorSide>;
using RealmS3BackupClient = S3BackupClient<RealmSide>;

extern template class S3BackupClient<CoordinatorSide>;
extern template class S3BackupClient<RealmSide>;

}  // namespace vyn_node::backup
