#pragma once
// What every proof store, queue and worker-event channel provides. All are used
// through generic code: the interfaces are concepts, and the provided operations are
// free functions over any implementation.

#include <chrono>
#include <concepts>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "field/goldilocks.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/job/id.hpp"

namespace vyn_core {

template <class T>
using Task = boost::asio::awaitable<CoreResult<T>>;

using JobBytes = std::vector<uint8_t>;

// A wait's limit; none waits without end.
using OptionalTimeout = std::optional<std::chrono::nanoseconds>;

template <class S>
concept VProofStoreReaderAsync = requires(const S& s, const VProvingJobDataID& id) {
  s.get_proof_by_id(id);  // the proof with its public inputs
  { s.get_public_input_by_id(id) } -> std::same_as<Task<std::vector<field::GoldilocksField>>>;
  { s.contains_id(id) } -> std::same_as<Task<bool>>;
  { s.get_bytes_by_id(id) } -> std::same_as<Task<JobBytes>>;
};

template <class S>
concept VProofStoreWriterAsyncImm = requires(const S& s, const VProvingJobDataID& id, std::span<const uint8_t> bytes,
                                             std::span<const std::pair<VProvingJobDataID, JobBytes>> pairs,
                                             uint64_t checkpoint_id) {
  { s.set_bytes_by_id(id, bytes) } -> std::same_as<Task<void>>;
  { s.set_bytes_by_id_batch(pairs) } -> std::same_as<Task<void>>;
  { s.inc_counter_by_id(id) } -> std::same_as<Task<uint32_t>>;
  { s.cleanup_old_proofs(checkpoint_id, checkpoint_id) } -> std::same_as<Task<void>>;
};

template <class S>
concept VProofStoreWriterSync = requires(S& s, const VProvingJobDataID& id, std::span<const uint8_t> bytes) {
  { s.set_bytes_by_id(id, bytes) } -> std::same_as<CoreResult<void>>;
};

template <class Q, class Item>
concept CheckpointDrainQueueEmitterAsyncImm = requires(const Q& q, Item item) {
  { q.cdq_push_imm(std::move(item)) } -> std::same_as<Task<void>>;
};
// The items queued on one channel, oldest first.
template <class Q, class Item>
concept CheckpointDrainQueueConsumerAsyncImm = requires(const Q& q, uint64_t channel_id) {
  { q.template cdq_peek_imm<Item>(channel_id) } -> std::same_as<Task<std::vector<Item>>>;
};
// History queues are numbered; writer and reader of one item type agree on the number.
template <class Q, class Item>
concept CheckpointHistoryQueueEmitterAsyncImm = requires(const Q& q, uint64_t queue, Item item) {
  { q.chq_push_imm(queue, std::move(item)) } -> std::same_as<Task<void>>;
};
// The item at the head once the head has reached the wanted index.
template <class Q, class Item>
concept CheckpointHistoryQueueConsumerAsyncImm = requires(const Q& q, uint64_t queue, uint64_t index) {
  { q.template wait_for_next_item_imm<Item>(queue, index) } -> std::same_as<Task<Item>>;
};

template <class W>
concept WorkerEventReceiverAsyncImm = requires(const W& w, std::span<const VProvingJobDataID> ids,
                                               const VProvingJobDataID& id) {
  { w.enqueue_jobs_imm(ids) } -> std::same_as<Task<void>>;
  { w.notify_core_goal_completed_imm(id) } -> std::same_as<Task<void>>;
  { w.wait_for_next_job_imm() } -> std::same_as<Task<VProvingJobDataID>>;
};

// The block's completed notify job (its id is returned), and one job's output proof.
template <class W>
concept WorkerEventTransmitterAsyncImm = requires(const W& w, uint64_t checkpoint_id, OptionalTimeout timeout,
                                                  const VProvingJobDataID& id) {
  { w.wait_for_block_proving_jobs_imm(checkpoint_id, timeout) } -> std::same_as<Task<VProvingJobDataID>>;
  w.wait_for_job_proof(id, timeout);
};

inline constexpr const char* TIMEOUT_WAITING_FOR_JOB = "timeout waiting for job";

// The counter identifiers of a job's goal: task 0, data type Counter, the given index.
inline VProvingJobDataID goal_counter_id(const VProvingJobDataID& id, uint8_t data_index) {
  VProvingJobDataID c = id.with_data(ProvingJobDataType::Counter, data_index);
  c.task_index = 0;
  return c;
}
// The identifier under which a job's output proof is stored.
inline VProvingJobDataID output_proof_id(const VProvingJobDataID& id) {
  return id.with_data(ProvingJobDataType::OutputProof, 0);
}

// ---- provided operations --------------------------------------------------------------

template <VProofStoreReaderAsync S>
Task<uint32_t> get_goal_by_job_id(const S& store, VProvingJobDataID id) {
  auto bytes = co_await store.get_bytes_by_id(goal_counter_id(id, 1));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  if (bytes->size() != 4)
    co_return std::unexpected(CoreError{CoreErrorKind::InvalidLength, "goal counter of " + id.to_hex_string() +
                                                                          " holds " + std::to_string(bytes->size()) +
                                                                          " bytes, expected 4"});
  co_return uint32_t((*bytes)[0]) | uint32_t((*bytes)[1]) << 8 | uint32_t((*bytes)[2]) << 16 |
      uint32_t((*bytes)[3]) << 24;
}

template <VProofStoreReaderAsync S>
Task<std::vector<VProvingJobDataID>> get_next_jobs_by_job_id(const S& store, VProvingJobDataID id) {
  auto bytes = co_await store.get_bytes_by_id(goal_counter_id(id, 2));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  util::ByteReader r(*bytes);
  auto n = r.get_len(VProvingJobDataID::SIZE);
  if (!n) co_return std::unexpected(CoreError::from(n.error()));
  std::vector<VProvingJobDataID> out;
  out.reserve(*n);
  for (uint64_t i = 0; i < *n; ++i) {
    auto next = VProvingJobDataID::decode(r);
    if (!next) co_return std::unexpected(CoreError::from(next.error()));
    out.push_back(*next);
  }
  co_return out;
}

// One write after the other; the first failure ends the batch, earlier writes stay.
template <class S>
Task<void> set_bytes_by_id_batch_core(const S& store, std::span<const std::pair<VProvingJobDataID, JobBytes>> pairs) {
  for (const auto& [id, bytes] : pairs) {
    auto r = co_await store.set_bytes_by_id(id, bytes);
    if (!r) co_return r;
  }
  co_return CoreResult<void>{};
}

// ---- reward data (the job's commitment and worker key, from its output proof) ---------

namespace detail {
template <VProofStoreReaderAsync S>
Task<VHashOut> public_inputs_hash(const S& store, VProvingJobDataID id, size_t first, const char* what) {
  auto inputs = co_await store.get_public_input_by_id(output_proof_id(id));
  if (!inputs) co_return std::unexpected(std::move(inputs.error()));
  if (inputs->size() < first + 4)
    co_return std::unexpected(CoreError{CoreErrorKind::InvalidLength,
                                        std::string("output proof of ") + id.to_hex_string() + " has " +
                                            std::to_string(inputs->size()) + " public inputs, too few for its " + what});
  VHashOut h;
  for (size_t i = 0; i < 4; ++i) h.hash.elements[i] = (*inputs)[first + i];
  co_return h;
}
}  // namespace detail

template <VProofStoreReaderAsync S>
Task<VHashOut> get_job_commitment(const S& store, VProvingJobDataID id) {
  return detail::public_inputs_hash(store, id, 0, "commitment");
}

template <VProofStoreReaderAsync S>
Task<VHashOut> get_job_worker_public_key(const S& store, VProvingJobDataID id) {
  return detail::public_inputs_hash(store, id, 4, "worker public key");
}

}  // namespace vyn_core
