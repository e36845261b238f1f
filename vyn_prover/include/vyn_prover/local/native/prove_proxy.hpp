#pragma once
// The prove proxy: a JSON-RPC server that proves user sessions for other user tools with
// one set of locally built session circuits. It keeps no per-client state; registered
// contract circuits are shared by every client for the life of the process. Every proof
// runs on the blocking pool and is awaited, so connections keep being served meanwhile.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "vyn_prover/local/native/backend.hpp"
#include "vyn_prover/local/native/blocking_pool.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace vyn_prover::local::native {

// The largest reply the proxy sends.
inline constexpr size_t PROVE_PROXY_REPLY_LIMIT = 10'485'760;
inline constexpr size_t PROVE_PROXY_MAX_CONNECTIONS = 100;
inline constexpr const char* DEFAULT_PROVE_PROXY_LISTEN_ADDR = "0.0.0.0:9999";

struct ProveProxyServerProvider {
  std::shared_ptr<const ProveProxyRpcTrait> circuit_manager;
  // Filled once from the manager; only read afterwards.
  std::shared_ptr<const SessionCircuitInfoStore> circuit_info_store;

  // Builds every session circuit (tens of seconds).
  static ProveProxyServerProvider new_with_config(uint64_t network_id);
  static ProveProxyServerProvider from_backend(std::shared_ptr<const ProveProxyRpcTrait> backend);
};

// The eighteen methods, in protocol order, each answering "busy" at once while `pool` is full.
vyn_rollup_utils::rpc::MethodTable into_rpc(ProveProxyServerProvider state, std::shared_ptr<BlockingPool> pool);
// `table`'s methods, each answering "busy" (BUSY_ERROR_CODE) at once while `pool` is full;
// the local prover's table goes through it too.
vyn_rollup_utils::rpc::MethodTable answering_busy(const vyn_rollup_utils::rpc::MethodTable& table,
                                                  std::shared_ptr<BlockingPool> pool);

// JSON-RPC over WebSocket on the same address.
vyn_rollup_utils::rpc::Routes prove_proxy_routes();

// "ip:port" or "[ipv6]:port".
std::expected<std::pair<std::string, uint16_t>, std::string> parse_listen_addr(const std::string& text);

// The server configuration of the proxy at that address: CORS for any origin and header,
// the body and connection limits.
std::expected<vyn_rollup_utils::rpc::ServerConfig, std::string> prove_proxy_server_config(const std::string& listen_addr);

struct ProveProxyRunOptions {
  std::string listen_addr = DEFAULT_PROVE_PROXY_LISTEN_ADDR;
  size_t blocking_threads = DEFAULT_BLOCKING_THREADS;
  size_t blocking_queue = DEFAULT_BLOCKING_QUEUE;
  unsigned io_threads = 2;
  // Called with the bound port once the server listens (tests, start-up reports).
  std::function<void(uint16_t)> on_listening;
};

// Serves `state` until SIGINT or SIGTERM; an address that does not parse or cannot be
// bound is the error.
std::expected<void, std::string> run_prove_proxy_server_with(ProveProxyServerProvider state,
                                                             const ProveProxyRunOptions& options);
// Builds the circuits for the network and serves them.
std::expected<void, std::string> run_prove_proxy_server(const std::string& listen_addr, uint64_t network_id);

}  // namespace vyn_prover::local::native
