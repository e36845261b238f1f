#pragma once
// The realm edge's two background tasks towards the coordinator edge: the forwarding of
// every realm aggregate the realm processor finishes, and the checkpoint sync poller
// that queues each checkpoint the realm has not applied yet. Both run detached for the
// life of the process; no error ends them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/log_text.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_node/common/retry.hpp"
#include "vyn_node/realm/edge/mod.hpp"
#include "vyn_rollup_utils/jwt.hpp"

namespace vyn_node::realm::edge {

using vyn_core::CheckpointSyncInfo;
using vyn_core::ProvingJobDataId;

inline constexpr std::string_view JWT_SECRET_ENV = "JWT_SECRET";
inline constexpr auto SYNC_INTERVAL = std::chrono::milliseconds(200);
inline constexpr auto HISTORY_RETRY_PAUSE = std::chrono::milliseconds(100);

// JSON-RPC codes after which the coordinator may accept a later attempt; any other
// error object is its own refusal and final.
bool is_retryable_rpc_code(int64_t code);

struct SenderSettings {
  RetryConfig retry{1000, 5, true};
  vyn_rollup_utils::jwt::UnixClock clock = vyn_rollup_utils::jwt::system_unix_seconds;
};

// Why an aggregate was not sent. `retry`: a store read or the coordinator failed on the way,
// and a later attempt may send it; otherwise the aggregate itself is refused.
struct SendFailure {
  NodeError error;
  bool retry = false;
};

// The realm's client of the coordinator edge for aggregates. The secret stays in memory
// only; each attempt carries a token made for it, so a long-running edge never sends an
// expired one.
class RealmProofSender {
 public:
  // Reads JWT_SECRET ("JWT_SECRET must be set in .env" when unset or empty).
  static NodeResult<std::shared_ptr<RealmProofSender>> create(uint64_t realm_id, std::string coordinator_url,
                                                               SenderSettings settings = {});
  // The same with the secret given.
  static NodeResult<std::shared_ptr<RealmProofSender>> with_secret(uint64_t realm_id, std::string coordinator_url,
                                                                    std::string secret, SenderSettings settings = {});

  boost::asio::awaitable<NodeResult<void>> send_proof(const ProvingJobDataId& job_info,
                                                      const RealmEdgeContext& context) const;
  // The same, telling a failure worth another attempt from a refused aggregate.
  boost::asio::awaitable<std::expected<void, SendFailure>> try_send_proof(const ProvingJobDataId& job_info,
                                                                          const RealmEdgeContext& context) const;
  // The pause before the loop's attempt after `failures` failed ones: the retry policy's
  // delay, doubling up to 4 times it (the submission has backed off on its own by then).
  std::chrono::milliseconds pause_after(uint32_t failures) const;
  // Success also when the coordinator refused the aggregate with an error of its own.
  boost::asio::awaitable<NodeResult<void>> submit_with_retry(const vyn_core::SubmitGUTARealmResultAPINoProofInput& input,
                                                             const varnak2::ProofWithPublicInputs& proof) const;
  uint64_t realm_id() const { return realm_id_; }
  // Tells the coordinator that this realm is building its block for the checkpoint (one
  // call, no retry: the next notice follows soon). Whether the coordinator took it.
  boost::asio::awaitable<NodeResult<bool>> send_building_notice(uint64_t checkpoint_id, uint64_t completed_jobs) const;

