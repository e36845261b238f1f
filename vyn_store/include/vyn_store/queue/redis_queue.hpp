#pragma once
// The Redis proof store of one coordinator or realm: proofs, public inputs and job
// bytes by job data id, and the lists through which its edge and processor meet (goal
// completions, block requests, drain queues, pending users, checkpoint history). Every
// key carries the business key; other processes read these keys, so their texts and
// byte forms are fixed:
//
//   checkpoint_proofs:<goal>-<biz>                 hash  24-byte id -> proof / bytes
//   public_inputs-<biz>                            hash  24-byte id -> public inputs
//   checkpoint_list-<biz>                          set   goal ids with proof hashes
//   PSNQV1-<biz>                                   list  completed notify-job ids
//   PSNQV1-<biz>-<list number>                     list  notification items
//   PSHQV1-<biz>-<q>_<index>, PSHQV1-<biz>-<q>     history item, head index
//   PSWQV1-<biz>-PSDQV1_-<channel>                 list  drain items
//   PSWQV1-<biz>-DRAIN_CONSUMPTION_STATE-<channel> saved read (40 bytes, 1 h)
//   RMPUQ-<biz>-PENDING_USERS, RMPUQ-<biz>-CONSUMPTION_STATE

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "field/goldilocks.hpp"
#include "kvv/adapters/standard.hpp"
#include "varnak2/plonk/proof.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_core/job/drain_queue.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_core/job/proof_store.hpp"
#include "vyn_store/queue/pool.hpp"
#include "vyn_store/queue/rsmq_queue.hpp"

namespace vyn_store::queue {

using vyn_core::CoreError;
using vyn_core::CoreErrorKind;
using vyn_core::CoreResult;
using vyn_core::DrainQueueMetadata;
using vyn_core::JobBytes;
using vyn_core::OptionalTimeout;
using vyn_core::Task;
using vyn_core::VProvingJobDataID;
using varnak2::ProofWithPublicInputs;

// ---- the record of one positioned read ------------------------------------------------------

// Five u64 little-endian words, 40 bytes, no tag or padding.
struct QueueOffsetState {
  uint64_t start_position = 0;
  uint64_t end_position = 0;  // items read minus 1, mod 2^64
  uint64_t checkpoint_id = 0;
  uint64_t channel_id = 0;
  uint64_t consumed_count = 0;

