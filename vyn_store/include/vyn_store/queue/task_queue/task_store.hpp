#pragma once
// The layered proving task store: a processor publishes a block's tasks as dependency
// layers, each a message queue of jobs in the RSMQ layout listed in one sorted set;
// edges claim jobs from the head layer for workers, check the claim when a proof comes
// back and acknowledge it; a drained head leaves the list and the next layer opens.
// Every store opened on one Redis database shares these keys:
//
//   tasks::layers_zset          sorted set  24-byte layer ids, scored T + position
//   tasks::<layer>:rsmq         queue name  one 57-byte VJob message per job
//   tasks::<checkpoint>:graph   string      VProvingJobGraph of a checkpoint
//   tasks::job_graph_history    list        checkpoint ids, newest first (256 kept)
//   job-status::<job hex>       string      VJobStatus
//   job-timeout::<job hex>      string      empty, 30 s
//   job-report::<job hex>       string      "1" from a proof's store to its event, 3600 s
//   job-lapsed::<job hex>       list        VJobStatus of each claim a reclaim ended before
//                                           its time-out was reported, 3600 s
//   worker-lapses::<worker>     string      claims of the worker that lapsed unproven, 3600 s
//   worker-backoff::<worker>    string      set while the worker may not claim
//   worker-proven::<worker>     string      set by each job the worker completes, 30 days
//   tasks::unproven_claims      sorted set  message ids claimed by keys that completed no
//                                           job, scored by the claim's end (ms)
//   tasks::proven_active        string      set by each claim of a proven key, 60 s
//   tasks::completed            string      count of acknowledged jobs, ever
//   claim-ref::<claim>          hash        the job a named claim took and the record it
//                                           wrote, for the claim's period
//
// Keys are free to make, so keys that completed no job are bounded together (when the
// store is given a share): they hold at most that share of the head layer's jobs at once,
// and a job whose claim lapsed is offered to proven keys first. Past the bound a claim is
// answered with no job, as a back-off is; while no proven key claims, one unproven claim
// is always let through, so that a new network and new workers get going.
//
// A claim is its record: the worker and the claim's start time. Whatever ends a claim (its
// acknowledgement, a reclaim, the report of its time-out) acts on that record only, in one
// script: a claim that lapsed is never confused with the one that took the job over.
//
// A claim may be named (by its request's digest, which only its signer knows before it is
// sent). A worker that never read the answer to a named claim names it in its next one:
// the job that claim took is shown again at once, when that claim still holds it under the
// same worker, and nothing else is touched. Several tasks may share one key, so a claim
// releases only the claim it names, never the key's other claims.
//
// A claim and an acknowledgement are each one server-side script over these keys, so
// each is one round trip and all or nothing. The same operations made of separate
// requests, as earlier nodes run them, are kept: both forms work on one store.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvv/traits.hpp"
#include "util/codec.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/job/graph.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_store/queue/pool.hpp"
#include "vyn_store/queue/rsmq_queue.hpp"

namespace vyn_store::queue::task_queue {

using vyn_core::TaskId;
using vyn_core::VProvingJobDataID;
using vyn_core::VProvingJobGraph;
using vyn_core::VProvingTask;
using vyn_core::VProvingTaskGraph;
using vyn_core::VProvingTaskLayer;

enum class TaskStoreErrorKind {
  Setup,      // the pool or the queue client could not be opened
  Redis,      // a pool, connection or queue failure below, its text unchanged
  Encode,
  Decode,     // stored bytes or JSON that are no valid form of their value
  Graph,      // the task graph cannot be cut into layers
  NotFound,   // a status record or stored graph that is not there
  Ownership,  // a worker or message that does not hold the job
  State,      // a job that is not in the state the operation needs
  Used,       // a once-mark that was set already: the step did nothing
};

struct TaskStoreError {
  TaskStoreErrorKind kind;
  std::string message;

  const std::string& what() const { return message; }
  friend bool operator==(const TaskStoreError&, const TaskStoreError&) = default;

