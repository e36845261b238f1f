/*
 * Stores each checkpoint's change set as a JSON object in an S3 bucket, then updates a
 * recovery-info object in the same bucket, and reads both back for recovery. One template body
 * serves the coordinator and the realms: `Texts<Side>` supplies the object keys, parsers and
 * messages, chosen at compile time. A client comes from `create`, which first checks that the
 * bucket answers. Failures travel as `BackupError`, which keeps the S3 error when there was one,
 * and the info update relies on this to tell a missing object from a failed read.
 */
#include "vyn_node/backup/clients.hpp"

#include <spdlog/spdlog.h>

namespace vyn_node::backup {
namespace {

// The texts of each side.
template <class Side>
struct Texts;

// The unnamed `uint32_t` parameters take the realm id and ignore it, so the shared client code can
// call both sides with the same arguments.
template <>
struct Texts<CoordinatorSide> {
  static constexpr const char* serialize_backup = "Failed to serialize checkpoint backup";
  static constexpr const char* serialize_info = "Failed to serialize recovery info";
  static constexpr const char* upload_info = "Failed to upload recovery info to S3";
  static constexpr const char* fetch_info = "Failed to fetch recovery info from S3";
  static constexpr const char* parse_info = "Failed to deserialize recovery info";
  static constexpr const char* fetch_backup = "Failed to fetch checkpoint backup from S3";
  static constexpr const char* parse_backup = "Failed to deserialize checkpoint backup";
  // Unlike its neighbours this is a format string: `backup_checkpoint` passes it through
  // `fmt::runtime`, so its one placeholder is not checked at compile time and must match the
  // single argument given there.
  static constexpr const char* info_failed = "Failed to update recovery info: {}";
  static std::string changes_key(uint32_t, uint64_t cp) { return coordinator_changes_key(cp); }
  static std::string info_key(uint32_t) { return coordinator_recovery_info_key(); }
  static RecoveryInfo fresh(uint32_t) { return {}; }
  static auto parse_info_text(std::string_view t) { return recovery_info_from_json(t); }
  static auto parse_backup_text(std::string_view t) { return checkpoint_backup_from_json(t); }
  static void uploaded(uint32_t, uint64_t cp, const std::string& key) {
    spdlog::info("✅ Backup checkpoint {} to S3: {}", cp, key);
  }
  static void upload_failed(uint32_t, uint64_t cp, const S3Error& e) {
    spdlog::error("❌ Failed to backup checkpoint {} to S3: {}", cp, e.debug());
  }
};

template <>
struct Texts<RealmSide> {
  static constexpr const char* serialize_backup = "Failed to serialize realm checkpoint backup";
  static constexpr const char* serialize_info = "Failed to serialize realm recovery info";
  static constexpr const char* upload_info = "Failed to upload realm recovery info to S3";
  static constexpr const char* fetch_info = "Failed to fetch realm recovery info from S3";
  static constexpr const char* parse_info = "Failed to deserialize realm recovery info";
  static constexpr const char* fetch_backup = "Failed to fetch realm checkpoint backup from S3";
  static constexpr const char* parse_backup = "Failed to deserialize realm checkpoint backup";
  static constexpr const char* info_failed = "Failed to update realm recovery info: {}";
  static std::string changes_key(uint32_t realm, uint64_t cp) { return realm_changes_key(realm, cp); }
  static std::string info_key(uint32_t realm) { return realm_recovery_info_key(realm); }
  // The realm id comes first in this positional initialiser, so reordering the struct's fields
  // would silently change what is set.
  static RealmRecoveryInfo fresh(uint32_t realm) { return {realm, 0, 0, {}}; }
  static auto parse_info_text(std::string_view t) { return realm_recovery_info_from_json(t); }
  static auto parse_backup_text(std::string_view t) { return realm_checkpoint_backup_from_json(t); }
  static void uploaded(uint32_t realm, uint64_t cp, const std::string& key) {
    spdlog::info("✅ Backup realm {} checkpoint {} to S3: {}", realm, cp, key);
  }
  static void upload_failed(uint32_t realm, uint64_t cp, const S3Error& e) {
    spdlog::error("❌ Failed to backup realm {} checkpoint {} to S3: {}", realm, cp, e.debug());
  }
};

// The S3 text becomes the message itself, with no causes; the error is also kept in `storage`.
BackupError storage_error(const S3Error& e) { return BackupError{e.display(), {}, e}; }
BackupError with_context(const char* context, const S3Error& e) { return BackupError{context, {e.display()}, e}; }
// For failures that did not come from S3, such as a parse error. `storage` stays empty, so a
// damaged recovery info can't pass for a missing one in `update_recovery_info`.
BackupError with_context(const char* context, std::string cause) { return BackupError{context, {std::move(cause)}, {}}; }

// A read's failure: a body that is not what was stored is a read error, the rest a fetch error.
BackupError fetch_error(const char* context, const S3Error& e) {
  // Here the caller's context is replaced, not extended, but the S3 error is still attached.
  if (e.code == "BadDigest") return BackupError{"Failed to read S3 response body", {e.message}, e};
  return with_context(context, e);
}

}  // namespace

// Joins the message and its causes in order: message "Failed to fetch recovery info from S3" with
// the cause "timed out" gives "Failed to fetch recovery info from S3: timed out".
std::string BackupError::debug() const {
  std::string out = message;
  for (const auto& c : causes) out += ": " + c;
  return out;
}

// The client is moved into the result only after the bucket check has finished with it. On failure
// the S3 error is returned unchanged and no backup client exists.
template <class Side>
boost::asio::awaitable<S3Result<S3BackupClient<Side>>> S3BackupClient<Side>::create(std::string bucket, S3Client client,
                                                                                   uint32_t realm_id) {
  spdlog::info("Testing S3 connection...");
  auto head = co_await client.head_bucket(bucket);
  if (!head) {
    spdlog::error("❌ S3 connection failed: {}", head.error().display());
    co_return std::unexpected(head.error());
  }
  spdlog::info("✅ S3 connection successful, bucket '{}' is accessible", bucket);
  co_return S3BackupClient(std::move(bucket), std::move(client), realm_id);
}

// Logs only a failure to build the S3 client; the overload it calls logs a failed bucket check
// itself.
template <class Side>
boost::asio::awaitable<S3Result<S3BackupClient<Side>>> S3BackupClient<Side>::create(std::string bucket,
                                                                                   uint32_t realm_id) {
  auto client = S3Client::from_environment();
  if (!client) {
    spdlog::error("❌ S3 connection failed: {}", client.error().display());
    co_return std::unexpected(client.error());
  }
  auto made = co_await create(std::move(bucket), std::move(*client), realm_id);
  co_return made;
}

template <class Side>
std::string S3BackupClient<Side>::get_changes_key(uint64_t checkpoint_id) const {
  return Texts<Side>::changes_key(realm_id_, checkpoint_id);
}

template <class Side>
std::string S3BackupClient<Side>::get_recovery_info_key() const {
  return Texts<Side>::info_key(realm_id_);
}

template <class Side>
typename Side::Backup S3BackupClient<Side>::create_backup(uint64_t checkpoint_id, std::vector<Pair> pairs,
                                                          std::vector<Bytes> removed) const {
  Backup b;
  b.checkpoint_id = checkpoint_id;
  // Discarded at compile time for the coordinator, whose backup type therefore needs no `realm_id`
  // field.
  if constexpr (std::is_same_v<Side, RealmSide>) b.realm_id = realm_id_;
  b.timestamp = unix_seconds_now();
  b.pair_to_set = std::move(pairs);
  b.removed_keys = std::move(removed);
  return b;
}

// An error does not always mean that nothing was stored: the upload may have succeeded and only
// the info update failed. Calling again with the same backup writes to the same key.
template <class Side>
boost::asio::awaitable<BackupResult<void>> S3BackupClient<Side>::backup_checkpoint(const Backup& backup) const {
  const std::string key = get_changes_key(backup.checkpoint_id);
  auto put = co_await client_.put_object(bucket_, key, to_json(backup), "application/json");
  if (!put) {
    Texts<Side>::upload_failed(realm_id_, backup.checkpoint_id, put.error());
    co_return std::unexpected(storage_error(put.error()));
  }
  Texts<Side>::uploaded(realm_id_, backup.checkpoint_id, key);
  // Runs only after the upload succeeded, so a failed upload is never recorded in the recovery
  // info.
  auto index = co_await update_recovery_info(backup.checkpoint_id);
  if (!index) {
    spdlog::warn(fmt::runtime(Texts<Side>::info_failed), index.error().debug());
    co_return std::unexpected(index.error());
  }
  co_return BackupResult<void>{};
}

template <class Side>
boost::asio::awaitable<BackupResult<void>> S3BackupClient<Side>::update_recovery_info(uint64_t checkpoint_id) const {
  auto stored = co_await fetch_recovery_info();
  Info info;
  if (stored) {
    info = std::move(*stored);
  } else if (stored.error().storage && stored.error().storage->is_no_such_key()) {
    // Reached only when S3 reports that the key does not exist, as before a side's first backup.
    info = Texts<Side>::fresh(realm_id_);
  } else {
    // Any other failure stops here: going on with an empty info would overwrite the stored one and
    // lose the checkpoints it records.
    co_return std::unexpected(stored.error());
  }
  record_checkpoint(info, checkpoint_id, unix_seconds_now());
  auto put = co_await client_.put_object(bucket_, get_recovery_info_key(), to_json(info), "application/json");
  if (!put) co_return std::unexpected(with_context(Texts<Side>::upload_info, put.error()));
  co_return BackupResult<void>{};
}

// A missing object is returned as an error with `storage` set, not as an empty info;
// `update_recovery_info` is what turns that case into a fresh one.
template <class Side>
boost::asio::awaitable<BackupResult<typename Side::Info>> S3BackupClient<Side>::fetch_recovery_info() const {
  auto body = co_await client_.get_object(bucket_, get_recovery_info_key(), index_object_bytes(MAX_INDEX_CHECKPOINTS));
  if (!body) co_return std::unexpected(fetch_error(Texts<Side>::fetch_info, body.error()));
  auto info = Texts<Side>::parse_info_text(*body);
  if (!info) co_return std::unexpected(with_context(Texts<Side>::parse_info, info.error()));
  co_return std::move(*info);
}

// The key is built as for the upload, so a realm's backup is found only by a client holding the
// same realm id. A failed read carries the S3 error in `storage` and a failed parse does not,
// which lets a caller tell an absent backup from an unreadable one.
template <class Side>
boost::asio::awaitable<BackupResult<typename Side::Backup>> S3BackupClient<Side>::fetch_checkpoint_backup(
    uint64_t checkpoint_id) const {
  auto body = co_await client_.get_object(bucket_, get_changes_key(checkpoint_id), MAX_CHANGE_SET_OBJECT_BYTES);
  if (!body) co_return std::unexpected(fetch_error(Texts<Side>::fetch_backup, body.error()));
  auto backup = Texts<Side>::parse_backup_text(*body);
  if (!backup) co_return std::unexpected(with_context(Texts<Side>::parse_backup, backup.error()));
  co_return std::move(*backup);
}

// The member templates are defined in this source file, so these instantiations are what other
// sources link against. A further side would need its own `Texts` specialisation and a line here.
template class S3BackupClient<CoordinatorSide>;
template class S3BackupClient<RealmSide>;

}  // namespace vyn_node::backup