  static constexpr size_t SIZE = 40;
  std::array<uint8_t, SIZE> to_bytes() const;
  static CoreResult<QueueOffsetState> from_bytes(std::span<const uint8_t> bytes);
  // The record of a read of n items from the head.
  static QueueOffsetState of_read(uint64_t n, uint64_t checkpoint_id, uint64_t channel_id) {
    return {0, n - 1, checkpoint_id, channel_id, n};
  }
  friend bool operator==(const QueueOffsetState&, const QueueOffsetState&) = default;
};

// ---- what an item type supplies ---------------------------------------------------------------

// Drain channels of the item types whose channel is fixed.
inline constexpr uint64_t CST_USER_UPDATE_CHANNEL = 0x101337;            // 1053495
inline constexpr uint64_t REGISTER_USER_CHANNEL = 0xcc524547555352ULL;   // 0xCC "REGUSR"

// Registrations: fixed channel, checkpoint 0, item id the sum of the first elements.
inline DrainQueueMetadata drain_metadata(const vyn_core::ZKPublicKeyInfo& info) {
  return {REGISTER_USER_CHANNEL, 0,
          info.fingerprint.hash.elements[0].to_canonical_u64() + info.public_key_param.hash.elements[0].to_canonical_u64()};
}
template <class T>
DrainQueueMetadata drain_metadata(const vyn_core::WithDrainQueueMetadata<T>& item) {
  return item.metadata;
}

// An item's byte form: its own to_bytes/from_bytes, else the compact binary record form.
template <class T>
concept StoreItem = kvv::KVVSerializable<T> || vyn_core::record::Record<T> || kvv::CompactRecord<T>;

template <StoreItem T>
CoreResult<kvv::Bytes> encode_item(const T& item) {
  if constexpr (kvv::KVVSerializable<T>) {
    auto b = item.to_bytes();
    if (!b) return std::unexpected(CoreError::from(b.error()));
    return kvv::Bytes(std::move(*b));
  } else if constexpr (vyn_core::record::Record<T>) {
    return vyn_core::encode_record(item);
  } else {
    util::ByteWriter w;
    item.encode(w);
    return std::move(w).take();
  }
}

template <StoreItem T>
CoreResult<T> decode_item(std::span<const uint8_t> bytes) {
  if constexpr (kvv::KVVSerializable<T>) {
    auto v = T::from_bytes(bytes);
    if (!v) return std::unexpected(CoreError::from(v.error()));
    return std::move(*v);
  } else if constexpr (vyn_core::record::Record<T>) {
    auto v = vyn_core::decode_record<T>(bytes);
    if (!v) return std::unexpected(CoreError::from(v.error()));
    return std::move(*v);
  } else {
    util::ByteReader r(bytes);
    auto v = T::decode(r);
    if (!v) return std::unexpected(CoreError::from(v.error()));
    return std::move(*v);
  }
}

template <class T>
concept DrainQueueItem = StoreItem<T> && requires(const T& t) {
  { drain_metadata(t) } -> std::same_as<DrainQueueMetadata>;
};

// Notification lists: one fixed number per item type, agreed by both sides.
template <class T>
struct NotificationListNumber;
template <>
struct NotificationListNumber<CEQueueNotification> {
  static constexpr uint64_t value = 0xCC544F5245414C4DULL;  // 14723480296548813901
};
template <class T>
concept NotificationItem = kvv::KVVSerializable<T> && requires { NotificationListNumber<T>::value; };

// History queues: the numbers in use and each item's index.
inline constexpr uint64_t PROVING_JOB_HISTORY_QUEUE = 0x524C4D50524F4F46ULL;  // 5930199816713752390
inline constexpr uint64_t CHECKPOINT_SYNC_HISTORY_QUEUE = 0x901337123ULL;     // 38674854179

inline uint64_t history_index(const vyn_core::ProvingJobDataId& item) { return item.checkpoint_id; }
inline uint64_t history_index(const vyn_core::CheckpointSyncInfo& item) { return item.latest_checkpoint_id; }

template <class T>
concept HistoryItem = StoreItem<T> && requires(const T& t) {
  { history_index(t) } -> std::convertible_to<uint64_t>;
};

inline constexpr auto GOAL_POLL_PAUSE = std::chrono::milliseconds(100);
inline constexpr auto NOTIFICATION_POLL_PAUSE = std::chrono::milliseconds(200);
inline constexpr auto HISTORY_POLL_PAUSE = std::chrono::milliseconds(100);
inline constexpr uint64_t SAVED_READ_TTL_SECONDS = 3600;

class VPendingUserStoreRedis;

class ProofStoreRedisAsync {
 public:
  ProofStoreRedisAsync(std::string biz_key, RedisPool pool) : biz_key_(std::move(biz_key)), pool_(std::move(pool)) {}

  // BizKey
  std::string biz_key() const { return biz_key_; }
  const RedisPool& pool() const { return pool_; }

  // ---- key names ----
  std::string proof_hash_key(uint64_t goal_id) const;
  std::string public_inputs_key() const;
  std::string checkpoint_set_key() const;
  std::string goal_completion_key() const;
  std::string notification_key(uint64_t list_number) const;
  std::string history_item_key(uint64_t queue, uint64_t index) const;
  std::string history_item_key_signed(uint64_t queue, int64_t index) const;
  std::string history_head_key(uint64_t queue) const;
  std::string drain_list_key(uint64_t channel_id) const;
  std::string drain_saved_read_key(uint64_t channel_id) const;
  std::string pending_users_key() const;
  std::string pending_saved_read_key() const;

  // ---- proofs and bytes (reader and writer interfaces) ----
  Task<ProofWithPublicInputs> get_proof_by_id(const VProvingJobDataID& id) const;
  Task<std::vector<field::GoldilocksField>> get_public_input_by_id(const VProvingJobDataID& id) const;
  Task<bool> contains_id(const VProvingJobDataID& id) const;
  // Empty when nothing is stored.
  Task<JobBytes> get_bytes_by_id(const VProvingJobDataID& id) const;
  // First write wins, in the proof hash and the public-input hash independently.
  Task<void> set_proof_by_id(const VProvingJobDataID& id, const ProofWithPublicInputs& proof) const;
  Task<void> set_bytes_by_id(const VProvingJobDataID& id, std::span<const uint8_t> bytes) const;
  Task<void> set_bytes_by_id_batch(std::span<const std::pair<VProvingJobDataID, JobBytes>> pairs) const;
  // Stores the proof and its public inputs under `id`, records the checkpoint and appends
  // the encoded drain items (channel, item) in order, as one script run: only when no
  // proof is stored under `id` yet, and only after every key it touches has been found
  // of its type, so a refusal or a failure writes nothing. False when one was stored.
  Task<bool> set_proof_and_push_if_absent(const VProvingJobDataID& id, const ProofWithPublicInputs& proof,
                                          std::span<const std::pair<uint64_t, kvv::Bytes>> drain_items) const;
  // Counters are not kept in this store.
  Task<uint32_t> inc_counter_by_id(const VProvingJobDataID& id) const;
  // Drops the proof hashes, and the public inputs, of checkpoints below
  // checkpoint_id - keep (saturating).
  Task<void> cleanup_old_proofs(uint64_t checkpoint_id, uint64_t keep) const;
  Task<void> add_checkpoint(uint64_t goal_id) const;

