// The coordinator edge role: start-up, the token layer and the server.

#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/common/serve.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vyn_core/network.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"
#include "vyn_node/watcher/kept_events.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_utils/rpc/descriptors.hpp"

namespace vyn_node::coordinator::edge {

namespace asio = boost::asio;

namespace {

// Answers JSON-RPC over POST with the request's bearer token (if any) handed to the
// methods; the Authorization header itself goes no further. The server has admitted the
// body already (a JSON-RPC route) under the same bounds: it is not read twice. The body is
// the request's own, which the server keeps until this answer is done (as the meter).
asio::awaitable<rpc::RouteReply> serve_post(std::shared_ptr<CoordinatorEdgeHandler> handler,
                                            std::shared_ptr<const rpc::MethodTable> plain, std::optional<std::string> header,
                                            std::string_view body, const rpc::detail::ReplyMeter* meter,
                                            std::shared_ptr<rpc::CallContext> call) {
  // token_of_header gets no secret, so this step cannot check a signature. The token travels on
  // inside the method closures, which pass it to the handler along with the call's parameters.
  auto auth = jwt::token_of_header(header);
  std::optional<std::string> answer;
  if (auth) {
    // The method closures hold the token, so a request that carries one gets a table built for it
    // alone, while the others share the table made at start-up. The dispatch is awaited inside
    // this block because the table is a local that the running methods still use.
    auto table = build_method_table(handler, std::move(auth));
    if (table) answer = co_await rpc::detail::dispatch_admitted(*table, body, handler->limits.dispatch, meter, call);
  } else {
    answer = co_await rpc::detail::dispatch_admitted(*plain, body, handler->limits.dispatch, meter, std::move(call));
  }
  rpc::RouteReply reply;
  // An empty answer means there is nothing to send back, as with a JSON-RPC body made up only of
  // notifications: the reply is a bare 204 without a Content-Type.
  if (!answer) {
    reply.status = 204;
    co_return reply;
  }
  reply.headers.emplace_back("Content-Type", "application/json");
  reply.body = std::move(*answer);
  co_return reply;
}

// The coroutine gets copies of everything: the route's closure may be a temporary.
rpc::RouteHandler token_route(std::shared_ptr<CoordinatorEdgeHandler> handler, std::shared_ptr<const rpc::MethodTable> plain) {
  // The closure shares ownership of the handler and the table, and each call takes its own shares
  // from it, so a call in flight keeps both alive.
  return [handler, plain](const rpc::HttpRequest& req) {
    // Stays empty when the request has no Authorization header; serve_post then finds no token and
    // uses the shared table.
    std::optional<std::string> header;
    if (auto it = req.find(boost::beast::http::field::authorization); it != req.end())
      header = std::string(it->value().data(), it->value().size());
    return serve_post(handler, plain, std::move(header), req.body(), rpc::route_meter(req), rpc::route_call_context(req));
  };
}

}  // namespace

// Sets only the limits that the arguments carry. The other fields, dispatch.reply_limit among
// them, keep the defaults of EdgeLimits, and run_edge fills in dispatch.admission later, once the
// server's own bounds are settled.
EdgeLimits edge_limits(const config::CoordinatorEdgeArgs& args) {
  EdgeLimits l;
  l.max_reward_proof_jobs = args.max_reward_proof_jobs;
  l.reward_proof_timeout = std::chrono::seconds(args.reward_proof_timeout_secs);
  l.max_queued_registrations = args.max_queued_registrations;
  l.max_queued_deployments = args.max_queued_deployments;
  l.max_queued_registration_bytes = args.max_queued_registration_bytes;
  l.max_queued_deployment_bytes = args.max_queued_deployment_bytes;
  l.dispatch.work_limit = args.body.work_limit;
  l.dispatch.deadline = std::chrono::milliseconds(args.body.batch_deadline_ms);
  return l;
}

NodeResult<asio::ip::tcp::endpoint> parse_listen_addr(const std::string& text) {
  // The last colon is the separator, since an IPv6 address has colons of its own.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size())
    return std::unexpected(NodeError(fmt::format("invalid listen address {}: expected ip:port", text)));
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  // Only literal addresses pass: no name is resolved, so "localhost:80" is refused. The error_code
  // overload reports a bad address as a value instead of an exception.
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected(NodeError(fmt::format("invalid listen address {}: {} is not an IP address", text, host)));
  const std::string port_text = text.substr(colon + 1);
  // The length and digit checks come first so that std::stoul can neither throw nor overflow: at
  // most 99999 reaches the range check, and 70000 is turned away there. Port 0 passes and leaves
  // the choice of port to the system.
  if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port_text) > 65535)
    return std::unexpected(NodeError(fmt::format("invalid listen address {}: bad port", text)));
  return asio::ip::tcp::endpoint(address, static_cast<uint16_t>(std::stoul(port_text)));
}

