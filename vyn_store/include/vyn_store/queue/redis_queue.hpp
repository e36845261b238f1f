#pragma once
// The Redis proof store of one coordinator or realm: proofs, public inputs and job
// bytes by job data id, and the lists through which its edge and processor meet (goal
// completions, block requests, drain queues, pending users, checkpoint history). Every
// key carries the business key; other processes read these keys, so their texts and
// byte forms are fixed (the lists it shares with the developer tool's store are
// listed in store_core.hpp):
//
//   checkpoint_proofs:<goal>-<biz>                 hash  24-byte id -> proof / bytes
//   public_inputs-<biz>                            hash  24-byte id -> public inputs
//   checkpoint_list-<biz>                          set   goal ids with proof hashes
//   PSNQV1-<biz>-<list number>                     list  notification items
//   PSHQV1-<biz>-<q>_<index>, PSHQV1-<biz>-<q>     history item, head index
//   end_cap_queued:<user>-<biz>                    hash  the user's last queued end cap:
//                                                        start (leaf), checkpoint, item

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
#include "vyn_store/queue/store_core.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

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
// A sync record sits under the checkpoint it describes, as the realm edge stores it.
inline uint64_t history_index(const vyn_core::CheckpointSyncInfo& item) { return item.compact.l2_block_state.checkpoint_id; }

template <class T>
concept HistoryItem = StoreItem<T> && requires(const T& t) {
  { history_index(t) } -> std::convertible_to<uint64_t>;
};

// What `set_end_cap_and_push_if_absent` did.
struct EndCapPush {
  enum class Outcome { Queued, AlreadyStored, UserQueued };
  Outcome outcome = Outcome::Queued;
  uint64_t queued_checkpoint = 0;  // UserQueued: the checkpoint the user's queued end cap is for
};

// The checkpoint a once-per-member push extends, as the committing side publishes it:
// `latest_key` holds the latest committed checkpoint, `committing_key` the one whose
// commit is under way. The push is refused unless `base` is committed and nothing after
// it is being committed, or `base` is the one being committed (read committed already).
struct OnceBase {
  std::string latest_key;
  std::string committing_key;
  uint64_t base = 0;
};

// What `set_proof_and_push_once` did. BaseMoved: a later checkpoint is published;
// BaseNotPublished: `base` is not (or no longer) published, or a commit is under way, which
// passes.
enum class OncePush { Queued, AlreadyQueued, BaseMoved, BaseNotPublished };

inline constexpr auto NOTIFICATION_POLL_PAUSE = std::chrono::milliseconds(200);
inline constexpr auto HISTORY_POLL_PAUSE = std::chrono::milliseconds(100);

class ProofStoreRedisAsync : public RedisStoreCore {
 public:
  ProofStoreRedisAsync(std::string biz_key, RedisPool pool);

  const RedisPool& pool() const { return pool_; }

  // ---- key names ----
  std::string proof_hash_key(uint64_t goal_id) const;
  std::string public_inputs_key() const;
  std::string checkpoint_set_key() const;
  std::string notification_key(uint64_t list_number) const;
  std::string history_item_key(uint64_t queue, uint64_t index) const;
  std::string history_item_key_signed(uint64_t queue, int64_t index) const;
  std::string history_head_key(uint64_t queue) const;

