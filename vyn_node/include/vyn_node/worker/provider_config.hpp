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
#include "vyn_node/common/signed_request.hpp"
#include "vyn_prover/local/network_config.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace vyn_node::provider {

// One record for the worker and the developer tool's deployment files.
using vyn_prover::local::provider::CoordinatorConfig;
using vyn_prover::local::provider::NetworkConfig;
using vyn_prover::local::provider::RealmConfig;

struct Config {
  NetworkConfig network;
  // The chain id the worker signs for, from the same "network" object.
  RequestRules requests;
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
