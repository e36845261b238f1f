#pragma once
// The pieces of "claim-rewards" that turn job specs, tracker files and reward proofs into
// claim calls.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "subcommand/cli.hpp"
#include "vyn_core/cli/report.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_core/job/reward.hpp"

namespace vyn_user_cli::subcommand::claim_rewards {

using vyn_core::VariableHeightRewardMerkleProof;
using vyn_core::VProvingJobDataID;

inline constexpr size_t MAX_PROOF_HEIGHT = 12;
// Sibling slots, branch, leaf, height and index.
inline constexpr size_t PROOF_INPUTS = 106;

struct CoordinatorLocation {
  friend bool operator==(const CoordinatorLocation&, const CoordinatorLocation&) = default;
};
struct RealmLocation {
  uint64_t id = 0;
  friend bool operator==(const RealmLocation&, const RealmLocation&) = default;
};
using JobSpecLocation = std::variant<RealmLocation, CoordinatorLocation>;

struct JobSpec {
  JobSpecLocation location;
  VProvingJobDataID job_id;
  friend bool operator==(const JobSpec&, const JobSpec&) = default;
};

// "coordinator" or "realm:<id>".
std::string location_text(const JobSpecLocation& l);

struct ProofWithCheckpoint {
  VariableHeightRewardMerkleProof proof;
  uint64_t checkpoint_id = 0;
  uint64_t reward = 0;
};

// A job a run did not claim, the checkpoint its reward is at (or may be at) and why.
struct NotClaimed {
  JobSpec job;
  uint64_t checkpoint = 0;
  std::string reason;
};
// The jobs a run left, one cause each, and how far it claimed.
vyn_core::cli::ErrorReport not_claimed_report(const std::vector<NotClaimed>& jobs, std::optional<uint64_t> claimed_up_to);

// "job_id:coordinator" or "job_id:realm:<id>", job ids as 48 hexadecimal digits.
std::expected<std::vector<JobSpec>, std::string> parse_job_specs(const std::vector<std::string>& specs);
// Hexadecimal with an optional "0x", 24 bytes.
std::expected<VProvingJobDataID, std::string> parse_job_id_from_hex(std::string_view text);
// The GUTA circuit types, whose jobs carry rewards.
bool is_guta_job(const VProvingJobDataID& id);
// The jobs of one checkpoint in a tracker file's text: the coordinator's, then each realm's.
std::expected<std::vector<JobSpec>, std::string> jobs_from_tracker(const vyn_prover::local::args::WorkerJobTracker& tracker,
                                                                   uint64_t checkpoint_id);
// Appends zero siblings up to `height`; a proof above it cannot be claimed.
std::expected<VariableHeightRewardMerkleProof, std::string> pad_to_height(VariableHeightRewardMerkleProof proof, size_t height);
void serialize_proof_to_inputs(const VariableHeightRewardMerkleProof& proof, std::vector<uint64_t>& inputs);
// Calls of five, then of two, then of one, in item order; four left over make two of two.
std::vector<ContractCallArgs> build_claim_calls_for_multi_checkpoints(const std::vector<ProofWithCheckpoint>& items);

}  // namespace vyn_user_cli::subcommand::claim_rewards
