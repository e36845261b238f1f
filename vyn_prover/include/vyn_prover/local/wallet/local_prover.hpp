#pragma once
// The local prover: a JSON-RPC server that drives one wallet session for a client such
// as a web page. Every request presents the API key in the `x-api-key` header; session
// operations run on the blocking pool under one reader-writer lock, so no I/O thread
// waits on a proof or on the lock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/local/native/blocking_pool.hpp"
#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_prover/local/wallet/wallet_session.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace vyn_prover::local::wallet {

inline constexpr const char* DEFAULT_PROVER_LISTEN_ADDR = "0.0.0.0:8888";
inline constexpr const char* API_KEY_HEADER = "x-api-key";
inline constexpr int64_t INVALID_API_KEY_CODE = -32001;
// Contract calls one request may carry.
inline constexpr size_t DEFAULT_MAX_CALLS = 64;

struct LocalProverState {
  std::shared_ptr<const WalletSession> session;
  std::shared_ptr<native::BlockingPool> pool;
  std::shared_ptr<std::shared_mutex> lock = std::make_shared<std::shared_mutex>();
  // How long "vyn_prove_contract_calls" is awaited (the job goes on after).
  std::chrono::milliseconds prove_calls_timeout{60'000};
  size_t max_calls = DEFAULT_MAX_CALLS;
  // What the deploy methods build, checked before they build: functions, operations and
  // rows of each, and the bytes their circuits keep together.
  ContractCircuitLimits limits;
};

// The eleven methods, in protocol order, each answering "busy" at once while the pool is full.
vyn_rollup_utils::rpc::MethodTable local_prover_rpc(LocalProverState state);

// Refuses, before anything is decoded, a request whose `x-api-key` is not `api_key`
// (compared in constant time): HTTP 401 with -32001 "invalid or missing API key".
vyn_rollup_utils::rpc::AuthHook api_key_hook(std::array<uint8_t, 32> api_key);

// 64 hexadecimal digits, either case.
std::expected<std::array<uint8_t, 32>, std::string> parse_api_key(std::string_view text);

// CORS for any origin and header, the body and connection limits, the API key check; one
// body may weigh as much as a request of `max_calls` calls.
std::expected<vyn_rollup_utils::rpc::ServerConfig, std::string> local_prover_server_config(const std::string& listen_addr,
                                                                                          const std::string& api_key,
                                                                                          size_t max_calls = DEFAULT_MAX_CALLS);

// Whether the deploy methods may build the circuits of `functions` (a walk over each, nothing
// built): the error names the bound they pass.
std::expected<void, std::string> check_deploy_bounds(const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions,
                                                     const ContractCircuitLimits& limits);

struct ProverArgs {
  std::string rpc_config = "config.json";
  std::string listen_addr = DEFAULT_PROVER_LISTEN_ADDR;
  std::string api_key;
  size_t blocking_threads = native::DEFAULT_BLOCKING_THREADS;
  size_t blocking_queue = native::DEFAULT_BLOCKING_QUEUE;
  size_t max_calls = DEFAULT_MAX_CALLS;
  size_t max_connections_per_address = native::PROVE_PROXY_MAX_CONNECTIONS_PER_ADDRESS;
  // The deploy methods' bounds; the local backend's registry and circuit cache take them too.
  ContractCircuitLimits limits;
  std::function<void(uint16_t)> on_listening;
};

// The "network" object of the configuration file.
std::expected<RpcConfig, std::string> read_network_config(const std::string& path);

// Starts the session from the configuration and serves it until SIGINT or SIGTERM; the
// key, the address, the configuration and the session are checked before anything is
// served.
std::expected<void, std::string> run_server(const ProverArgs& args, uint64_t network_id);

}  // namespace vyn_prover::local::wallet
