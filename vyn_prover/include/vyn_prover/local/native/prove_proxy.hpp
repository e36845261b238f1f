#pragma once
// The prove proxy: a JSON-RPC server that proves user sessions for other user tools with
// one set of locally built session circuits. It keeps no per-client state; the contract
// and software-defined circuits clients register are shared by every client, within the
// registry's bounds and one memory bound for what is built (the least recently used giving
// way). Every proof and build runs on the blocking pool and is awaited, so connections keep
// being served meanwhile.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/local/native/backend.hpp"
#include "vyn_prover/local/native/blocking_pool.hpp"
#include "vyn_prover/local/native/circuit_cache.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace vyn_prover::local::native {

// The largest reply the proxy sends.
inline constexpr size_t PROVE_PROXY_REPLY_LIMIT = 10'485'760;
// An idle connection costs a descriptor and a few KiB: the bound is the memory account's.
// One address takes at most a sixteenth of the slots (a setting), as on every server.
inline constexpr size_t PROVE_PROXY_MAX_CONNECTIONS = 1024;
inline constexpr size_t PROVE_PROXY_MAX_CONNECTIONS_PER_ADDRESS = PROVE_PROXY_MAX_CONNECTIONS / 16;
inline constexpr const char* DEFAULT_PROVE_PROXY_LISTEN_ADDR = "0.0.0.0:9999";
// A batch starts no call once this long has passed since its start.
inline constexpr std::chrono::seconds BATCH_DEADLINE{60};

// What one call weighs in a body's work budget (DEFAULT_WORK_LIMIT): a proof or a circuit
// build a share such that one body carries no more of them than the pool queues, one
// function's walk at a registration a quarter of that, a look-up 1.
inline constexpr size_t PROOF_COST = vyn_rollup_utils::rpc::DEFAULT_WORK_LIMIT / DEFAULT_BLOCKING_QUEUE;
inline constexpr size_t WALK_COST = PROOF_COST / 4;
inline constexpr size_t LOOKUP_COST = 1;

struct ProveProxyServerProvider {
  std::shared_ptr<const ProveProxyRpcTrait> circuit_manager;
  // Filled once from the manager; only read afterwards.
  std::shared_ptr<const SessionCircuitInfoStore> circuit_info_store;
  // Built circuits: the local manager's own cache, so that its function circuits and the
  // software-defined ones share one bound.
  std::shared_ptr<CircuitCache> circuit_cache;
  // Software-defined circuits take the bounds of contract circuits (count, operations, rows).
  ContractCircuitLimits limits;

  // Builds every session circuit (tens of seconds).
  static ProveProxyServerProvider new_with_config(uint64_t network_id);
  static ProveProxyServerProvider from_backend(std::shared_ptr<const ProveProxyRpcTrait> backend);
  // Here, in the local manager's registry and in the cache.
  void set_limits(const ContractCircuitLimits& limits);
};

// The eighteen methods, in protocol order, each answering "busy" at once while `pool` is full.
vyn_rollup_utils::rpc::MethodTable into_rpc(ProveProxyServerProvider state, std::shared_ptr<BlockingPool> pool);

// What a call of a method costs, for the methods that do not cost PROOF_COST a call.
using CallCosts = std::map<std::string, vyn_rollup_utils::rpc::CostFn, std::less<>>;
// `table`'s methods, each answering "busy" (BUSY_ERROR_CODE) at once while `pool` is full and
// each weighed before a body runs: PROOF_COST a call unless `costs` names its cost, so that a
// method added later is bounded too. The local prover's table goes through it as well.
vyn_rollup_utils::rpc::MethodTable answering_busy(const vyn_rollup_utils::rpc::MethodTable& table,
                                                  std::shared_ptr<BlockingPool> pool, const CallCosts& costs = {});
// The elements of the array parameter at `index` or under one of `keys` (or, `member` given,
// of that member of an object parameter), at least 1: what a cost counts.
size_t counted_elements(const vyn_rollup_utils::rpc::Json& params, size_t index,
                        std::initializer_list<std::string_view> keys, std::string_view member = {});

// JSON-RPC over WebSocket on the same address.
vyn_rollup_utils::rpc::Routes prove_proxy_routes();

// "ip:port" or "[ipv6]:port".
std::expected<std::pair<std::string, uint16_t>, std::string> parse_listen_addr(const std::string& text);

// The server configuration of the proxy at that address: CORS for any origin and header,
// the body and connection limits.
std::expected<vyn_rollup_utils::rpc::ServerConfig, std::string> prove_proxy_server_config(const std::string& listen_addr);
// Every limit of what a client may make the proxy (and the local prover, which serves
// over the same settings) hold, set here rather than left to the layer's defaults.
void set_prover_server_limits(vyn_rollup_utils::rpc::ServerConfig& config);

struct ProveProxyRunOptions {
  std::string listen_addr = DEFAULT_PROVE_PROXY_LISTEN_ADDR;
  size_t blocking_threads = DEFAULT_BLOCKING_THREADS;
  size_t blocking_queue = DEFAULT_BLOCKING_QUEUE;
  unsigned io_threads = 2;
  size_t max_connections_per_address = PROVE_PROXY_MAX_CONNECTIONS_PER_ADDRESS;
  ContractCircuitLimits limits;
  std::chrono::milliseconds batch_deadline = BATCH_DEADLINE;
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