  static TaskStoreError from(const RedisError& e) { return {TaskStoreErrorKind::Redis, e.message}; }
  // A fixed context text with its cause: "<context>: <cause>".
  static TaskStoreError with_cause(TaskStoreErrorKind kind, std::string_view context, std::string_view cause) {
    return {kind, std::string(context) + ": " + std::string(cause)};
  }
};

template <class T>
using TaskStoreResult = std::expected<T, TaskStoreError>;

// A key a step sets (SET NX PX) before it does anything, in the same round trip: found set,
// the step does nothing and fails with kind Used. An edge so records a signed request as
// used without a round trip of its own.
struct OnceMark {
  std::string key;
  uint64_t ttl_ms = 0;
};
template <class T>
using TaskStoreTask = boost::asio::awaitable<TaskStoreResult<T>>;

// The names a claim carries: its own (kept beside the job it takes, for the claim's
// period), and the earlier claim of the same worker whose answer was lost, whose job is
// released first. Empty texts name nothing.
struct ClaimNames {
  std::string self;
  std::string previous;
};

inline constexpr std::string_view TASKS_PREFIX = "tasks:";
inline constexpr std::string_view JOB_STATUS_PREFIX = "job-status:";
inline constexpr std::string_view JOB_TIMEOUT_PREFIX = "job-timeout:";
// Set with a proof's store until its completion's event is sent (expiry as the record's).
inline constexpr std::string_view JOB_REPORT_PREFIX = "job-report:";
// Whom the event of a job whose report mark holds `mark` pays: the record's worker for "1"
// (the worker's own proof), otherwise the identity the mark names.
inline std::optional<std::string> reported_credit(std::string_view mark, const std::optional<std::string>& worker) {
  if (mark == "1") return worker;
  return std::string(mark);
}
inline constexpr std::string_view JOB_LAPSED_PREFIX = "job-lapsed:";
inline constexpr std::string_view WORKER_LAPSES_PREFIX = "worker-lapses:";
inline constexpr std::string_view WORKER_BACKOFF_PREFIX = "worker-backoff:";
inline constexpr std::string_view COMPLETED_JOBS_KEY = "tasks::completed";
inline constexpr std::string_view WORKER_PROVEN_PREFIX = "worker-proven:";
inline constexpr std::string_view UNPROVEN_CLAIMS_KEY = "tasks::unproven_claims";
inline constexpr std::string_view PROVEN_ACTIVE_KEY = "tasks::proven_active";
inline constexpr std::string_view CLAIM_REF_PREFIX = "claim-ref:";
// A time-out still running when its claim's message showed again goes on under its own
// name with this tail, so that it is reported all the same.
inline constexpr std::string_view LAPSED_TIMEOUT_TAG = "#lapsed";
inline constexpr std::string_view TASK_STORE_NAMESPACE = "task_store";
inline constexpr std::string_view LOG_TARGET = "vyn_store::queue::task_queue";

// A claim hides its message and arms the job's time-out for this long; a validation
// extends the claim by as much. Workers give up on a proof well inside it.
inline constexpr std::chrono::seconds CLAIM_VISIBILITY{30};
inline constexpr uint64_t JOB_TIMEOUT_SECONDS = 30;
inline constexpr uint64_t STATUS_CLEANUP_SECONDS = 3600;
// A worker whose claim lapsed unproven may not claim for this long, doubled for each
// further lapse within the hour up to the most; a job it completes lifts it.
inline constexpr std::chrono::milliseconds LAPSE_BACKOFF{std::chrono::duration_cast<std::chrono::milliseconds>(CLAIM_VISIBILITY)};
inline constexpr std::chrono::milliseconds LAPSE_BACKOFF_MAX = 16 * LAPSE_BACKOFF;
inline constexpr uint64_t LAPSE_COUNT_SECONDS = 3600;
inline constexpr uint64_t PROVEN_KEEP_SECONDS = 30 * 24 * 3600;
// A proven key's claim counts as a proven worker about for this long: a worker claims at
// least once a claim period while it works.
inline constexpr std::chrono::milliseconds PROVEN_ACTIVE_WINDOW = 2 * LAPSE_BACKOFF;
// How long a job whose claim lapsed is kept for proven keys before any key may take it.
inline constexpr std::chrono::milliseconds LAPSED_RESERVE = LAPSE_BACKOFF;
// The visible messages an unproven claim looks through for one it may take.
inline constexpr uint64_t UNPROVEN_SCAN = 16;
inline constexpr size_t JOB_GRAPH_HISTORY_KEPT = 256;
// Two connections are held at once while a layer is popped.
inline constexpr size_t MIN_POOL_SIZE = 2;

std::string layers_zset_key();
std::string job_graph_history_key();
std::string job_graph_key(uint64_t checkpoint_id);
std::string layer_queue_name(const TaskId& layer);
QueueId layer_queue_id(const TaskId& layer);

// Milliseconds since the Unix epoch from the system clock.
uint64_t current_timestamp_millis();

// TaskId in the compact binary record form: u64 16, then the 16 bytes.
void encode_task_id(util::ByteWriter& w, const TaskId& id);
std::array<uint8_t, 24> task_id_bytes(const TaskId& id);
util::DecodeResult<TaskId> decode_task_id(util::ByteReader& r);
TaskStoreResult<TaskId> task_id_from_bytes(std::span<const uint8_t> bytes);
// The hyphenated text form, any case.
std::optional<TaskId> parse_task_id(std::string_view text);

// One proving job as it sits in a layer queue and travels to a worker.
struct VJob {
  VProvingJobDataID job_id;
  TaskId layer_id;
  std::optional<VProvingJobDataID> parent;
  std::string msg_id;  // empty in the stored message; the claim fills it in
  // Claimed while another claim holds it (see `claim_job_from_current_layer`): nothing of
  // this claim is stored, and its first proof completes the job. Not part of any form.
  bool shared = false;

