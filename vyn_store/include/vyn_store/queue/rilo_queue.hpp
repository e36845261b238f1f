#pragma once
// The developer tool's proof store and queues, over its own Redis pool (rilo_pool.hpp).
// One instance serves one side of an in-process network, told apart by the business
// key. Its own keys, beside the lists it shares with the node's store (store_core.hpp):
//
//   PSV1-<biz>            hash  24-byte id -> proof or bytes (first write wins)
//   proof_counters-<biz>  hash  24-byte id -> counter
//   PSWQV1-<biz>          list  24-byte ids of jobs to prove
//
// Nothing here expires or is removed: the clean-up does nothing.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vyn_store/queue/rilo_pool.hpp"
#include "vyn_store/queue/store_core.hpp"

namespace vyn_store::queue {

inline constexpr auto WORKER_POLL_PAUSE = std::chrono::milliseconds(100);

class ProofStoreRilo : public RedisStoreCore {
 public:
  ProofStoreRilo(std::string biz_key, RiloPool pool);

  const RiloPool& pool() const { return pool_; }

  // ---- key names ----
  std::string proof_hash_key() const;
  std::string counter_hash_key() const;
  std::string worker_list_key() const;

  // ---- proofs, bytes and counters ----
  // Fails with the decoder's error when nothing (or no proof) is stored.
  Task<ProofWithPublicInputs> get_proof_by_id(const VProvingJobDataID& id) const;
  // The public inputs of the proof stored under `id`.
  Task<std::vector<field::GoldilocksField>> get_public_input_by_id(const VProvingJobDataID& id) const;
  // Whether at least one byte is stored under `id`.
  Task<bool> contains_id(const VProvingJobDataID& id) const;
  // Empty when nothing is stored.
  Task<JobBytes> get_bytes_by_id(const VProvingJobDataID& id) const;
  // First write wins; a later write succeeds and changes nothing.
  Task<void> set_proof_by_id(const VProvingJobDataID& id, const ProofWithPublicInputs& proof) const;
  Task<void> set_bytes_by_id(const VProvingJobDataID& id, std::span<const uint8_t> bytes) const;
  Task<void> set_bytes_by_id_batch(std::span<const std::pair<VProvingJobDataID, JobBytes>> pairs) const;
  // HINCRBY by 1: the new value. A value outside 0..2^32-1 (changed from outside) is an
  // error, never wrapped; the increment has happened.
  Task<uint32_t> inc_counter_by_id(const VProvingJobDataID& id) const;
  // Keeps everything.
  Task<void> cleanup_old_proofs(uint64_t checkpoint_id, uint64_t keep) const;

  // ---- job events ----
  Task<ProofWithPublicInputs> wait_for_job_proof(const VProvingJobDataID& id, OptionalTimeout timeout) const {
    return wait_for_output_proof(*this, id, timeout);
  }
  // All ids in one RPUSH, in order.
  Task<void> enqueue_jobs_imm(std::span<const VProvingJobDataID> ids) const;
  // Pops the worker list every 100 ms until a 24-byte element comes (other elements and
  // failed pops are skipped); one that is no job id is the error.
  Task<VProvingJobDataID> wait_for_next_job_imm() const;

 private:
  RiloPool pool_;
};

static_assert(vyn_core::VProofStoreReaderAsync<ProofStoreRilo>);
static_assert(vyn_core::VProofStoreWriterAsyncImm<ProofStoreRilo>);
static_assert(vyn_core::WorkerEventReceiverAsyncImm<ProofStoreRilo>);
static_assert(vyn_core::WorkerEventTransmitterAsyncImm<ProofStoreRilo>);
static_assert(vyn_core::CheckpointDrainQueueEmitterAsyncImm<ProofStoreRilo, vyn_core::ZKPublicKeyInfo>);
static_assert(vyn_core::CheckpointDrainQueueConsumerAsyncImm<ProofStoreRilo, vyn_core::ZKPublicKeyInfo>);

}  // namespace vyn_store::queue
