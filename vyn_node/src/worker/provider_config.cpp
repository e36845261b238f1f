/*
 * Reads a provider's JSON configuration and asks the coordinator for the user id that belongs to a
 * public key. Config is checked while it is read, so one that is returned has a first coordinator
 * with an address. WorkerCoordinatorClient wraps a single RPC method and repeats it under the
 * RetryConfig it was created with.
 */
#include "vyn_node/worker/provider_config.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_node::provider {

using Json = nlohmann::json;

namespace {

NodeError missing(std::string_view f) { return NodeError(fmt::format("missing field `{}`", f)); }

}  // namespace

NodeResult<Config> Config::from_json_text(std::string_view text) {
  auto parsed = vyn_rollup_utils::rpc::parse_json(text);
  if (!parsed) return std::unexpected(NodeError(parsed.error()));
  // Comes before find, so an array or a bare number gets a clear message.
  if (!parsed->is_object()) return std::unexpected(NodeError("invalid type, expected struct Config"));
  auto net = parsed->find("network");
  if (net == parsed->end()) return std::unexpected(missing("network"));
  auto network = NetworkConfig::from_json(*net);
  if (!network) return std::unexpected(NodeError(network.error().message));
  // The request rules are read from the top-level object, beside "network" and not inside it.
  auto requests = RequestRules::from_json(*parsed);
  if (!requests) return std::unexpected(requests.error());
  Config c{std::move(*network), *requests};
  // The emptiness test has to come first, since indexing an empty list is undefined. Only the
  // first coordinator's address is checked.
  if (c.network.coordinator_configs.empty() || c.network.coordinator_configs[0].rpc_url.empty())
    return std::unexpected(NodeError("the network configuration names no coordinator address"));
  return c;
}

// The path appears in the error for a file that cannot be opened, but errors about its content
// come straight from from_json_text and do not name it.
NodeResult<Config> Config::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(NodeError(fmt::format("cannot read {}: {}", path, std::strerror(errno))));
  std::ostringstream ss;
  ss << in.rdbuf();
  return from_json_text(ss.str());
}

}  // namespace vyn_node::provider

namespace vyn_node::worker {

namespace asio = boost::asio;

NodeResult<WorkerCoordinatorClient> WorkerCoordinatorClient::create(std::string url, RetryConfig retry) {
  auto c = vyn_rollup_utils::rpc::RpcClient::create(std::move(url), vyn_rollup_utils::rpc::node_client_config());
  if (!c) return std::unexpected(NodeError("cannot build the JSON-RPC client", c.error().message));
  return WorkerCoordinatorClient(std::move(*c), retry);
}

asio::awaitable<NodeResult<uint64_t>> WorkerCoordinatorClient::get_user_id(std::string pk) const {
  spdlog::debug("Requesting user ID for public key: {}", pk);
  auto client = client_;
  // A lambda coroutine finds its captures in the lambda object, not in its own frame. attempt is a
  // local that outlives the co_await below, so the captures stay valid through each try.
  auto attempt = [client, pk]() -> asio::awaitable<NodeResult<uint64_t>> {
    // The parameters and the method name are moved into the call, so each attempt builds them
    // anew.
    nlohmann::json params = nlohmann::json::array();
    params.push_back(pk);
    std::string method = "vyn_get_user_id";
    auto r = co_await client.async_call(std::move(method), std::move(params), std::nullopt,
                                        vyn_rollup_utils::rpc::RECORD_REPLY_BOUNDS);
    if (!r) co_return std::unexpected(NodeError(std::string("vyn_get_user_id failed"), r.error().message));
    // A reply of the wrong type counts as a failed attempt, like a failed call. Negative numbers,
    // strings and null all end here, before get could throw.
    if (!r->is_number_unsigned())
      co_return std::unexpected(NodeError(std::string("vyn_get_user_id failed"), std::string("expected an unsigned integer")));
    const uint64_t id = r->get<uint64_t>();
    co_return id;
  };
  std::string op = "get_user_id for " + pk;
  auto id = co_await retry_with_backoff(std::move(op), retry_, attempt);
  if (!id) {
    spdlog::error("❌ Failed to get user_id after all retries - public key: {}", pk);
    // The two causes share one message because they are not told apart here; the text of the last
    // error follows it for the details.
    co_return std::unexpected(NodeError("User not whitelisted or coordinator unreachable: " + id.error().debug()));
  }
  spdlog::info("✅ Retrieved user_id: {} for public key: {}", *id, pk);
  co_return *id;
}

}  // namespace vyn_node::worker