  kvv::Bytes to_bytes() const;
  static TaskStoreResult<VJob> from_bytes(std::span<const uint8_t> bytes);
  void encode(util::ByteWriter& w) const;

  vyn_core::record::Json to_json() const;
  // Compact text, keys in declaration order.
  std::string to_json_text() const;
  // An object (keys in any order, unknown keys skipped, a repeated key refused) or an
  // array of the four values ("msg_id" may be left out).
  static TaskStoreResult<VJob> from_json_text(std::string_view text);
  // The same from a value already parsed with repeated keys refused.
  static TaskStoreResult<VJob> from_json(const nlohmann::json& j);

  // Job(<job id debug form> layer:<layer>)
  std::string display() const;
  std::string debug_string() const;
  friend bool operator==(const VJob&, const VJob&) = default;
};

enum class Status : uint32_t { Processing = 0, Completed = 1 };
std::string_view status_name(Status s);

struct VJobStatus {
  VProvingJobDataID id;
  Status status = Status::Processing;
  std::optional<std::string> worker_id;
  uint64_t start_time = 0;
  std::optional<uint64_t> end_time;

  static VJobStatus new_processing(const VProvingJobDataID& id, std::string_view worker_id);
  void mark_completed();
  void reset_for_reclaim(std::string_view worker_id);

  TaskStoreResult<kvv::Bytes> to_bytes() const;
  static TaskStoreResult<VJobStatus> from_bytes(std::span<const uint8_t> bytes);
  std::string debug_string() const;
  friend bool operator==(const VJobStatus&, const VJobStatus&) = default;
};

// NotClaimant: the job's claim is held by another worker than the one asked about.
enum class JobValidationOutcomeKind { Valid, NoActiveLayer, LayerMismatch, MessageNotFound, MessageVisible, NotClaimant };
// What an edge answers a submission of NotClaimant.
inline constexpr std::string_view NOT_CLAIMANT_TEXT = "Invalid submission: the job's claim is held by another worker";

// What an edge answers a proof whose claim ended, or whose job left the current layer,
// between its validation and its store.
inline constexpr std::string_view CLAIM_ENDED_TEXT = "Invalid submission: the job is no longer in the current layer";

// Writes that are made only together with a claim check: first-write-wins hash fields
// (a proof and its public inputs) and set members.
struct ClaimedWrites {
  struct Field {
    std::string key;
    std::string field;
    kvv::Bytes value;
  };
  struct Member {
    std::string key;
    std::string member;
  };
  std::vector<Field> fields;
  std::vector<Member> members;
};

// A claimed write's outcome: the job's Completed record, whether this call completed it
// (false: an earlier call of the same worker had, whose answer was lost), and whether the
// completion's event is still to be sent (`completion_reported` once it is).
struct ClaimedStore {
  VJobStatus status;
  bool acknowledged_now = true;
  bool report_pending = true;
  // Whom the completion's event pays while it is pending: the identity the stored proof
  // binds (`write_if_claimant`'s `credited`).
  std::optional<std::string> credited;
};

struct JobValidationOutcome {
  JobValidationOutcomeKind kind = JobValidationOutcomeKind::Valid;
  // Set for LayerMismatch only.
  std::optional<TaskId> current;
  std::optional<TaskId> claimed;

