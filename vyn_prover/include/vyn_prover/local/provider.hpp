#pragma once
// The user side's client of the network's nodes: the "network" configuration, the
// choice of node and URL for each call, the one request path every call runs, the
// user operations, and the state-tree and metadata readers over blocking JSON-RPC
// calls (so a proving session reads the network's state as if it were local).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyn_core/job/id.hpp"
#include "vyn_core/job/reward.hpp"
#include "vyn_data/vstore/reader.hpp"
#include "vyn_prover/local/error.hpp"
#include "vyn_prover/local/request.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace vyn_prover::local {

using vyn_core::VariableHeightRewardMerkleProof;
using vyn_core::VProvingJobDataID;
using vyn_data::DataResult;
using vyn_data::vdata::VYNCheckpointLeaf;
using vyn_data::vdata::VYNContractLeaf;
using vyn_data::vdata::VYNL2BlockState;
using vyn_data::vdata::VYNUserLeaf;

struct RealmRpcConfig {
  uint64_t id = 0;
  std::vector<std::string> rpc_url;

  static constexpr std::string_view record_name = "RealmRpcConfig";
  static constexpr auto fields() {
    using T = RealmRpcConfig;
    return std::tuple{VYN_F(id), VYN_F(rpc_url)};
  }
  friend bool operator==(const RealmRpcConfig&, const RealmRpcConfig&) = default;
};

struct CoordinatorRpcConfig {
  uint64_t id = 0;
  std::vector<std::string> rpc_url;

  static constexpr std::string_view record_name = "CoordinatorRpcConfig";
  static constexpr auto fields() {
    using T = CoordinatorRpcConfig;
    return std::tuple{VYN_F(id), VYN_F(rpc_url)};
  }
  friend bool operator==(const CoordinatorRpcConfig&, const CoordinatorRpcConfig&) = default;
};

// The "network" object of the user tool's configuration file.
struct RpcConfig {
  uint64_t users_per_realm = 0;
  uint8_t global_user_tree_height = 0;
  uint8_t realm_user_tree_height = 0;
  std::vector<RealmRpcConfig> realm_configs;
  std::vector<CoordinatorRpcConfig> coordinator_configs;
  std::optional<std::string> prove_proxy_url;  // absent or null: none

  static constexpr std::string_view record_name = "RpcConfig";
  static constexpr auto fields() {
    using T = RpcConfig;
    return std::tuple{VYN_F(users_per_realm),     VYN_F(global_user_tree_height), VYN_F(realm_user_tree_height),
                      VYN_F(realm_configs),       VYN_F(coordinator_configs),     VYN_F(prove_proxy_url)};
  }
  friend bool operator==(const RpcConfig&, const RpcConfig&) = default;

  // Reads the "network" value; unknown keys are ignored, a missing key or a value out of
  // its width fails with the JSON reader's text.
  static ProviderResult<RpcConfig> from_json(const Json& network);
  // The whole configuration file's text: its member "network" (missing counts as null).
  static ProviderResult<RpcConfig> from_file_text(std::string_view text);
  // The file at `path` read, parsed and checked as a client would take it; every error
  // names the file (a folder or an unreadable file with the system's cause).
  static ProviderResult<RpcConfig> read_file(const std::string& path);
  // What a network client needs of it: realms and coordinators, each with a URL.
  ProviderResult<void> check() const;
};

