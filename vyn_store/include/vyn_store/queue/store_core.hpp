#pragma once
// What the node's Redis proof store and the developer tool's share, written once over
// the command interface that both pools serve: item codecs and drain channels, the
// goal-completion list and its wait, the output-proof wait, the drain lists with their
// positioned reads and commits, and the pending-user queue. Their keys (other processes
// read them, so texts and byte forms are fixed):
//
//   PSNQV1-<biz>                                   list  completed notify-job ids
//   PSWQV1-<biz>-PSDQV1_-<channel>                 list  drain items
//   PSWQV1-<biz>-DRAIN_CONSUMPTION_STATE-<channel> saved read (40 bytes, no expiry)
//   RMPUQ-<biz>-PENDING_USERS, RMPUQ-<biz>-CONSUMPTION_STATE

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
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
#include "vyn_store/queue/commands.hpp"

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

// What a bounded read of a drain channel gives: the items from its head, and whether the
// channel held more after them.
template <class T>
struct DrainSlice {
  std::vector<T> items;
  bool more = false;
};

// ---- what an item type supplies ---------------------------------------------------------------

// Drain channels of the item types whose channel is fixed.
inline constexpr uint64_t CST_USER_UPDATE_CHANNEL = 0x101337;            // 1053495
inline constexpr uint64_t REGISTER_USER_CHANNEL = 0xcc524547555352ULL;   // 0xCC "REGUSR"
inline constexpr uint64_t CHECKPOINT_SYNC_CHANNEL = 0x901337123ULL;      // 38674854179

// Registrations: fixed channel, checkpoint 0, item id the sum of the first elements.
inline DrainQueueMetadata drain_metadata(const vyn_core::ZKPublicKeyInfo& info) {
  return {REGISTER_USER_CHANNEL, 0,
          info.fingerprint.hash.elements[0].to_canonical_u64() + info.public_key_param.hash.elements[0].to_canonical_u64()};
}
// Checkpoint syncs queued by the developer tool's pipeline runs: one per checkpoint.
inline DrainQueueMetadata drain_metadata(const vyn_core::VYNCheckpointSyncInfoCompact& info) {
  return {CHECKPOINT_SYNC_CHANNEL, info.l2_block_state.checkpoint_id, info.l2_block_state.checkpoint_id};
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

inline constexpr auto GOAL_POLL_PAUSE = std::chrono::milliseconds(100);

CoreError store_error(const RedisError& e);
// The field of a job data id in the proof hashes: its 24-byte fixed form.
std::string job_field(const VProvingJobDataID& id);
// A pause on the current executor.
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds d);

class VPendingUserStoreRedis;

// The business key, the commands and the log target of one store.
class RedisStoreCore {
 public:
  RedisStoreCore(std::string biz_key, std::shared_ptr<const RedisCommands> commands, spdlog::logger* log)
      : biz_key_(std::move(biz_key)), commands_(std::move(commands)), log_(log) {}

  // BizKey
  std::string biz_key() const { return biz_key_; }
  const RedisCommands& commands() const { return *commands_; }
  spdlog::logger& log() const { return *log_; }

  // ---- shared key names ----
  std::string goal_completion_key() const;
  std::string drain_list_key(uint64_t channel_id) const;
  std::string drain_saved_read_key(uint64_t channel_id) const;
  std::string pending_users_key() const;
  std::string pending_saved_read_key() const;
  // The newest registration id ever pushed to the pending-user list.
  std::string pending_pushed_through_key() const;

