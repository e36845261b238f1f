// The realm edge role: start-up, the shared context and the server.

#include "vyn_node/realm/edge/mod.hpp"
#include "vyn_node/common/serve.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vyn_core/network.hpp"
#include "vyn_node/realm/edge/sync.hpp"
#include "vyn_node/watcher/kept_events.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_circuit/verify_witness/verify_witness.hpp"
#include "vyn_store/store/realm/realm_store.hpp"
#include "vyn_rollup_utils/rpc/descriptors.hpp"

namespace vyn_node::realm::edge {

namespace asio = boost::asio;
using Reader = vyn_store::store::realm::VYNRealmStoreReaderAsync;

// Threads set apart for checking proofs. The context spawns its checks here, so that long
// computation does not hold up the executor that serves requests.
VerifyPool::VerifyPool(size_t threads) : pool_(threads) {}

namespace {
// Half the hardware threads, but at least two: 16 gives 8, and 2 gives 2. The standard allows
// `hardware_concurrency` to return 0 when the count is unknown, and the minimum covers that too.
size_t default_verify_threads() {
  const size_t hw = std::thread::hardware_concurrency();
  return std::max<size_t>(2, hw / 2);
}
}  // namespace

// Assembles the state shared by the edge's handlers and tasks. A null `verify_pool` or
// `contract_heights` asks for a default; the other pointers are stored as given.
std::shared_ptr<const RealmEdgeContext> RealmEdgeContext::create(
    std::shared_ptr<const kvv::KVVBinaryStore> store, std::shared_ptr<const ProofStoreRedisAsync> drain_queue,
    std::shared_ptr<const ProofStoreRedisAsync> proof_store, std::shared_ptr<const GenericCircuitVerifier> verifier,
    RealmConfig realm_config, std::shared_ptr<VerifyPool> verify_pool,
    std::shared_ptr<const ContractHeights> contract_heights) {
  auto c = std::make_shared<RealmEdgeContext>();
  // This must come before `store` is moved from on the next line, because the default heights are
  // built from it.
  c->contract_heights = contract_heights ? std::move(contract_heights) : ContractHeights::from_store(store);
  c->store = std::move(store);
  c->drain_queue = std::move(drain_queue);
  c->proof_store = std::move(proof_store);
  c->verifier = std::move(verifier);
  c->realm_config = std::move(realm_config);
  c->verify_pool = verify_pool ? std::move(verify_pool) : std::make_shared<VerifyPool>(default_verify_threads());
  return c;
}

// Reads the latest block state on every call and keeps nothing, so two calls may return different
// checkpoints.
asio::awaitable<NodeResult<uint64_t>> RealmEdgeContext::get_checkpoint_id_async() const {
  auto state = co_await Reader::get_latest_l2_block_state(*store);
  if (!state) co_return std::unexpected(NodeError(state.error().message));
  co_return state->checkpoint_id;
}

// Runs the check on the verify pool and resumes the caller with its outcome. Only a pointer to the
// proof is passed across, so the caller must keep the proof alive until this has been awaited to
// the end.
asio::awaitable<NodeResult<void>> RealmEdgeContext::verify_proof_of_type(
    vyn_core::ProvingJobCircuitType type, const varnak2::ProofWithPublicInputs& proof) const {
  // The task takes its own shared pointer, so the verifier stays alive on the pool thread without
  // the closure capturing `this`.
  auto verifier_handle = verifier;
  const varnak2::ProofWithPublicInputs* p = &proof;
  // A named closure: GCC 12 mishandles a lambda temporary in a co_await statement.
  auto task = [verifier_handle, type, p]() -> asio::awaitable<NodeResult<void>> {
    // This is a plain blocking call that occupies a pool thread until it finishes, so the number
    // of threads bounds how many run at once.
    auto v = verifier_handle->verify_proof_of_type(type, *p);
    if (!v) co_return std::unexpected(NodeError(v.error().message));
    co_return NodeResult<void>{};
  };
  // `co_spawn` keeps the moved closure for as long as its coroutine runs, so the captures remain
  // valid there.
  auto r = co_await asio::co_spawn(verify_pool->pool(), std::move(task), asio::use_awaitable);
  co_return r;
}

// Unlike the check by type, this one also takes the proof store and is itself a coroutine, so it
// may suspend while on the pool. The proof is again passed by pointer and must outlive the await.
asio::awaitable<NodeResult<void>> RealmEdgeContext::check_job_proof(const varnak2::ProofWithPublicInputs& proof,
                                                                   const VProvingJobDataID& job_id) const {
  auto verifier_handle = verifier;
  auto store_handle = proof_store;
  const varnak2::ProofWithPublicInputs* p = &proof;
  // The job id is copied into the task, so of the caller's arguments only the proof is still
  // referred to from the pool.
  const VProvingJobDataID id = job_id;
  const uint8_t top_height = realm_config.realm_level;
  auto task = [verifier_handle, store_handle, p, id, top_height]() -> asio::awaitable<NodeResult<void>> {
    auto v = co_await vyn_rollup_circuit::verify_witness::verify_witness_and_proof(*verifier_handle, *store_handle, *p, id,
                                                                                   top_height);
    if (!v) co_return std::unexpected(NodeError(v.error().message));
    co_return NodeResult<void>{};
  };
  auto r = co_await asio::co_spawn(verify_pool->pool(), std::move(task), asio::use_awaitable);
  co_return r;
}

// ---- start-up ----

asio::awaitable<NodeResult<std::shared_ptr<const ProofStoreRedisAsync>>> creat_redis_store(config::RealmEdgeConfig config) {
  // `config` was taken by value, so the coroutine owns its strings across this suspension. Without
  // a configured size the pool gets 10 connections.
  auto pool = co_await vyn_store::queue::new_redis_async_pool(config.redis.redis_uri, config.redis.pool_size.value_or(10));
  if (!pool) co_return std::unexpected(NodeError("Failed to create Redis pool", pool.error().message));
  auto store = std::make_shared<const ProofStoreRedisAsync>(config.queue.queue_biz_key, std::move(*pool));
  spdlog::debug("created proof store successfully!");
  co_return store;
}

namespace {

// The port stays text because the resolver takes it as a string.
struct HostPort {
  std::string host;
  std::string port;
};

// Splits at the last colon, so an IPv6 address keeps its own: "[::1]:8080" gives host "::1" and
// port "8080". A missing colon or an empty port is refused, while ":8080" passes with an empty
// host.
NodeResult<HostPort> split_listen_addr(const std::string& addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos || colon + 1 == addr.size())
    return std::unexpected(NodeError(fmt::format("invalid listen address {}: expected host:port", addr)));
  std::string host = addr.substr(0, colon);
  // The brackets only mark where an IPv6 address ends; the resolver wants the bare address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return HostPort{host, addr.substr(colon + 1)};
}

// Resolves the address and binds the first socket address that takes it.
asio::awaitable<NodeResult<std::shared_ptr<rpc::Server>>> bind_server(const std::string& listen_addr,
                                                                       rpc::ServerConfig base, rpc::MethodTable table) {
  auto hp = split_listen_addr(listen_addr);
  if (!hp) co_return std::unexpected(hp.error());
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  // `as_tuple` delivers a resolver failure as `ec` instead of an exception, so it can be returned
  // like the other errors.
  auto [ec, results] = co_await resolver.async_resolve(hp->host, hp->port, asio::as_tuple(asio::use_awaitable));
  if (ec || results.empty()) co_return std::unexpected(NodeError("could not resolve to any address"));
  std::string last_error = "could not resolve to any address";
  for (const auto& entry : results) {
    // Each attempt starts again from `base`, so nothing carries over from an address that failed.
    // The routes are rebuilt as well, since they are moved into the server.
    rpc::ServerConfig cfg = base;
    cfg.host = entry.endpoint().address().to_string();
    cfg.port = entry.endpoint().port();
    // WebSocket clients are served JSON-RPC on the same port.
    rpc::Routes routes;
    (void)routes.add_websocket_rpc("/");
    auto server = rpc::Server::start(ex, cfg, table, std::move(routes));
    if (server) co_return std::move(*server);
    // Overwritten on each failure, so when no address can be bound the caller sees the reason for
    // the last one.
    last_error = server.error().message;
  }
  co_return std::unexpected(NodeError(last_error));
}

}  // namespace

