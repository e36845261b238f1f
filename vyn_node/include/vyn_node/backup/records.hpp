#pragma once
// The backup objects in the bucket: one change set per committed checkpoint and one recovery
// index per writer, as compact JSON with byte strings as arrays of decimal byte values.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn_node::backup {

using Bytes = std::vector<uint8_t>;
using Pair = std::pair<Bytes, Bytes>;

struct CheckpointBackup {
  uint64_t checkpoint_id = 0;
  uint64_t timestamp = 0;  // seconds since the epoch when built
  std::vector<Pair> pair_to_set;
  std::vector<Bytes> removed_keys;
  friend bool operator==(const CheckpointBackup&, const CheckpointBackup&) = default;
};

struct RealmCheckpointBackup {
  uint64_t checkpoint_id = 0;
  uint32_t realm_id = 0;
  uint64_t timestamp = 0;
  std::vector<Pair> pair_to_set;
  std::vector<Bytes> removed_keys;
  friend bool operator==(const RealmCheckpointBackup&, const RealmCheckpointBackup&) = default;
};

struct RecoveryInfo {
  uint64_t latest_checkpoint = 0;
  uint64_t last_update_timestamp = 0;
  std::vector<uint64_t> checkpoints_available;  // ascending, no duplicates
  friend bool operator==(const RecoveryInfo&, const RecoveryInfo&) = default;
};

struct RealmRecoveryInfo {
  uint32_t realm_id = 0;
  uint64_t latest_checkpoint = 0;
  uint64_t last_update_timestamp = 0;
  std::vector<uint64_t> checkpoints_available;
  friend bool operator==(const RealmRecoveryInfo&, const RealmRecoveryInfo&) = default;
};

// Compact JSON, fields in declaration order.
std::string to_json(const CheckpointBackup& r);
std::string to_json(const RealmCheckpointBackup& r);
std::string to_json(const RecoveryInfo& r);
std::string to_json(const RealmRecoveryInfo& r);

// The most checkpoints a recovery index may list: one a checkpoint, at most one every
// twelve seconds, is some 1.6 years of them. An index is read whole before every backup,
// so a longer one is refused, not held.
inline constexpr uint64_t MAX_INDEX_CHECKPOINTS = uint64_t{1} << 22;
// The bytes of an index listing `checkpoints`: each id with its separator and blanks, and the
// other members.
inline constexpr size_t index_object_bytes(uint64_t checkpoints) { return static_cast<size_t>(checkpoints) * 24 + 4096; }
// A change set object: the writer does not bound a checkpoint's changes, so its object is
// bounded as large as storage serves one.
inline constexpr size_t MAX_CHANGE_SET_OBJECT_BYTES = size_t{1} << 31;
// A change set not in the writer's form goes through a value tree of many times its size:
// only one up to this size does.
inline constexpr size_t MAX_CHANGE_SET_TREE_TEXT_BYTES = size_t{16} << 20;

// Readers: every field required and given once, other fields ignored, byte values 0-255. The
// error names the record ("struct CheckpointBackup") and the fault.
std::expected<CheckpointBackup, std::string> checkpoint_backup_from_json(std::string_view text);
std::expected<RealmCheckpointBackup, std::string> realm_checkpoint_backup_from_json(std::string_view text);
// An index listing more than `max_checkpoints` is refused.
std::expected<RecoveryInfo, std::string> recovery_info_from_json(std::string_view text,
                                                                 uint64_t max_checkpoints = MAX_INDEX_CHECKPOINTS);
std::expected<RealmRecoveryInfo, std::string> realm_recovery_info_from_json(
    std::string_view text, uint64_t max_checkpoints = MAX_INDEX_CHECKPOINTS);

namespace detail {
// The readers' two paths (for tests and fuzzing): straight from the text, which takes
// the writers' form with fields in any order and declines anything else, and through a
// value tree, which reads every text and gives every error.
std::optional<CheckpointBackup> checkpoint_backup_from_json_fast(std::string_view text);
std::optional<RealmCheckpointBackup> realm_checkpoint_backup_from_json_fast(std::string_view text);
std::optional<RecoveryInfo> recovery_info_from_json_fast(std::string_view text,
                                                         uint64_t max_checkpoints = MAX_INDEX_CHECKPOINTS);
std::optional<RealmRecoveryInfo> realm_recovery_info_from_json_fast(std::string_view text,
                                                                    uint64_t max_checkpoints = MAX_INDEX_CHECKPOINTS);
std::expected<CheckpointBackup, std::string> checkpoint_backup_from_json_tree(std::string_view text);
std::expected<RealmCheckpointBackup, std::string> realm_checkpoint_backup_from_json_tree(std::string_view text);
std::expected<RecoveryInfo, std::string> recovery_info_from_json_tree(std::string_view text,
                                                                      uint64_t max_checkpoints = MAX_INDEX_CHECKPOINTS);
std::expected<RealmRecoveryInfo, std::string> realm_recovery_info_from_json_tree(
    std::string_view text, uint64_t max_checkpoints = MAX_INDEX_CHECKPOINTS);
}  // namespace detail

// Object keys: "coordinator/changes/N.json", "coordinator/recovery_info.json",
// "realm<R>/changes/N.json", "realm<R>/recovery_info.json".
std::string coordinator_changes_key(uint64_t checkpoint_id);
std::string coordinator_recovery_info_key();
std::string realm_changes_key(uint32_t realm_id, uint64_t checkpoint_id);
std::string realm_recovery_info_key(uint32_t realm_id);

// The index after recording `checkpoint_id` at `now`: latest set to it (also when lower), the
// id inserted at its sorted place once.
void record_checkpoint(RecoveryInfo& info, uint64_t checkpoint_id, uint64_t now);
void record_checkpoint(RealmRecoveryInfo& info, uint64_t checkpoint_id, uint64_t now);

// Whole seconds since the Unix epoch.
uint64_t unix_seconds_now();

}  // namespace vyn_node::backup