  // ---- goal completions ----
  Task<void> notify_core_goal_completed_imm(const VProvingJobDataID& id) const;
  // The first notify-complete id of this checkpoint; malformed ids, other topics and
  // other checkpoints' ids are logged and dropped. A failed pop ends the wait unless
  // the store keeps polling through failures.
  Task<VProvingJobDataID> wait_for_block_proving_jobs_imm(uint64_t checkpoint_id, OptionalTimeout timeout) const;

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
  // How many items a channel holds (LLEN), whatever they weigh: what a check for work needs.
  Task<uint64_t> cdq_len_imm(uint64_t channel_id) const;
  // Every item of a channel, decoded: the whole list, whatever it weighs (tests and tools;
  // a role reads slices).
  template <DrainQueueItem T>
  Task<std::vector<T>> cdq_peek_imm(uint64_t channel_id) const {
    auto raw = co_await lrange_reply(drain_list_key(channel_id), -1);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    co_return decode_all<T>(raw->elements);
  }
  // The items from the head (at most `limit`; all when none or 0), saved as the
  // channel's read for a later commit.
  template <DrainQueueItem T>
  Task<std::pair<std::vector<T>, QueueOffsetState>> peek_with_position(std::optional<uint64_t> limit,
                                                                       uint64_t channel_id,
                                                                       uint64_t checkpoint_id) const {
    auto items = co_await peek_head<T>(limit, channel_id);
    if (!items) co_return std::unexpected(std::move(items.error()));
    const auto state = QueueOffsetState::of_read(items->size(), checkpoint_id, channel_id);
    auto saved = co_await save_drain_read(state);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return std::pair{std::move(*items), state};
  }
  // The items from the head (at most `limit`; all when none or 0), nothing saved.
  template <DrainQueueItem T>
  Task<std::vector<T>> peek_head(std::optional<uint64_t> limit, uint64_t channel_id) const {
    const int64_t stop = limit && *limit > 0 ? static_cast<int64_t>(*limit) - 1 : -1;
    auto raw = co_await lrange_reply(drain_list_key(channel_id), stop);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    co_return decode_all<T>(raw->elements);
  }
  // At most `limit` items from the head and, past the first, at most `max_bytes` of them
  // in all: a reply bounded whatever the items weigh. The first item is always read, so
  // that no item is too large to be taken.
  template <DrainQueueItem T>
  Task<DrainSlice<T>> peek_slice(uint64_t limit, uint64_t max_bytes, uint64_t channel_id) const {
    auto raw = co_await slice_reply(drain_list_key(channel_id), limit, max_bytes);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    auto items = decode_all<T>(raw->items);
    if (!items) co_return std::unexpected(std::move(items.error()));
    co_return DrainSlice<T>{std::move(*items), raw->more};
  }
  // The same, saved as the channel's read for a later commit.
  template <DrainQueueItem T>
  Task<std::pair<std::vector<T>, QueueOffsetState>> peek_slice_with_position(uint64_t limit, uint64_t max_bytes,
                                                                             uint64_t channel_id,
                                                                             uint64_t checkpoint_id) const {
    auto slice = co_await peek_slice<T>(limit, max_bytes, channel_id);
    if (!slice) co_return std::unexpected(std::move(slice.error()));
    const auto state = QueueOffsetState::of_read(slice->items.size(), checkpoint_id, channel_id);
    auto saved = co_await save_drain_read(state);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return std::pair{std::move(slice->items), state};
  }
  // Saves `state` as its channel's read, for a later commit.
  Task<void> save_drain_read(const QueueOffsetState& state) const;
  Task<std::optional<QueueOffsetState>> get_last_peek_offset(uint64_t channel_id) const;
  // Trims the read items and deletes the saved read in one transaction.
  Task<void> commit_offset(const QueueOffsetState& state) const;
  // The same for several channels in one transaction: channels whose items are consumed
  // together never end up trimmed apart.
  Task<void> commit_offsets(std::span<const QueueOffsetState> states) const;

  // ---- the pending-user queue (its own interface, over this record) ----
  VPendingUserStoreRedis pending_users() const;

  // ---- building blocks ----
  // HGET, nil read as empty.
  Task<JobBytes> hget(const std::string& key, std::string_view field) const;
  Task<std::string> hget_text(const std::string& key, std::string_view field) const;
  // HGET decoded as a proof record; nothing stored is a decode error.
  Task<ProofWithPublicInputs> hget_proof(const std::string& key, std::string_view field) const;
  // HSETNX: true when written, false when the field was there.
  Task<bool> hsetnx(const std::string& key, std::string_view field, std::span<const uint8_t> value) const;
  Task<void> rpush(const std::string& key, std::span<const uint8_t> bytes) const;
  // One RPUSH of all values, in order.
  Task<void> rpush_all(const std::string& key, std::span<const std::string_view> values) const;
  // LPOP of one element; nothing on an empty list.
  Task<std::optional<kvv::Bytes>> lpop(const std::string& key) const;
  // LLEN.
  Task<uint64_t> llen(const std::string& key) const;
  // LRANGE key 0 stop, the elements as bytes.
  Task<std::vector<kvv::Bytes>> lrange(const std::string& key, int64_t stop) const;
  // The same as the array reply itself, for readers that decode its elements in place.
  Task<RedisReply> lrange_reply(const std::string& key, int64_t stop) const;
  // The elements of a bounded read from the head (`peek_slice`), undecoded.
  struct RawSlice {
    std::vector<RedisReply> items;
    bool more = false;
  };
  Task<RawSlice> slice_reply(const std::string& key, uint64_t limit, uint64_t max_bytes) const;
  Task<void> save_read(const std::string& key, const QueueOffsetState& state) const;
  Task<std::optional<QueueOffsetState>> load_read(const std::string& key) const;
  Task<void> trim_and_forget(const std::string& list_key, const std::string& read_key,
                             const QueueOffsetState& state) const;
  // LPOP until an element comes, pausing between tries.
  Task<kvv::Bytes> pop_waiting(const std::string& key, std::chrono::milliseconds pause) const;