// Brings the edge up in dependency order: storage and Redis, the handler's context, whitelist and
// watcher, the method table, the address and secret, then the server and the event sender. A step
// that fails ends the coroutine with its error, and all of them except the sender come before
// serving starts. The arguments are taken by value because the coroutine uses them across its
// suspensions.
asio::awaitable<NodeResult<void>> run_edge(config::CoordinatorEdgeArgs args, EdgeRunSettings settings) {
  spdlog::info("🚀 Starting coordinator edge node...");
  spdlog::info("✅ Loaded config: {}", config::debug_text(args));
  spdlog::info("🚀 Initializing coordinator edge handler...");
  spdlog::info("🗄️ Initializing storage backend...");
  auto opened = co_await VYNStore::create(args.backend.to_backend());
  if (!opened) co_return std::unexpected(NodeError("Failed to open the state store", opened.error().message));
  auto store = std::make_shared<const VYNStore>(std::move(*opened));
  // The configured size is raised to the queue's minimum when it is smaller, so a setting of 0
  // still gives a usable pool. The same size goes to the task store, which is opened from the same
  // URI.
  const size_t pool_size = std::max<size_t>(args.redis_pool_size, vyn_store::queue::task_queue::MIN_POOL_SIZE);
  auto pool = co_await vyn_store::queue::new_redis_async_pool(args.redis_uri, pool_size);
  if (!pool) co_return std::unexpected(NodeError("Failed to create Redis pool", pool.error().message));
  auto task_store = co_await VProvingTaskStoreImpl::create(args.redis_uri, pool_size);
  if (!task_store) co_return std::unexpected(NodeError(task_store.error().message));
  auto queue = std::make_shared<const ProofStoreRedisAsync>(args.queue_args.queue_biz_key, std::move(*pool));
  auto verifier = std::make_shared<const GenericCircuitVerifier>(
      settings.make_verifier ? settings.make_verifier() : verifier::get_cached_generic_verifier());
  // Filled in step by step below. The method table and the routes share this one object, so its
  // fields have to be in place before the server starts.
  auto handler = std::make_shared<CoordinatorEdgeHandler>();
  handler->limits = edge_limits(args);
  handler->context =
      CoordinatorEdgeContext::make(store, queue, verifier, CoordinatorConfig::get_standard(), settings.verify_threads);
  // Asks the context just assigned, so it cannot move above that line. The value is the newest
  // checkpoint at start-up, and a failed read stops the start.
  auto start_checkpoint = co_await handler->context.get_latest_checkpoint_id();
  if (!start_checkpoint) co_return std::unexpected(start_checkpoint.error());
  handler->context.start_checkpoint_id = *start_checkpoint;
  auto ex = co_await asio::this_coro::executor;
  auto whitelist = WhiteListCache::for_network(args.config_path, ex, vyn_prover::secp_signature_circuit_fingerprint());
  if (!whitelist) co_return std::unexpected(whitelist.error());
  (*task_store)->set_unproven_claim_share(whitelist->rules().unproven_claim_share_permille);
  spdlog::info("📡 Initializing watcher client...");
  auto watcher = co_await watcher_service::WatcherClient::create(args.redis_uri);
  if (!watcher) co_return std::unexpected(watcher.error());
  spdlog::info("✅ Watcher client initialized successfully");

  // One object plays both parts: the same ProofStoreRedisAsync is the job queue and the store that
  // the reward proofs read commitments and worker keys from.
  handler->queue = queue;
  handler->proof_store = queue;
  handler->store = store;
  // From here the local task_store is moved from. The whitelist's claim share was set through it
  // above, and later uses go through the handler.
  handler->task_store = std::move(*task_store);
  handler->whitelist = std::move(*whitelist);
  handler->watcher_client = std::make_shared<const watcher_service::WatcherClient>(std::move(*watcher));
  // Built without a token, for callers that present none. A merge failure therefore shows up here
  // at start-up, before a port is opened.
  auto table = build_method_table(handler);
  if (!table) co_return std::unexpected(table.error());

  auto endpoint = parse_listen_addr(args.listen_addr);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  std::string secret_text;
  // A secret in the settings wins over the environment, which is read only when the settings give
  // none.
  if (settings.jwt_secret) {
    secret_text = *settings.jwt_secret;
  } else {
    const char* env = std::getenv("JWT_SECRET");
    if (!env) co_return std::unexpected(NodeError("JWT_SECRET environment variable not set"));
    secret_text = env;
  }
  // Parsed here so that a malformed secret stops the start. The text itself is what the handler
  // and the known_caller check keep and use.
  auto secret = jwt::JwtSecret::from_hex(secret_text);
  if (!secret) {
    NodeError e(secret.error().message);
    if (!secret.error().source.empty()) e.causes.push_back(secret.error().source);
    co_return std::unexpected(std::move(e));
  }
  handler->jwt_secret_text = secret_text;

  rpc::ServerConfig cfg;
  cfg.host = endpoint->address().to_string();
  cfg.port = endpoint->port();
  // Comes before the assignments below, so that the values from the arguments are the ones that
  // stay.
  set_edge_server_limits(cfg);
  cfg.max_connections_per_address = args.body.max_connections_per_address;
  cfg.rpc_limits = handler->limits.dispatch;
  cfg.admission.max_tree_bytes = args.body.max_tree_bytes;
  // The routes below dispatch bodies the server admitted with its own bounds.
  handler->limits.dispatch.admission = cfg.admission;
  cfg.cors = rpc::CorsConfig{"*", "*", "POST, OPTIONS"};
  // The realm edges, holding tokens signed with the edge's secret, keep their slots against strangers.
  cfg.known_caller = [secret_text](const rpc::HttpRequest& req) {
    const auto it = req.find(boost::beast::http::field::authorization);
    if (it == req.end()) return false;
    const auto auth = jwt::token_of_header(std::string_view(it->value().data(), it->value().size()));
    // A parsed token is not enough: the caller counts as known only if the token also decrypts
    // under this edge's secret.
    return auth && vyn_rollup_utils::jwt::decrypt_jwt_token(secret_text, auth->token).has_value();
  };
  // A copy for the POST routes, since the original table is moved into the server below. Both
  // copies lead to the same handler.
  auto plain = std::make_shared<const rpc::MethodTable>(*table);
  rpc::Routes routes;
  (void)routes.add(boost::beast::http::verb::post, "/", token_route(handler, plain), rpc::RouteBody::JsonRpc);
  (void)routes.add(boost::beast::http::verb::post, "/*", token_route(handler, plain), rpc::RouteBody::JsonRpc);
  (void)routes.add_websocket_rpc("/");
  const rpc::DescriptorFit fit = rpc::fit_descriptors(cfg);
  auto server = rpc::Server::start(ex, cfg, std::move(*table), std::move(routes));
  if (!server) co_return std::unexpected(NodeError(server.error().message));
  spdlog::info("🚀 Coordinator Edge RPC server now running on http://{}{}", args.listen_addr, fit.note());
  // Reports the endpoint actually bound, which is how a caller that asked for port 0 learns the
  // port it got.
  if (settings.on_serving) settings.on_serving((*server)->local_endpoint());

  vyn_node::watcher::KeptEventSettings kept;
  // Both prefixes come from the queue's own business key, so the sender looks under the same key
  // that this edge's queue was made with.
  kept.guta_prefix = vyn_node::watcher::kept_guta_event_prefix(queue->biz_key());
  // The processor's commit events too: it keeps each before its push, on this Redis.
  kept.commit_prefix = vyn_node::watcher::kept_commit_event_prefix(queue->biz_key());
  vyn_node::watcher::spawn_kept_event_sender(ex, handler->task_store->redis_pool(), handler->watcher_client, std::move(kept));

  // Holds the coroutine, and with it the server and the handler, until a stop is requested.
  // Leaving this await is the normal end, so the result is a success.
  co_await serve_until_stopped(**server, settings.stop);
  co_return NodeResult<void>{};
}

}  // namespace vyn_node::coordinator::edge