  // ---- goal completions and notifications ----
  Task<void> notify_core_goal_completed_imm(const VProvingJobDataID& id) const;
  // The first notify-complete id of this checkpoint; malformed ids, other topics and
  // other checkpoints' ids are logged and dropped.
  Task<VProvingJobDataID> wait_for_block_proving_jobs_imm(uint64_t checkpoint_id, OptionalTimeout timeout) const;
  // Polls for the job's output proof (data type OutputProof, index 0).
  Task<ProofWithPublicInputs> wait_for_job_proof(const VProvingJobDataID& id, OptionalTimeout timeout) const;
  // The job queue of a worker channel is not kept here.
  Task<void> enqueue_jobs_imm(std::span<const VProvingJobDataID> ids) const;
  Task<VProvingJobDataID> wait_for_next_job_imm() const;

  template <NotificationItem T>
  Task<void> produce_item(const T& item) const {
    auto bytes = encode_item(item);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    co_return co_await rpush(notification_key(NotificationListNumber<T>::value), *bytes);
  }
  // Waits without end for the next item.
  template <NotificationItem T>
  Task<T> consume_item() const {
    auto bytes = co_await pop_waiting(notification_key(NotificationListNumber<T>::value), NOTIFICATION_POLL_PAUSE);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    auto item = decode_item<T>(*bytes);
    if (!item) co_return std::unexpected(CoreError{CoreErrorKind::Decode, "Failed to parse item: " + item.error().message});
    co_return std::move(*item);
  }

  // ---- the drain queue ----
  template <DrainQueueItem T>
  Task<void> cdq_push_imm(T item) const {
    const DrainQueueMetadata meta = drain_metadata(item);
    auto bytes = encode_item(item);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    const std::string key = drain_list_key(meta.channel_id);
    log_pushing(key);
    co_return co_await rpush(key, *bytes);
  }
  template <DrainQueueItem T>
  Task<std::vector<T>> cdq_peek_imm(uint64_t channel_id) const {
    auto raw = co_await lrange(drain_list_key(channel_id), -1);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    co_return decode_all<T>(*raw);
  }
  // The items from the head (at most `limit`; all when none or 0), saved as the
  // channel's read for a later commit.
  template <DrainQueueItem T>
  Task<std::pair<std::vector<T>, QueueOffsetState>> peek_with_position(std::optional<uint64_t> limit,
                                                                       uint64_t channel_id,
                                                                       uint64_t checkpoint_id) const {
    const int64_t stop = limit ? static_cast<int64_t>(*limit) - 1 : -1;
    auto raw = co_await lrange(drain_list_key(channel_id), stop);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    auto items = decode_all<T>(*raw);
    if (!items) co_return std::unexpected(std::move(items.error()));
    const auto state = QueueOffsetState::of_read(items->size(), checkpoint_id, channel_id);
    auto saved = co_await save_read(drain_saved_read_key(channel_id), state);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    log_drain_read(state);
    co_return std::pair{std::move(*items), state};
  }
  Task<std::optional<QueueOffsetState>> get_last_peek_offset(uint64_t channel_id) const;
  // Trims the read items and deletes the saved read in one transaction.
  Task<void> commit_offset(const QueueOffsetState& state) const;

  // ---- the pending-user queue (its own interface, over this record) ----
  VPendingUserStoreRedis pending_users() const;

  // ---- checkpoint history queues ----
  template <HistoryItem T>
  Task<void> chq_push_imm(uint64_t queue, T item) const {
    auto bytes = encode_item(item);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    co_return co_await history_set(queue, history_index(item), *bytes);
  }
  template <HistoryItem T>
  Task<T> wait_for_next_item_imm(uint64_t queue, uint64_t index) const {
    auto bytes = co_await history_wait(queue, static_cast<int64_t>(index));
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    co_return decode_item<T>(*bytes);
  }

