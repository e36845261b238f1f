#pragma once
// The worker's connection to one edge: claims jobs, returns proofs, and serves as the
// proof-store reader through which the circuits fetch a job's inputs from that edge.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vyn_core/job/proof_store.hpp"
#include "vyn_node/common/job_scheduler.hpp"
#include "vyn_node/common/outage.hpp"

namespace vyn_node::worker {

struct JobClientTimings {
  std::chrono::milliseconds no_job_pause{1000};
  std::chrono::milliseconds witness_retry_pause{500};
  unsigned witness_retries = 5;
};

// What one worker task carries from one claim to the next: the name of a claim whose
// answer it never read, which its next claim names so that the edge gives that claim's job
// back at once. Each task keeps its own: tasks sharing a key never name each other's.
struct ClaimTrail {
  std::optional<std::string> unanswered;
};

class JobClient {
 public:
  // `edge` names the edge behind `url` as its requests are signed for it: COORDINATOR_EDGE
  // or `realm_edge_name(id)`.
  static NodeResult<JobClient> create(std::string url, uint64_t chain_id, std::string edge, JobClientTimings timings = {});

  // Claims until the edge hands out a job, or until `stop` is set ("stopped"); every
  // claim is signed afresh, as an edge takes a signed request once. With `trail`, a claim
  // names the claim before it whose answer was lost, and a claim whose answer is lost is
  // left there for the next call.
  boost::asio::awaitable<NodeResult<VJob>> get_next_job(const RequestSigner& signer, std::string public_key_text,
                                                        const std::atomic<bool>* stop = nullptr,
                                                        ClaimTrail* trail = nullptr) const;
  // One submission, signed for this job; a call again after a lost answer signs anew.
  boost::asio::awaitable<NodeResult<void>> submit_job_proof(const VJob& job, const std::optional<Proof>& proof,
                                                            const RequestSigner& signer,
                                                            std::string public_key_text) const;

  // The proof-store reader.
  vyn_core::Task<vyn_core::JobBytes> get_bytes_by_id(const VProvingJobDataID& id) const;
  vyn_core::Task<Proof> get_proof_by_id(const VProvingJobDataID& id) const;
  vyn_core::Task<std::vector<field::GoldilocksField>> get_public_input_by_id(const VProvingJobDataID& id) const;
  vyn_core::Task<bool> contains_id(const VProvingJobDataID& id) const;

  const std::string& url() const { return stubs_.client().url(); }
  const std::string& edge() const { return edge_; }

 private:
  // Witness reads of every proof this client's copies run: one outage, however many reads.
  struct SharedOutage {
    std::mutex mu;
    Outage outage{"Reading a job's witness from the edge"};
  };
  JobClient(JobSchedulerRpcClient stubs, uint64_t chain_id, std::string edge, JobClientTimings t)
      : stubs_(std::move(stubs)), chain_id_(chain_id), edge_(std::move(edge)), timings_(t),
        witness_reads_(std::make_shared<SharedOutage>()) {}
  JobSchedulerRpcClient stubs_;
  uint64_t chain_id_;
  std::string edge_;
  JobClientTimings timings_;
  std::shared_ptr<SharedOutage> witness_reads_;
};

static_assert(vyn_core::VProofStoreReaderAsync<JobClient>);

}  // namespace vyn_node::worker
