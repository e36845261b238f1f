/*
 * Keeps proof bytes and job counters in two Redis hashes and pending jobs in a Redis list, with
 * key names that all end in the biz key, so stores with different biz keys do not mix. Proofs and
 * raw bytes share one hash, whose fields come from the job id through job_field. Jobs are pushed
 * at the tail of the list and popped at its head, so they leave in the order they came.
 */
#include "vyn_store/queue/rilo_queue.hpp"

#include <limits>

#include "varnak2/util/timing.hpp"

namespace vyn_store::queue {

namespace {
spdlog::logger& rilo_log() {
  static auto logger = varnak2::target_logger("vyn_store::queue::rilo_queue");
  return *logger;
}
}  // namespace

// The base is initialised before pool_, so commands() is taken from the pool before the pool is
// moved into the member.
ProofStoreRilo::ProofStoreRilo(std::string biz_key, RiloPool pool)
    : RedisStoreCore(std::move(biz_key), pool.commands(), &rilo_log()), pool_(std::move(pool)) {
  polls_survive_failures_ = true;
}

std::string ProofStoreRilo::proof_hash_key() const { return "PSV1-" + biz_key(); }
std::string ProofStoreRilo::counter_hash_key() const { return "proof_counters-" + biz_key(); }
std::string ProofStoreRilo::worker_list_key() const { return "PSWQV1-" + biz_key(); }

Task<ProofWithPublicInputs> ProofStoreRilo::get_proof_by_id(const VProvingJobDataID& id) const {
  SPDLOG_LOGGER_INFO(&rilo_log(), "Getting proof by id id={}", id.debug_string());
  co_return co_await hget_proof(proof_hash_key(), job_field(id));
}

Task<std::vector<field::GoldilocksField>> ProofStoreRilo::get_public_input_by_id(const VProvingJobDataID& id) const {
  auto proof = co_await get_proof_by_id(id);
  if (!proof) co_return std::unexpected(std::move(proof.error()));
  co_return std::move(proof->public_inputs);
}

// A field counts as present only if its bytes are not empty, so an id stored with an empty value
// answers false.
Task<bool> ProofStoreRilo::contains_id(const VProvingJobDataID& id) const {
  auto bytes = co_await hget(proof_hash_key(), job_field(id));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return !bytes->empty();
}

Task<JobBytes> ProofStoreRilo::get_bytes_by_id(const VProvingJobDataID& id) const {
  co_return co_await hget(proof_hash_key(), job_field(id));
}

// HSETNX keeps the first value of a field. A second write for the same id changes nothing and
// still returns success, which makes a repeated job harmless.
Task<void> ProofStoreRilo::set_proof_by_id(const VProvingJobDataID& id, const ProofWithPublicInputs& proof) const {
  SPDLOG_LOGGER_INFO(&rilo_log(), "Setting proof by id id={}", id.debug_string());
  const auto encoded = proof.to_bytes();
  auto written = co_await hsetnx(proof_hash_key(), job_field(id), encoded);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return CoreResult<void>{};
}

Task<void> ProofStoreRilo::set_bytes_by_id(const VProvingJobDataID& id, std::span<const uint8_t> bytes) const {
  auto written = co_await hsetnx(proof_hash_key(), job_field(id), bytes);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return CoreResult<void>{};
}

Task<void> ProofStoreRilo::set_bytes_by_id_batch(std::span<const std::pair<VProvingJobDataID, JobBytes>> pairs) const {
  co_return co_await vyn_core::set_bytes_by_id_batch_core(*this, pairs);
}

// HINCRBY creates a missing field at 0 before adding, so the first call for an id returns 1 and
// the next one 2.
Task<uint32_t> ProofStoreRilo::inc_counter_by_id(const VProvingJobDataID& id) const {
  auto r = co_await commands().command(std::move(RedisCommand("HINCRBY").arg(counter_hash_key()).arg(job_field(id)).arg(1)));
  if (!r) co_return std::unexpected(store_error(r.error()));
  auto n = reply_integer(*r);
  if (!n) co_return std::unexpected(store_error(n.error()));
  // A wrapped counter would release a job group early or never.
  if (*n < 0 || *n > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
    co_return std::unexpected(CoreError{CoreErrorKind::InvalidValue, "counter of " + id.to_hex_string() + " is " +
                                                                         std::to_string(*n) +
                                                                         ", outside 0..4294967295"});
  co_return static_cast<uint32_t>(*n);
}

Task<void> ProofStoreRilo::cleanup_old_proofs(uint64_t, uint64_t) const { co_return CoreResult<void>{}; }

Task<void> ProofStoreRilo::enqueue_jobs_imm(std::span<const VProvingJobDataID> ids) const {
  // RPUSH needs at least one value, so an empty batch ends here as a success.
  if (ids.empty()) co_return CoreResult<void>{};
  std::vector<std::string> fields;
  fields.reserve(ids.size());
  for (const auto& id : ids) fields.push_back(job_field(id));
  // The views point into the strings of fields, which must therefore stay alive and unchanged
  // until the push has finished.
  std::vector<std::string_view> values(fields.begin(), fields.end());
  co_return co_await rpush_all(worker_list_key(), values);
}

// Polls until a job arrives. An element of the right size that does not parse ends the wait with
// an error.
Task<VProvingJobDataID> ProofStoreRilo::wait_for_next_job_imm() const {
  const std::string key = worker_list_key();
  for (;;) {
    auto element = co_await lpop(key);
    if (element && *element && (*element)->size() == VProvingJobDataID::SIZE) {
      auto id = VProvingJobDataID::try_from_byte_vec(**element);
      if (!id) co_return std::unexpected(std::move(id.error()));
      co_return *id;
    }
    // Pausing between polls keeps an idle worker from flooding Redis with LPOP calls.
    co_await pause_for(WORKER_POLL_PAUSE);
  }
}

}  // namespace vyn_store::queue