  // ---- building blocks of the generic operations ----
  Task<void> rpush(const std::string& key, std::span<const uint8_t> bytes) const;
  // LRANGE key 0 stop, the elements as bytes.
  Task<std::vector<kvv::Bytes>> lrange(const std::string& key, int64_t stop) const;
  Task<void> save_read(const std::string& key, const QueueOffsetState& state) const;
  Task<std::optional<QueueOffsetState>> load_read(const std::string& key) const;
  Task<void> trim_and_forget(const std::string& list_key, const std::string& read_key,
                             const QueueOffsetState& state) const;
  // LPOP until an element comes, pausing between tries, holding one connection.
  Task<kvv::Bytes> pop_waiting(const std::string& key, std::chrono::milliseconds pause) const;
  Task<void> history_set(uint64_t queue, uint64_t index, std::span<const uint8_t> bytes) const;
  Task<kvv::Bytes> history_wait(uint64_t queue, int64_t index) const;

 private:
  template <class T>
  static CoreResult<std::vector<T>> decode_all(const std::vector<kvv::Bytes>& raw) {
    std::vector<T> out;
    out.reserve(raw.size());
    for (const auto& b : raw) {
      auto v = decode_item<T>(b);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  }
  void log_pushing(const std::string& key) const;
  void log_drain_read(const QueueOffsetState& state) const;

  std::string biz_key_;
  RedisPool pool_;
};

static_assert(vyn_core::VProofStoreReaderAsync<ProofStoreRedisAsync>);
static_assert(vyn_core::VProofStoreWriterAsyncImm<ProofStoreRedisAsync>);
static_assert(vyn_core::WorkerEventReceiverAsyncImm<ProofStoreRedisAsync>);
static_assert(vyn_core::WorkerEventTransmitterAsyncImm<ProofStoreRedisAsync>);
static_assert(vyn_core::CheckpointDrainQueueEmitterAsyncImm<ProofStoreRedisAsync, vyn_core::ZKPublicKeyInfo>);
static_assert(vyn_core::CheckpointDrainQueueConsumerAsyncImm<ProofStoreRedisAsync, vyn_core::ZKPublicKeyInfo>);
static_assert(vyn_core::CheckpointHistoryQueueEmitterAsyncImm<ProofStoreRedisAsync, vyn_core::ProvingJobDataId>);
static_assert(vyn_core::CheckpointHistoryQueueConsumerAsyncImm<ProofStoreRedisAsync, vyn_core::CheckpointSyncInfo>);

// The pending-user queue of a realm: one list per store, no channel. Generic over the
// user record (a Merkle proof of the user's leaf), stored in its compact binary form.
class VPendingUserStoreRedis {
 public:
  explicit VPendingUserStoreRedis(ProofStoreRedisAsync store) : store_(std::move(store)) {}

  // One RPUSH per user, in order; an empty batch touches nothing.
  template <StoreItem U>
  Task<void> push_pending_users(std::span<const U> users) const {
    if (users.empty()) co_return CoreResult<void>{};
    std::vector<kvv::Bytes> encoded;
    encoded.reserve(users.size());
    for (const auto& u : users) {
      auto b = encode_item(u);
      if (!b) co_return std::unexpected(std::move(b.error()));
      encoded.push_back(std::move(*b));
    }
    co_return co_await push_encoded(encoded);
  }
  // The users from the head (all when `limit` is 0), saved as the read to commit.
  template <StoreItem U>
  Task<std::pair<std::vector<U>, QueueOffsetState>> peek_with_position(uint64_t limit, uint64_t checkpoint_id) const {
    auto raw = co_await store_.lrange(store_.pending_users_key(), static_cast<int64_t>(limit) - 1);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    std::vector<U> users;
    users.reserve(raw->size());
    for (const auto& b : *raw) {
      auto u = decode_item<U>(b);
      if (!u) co_return std::unexpected(std::move(u.error()));
      users.push_back(std::move(*u));
    }
    const auto state = QueueOffsetState::of_read(users.size(), checkpoint_id, 0);
    auto saved = co_await store_.save_read(store_.pending_saved_read_key(), state);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    log_read(state);
    co_return std::pair{std::move(users), state};
  }
  Task<uint64_t> get_pending_users_count() const;
  // Trims the read users and deletes the saved read in one transaction; the record's
  // channel is not looked at.
  Task<void> commit_offset(const QueueOffsetState& state) const;
  Task<std::optional<QueueOffsetState>> get_last_peek_offset() const;

 private:
  Task<void> push_encoded(const std::vector<kvv::Bytes>& users) const;
  void log_read(const QueueOffsetState& state) const;
  ProofStoreRedisAsync store_;
};

inline VPendingUserStoreRedis ProofStoreRedisAsync::pending_users() const { return VPendingUserStoreRedis(*this); }

}  // namespace vyn_store::queue