  static JobValidationOutcome of(JobValidationOutcomeKind k) { return {k, std::nullopt, std::nullopt}; }
  friend bool operator==(const JobValidationOutcome&, const JobValidationOutcome&) = default;
};

// What processors and edges use of the store.
class VProvingTaskStore {
 public:
  virtual ~VProvingTaskStore() = default;

  virtual TaskStoreTask<void> save_task_topology_with_layers(std::vector<VProvingTaskLayer> layers) const = 0;
  virtual TaskStoreTask<std::optional<VJob>> claim_job_from_current_layer(std::string_view worker_id) const = 0;
  virtual TaskStoreTask<VJobStatus> acknowledge_job_completion(const VJob& job, std::string_view worker_id) const = 0;
  virtual TaskStoreTask<void> save_job_dependency_graph(uint64_t checkpoint_id) const = 0;
  virtual TaskStoreTask<void> clear_job_dependency_graph(uint64_t checkpoint_id) const = 0;
  virtual TaskStoreTask<VProvingJobGraph> load_job_dependency_graph(uint64_t checkpoint_id) const = 0;
  virtual TaskStoreTask<void> set_job_dependency_graph(vyn_core::JobGraph deploy_contracts_graph,
                                                       vyn_core::JobGraph user_registrations_graph,
                                                       vyn_core::JobGraph guta_graph) const = 0;
  virtual TaskStoreTask<void> write_next_tasks(const VProvingTask& task, const VProvingTask& next_task) const = 0;
  virtual TaskStoreTask<void> write_multidimensional_tasks(std::span<const VProvingTask> tasks,
                                                           const VProvingTask& next_task) const = 0;
  virtual TaskStoreTask<void> clear_task_graph() const = 0;
  virtual TaskStoreTask<void> finalize_and_save_topology() const = 0;
  // A copy of the in-memory task graph.
  virtual TaskStoreTask<VProvingTaskGraph> get_task_graph() const = 0;
  // A count that grows with every job acknowledged, for waits that last while jobs
  // complete; a store that keeps none answers 0 always.
  virtual TaskStoreTask<uint64_t> completed_jobs() const;
};

// A claim whose time-out ran out unproven, as its record was when it lapsed.
struct LapsedClaim {
  VJobStatus status;
  std::string record;  // the stored bytes: the claim's identity
  bool current = false;  // still the job's status record (no reclaim took it over)
};

// The claims of one job whose time-out has run out and that are still to be reported: the
// ones reclaims ended and the status record when its claim lapsed with no reclaim. `suffix`
// is what follows the time-out prefix in the expired key (":" + job hex, perhaps with the
// lapsed tail). Nothing for a job completed or claimed again in time; NotFound when the
// job has no status record and nothing lapsed.
TaskStoreTask<std::vector<LapsedClaim>> read_lapsed_claims(const RedisPool& pool, std::string_view suffix);
// Ends a reported lapsed claim, in one step: off the lapsed list, and when it is still the
// status record with no time-out running, the record is removed and its worker backs off.
// A newer claim of the job is left as it is.
TaskStoreTask<void> end_lapsed_claim(const RedisPool& pool, std::string_view suffix, const LapsedClaim& claim,
                                     std::chrono::milliseconds backoff = LAPSE_BACKOFF);
// The status key's suffix of an expired time-out key's: its lapsed tail taken off.
std::string_view timeout_job_suffix(std::string_view suffix);

class VProvingTaskStoreImpl final : public VProvingTaskStore,
                                    public std::enable_shared_from_this<VProvingTaskStoreImpl> {
 public:
  // Opens the pool and the queue client (namespace "task_store") on the current
  // executor; touches no key. A pool below two connections is refused.
  static TaskStoreTask<std::shared_ptr<VProvingTaskStoreImpl>> create(const std::string& redis_url, size_t pool_size);
  // The same with every pool setting given (tests shorten the waits).
  static TaskStoreTask<std::shared_ptr<VProvingTaskStoreImpl>> create(const std::string& redis_url, size_t pool_size,
                                                                      RedisPoolSettings settings);

  // ---- the interface ----
  TaskStoreTask<void> save_task_topology_with_layers(std::vector<VProvingTaskLayer> layers) const override;
  TaskStoreTask<std::optional<VJob>> claim_job_from_current_layer(std::string_view worker_id) const override;
  TaskStoreTask<VJobStatus> acknowledge_job_completion(const VJob& job, std::string_view worker_id) const override;
  TaskStoreTask<void> save_job_dependency_graph(uint64_t checkpoint_id) const override;
  TaskStoreTask<void> clear_job_dependency_graph(uint64_t checkpoint_id) const override;
  TaskStoreTask<VProvingJobGraph> load_job_dependency_graph(uint64_t checkpoint_id) const override;
  TaskStoreTask<void> set_job_dependency_graph(vyn_core::JobGraph deploy_contracts_graph,
                                               vyn_core::JobGraph user_registrations_graph,
                                               vyn_core::JobGraph guta_graph) const override;
  TaskStoreTask<void> write_next_tasks(const VProvingTask& task, const VProvingTask& next_task) const override;
  TaskStoreTask<void> write_multidimensional_tasks(std::span<const VProvingTask> tasks,
                                                   const VProvingTask& next_task) const override;
  TaskStoreTask<void> clear_task_graph() const override;
  TaskStoreTask<void> finalize_and_save_topology() const override;
  TaskStoreTask<VProvingTaskGraph> get_task_graph() const override;
  TaskStoreTask<uint64_t> completed_jobs() const override;
  // The first back-off of a worker whose claim lapsed unproven (zero: none).
  void set_lapse_backoff(std::chrono::milliseconds base) { lapse_backoff_ = base; }
  // The share (per mille, at most 1000) of the head layer's jobs that keys that completed
  // no job may hold together; 0, as a new store has it, bounds nothing.
  void set_unproven_claim_share(uint32_t permille) { unproven_share_permille_ = std::min<uint32_t>(permille, 1000); }

  // The claim with `mark` set first by the claim's own script.
  TaskStoreTask<std::optional<VJob>> claim_job_from_current_layer(std::string_view worker_id, const OnceMark& mark) const;
  // The same (`mark` may be null), named: the claim `names.previous` of this worker, when it still holds its job
  // (not completed, not lapsed or taken over), ends first in the same step with no lapse
  // counted, its job shown again; the claim then goes on as any other.
  TaskStoreTask<std::optional<VJob>> claim_job_from_current_layer(std::string_view worker_id, const OnceMark* mark,
                                                                  const ClaimNames& names) const;
  // The claim and the acknowledgement as separate requests one after another.
  TaskStoreTask<std::optional<VJob>> claim_job_in_steps(std::string_view worker_id) const;
  TaskStoreTask<VJobStatus> acknowledge_job_in_steps(const VJob& job, std::string_view worker_id) const;

  // ---- ownership, layers, inspection ----
  // With `claimant`, also that the job's claim is that worker's: a worker whose claim
  // lapsed and went to another must not have its proof taken.
  // With `mark`, the mark is set first in the same round trip.
  TaskStoreTask<JobValidationOutcome> validate_job_ownership(const VJob& job,
                                                             std::optional<std::string_view> claimant = std::nullopt,
                                                             const OnceMark* mark = nullptr) const;
  // Makes `writes` and acknowledges the job in one step with the check that `worker_id`
  // still holds the job's claim: the job's layer is the head, its message is there and
  // holds the job, and its status record is Processing under this worker. A proof is so
  // never stored without its job completed under its own worker, nor a job completed
  // under a worker whose proof is not the one stored. Called again by the worker whose
  // proof was stored and acknowledged, it writes nothing and says so. Refused, nothing is
  // written and the error (kind Ownership) has the text an edge answers:
  // NOT_CLAIMANT_TEXT or CLAIM_ENDED_TEXT. `credited` is whom the proof pays, by default
  // the worker: for another identity (the proof binds another than the worker's) the job
  // completes, but the worker is not marked proven, and the report mark names `credited`
  // for a late event (`reported_credit`).
  TaskStoreTask<ClaimedStore> write_if_claimant(const VJob& job, std::string_view worker_id,
                                                const ClaimedWrites& writes,
                                                std::optional<std::string_view> credited = std::nullopt) const;
  // Whether `worker_id`'s `writes` for the job are stored and the job completed under it
  // (a second call after a lost answer or a failed event), read without the layer checks:
  // the job's layer may be gone since. Nothing when not, with `acknowledged_now` false.
  // With `mark`, the mark is set first in the same round trip.
  TaskStoreTask<std::optional<ClaimedStore>> stored_by(const VJob& job, std::string_view worker_id,
                                                       const ClaimedWrites& writes, const OnceMark* mark = nullptr) const;
  // A claimed job its worker could not prove, shown again at once for the next claim: the
  // worker's claim ends as if never made (no lapse, no back-off). Another's claim, or one
  // ended already, is left as it is.
  TaskStoreTask<void> hand_back(const VJob& job, std::string_view worker_id) const;
  // The completion's event of a job stored by `write_if_claimant` is sent.
  TaskStoreTask<void> completion_reported(const VProvingJobDataID& id) const;
  TaskStoreTask<std::optional<TaskId>> peek_current_layer() const;
  TaskStoreTask<std::vector<TaskId>> get_all_layers() const;
  TaskStoreTask<void> debug_print_all_layers() const;
  TaskStoreTask<void> push_layers(std::span<const VProvingTaskLayer> layers) const;
  TaskStoreTask<void> set_job_timeout(const VProvingJobDataID& id) const;
  // Removes the layer when it is the head; the layer when this call removed it.
  TaskStoreTask<std::optional<TaskId>> pop_current_layer(const TaskId& layer) const;
  TaskStoreTask<bool> is_layer_complete(const TaskId& layer) const;
  TaskStoreTask<std::optional<int64_t>> get_layer_rank(const TaskId& layer) const;

  // ---- job status ----
  static std::string job_status_key(const VProvingJobDataID& id);
  static std::string job_timeout_key(const VProvingJobDataID& id);
  static std::string job_report_key(const VProvingJobDataID& id);
  static std::string job_lapsed_key(const VProvingJobDataID& id);
  static std::string worker_backoff_key(std::string_view worker_id);
  static std::string worker_proven_key(std::string_view worker_id);
  static std::string claim_ref_key(std::string_view claim);
  // Whether the worker has completed a job (within the mark's keep).
  TaskStoreTask<bool> is_proven_worker(std::string_view worker_id) const;
  TaskStoreTask<void> set_job_status(const VJobStatus& status) const;
  TaskStoreTask<std::optional<VJobStatus>> get_job_status(const VProvingJobDataID& id) const;
  TaskStoreTask<void> schedule_status_cleanup(const VProvingJobDataID& id) const;

  const RedisPool& redis_pool() const { return redis_pool_; }
  const RsmqQueue& rsmq_queue() const { return *rsmq_queue_; }

 private:
  // Whether a submission by a key other than `holder` of a job `holder` claimed is the
  // first proof of a shared claim: `holder` completed no job, and no proven key is about.
  TaskStoreTask<bool> shared_claim_holds(const VJob& job, const std::optional<std::string>& holder) const;
  TaskStoreTask<std::optional<VJob>> claim_job(std::string_view worker_id, const OnceMark* mark,
                                               const ClaimNames* names = nullptr) const;
  VProvingTaskStoreImpl(RedisPool pool, std::shared_ptr<RsmqQueue> queue)
      : redis_pool_(std::move(pool)), rsmq_queue_(std::move(queue)) {}
  // Drops the queues of layers that left the list, in one transaction.
  TaskStoreTask<void> delete_layer_queues(std::span<const TaskId> layers) const;

  RedisPool redis_pool_;
  std::shared_ptr<RsmqQueue> rsmq_queue_;
  std::chrono::milliseconds lapse_backoff_ = LAPSE_BACKOFF;
  uint32_t unproven_share_permille_ = 0;
  // Held only for in-memory work, never across a Redis request.
  mutable std::mutex task_graph_mutex_;
  mutable VProvingTaskGraph task_graph_;
  mutable std::mutex job_graph_mutex_;
  mutable VProvingJobGraph job_graph_;
};

}  // namespace vyn_store::queue::task_queue
