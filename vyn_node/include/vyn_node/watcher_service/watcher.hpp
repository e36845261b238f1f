#pragma once
// Job and user events for the watcher role: the message format on the "watcher_rsmq"
// queue, its reader, and the edges' sending client.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vyn_core/job/graph.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_store/queue/rsmq_queue.hpp"

namespace vyn_node::watcher_service {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using vyn_core::VProvingJobDataID;

inline constexpr std::string_view WATCHER_QUEUE = "watcher_rsmq";
inline constexpr std::string_view WATCHER_NAMESPACE = "watcher_rsmq";
inline constexpr size_t WATCHER_POOL_SIZE = 10;

uint64_t current_timestamp();
uint64_t current_timestamp_mills();
// RFC 3339 with "Z": no fraction, or 3, 6 or 9 digits as the value needs.
std::string rfc3339(UtcTime t);
std::optional<UtcTime> parse_rfc3339(std::string_view text);

struct UserRegistrationEvent {
  std::string public_key;
  UtcTime timestamp;
  friend bool operator==(const UserRegistrationEvent&, const UserRegistrationEvent&) = default;
};
struct UserDeployContractMetadata {
  uint16_t state_tree_height = 0;
  uint64_t function_count = 0;
  std::string function_whitelist_root, node_id, node_type;
  friend bool operator==(const UserDeployContractMetadata&, const UserDeployContractMetadata&) = default;
};
struct UserDeployContractEvent {
  std::string deployer;
  UserDeployContractMetadata metadata;
  UtcTime timestamp;
  friend bool operator==(const UserDeployContractEvent&, const UserDeployContractEvent&) = default;
};
struct TopLineProofData {
  std::string old_root, new_root, old_value, new_value;
  friend bool operator==(const TopLineProofData&, const TopLineProofData&) = default;
};
struct UserGutaSubmissionMetadata {
  uint64_t checkpoint_id = 0;
  uint8_t circuit_type = 0;
  TopLineProofData top_line_proof;
  std::vector<uint64_t> realm_proof_public_inputs;
  std::string node_id, node_type;
  friend bool operator==(const UserGutaSubmissionMetadata&, const UserGutaSubmissionMetadata&) = default;
};
struct UserGutaSubmissionEvent {
  uint64_t realm_id = 0;
  UserGutaSubmissionMetadata metadata;
  UtcTime timestamp;
  friend bool operator==(const UserGutaSubmissionEvent&, const UserGutaSubmissionEvent&) = default;
};
struct JobStartedEvent {
  VProvingJobDataID job_id;
  std::string worker_id;
  uint64_t start_time = 0;
  vyn_core::TaskId layer_id;
  friend bool operator==(const JobStartedEvent&, const JobStartedEvent&) = default;
};
struct JobCompletedEvent {
  VProvingJobDataID job_id;
  std::optional<std::string> worker_id;
  uint64_t start_time = 0, end_time = 0, duration_ms = 0;
  friend bool operator==(const JobCompletedEvent&, const JobCompletedEvent&) = default;
};
struct JobTimeoutEvent {
  VProvingJobDataID job_id;
  std::optional<std::string> worker_id;
  uint64_t start_time = 0, timeout_time = 0;
  friend bool operator==(const JobTimeoutEvent&, const JobTimeoutEvent&) = default;
};
struct BackupProofEvent {
  VProvingJobDataID job_id;
  std::vector<uint8_t> proof_data;
  uint64_t timestamp = 0, delete_after_blocks = 0;
  friend bool operator==(const BackupProofEvent&, const BackupProofEvent&) = default;
};
struct BackupWitnessEvent {
  VProvingJobDataID job_id;
  std::vector<uint8_t> witness_data;
  uint64_t timestamp = 0, delete_after_blocks = 0;
  friend bool operator==(const BackupWitnessEvent&, const BackupWitnessEvent&) = default;
};

// A committed checkpoint, as its payment must know it: the jobs whose completions it pays
// and the number of realm aggregates it took. The coordinator's names the realms whose
// aggregates it took; each of those realms sends its own, with its realm id, naming the
// jobs of its block. Both are written only when set, so a commit of either kind without
// them has the form it always had.
struct CheckpointCommittedEvent {
  uint64_t checkpoint_id = 0;
  std::vector<VProvingJobDataID> completed_jobs;
  uint64_t aggregates = 0;
  UtcTime timestamp;
  std::vector<uint64_t> realms;
  std::optional<uint64_t> realm_id;
  friend bool operator==(const CheckpointCommittedEvent&, const CheckpointCommittedEvent&) = default;
};

// The tag is the variant index.
using WatcherMessage = std::variant<UserRegistrationEvent, UserDeployContractEvent, UserGutaSubmissionEvent,
                                    JobStartedEvent, JobCompletedEvent, JobTimeoutEvent, BackupProofEvent,
                                    BackupWitnessEvent, CheckpointCommittedEvent>;

std::vector<uint8_t> encode_watcher_message(const WatcherMessage& m);
NodeResult<WatcherMessage> decode_watcher_message(std::span<const uint8_t> bytes);

class WatcherClient {
 public:
  WatcherClient() = default;  // holds no queue; only for result slots
  static boost::asio::awaitable<NodeResult<WatcherClient>> create(std::string redis_url);
  static WatcherClient over(std::shared_ptr<vyn_store::queue::RsmqQueue> queue) { return WatcherClient(std::move(queue)); }

  void set_node_id(std::string id) { node_id_ = std::move(id); }
  const std::optional<std::string>& node_id() const { return node_id_; }

  boost::asio::awaitable<NodeResult<void>> send_event(const WatcherMessage& m) const;
  boost::asio::awaitable<NodeResult<void>> register_user(std::string public_key) const;
  boost::asio::awaitable<NodeResult<void>> deploy_contract(std::string deployer, UserDeployContractMetadata metadata) const;
  boost::asio::awaitable<NodeResult<void>> submit_guta(uint64_t realm_id, UserGutaSubmissionMetadata metadata) const;

 private:
  explicit WatcherClient(std::shared_ptr<vyn_store::queue::RsmqQueue> q) : rsmq_(std::move(q)) {}
  std::optional<std::string> node_id_;
  std::shared_ptr<vyn_store::queue::RsmqQueue> rsmq_;
};

}  // namespace vyn_node::watcher_service
