#pragma once
// The worker configuration file's "network" object, and the coordinator client that
// resolves the worker's user id.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vyn_node/common/error.hpp"
#include "vyn_node/common/retry.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace vyn_node::provider {

struct EdgeEntry {
  uint64_t id = 0;
  std::vector<std::string> rpc_url;
  friend bool operator==(const EdgeEntry&, const EdgeEntry&) = default;
};
using RealmConfig = EdgeEntry;
using CoordinatorConfig = EdgeEntry;

struct NetworkConfig {
  uint64_t users_per_realm = 0;
  uint8_t global_user_tree_height = 0;
  uint8_t realm_user_tree_height = 0;
  std::vector<RealmConfig> realm_configs;
  std::vector<CoordinatorConfig> coordinator_configs;
  std::optional<std::string> prover_url;
  std::optional<std::string> prove_proxy_url;
  std::string native_currency;
  friend bool operator==(const NetworkConfig&, const NetworkConfig&) = default;
};

struct Config {
  NetworkConfig network;
  // Refuses a network without a coordinator address (the user-id lookup needs the first).
  static NodeResult<Config> from_json_text(std::string_view text);
  static NodeResult<Config> from_file(const std::string& path);
};

}  // namespace vyn_node::provider

namespace vyn_node::worker {

class WorkerCoordinatorClient {
 public:
  static NodeResult<WorkerCoordinatorClient> create(std::string url, RetryConfig retry = {1000, 5, true});
  // "vyn_get_user_id" [public-key text], retried.
  boost::asio::awaitable<NodeResult<uint64_t>> get_user_id(std::string public_key_text) const;

 private:
  WorkerCoordinatorClient(vyn_rollup_utils::rpc::RpcClient c, RetryConfig r) : client_(std::move(c)), retry_(r) {}
  vyn_rollup_utils::rpc::RpcClient client_;
  RetryConfig retry_;
};

}  // namespace vyn_node::worker