// The HTTP client's settings: time-outs and the reply cap.
struct RpcClientSettings {
  std::chrono::milliseconds default_timeout{30'000};     // calls that set none
  std::chrono::milliseconds state_read_timeout{360'000};  // the readers, `get_user_id`, the realm block state
  size_t max_reply_bytes = vyn_rollup_utils::rpc::DEFAULT_REPLY_LIMIT;  // 64 MiB, checked while reading
  // The time all the calls of the provider and its clones may take together (a command's
  // deadline): each call is bounded by its own time-out and by what is left of it. None for
  // a server's provider, which lives as long as the server.
  std::optional<std::chrono::milliseconds> calls_deadline;
  // The time taken so far, in milliseconds, shared by every client built from these settings.
  std::shared_ptr<std::atomic<int64_t>> calls_spent_ms = std::make_shared<std::atomic<int64_t>>(0);

  // A one-shot command's settings: the calls' deadline from `RPC_CALLS_DEADLINE_SECS` when it
  // holds a whole number of seconds above 0, else 900 s.
  static RpcClientSettings for_command();
};

using HttpReply = vyn_rollup_utils::rpc::HttpReply;

// One blocking HTTP client for a provider and all its clones. Connections, TLS sessions
// and name lookups are pooled once for the process and shared among threads.
class RpcHttpClient {
 public:
  explicit RpcHttpClient(RpcClientSettings settings) : settings_(std::move(settings)) {}
  const RpcClientSettings& settings() const { return settings_; }

  // A POST of a JSON body, blocking until the reply is read. Without a time-out of its
  // own the call runs under the default, and under what is left of the calls' deadline.
  // Transport errors come back with the HTTP client's text unchanged (a call cut by the
  // deadline says so); the status is not judged here.
  ProviderResult<HttpReply> post_json(std::string_view url, std::string_view body,
                                      std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

 private:
  RpcClientSettings settings_;
};

// The three calls through which a user acts on the network.
class VUserRpcProvider {
 public:
  virtual ~VUserRpcProvider() = default;
  virtual ProviderResult<void> register_user(VRegisterUserRPCRequest request) const = 0;
  virtual ProviderResult<void> deploy_contract(VDeployContractRPCRequest request) const = 0;
  virtual ProviderResult<void> submit_end_cap_proof(VSubmitEndCapRPCRequest request) const = 0;
};

class RpcProvider final : public VUserRpcProvider,
                          public vyn_data::vstore::VTreeDataStoreReaderSync,
                          public vyn_data::vstore::VMetaDataStoreReaderSync {
 public:
  using ms = std::chrono::milliseconds;

  static ProviderResult<RpcProvider> new_with_config_path(const std::filesystem::path& path, RpcClientSettings settings = {});
  static ProviderResult<RpcProvider> new_with_config(const RpcConfig& config, RpcClientSettings settings = {});

  // A URL of the realm of `user_id` (user id / users_per_realm), chosen at random.
  ProviderResult<std::string_view> get_realm_url(uint64_t user_id) const;
  // A URL of the coordinator with id 0, chosen at random.
  ProviderResult<std::string_view> get_coordinator_url() const;
  // Whether the configuration lists an edge of the realm of `user_id`: a user of a realm it
  // does not list can read from the coordinator but never run a session.
  ProviderResult<void> check_user_realm(uint64_t user_id) const;
  // Shares the HTTP client; copies the URL tables and the numbers.
  RpcProvider clone() const { return *this; }

  // ---- user operations ----
  ProviderResult<void> register_user(VRegisterUserRPCRequest request) const override;
  ProviderResult<void> deploy_contract(VDeployContractRPCRequest request) const override;
  // To the realm of this provider's `user_id`.
  ProviderResult<void> submit_end_cap_proof(VSubmitEndCapRPCRequest request) const override;
  ProviderResult<uint64_t> get_user_id(const VHashOut& public_key) const;
  // The latest L2 block state of the realm of this provider's `user_id`.
  ProviderResult<VYNL2BlockState> get_realm_latest_l2_block_state() const;
  // The first (reward proof, job id) pair of the job's output proof.
  ProviderResult<std::pair<VariableHeightRewardMerkleProof, VProvingJobDataID>> get_job_proof_from_coordinator(
      uint64_t checkpoint_id, const VProvingJobDataID& job_id) const;
  ProviderResult<std::pair<VariableHeightRewardMerkleProof, VProvingJobDataID>> get_job_proof_from_realm(
      uint64_t realm_id, uint64_t checkpoint_id, const VProvingJobDataID& job_id) const;

  // ---- the state-tree readers ----
  DataResult<VHashOut> get_user_contract_state_tree_root(uint64_t checkpoint_id, uint64_t user_id, uint32_t contract_id) const override;
  DataResult<VHashOut> get_user_contract_state_tree_leaf_hash(uint64_t checkpoint_id, uint64_t user_id, uint32_t contract_id,
                                                              uint8_t height, uint64_t leaf_id) const override;
  DataResult<MerkleProofCore> get_user_contract_state_tree_merkle_proof(uint64_t checkpoint_id, uint64_t user_id,
                                                                       uint32_t contract_id, uint8_t height,
                                                                       uint64_t leaf_id) const override;
  DataResult<VHashOut> get_user_contract_tree_root(uint64_t checkpoint_id, uint64_t user_id) const override;
  DataResult<VHashOut> get_user_contract_tree_leaf_hash(uint64_t checkpoint_id, uint64_t user_id, uint32_t contract_id) const override;
  DataResult<MerkleProofCore> get_user_contract_tree_merkle_proof(uint64_t checkpoint_id, uint64_t user_id,
                                                                 uint32_t contract_id) const override;
  DataResult<VHashOut> get_user_tree_root(uint64_t checkpoint_id) const override;
  DataResult<VHashOut> get_user_tree_leaf_hash(uint64_t checkpoint_id, uint64_t user_id) const override;
  // The realm's proof of the user's leaf joined with the coordinator's proof of the
  // realm's sub-tree, checked before it is returned.
  DataResult<MerkleProofCore> get_user_tree_merkle_proof(uint64_t checkpoint_id, uint64_t user_id) const override;
  DataResult<VHashOut> get_contract_function_tree_root(uint64_t checkpoint_id, uint32_t contract_id) const override;
  DataResult<VHashOut> get_contract_function_tree_leaf_hash(uint64_t checkpoint_id, uint32_t contract_id,
                                                            uint32_t function_id) const override;
  DataResult<MerkleProofCore> get_contract_function_tree_merkle_proof(uint64_t checkpoint_id, uint32_t contract_id,
                                                                     uint32_t function_id) const override;
  DataResult<VHashOut> get_contract_tree_root(uint64_t checkpoint_id) const override;
  DataResult<VHashOut> get_contract_tree_leaf_hash(uint64_t checkpoint_id, uint32_t contract_id) const override;
  DataResult<MerkleProofCore> get_contract_tree_merkle_proof(uint64_t checkpoint_id, uint32_t contract_id) const override;
  DataResult<VHashOut> get_deposit_tree_root(uint64_t checkpoint_id) const override;
  DataResult<VHashOut> get_deposit_tree_leaf_hash(uint64_t checkpoint_id, uint32_t deposit_id) const override;
  DataResult<MerkleProofCore> get_deposit_tree_merkle_proof(uint64_t checkpoint_id, uint32_t deposit_id) const override;
  DataResult<VHashOut> get_withdrawal_tree_root(uint64_t checkpoint_id) const override;
  DataResult<VHashOut> get_withdrawal_tree_leaf_hash(uint64_t checkpoint_id, uint32_t withdrawal_id) const override;
  DataResult<MerkleProofCore> get_withdrawal_tree_merkle_proof(uint64_t checkpoint_id, uint32_t withdrawal_id) const override;
  DataResult<VHashOut> get_checkpoint_tree_root(uint64_t checkpoint_id) const override;
  DataResult<VHashOut> get_checkpoint_tree_leaf_hash(uint64_t checkpoint_id, uint64_t leaf_checkpoint_id) const override;
  DataResult<MerkleProofCore> get_checkpoint_tree_merkle_proof(uint64_t checkpoint_id, uint64_t leaf_checkpoint_id) const override;
  DataResult<VHashOut> get_user_registration_tree_root(uint64_t checkpoint_id) const override;
  DataResult<VHashOut> get_user_registration_tree_leaf_hash(uint64_t checkpoint_id, uint64_t leaf_index) const override;
  DataResult<MerkleProofCore> get_user_registration_tree_merkle_proof(uint64_t checkpoint_id, uint64_t leaf_index) const override;
  DataResult<VHashOut> get_latest_checkpoint_tree_root() const override;
  DataResult<MerkleProofCore> get_user_sub_tree_merkle_proof(uint64_t checkpoint_id, uint8_t root_level, uint8_t leaf_level,
                                                            uint64_t leaf_index) const override;

  // ---- the metadata readers ----
  // To the realm of the `user_id` argument.
  DataResult<VYNUserLeaf> get_user_leaf_data(uint64_t checkpoint_id, uint64_t user_id) const override;
  DataResult<VYNContractLeaf> get_contract_leaf_data(uint64_t contract_id) const override;
  DataResult<VYNCheckpointLeaf> get_checkpoint_leaf_data(uint64_t checkpoint_id) const override;
  DataResult<ContractCodeDefinition> get_contract_code_definition(uint64_t contract_id) const override;
  // The height of the contract's state tree from its code definition; the request's error
  // when the coordinator cannot give it.
  DataResult<uint8_t> get_contract_state_tree_height(uint64_t contract_id) const;
  DataResult<VYNL2BlockState> get_latest_l2_block_state() const override;
  // To the realm of this provider's `user_id`.
  DataResult<VYNL2BlockState> get_l2_block_state(uint64_t checkpoint_id) const override;

  // The request path: one POST of `params` in its envelope (id 1) to `url`, its reply
  // decoded as a response over T. No retry, no other URL; the HTTP status is not judged.
  template <class T, class P>
  ProviderResult<RpcResponse<T>> send(std::string_view url, const P& params, std::optional<ms> timeout = std::nullopt) const {
    if (!client) return std::unexpected(ProviderError::config("the provider was not built from a configuration"));
    auto reply = client->post_json(url, write_request(params), timeout);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return read_response<T>(reply->body, reply_bounds_for<T>(client->settings().max_reply_bytes));
  }

  // The time-out of the state readers, `get_user_id` and the realm's block state.
  ms state_read_timeout() const { return client ? client->settings().state_read_timeout : ms{360'000}; }

  std::shared_ptr<const RpcHttpClient> client;
  std::map<uint64_t, std::vector<std::string>> realm_urls;
  std::map<uint64_t, std::vector<std::string>> coordinator_urls;
  uint64_t users_per_realm = 1;
  // The user whose realm answers the calls for the provider's own user; 0 when built.
  uint64_t user_id = 0;
};

}  // namespace vyn_prover::local
