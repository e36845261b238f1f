#pragma once
// The watcher's client of the API service: each event becomes one telemetry record
// posted to "<api_endpoint>/telemetry/events", with the telemetry token as a bearer
// token when one is set. One request per call, no retries: anything but a reply that says
// every event was stored fails the call, so that the caller tries again. A record carries
// the event id it is given (its queue message's id): every retry of one event sends the
// same, and the service stores the event once.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vyn_node/common/error.hpp"
#include "vyn_node/watcher/config.hpp"
#include "vyn_node/watcher_service/watcher.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace vyn_node::watcher {

inline constexpr std::chrono::seconds API_REQUEST_TIMEOUT{30};
// The service's reply to a post: `{"success":true,"processed_count":1}` or a refusal's
// `{"error":"..."}`; far more is no reply of it.
inline constexpr size_t API_REPLY_LIMIT = 64 * 1024;

// "500 Internal Server Error": the number and its canonical reason phrase.
std::string http_status_text(long status);

// A failure of a post is one that may pass (the service down, slow, overloaded, or not yet
// aware of the event's checkpoint) unless the service refused the event for good: then its
// error carries this cause.
inline constexpr std::string_view PERMANENT_REFUSAL = "refused for good";
bool is_permanent_refusal(const NodeError& e);
// An event the service takes only once the checkpoints before it are known: the service
// is up, and the event waits for others, so it holds no newer one back.
inline constexpr std::string_view AHEAD_OF_SERVICE = "ahead of the service's checkpoints";
bool is_ahead_of_service(const NodeError& e);
// Whether a reply of `status` with `body` refuses the event for good.
bool refuses_for_good(long status, std::string_view body);

class ApiClient {
 public:
  static NodeResult<ApiClient> create(std::string api_endpoint, std::string node_id, NodeType node_type,
                                      std::optional<int64_t> realm_id,
                                      std::optional<std::string> telemetry_token = std::nullopt,
                                      std::chrono::milliseconds timeout = API_REQUEST_TIMEOUT);

  using EventId = std::optional<std::string>;

  boost::asio::awaitable<NodeResult<void>> send_user_registration(
      watcher_service::UserRegistrationEvent e, EventId event_id = std::nullopt) const;
  boost::asio::awaitable<NodeResult<void>> send_contract_deployment(
      watcher_service::UserDeployContractEvent e, EventId event_id = std::nullopt) const;
  boost::asio::awaitable<NodeResult<void>> send_guta_submission(
      watcher_service::UserGutaSubmissionEvent e, EventId event_id = std::nullopt) const;
  boost::asio::awaitable<NodeResult<void>> send_job_started(
      watcher_service::JobStartedEvent e, EventId event_id = std::nullopt) const;
  boost::asio::awaitable<NodeResult<void>> send_job_completed(
      watcher_service::JobCompletedEvent e, EventId event_id = std::nullopt) const;
  boost::asio::awaitable<NodeResult<void>> send_job_timeout(
      watcher_service::JobTimeoutEvent e, EventId event_id = std::nullopt) const;
  boost::asio::awaitable<NodeResult<void>> send_proof_backup(
      watcher_service::BackupProofEvent e, EventId event_id = std::nullopt) const;
  boost::asio::awaitable<NodeResult<void>> send_witness_backup(
      watcher_service::BackupWitnessEvent e, EventId event_id = std::nullopt) const;
  boost::asio::awaitable<NodeResult<void>> send_checkpoint_commit(
      watcher_service::CheckpointCommittedEvent e, EventId event_id = std::nullopt) const;

  const std::string& api_endpoint() const { return api_endpoint_; }
  const std::optional<int64_t>& realm_id() const { return realm_id_; }

 private:
  ApiClient(std::string endpoint, std::string node_id, NodeType type, std::optional<int64_t> realm_id,
            vyn_rollup_utils::rpc::HttpClient http)
      : api_endpoint_(std::move(endpoint)), node_id_(std::move(node_id)), node_type_(type), realm_id_(realm_id),
        http_(std::move(http)) {}
  boost::asio::awaitable<NodeResult<void>> post_body(std::string body) const;

  std::string api_endpoint_;
  std::string node_id_;
  NodeType node_type_;
  std::optional<int64_t> realm_id_;
  vyn_rollup_utils::rpc::HttpClient http_;
};

}  // namespace vyn_node::watcher