 protected:
  // The developer tool's waits log a failed poll and go on (its pool reconnects);
  // the node's end with the failure.
  bool polls_survive_failures_ = false;

 private:
  template <class T>
  static CoreResult<std::vector<T>> decode_all(const std::vector<RedisReply>& raw) {
    std::vector<T> out;
    out.reserve(raw.size());
    for (const auto& e : raw) {
      auto v = decode_item<T>(std::span(reinterpret_cast<const uint8_t*>(e.str.data()), e.str.size()));
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  }
  void log_pushing(const std::string& key) const;
  void log_drain_read(const QueueOffsetState& state) const;

  std::string biz_key_;
  std::shared_ptr<const RedisCommands> commands_;
  spdlog::logger* log_;
};

// Polls the store's proof entry of the job's output id (data type OutputProof, index 0)
// every 100 ms until it holds bytes, then decodes them: stored bytes that are no proof
// are returned as their decode error, never waited on (the first write stays). A failed
// read is tried again.
template <class S>
Task<ProofWithPublicInputs> wait_for_output_proof(const S& store, VProvingJobDataID id, OptionalTimeout timeout) {
  const VProvingJobDataID output = vyn_core::output_proof_id(id);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto bytes = co_await store.get_bytes_by_id(output);
    if (bytes && !bytes->empty()) {
      auto proof = ProofWithPublicInputs::from_bytes(*bytes);
      if (!proof) co_return std::unexpected(CoreError::from(proof.error()));
      co_return std::move(*proof);
    }
    co_await pause_for(GOAL_POLL_PAUSE);
    if (timeout && std::chrono::steady_clock::now() - start > *timeout)
      co_return std::unexpected(CoreError{CoreErrorKind::Timeout, vyn_core::TIMEOUT_WAITING_FOR_JOB});
  }
}

// The pending-user queue of a realm: one list per store, no channel. Generic over the
// user record (a Merkle proof of the user's leaf), stored in its compact binary form.
class VPendingUserStoreRedis {
 public:
  explicit VPendingUserStoreRedis(RedisStoreCore store) : store_(std::move(store)) {}

  // The users in order, in one step, each once: a user whose registration id (`index`) is
  // not past the newest one ever pushed was queued by an earlier attempt (a lost reply, a
  // sync applied again after its flush failed) and is skipped. An empty batch touches
  // nothing.
  template <StoreItem U>
  Task<void> push_pending_users(std::span<const U> users) const {
    if (users.empty()) co_return CoreResult<void>{};
    std::vector<std::pair<uint64_t, kvv::Bytes>> encoded;
    encoded.reserve(users.size());
    for (const auto& u : users) {
      auto b = encode_item(u);
      if (!b) co_return std::unexpected(std::move(b.error()));
      encoded.emplace_back(static_cast<uint64_t>(u.index), std::move(*b));
    }
    co_return co_await push_encoded(encoded);
  }
  // The users from the head (all when `limit` is 0), saved as the read to commit.
  template <StoreItem U>
  Task<std::pair<std::vector<U>, QueueOffsetState>> peek_with_position(uint64_t limit, uint64_t checkpoint_id) const {
    auto raw = co_await store_.lrange_reply(store_.pending_users_key(), static_cast<int64_t>(limit) - 1);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    std::vector<U> users;
    users.reserve(raw->elements.size());
    for (const auto& e : raw->elements) {
      auto u = decode_item<U>(std::span(reinterpret_cast<const uint8_t*>(e.str.data()), e.str.size()));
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
  Task<void> push_encoded(const std::vector<std::pair<uint64_t, kvv::Bytes>>& users) const;
  void log_read(const QueueOffsetState& state) const;
  RedisStoreCore store_;
};

inline VPendingUserStoreRedis RedisStoreCore::pending_users() const { return VPendingUserStoreRedis(*this); }

}  // namespace vyn_store::queue