// Builds the stores, verifier, context and handler first, then binds the server, then starts the
// background tasks, so a request never meets a half-built handler. An error before the bind simply
// returns; a background task that fails to start also stops the server. Otherwise it runs until
// `settings.stop`.
asio::awaitable<NodeResult<void>> run_realm_edge(config::RealmEdgeConfig config, RealmEdgeRunSettings settings) {
  const uint32_t realm_id = config.realm.realm_id;
  spdlog::info("Starting Realm Edge node with realm_id: {}", realm_id);
  spdlog::debug("Realm Edge node config: {}", config::debug_text(config));

  auto proof_store = co_await creat_redis_store(config);
  if (!proof_store) co_return std::unexpected(proof_store.error());

  // The task store opens connections of its own, apart from the proof store's pool, with a default
  // size of 20.
  auto task_store = co_await VProvingTaskStoreImpl::create(config.redis.redis_uri, config.redis.pool_size.value_or(20));
  if (!task_store) co_return std::unexpected(NodeError("Failed to create task store", task_store.error().message));

  auto opened = co_await VYNStore::create(config.backend.to_backend());
  if (!opened) co_return std::unexpected(NodeError("Failed to open the state store", opened.error().message));
  auto store = std::make_shared<const VYNStore>(std::move(*opened));
  spdlog::debug("created store reader successfully!");

  // A verifier supplied through the settings takes precedence over the cached one.
  auto verifier = std::make_shared<const GenericCircuitVerifier>(
      settings.make_verifier ? settings.make_verifier() : verifier::get_cached_generic_verifier());
  spdlog::debug("created proof verifier successfully!");

  RealmConfig realm_config = RealmConfig::get_standard(realm_id);
  spdlog::debug("created realm config successfully!");

  // Zero threads in the settings means the default count.
  auto verify_pool = std::make_shared<VerifyPool>(settings.verify_threads ? settings.verify_threads : default_verify_threads());
  // The realm's store holds no contract leaves: their heights come from the coordinator.
  auto contract_heights = ContractHeights::from_coordinator(config.rpc.coordinator_addr);
  if (!contract_heights) co_return std::unexpected(contract_heights.error());
  // One Redis store fills both roles, drain queue and proof store. Passing the coordinator's
  // heights keeps `create` from falling back to the realm's own store.
  auto context = RealmEdgeContext::create(store, *proof_store, *proof_store, verifier, realm_config, verify_pool,
                                          std::move(*contract_heights));

  rpc::ServerConfig server_config;
  // The edge's general limits go in first so that the configured values below have the last word.
  set_edge_server_limits(server_config);
  server_config.rpc_limits.work_limit = config.rpc.body.work_limit;
  server_config.rpc_limits.deadline = std::chrono::milliseconds(config.rpc.body.batch_deadline_ms);
  server_config.admission.max_tree_bytes = config.rpc.body.max_tree_bytes;
  server_config.max_connections_per_address = config.rpc.body.max_connections_per_address;
  // Any origin and any request header, for POST.
  server_config.cors = rpc::CorsConfig{"*", "*", "POST, OPTIONS"};

  auto ex = co_await asio::this_coro::executor;
  // The rules are also needed by the task store, which takes its claim share from them before both
  // objects are moved into the handler.
  auto whitelist = WhiteListCache::for_network(config.config_path, ex, vyn_prover::secp_signature_circuit_fingerprint());
  if (!whitelist) co_return std::unexpected(whitelist.error());
  (*task_store)->set_unproven_claim_share(whitelist->rules().unproven_claim_share_permille);

  spdlog::info("📡 Initializing watcher client...");
  auto watcher = co_await watcher_service::WatcherClient::create(config.redis.redis_uri);
  if (!watcher) co_return std::unexpected(watcher.error());
  // The id has to be set now, because the client is shared as const from the next line on.
  watcher->set_node_id(std::to_string(realm_id));
  auto watcher_client = std::make_shared<const watcher_service::WatcherClient>(std::move(*watcher));
  spdlog::info("✅ Watcher client initialized successfully");

  // Taken before the task store is moved into the handler, since the event sender started further
  // down still needs this pool.
  const auto kept_pool = (*task_store)->redis_pool();
  auto handler = RealmEdgeHandler::create(context, *proof_store, std::move(*task_store), std::move(*whitelist),
                                          watcher_client, config.rpc.coordinator_addr,
                                          RewardProofLimits{config.rpc.max_reward_proof_jobs,
                                                            std::chrono::seconds(config.rpc.reward_proof_timeout_secs)});
  if (!handler) co_return std::unexpected(handler.error());

  auto table = build_method_table(*handler);
  if (!table) co_return std::unexpected(table.error());

  const rpc::DescriptorFit fit = rpc::fit_descriptors(server_config);
  auto server = co_await bind_server(config.rpc.listen_addr, server_config, std::move(*table));
  if (!server) co_return std::unexpected(server.error());
  spdlog::info("Realm Edge node started on {}{}", config.rpc.listen_addr, fit.note());
  // Reports the endpoint actually bound, which is how a caller that listened on port 0 learns the
  // real port.
  if (settings.on_serving) settings.on_serving((*server)->local_endpoint());

  // The server is already accepting connections here, so a failure must stop it before the error
  // is returned.
  auto forwarding = co_await spawn_realm_job_update_task(realm_id, config.rpc.coordinator_addr, *proof_store, context);
  if (!forwarding) {
    (*server)->stop();
    co_return std::unexpected(forwarding.error());
  }
  auto syncing = spawn_active_checkpoint_sync_task(realm_id, store, *proof_store, config.rpc.coordinator_addr, ex);
  if (!syncing) {
    (*server)->stop();
    co_return std::unexpected(syncing.error());
  }

  // Besides completions, the commits of the realm's blocks its processor could not push.
  vyn_node::watcher::KeptEventSettings kept;
  // The prefix combines the queue key with the realm id, which ties this sender to its own realm's
  // events.
  kept.commit_prefix = vyn_node::watcher::kept_realm_commit_event_prefix(config.queue.queue_biz_key, realm_id);
  vyn_node::watcher::spawn_kept_event_sender(ex, kept_pool, watcher_client, std::move(kept));

  // Waits here for as long as the node serves. This frame holds the server's shared pointer, so
  // returning earlier would drop that hold on it.
  co_await serve_until_stopped(**server, settings.stop);
  co_return NodeResult<void>{};
}

}  // namespace vyn_node::realm::edge
