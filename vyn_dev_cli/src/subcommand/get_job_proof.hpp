#pragma once
// The reward proofs of a worker's aggregation jobs for one checkpoint: the jobs from the
// worker's tracker file (or one id), each proof from the node that ran the job.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "vyn_core/cli/report.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_core/job/reward.hpp"
#include "vyn_node/worker/job_tracker.hpp"
#include "vyn_prover/local/provider.hpp"

namespace vyn_dev_cli::subcommand::get_job_proof {

using vyn_core::cli::ErrorReport;
using vyn_node::worker::JobLocation;

struct JobInfo {
  JobLocation location;
  vyn_core::VProvingJobDataID job_id;
};

template <class T>
using Result = std::expected<T, ErrorReport>;

// "0x" (lower-case x only) may lead; then 24 bytes of hexadecimal.
Result<vyn_core::VProvingJobDataID> parse_job_id_from_hex(std::string_view text);
// The coordinator's jobs of the checkpoint, then each realm's in file order. No file:
// no jobs.
Result<std::vector<JobInfo>> load_jobs_from_tracker_file(const vyn_core::VHashOut& public_key,
                                                         uint64_t checkpoint_id, const std::filesystem::path& dir = ".");
// The job's reward proof, asked under its output-proof id of the node that ran it.
Result<vyn_core::VariableHeightRewardMerkleProof> get_job_proof(const vyn_prover::local::RpcProvider& provider,
                                                                const JobInfo& job, uint64_t checkpoint_id);
// The GUTA jobs' proofs as the printed JSON array; a failed lookup skips its job, none
// found is "No valid proofs found".
Result<std::string> collect_job_proofs(const vyn_prover::local::RpcProvider& provider, const std::vector<JobInfo>& jobs,
                                       uint64_t checkpoint_id);

bool is_guta_circuit_type(vyn_core::ProvingJobCircuitType t);

}  // namespace vyn_dev_cli::subcommand::get_job_proof