 private:
  RealmProofSender() = default;
  NodeResult<rpc::RpcClient> client_for_attempt() const;
  uint64_t realm_id_ = 0;
  std::string url_;
  std::string secret_;
  SenderSettings settings_;
};

// Makes the sender, picks the first checkpoint (first_checkpoint_to_forward) and spawns
// the forwarding loop on the current executor.
boost::asio::awaitable<NodeResult<void>> spawn_realm_job_update_task(uint32_t realm_id, std::string coordinator_url,
                                                                     std::shared_ptr<const ProofStoreRedisAsync> proof_store,
                                                                     std::shared_ptr<const RealmEdgeContext> context,
                                                                     SenderSettings settings = {});
// Passes the realm processor's building notice on to the coordinator while it is kept,
// once a second at most; runs for good.
boost::asio::awaitable<void> run_building_notice_loop(std::shared_ptr<const ProofStoreRedisAsync> proof_store,
                                                      std::shared_ptr<const RealmProofSender> sender);
// The store's latest checkpoint + 1, else 0: the coordinator takes no aggregate of a
// checkpoint the realm has already synced.
boost::asio::awaitable<uint64_t> first_checkpoint_to_forward(const RealmEdgeContext& context);
// One aggregate: waits for the history item at or past `next_checkpoint_id` and sends it
// until the coordinator has answered (taken or refused it), the aggregate is refused
// here, or a newer item has replaced it. The checkpoint id to wait for next.
boost::asio::awaitable<uint64_t> forward_next_aggregate(const ProofStoreRedisAsync& proof_store,
                                                        const RealmProofSender& sender, const RealmEdgeContext& context,
                                                        uint64_t next_checkpoint_id);
// The loop itself (exposed for tests): forward_next_aggregate without end.
boost::asio::awaitable<void> run_forwarding_loop(std::shared_ptr<const ProofStoreRedisAsync> proof_store,
                                                 std::shared_ptr<const RealmProofSender> sender,
                                                 std::shared_ptr<const RealmEdgeContext> context,
                                                 uint64_t next_checkpoint_id);

class CheckpointSyncManager {
 public:
  static NodeResult<CheckpointSyncManager> create(uint32_t realm_id, std::shared_ptr<const VYNStore> store,
                                                  std::shared_ptr<const ProofStoreRedisAsync> internal_queue,
                                                  const std::string& coordinator_url);

  // One cycle after the pause: local checkpoint, coordinator's latest, the walk.
  boost::asio::awaitable<void> run_cycle();
  boost::asio::awaitable<void> run_sync_loop(std::chrono::milliseconds interval = SYNC_INTERVAL);

  uint64_t local_checkpoint_id() const { return local_checkpoint_id_; }
  uint64_t latest_checkpoint_id() const { return latest_checkpoint_id_; }
  bool has_local_checkpoint() const { return has_local_checkpoint_; }

 private:
  CheckpointSyncManager(rpc::RpcClient client) : coordinator_client_(std::move(client)) {}
  // false: end the cycle.
  boost::asio::awaitable<bool> update_local_checkpoint();
  boost::asio::awaitable<bool> fetch_coordinator_latest_checkpoint();
  boost::asio::awaitable<void> sync_missing_checkpoints();
  // false: end the walk.
  boost::asio::awaitable<bool> process_checkpoint_sync_info(CheckpointSyncInfo info, uint64_t next_checkpoint_id);

  uint64_t local_checkpoint_id_ = 0;
  uint64_t latest_checkpoint_id_ = 0;
  std::shared_ptr<const VYNStore> store_;
  std::shared_ptr<const ProofStoreRedisAsync> internal_queue_;
  rpc::RpcClient coordinator_client_;
  uint32_t realm_id_ = 0;
  bool has_local_checkpoint_ = false;
  // Each logged once per outage, with its length when it ends.
  util::Outage local_state_outage_;
  util::Outage latest_outage_;
  util::Outage sync_info_outage_;
};

NodeResult<void> spawn_active_checkpoint_sync_task(uint32_t realm_id, std::shared_ptr<const VYNStore> store,
                                                   std::shared_ptr<const ProofStoreRedisAsync> internal_queue,
                                                   const std::string& coordinator_url, boost::asio::any_io_executor ex);

// The sync record's queue slot: the checkpoint it describes.
boost::asio::awaitable<vyn_core::CoreResult<void>> push_checkpoint_sync_info(const ProofStoreRedisAsync& queue,
                                                                             const CheckpointSyncInfo& info);

}  // namespace vyn_node::realm::edge
