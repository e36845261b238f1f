#pragma once
// The option groups of the coordinator and realm roles: each option from the command
// line, else its environment variable, else its default. The debug texts mask a Redis
// password.

#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "vyn_store/store/backend.hpp"

namespace CLI {
class App;
}

namespace vyn_node::config {

using vyn_store::store::ArgsError;
using vyn_store::store::ArgsResult;
using vyn_store::store::BackendConfig;

// "redis://user:****@host" for "redis://user:secret@host"; a URI without a password is unchanged.
std::string mask_redis_uri(std::string_view uri);

struct CoordinatorQueueArgs {
  std::string queue_biz_key = "wq1";
  static void augment_args(CLI::App& app);
  static ArgsResult<CoordinatorQueueArgs> from_arg_matches(const CLI::App& app);
  friend bool operator==(const CoordinatorQueueArgs&, const CoordinatorQueueArgs&) = default;
};

struct CoordinatorProcessorArgs {
  std::string redis_uri;
  size_t redis_pool_size = 0;
  BackendConfig backend;
  CoordinatorQueueArgs queue_args;
  std::string config_path;
  // How many queued registrations and deployments one block takes at most; the rest wait
  // for the next block. Values below 1 are refused at start-up.
  int64_t max_registrations_per_block = 256;
  int64_t max_deployments_per_block = 64;
  static void augment_args(CLI::App& app);
  static ArgsResult<CoordinatorProcessorArgs> from_arg_matches(const CLI::App& app);
};

// What the calls of one request body may cost an edge together: their summed cost in units
// of work (a plain read is one), and the time after which a batch starts no more calls.
struct RpcBodyLimits {
  uint32_t work_limit = 4096;
  uint32_t batch_deadline_ms = 10'000;
  // What one body's values may take as a value tree, as admission estimates it.
  uint64_t max_tree_bytes = 40ULL * 1024 * 1024;
  // The edge's connections one client address may hold at once.
  uint32_t max_connections_per_address = 256;
  // `prefix` names the role's environment variables: "<prefix>_RPC_WORK_LIMIT", ...
  static void augment_args(CLI::App& app, const std::string& prefix);
  static ArgsResult<RpcBodyLimits> from_arg_matches(const CLI::App& app);
  friend bool operator==(const RpcBodyLimits&, const RpcBodyLimits&) = default;
};

struct CoordinatorEdgeArgs {
  std::string redis_uri;
  std::string listen_addr;
  BackendConfig backend;
  CoordinatorQueueArgs queue_args;
  size_t redis_pool_size = 0;
  std::string config_path;
  // One reward-proof call: its most job ids, and the time it may take.
  uint32_t max_reward_proof_jobs = 64;
  uint32_t reward_proof_timeout_secs = 10;
  // The most registrations and deployments waiting for a block.
  uint32_t max_queued_registrations = 4096;
  uint32_t max_queued_deployments = 1024;
  // The same queues' most bytes.
  uint64_t max_queued_registration_bytes = 1u << 20;
  uint64_t max_queued_deployment_bytes = 16u << 20;
  RpcBodyLimits body;
  static void augment_args(CLI::App& app);
  static ArgsResult<CoordinatorEdgeArgs> from_arg_matches(const CLI::App& app);
};

struct RealmConfig {
  uint32_t node_id = 1;
  uint32_t realm_id = 0;
  std::optional<int64_t> max_processed_end_caps_per_block;
  static void augment_args(CLI::App& app);
  static ArgsResult<RealmConfig> from_arg_matches(const CLI::App& app);
  friend bool operator==(const RealmConfig&, const RealmConfig&) = default;
};

struct RedisConfig {
  std::string redis_uri;
  std::optional<size_t> pool_size;
  size_t pool_size_or_default() const { return pool_size.value_or(10); }
  static void augment_args(CLI::App& app);
  static ArgsResult<RedisConfig> from_arg_matches(const CLI::App& app);
  friend bool operator==(const RedisConfig&, const RedisConfig&) = default;
};

struct QueueConfig {
  std::string queue_biz_key;
  static void augment_args(CLI::App& app);
  friend bool operator==(const QueueConfig&, const QueueConfig&) = default;
};

struct RPCConfig {
  std::string listen_addr;
  std::string coordinator_addr;
  // One reward-proof call: its most job ids, and the time all its coordinator calls share.
  uint32_t max_reward_proof_jobs = 64;
  uint32_t reward_proof_timeout_secs = 60;
  RpcBodyLimits body;
  static void augment_args(CLI::App& app);
  static ArgsResult<RPCConfig> from_arg_matches(const CLI::App& app);
  friend bool operator==(const RPCConfig&, const RPCConfig&) = default;
};

struct RealmNodeConfig {
  RealmConfig realm;
  BackendConfig backend;
  RedisConfig redis;
  QueueConfig queue;
  std::string config_path;
  // How long the processor waits for a checkpoint's sync record that is missing from
  // Redis (the realm edge publishes it again) before it stops.
  uint32_t sync_record_wait_secs = 120;
  static void augment_args(CLI::App& app);
  static ArgsResult<RealmNodeConfig> from_arg_matches(const CLI::App& app);
};

struct RealmEdgeConfig {
  RPCConfig rpc;
  RealmConfig realm;
  BackendConfig backend;
  RedisConfig redis;
  QueueConfig queue;
  std::string config_path;
  static void augment_args(CLI::App& app);
  static ArgsResult<RealmEdgeConfig> from_arg_matches(const CLI::App& app);
};

std::ostream& operator<<(std::ostream& os, const CoordinatorQueueArgs& a);
std::ostream& operator<<(std::ostream& os, const CoordinatorProcessorArgs& a);
std::ostream& operator<<(std::ostream& os, const RpcBodyLimits& a);
std::ostream& operator<<(std::ostream& os, const CoordinatorEdgeArgs& a);
std::ostream& operator<<(std::ostream& os, const RealmConfig& a);
std::ostream& operator<<(std::ostream& os, const RedisConfig& a);
std::ostream& operator<<(std::ostream& os, const QueueConfig& a);
std::ostream& operator<<(std::ostream& os, const RPCConfig& a);
std::ostream& operator<<(std::ostream& os, const RealmNodeConfig& a);
std::ostream& operator<<(std::ostream& os, const RealmEdgeConfig& a);

template <class T>
std::string debug_text(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

}  // namespace vyn_node::config