  // ---- proofs and bytes (reader and writer interfaces) ----
  Task<ProofWithPublicInputs> get_proof_by_id(const VProvingJobDataID& id) const;
  Task<std::vector<field::GoldilocksField>> get_public_input_by_id(const VProvingJobDataID& id) const;
  Task<bool> contains_id(const VProvingJobDataID& id) const;
  // Empty when nothing is stored.
  Task<JobBytes> get_bytes_by_id(const VProvingJobDataID& id) const;
  // First write wins, in the proof hash and the public-input hash independently.
  Task<void> set_proof_by_id(const VProvingJobDataID& id, const ProofWithPublicInputs& proof) const;
  // What `set_proof_by_id` writes, for a store made in one step with a claim check
  // (`VProvingTaskStoreImpl::write_if_claimant`).
  task_queue::ClaimedWrites proof_writes(const VProvingJobDataID& id, const ProofWithPublicInputs& proof) const;
  Task<void> set_bytes_by_id(const VProvingJobDataID& id, std::span<const uint8_t> bytes) const;
  Task<void> set_bytes_by_id_batch(std::span<const std::pair<VProvingJobDataID, JobBytes>> pairs) const;
  // Stores the proof and its public inputs under `id`, records the checkpoint and appends
  // the encoded drain items (channel, item) in order, as one script run: only when no
  // proof is stored under `id` yet, and only after every key it touches has been found
  // of its type, so a refusal or a failure writes nothing. False when one was stored.
  Task<bool> set_proof_and_push_if_absent(const VProvingJobDataID& id, const ProofWithPublicInputs& proof,
                                          std::span<const std::pair<uint64_t, kvv::Bytes>> drain_items) const;
  // A proof and the one drain item that names it, once per `member` of the set `once_key`,
  // as one script run: the proof and its public inputs under `id`, `member` added to
  // `once_key` (kept until `drop_once_marks` removes it with its checkpoint's commit), the
  // item appended to `channel`'s list and `side_value` kept a day under `side_key`.
  // AlreadyQueued, nothing written, when `member` is in the set already; BaseMoved or
  // BaseNotPublished, nothing written, when `base` is not the checkpoint to extend (see
  // `OnceBase`). A proof
  // stored under `id` with no item naming it (an earlier step that failed) is replaced: the
  // stored proof is always the queued item's. Every key is checked of its type first, so a
  // failure writes nothing.
  Task<OncePush> set_proof_and_push_once(const VProvingJobDataID& id, const ProofWithPublicInputs& proof,
                                         const OnceBase& base, const std::string& once_key, std::string_view member,
                                         uint64_t channel, std::span<const uint8_t> item, const std::string& side_key,
                                         std::span<const uint8_t> side_value) const;
  // The committing side: `committing` is being committed (pushes on an earlier base are
  // refused from now on).
  Task<void> mark_committing(const OnceBase& keys, uint64_t committing) const;
  // The committing side: `latest` is the latest committed checkpoint, nothing is being
  // committed, and the once-set `once_key` of `latest` is dropped in the same step.
  Task<void> publish_committed(const OnceBase& keys, uint64_t latest, const std::string& once_key) const;
  // The same step for a user's end cap, refused too (UserQueued) while the user's last
  // queued end cap is still in its list and starts from `start_leaf` as this one does:
  // the block that takes one would leave the other stale. The user's mark then names
  // drain item `marked_item`, queued for `checkpoint`.
  std::string queued_end_cap_key(uint64_t user_id) const;
  Task<EndCapPush> set_end_cap_and_push_if_absent(const VProvingJobDataID& id, const ProofWithPublicInputs& proof,
                                                  std::span<const std::pair<uint64_t, kvv::Bytes>> drain_items,
                                                  uint64_t user_id, std::string_view start_leaf, size_t marked_item,
                                                  uint64_t checkpoint) const;
  // Removes the proof and public inputs stored under `id` only while the stored public
  // inputs are `inputs`, so that a later proof stored under the same id stays. True when
  // removed.
  Task<bool> forget_proof_if_inputs(const VProvingJobDataID& id, const std::vector<field::GoldilocksField>& inputs) const;
  // Counters are not kept in this store.
  Task<uint32_t> inc_counter_by_id(const VProvingJobDataID& id) const;
  // Drops the proof hashes, and the public inputs, of checkpoints below
  // checkpoint_id - keep (saturating).
  Task<void> cleanup_old_proofs(uint64_t checkpoint_id, uint64_t keep) const;
  Task<void> add_checkpoint(uint64_t goal_id) const;

  // ---- goal completions and notifications ----
  Task<ProofWithPublicInputs> wait_for_job_proof(const VProvingJobDataID& id, OptionalTimeout timeout) const {
    return wait_for_output_proof(*this, id, timeout);
  }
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

  Task<void> history_set(uint64_t queue, uint64_t index, std::span<const uint8_t> bytes) const;
  Task<kvv::Bytes> history_wait(uint64_t queue, int64_t index) const;
  // The newest index of a history queue; -1 while it is empty.
  Task<int64_t> history_head(uint64_t queue) const;

 private:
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


}  // namespace vyn_store::queue
