/*
 * Loads the RPC configuration and sends a command's JSON-RPC calls to the realm and coordinator
 * nodes it lists. A configuration is parsed, checked and then turned into URL tables keyed by id;
 * user operations pick a URL from those tables and post through one shared HTTP client. Realm
 * calls are routed by dividing a user id by users_per_realm, and coordinator calls go to id 0. The
 * client charges the time of its posts to one running total, which a deadline can cap. Failures
 * come back as ProviderError, whose kind separates routing, unsent, transport, JSON and node
 * errors.
 */
#include "vyn_prover/local/provider.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lps_log.hpp"
#include "vyn_prover/local/args/json_text.hpp"
#include "pretty_json.hpp"
#include "util/log_text.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"
#include "vyn_rollup_utils/rpc/reply.hpp"

namespace vyn_prover::local {

namespace rpc = vyn_rollup_utils::rpc;
namespace log = lps_log;

namespace {

ProviderError read_error_of(const vyn_core::record::ReadError& e) { return ProviderError::json(e.what()); }

// One URL of a node's list, uniformly at random, with a generator per thread.
std::string_view pick(const std::vector<std::string>& urls) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Both bounds are inclusive. The list must not be empty, since size() - 1 would wrap around to
  // the largest size_t; callers test for that first. The returned view points into the list and
  // lives only as long as it.
  std::uniform_int_distribution<size_t> d(0, urls.size() - 1);
  return urls[d(rng)];
}

using detail::pretty;

}  // namespace

// ---- configuration ----

ProviderResult<RpcConfig> RpcConfig::from_json(const Json& network) {
  auto c = vyn_core::record::Codec<RpcConfig>::from_json(network);
  if (!c) return std::unexpected(read_error_of(c.error()));
  return std::move(*c);
}

ProviderResult<RpcConfig> RpcConfig::from_file_text(std::string_view text) {
  auto parsed = rpc::parse_json(text);
  if (!parsed) return std::unexpected(ProviderError::json(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(ProviderError::json("invalid type: " + vyn_core::record::json_type_text(Json(*parsed)) +
                                                                        ", expected a configuration object"));
  // Only the "network" section is used. If it is missing, null goes to the codec, so the failure
  // is reported in the same way as for any other unreadable section.
  auto it = parsed->find("network");
  return from_json(it == parsed->end() ? Json(nullptr) : Json(*it));
}

// Establishes what routing relies on: at least one realm and one coordinator, a non-zero divisor,
// and a URL in every entry. The first broken rule is the one reported.
ProviderResult<void> RpcConfig::check() const {
  if (realm_configs.empty()) return std::unexpected(ProviderError::config("assertion failed: config.realm_configs.len() > 0"));
  if (coordinator_configs.empty())
    return std::unexpected(ProviderError::config("assertion failed: config.coordinator_configs.len() > 0"));
  // Every realm lookup divides by it.
  if (users_per_realm == 0) return std::unexpected(ProviderError::config("users_per_realm must be above 0"));
  for (const auto& r : realm_configs)
    if (r.rpc_url.empty()) return std::unexpected(ProviderError::config("assertion failed: realm_config.rpc_url.len() > 0"));
  for (const auto& c : coordinator_configs)
    if (c.rpc_url.empty()) return std::unexpected(ProviderError::config("assertion failed: coordinator_config.rpc_url.len() > 0"));
  return {};
}

ProviderResult<RpcConfig> RpcConfig::read_file(const std::string& path) {
  auto text = args::read_text_file(path);
  if (!text) return std::unexpected(ProviderError::config(text.error()));
  // Puts the path in front of parse and check errors, which do not know the file they came from,
  // and leaves the error's kind as it was.
  const auto named = [&](ProviderError e) {
    e.message = path + ": " + e.message;
    return std::unexpected(std::move(e));
  };
  auto config = from_file_text(*text);
  if (!config) return named(std::move(config.error()));
  if (auto ok = config->check(); !ok) return named(std::move(ok.error()));
  return config;
}

// ---- transport ----

RpcClientSettings RpcClientSettings::for_command() {
  RpcClientSettings s;
  s.calls_deadline = std::chrono::milliseconds(900'000);
  const char* text = std::getenv("RPC_CALLS_DEADLINE_SECS");
  if (!text || !*text) return s;
  uint64_t secs = 0;
  const std::string_view v(text);
  // Comparing `end` with the end of the text makes the whole variable count: "600" sets ten
  // minutes, but "600s", " 600" and "-5" are ignored. So are 0, numbers too large for 64 bits and
  // anything above 365 days. In all those cases the 900 second default stays in force without an
  // error.
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
  if (ec == std::errc() && end == v.data() + v.size() && secs > 0 && secs <= 86'400 * 365) s.calls_deadline = std::chrono::seconds(secs);
  return s;
}

ProviderResult<HttpReply> RpcHttpClient::post_json(std::string_view url, std::string_view body,
                                                   std::optional<std::chrono::milliseconds> timeout) const {
  using std::chrono::milliseconds;
  const milliseconds own = timeout.value_or(settings_.default_timeout);
  // The time left is the deadline minus what earlier calls spent. With a 900 s deadline, 890 s
  // spent and a 30 s timeout, 10 s are left and this call gets 10 s. Without a deadline it equals
  // the call's own timeout, so the minimum below changes nothing.
  const milliseconds left = settings_.calls_deadline ? *settings_.calls_deadline - milliseconds(settings_.calls_spent_ms->load()) : own;
  const auto deadline_text = [&] {
    return fmt::format("the command's calls reached their deadline of {} s (RPC_CALLS_DEADLINE_SECS)",
                       std::chrono::duration_cast<std::chrono::seconds>(settings_.calls_deadline.value_or(milliseconds(0))).count());
  };
  if (left <= milliseconds(0)) return std::unexpected(ProviderError::not_sent(deadline_text() + "; not sent"));
  rpc::ClientConfig cfg;
  cfg.timeout = std::min(own, left);
  cfg.max_reply_bytes = settings_.max_reply_bytes;
  auto http = rpc::HttpClient::create(std::string(url), std::move(cfg));
  if (!http) return std::unexpected(ProviderError::not_sent(http.error().message));
  // Only the post itself is timed, and its duration is charged whether it succeeds or fails. Calls
  // refused before this point cost nothing.
  const auto start = std::chrono::steady_clock::now();
  auto reply = http->post(body, "application/json");
  *settings_.calls_spent_ms += std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (!reply) {
    // `left < own` means the deadline, not the call's own timeout, set the limit, so the message
    // names the setting that can be raised.
    if (reply.error().kind == rpc::ClientErrorKind::Timeout && left < own)
      return std::unexpected(ProviderError::transport(reply.error().message + "; " + deadline_text()));
    // Kept apart from a transport error because here the request never left; after a transport
    // error the node may already have acted on it.
    if (reply.error().not_sent) return std::unexpected(ProviderError::not_sent(reply.error().message));
    return std::unexpected(ProviderError::transport(reply.error().message));
  }
  return std::move(*reply);
}

// ---- construction and routing ----

ProviderResult<RpcProvider> RpcProvider::new_with_config_path(const std::filesystem::path& path, RpcClientSettings settings) {
  auto config = RpcConfig::read_file(path.string());
  if (!config) {
    // Taken as a whole, the file is the configuration's: its faults are configuration faults.
    config.error().kind = ProviderErrorKind::Config;
    return std::unexpected(std::move(config.error()));
  }
  return new_with_config(*config, std::move(settings));
}

ProviderResult<RpcProvider> RpcProvider::new_with_config(const RpcConfig& config, RpcClientSettings settings) {
  // The guard avoids building the indented text when info logging is off. Logging comes before the
  // check, so a refused configuration is still visible in the log.
  if (log::enabled(spdlog::level::info))
    spdlog::info("start rpc provider with config: {}", pretty(config));
  // Repeated even though read_file has already checked, because a caller may pass a configuration
  // it built itself.
  if (auto ok = config.check(); !ok) return std::unexpected(std::move(ok.error()));
  RpcProvider p;
  // Assignment by id means that of two entries with the same id, the later one replaces the
  // earlier one's URLs; they are not merged.
  for (const auto& r : config.realm_configs) p.realm_urls[r.id] = r.rpc_url;
  for (const auto& c : config.coordinator_configs) p.coordinator_urls[c.id] = c.rpc_url;
  p.client = std::make_shared<const RpcHttpClient>(std::move(settings));
  p.users_per_realm = config.users_per_realm;
  // Calls that route by the provider's own user go to realm 0 until this is set to another user's
  // id.
  p.user_id = 0;
  return p;
}

namespace {

// One text for a user whose realm has no edge here, whichever command meets it.
ProviderError unlisted_realm(uint64_t user_id, uint64_t realm) {
  return ProviderError::route(
      fmt::format("user id {} is in realm {}, which this network configuration does not list", user_id, realm));
}

}  // namespace

// Integer division gives the realm: with 1000 users per realm, users 0 to 999 are in realm 0 and
// user 2500 is in realm 2. The zero test is needed for a provider that was not built from a
// checked configuration. The view returned points into realm_urls, and repeated calls may return
// different URLs of the same realm.
ProviderResult<std::string_view> RpcProvider::get_realm_url(uint64_t for_user) const {
  if (users_per_realm == 0) return std::unexpected(ProviderError::route("users_per_realm must be above 0"));
  const uint64_t realm = for_user / users_per_realm;
  spdlog::info("get realm url for user id {}, realm id {}", for_user, realm);
  auto it = realm_urls.find(realm);
  if (it == realm_urls.end() || it->second.empty()) return std::unexpected(unlisted_realm(for_user, realm));
  return pick(it->second);
}

// Applies the same tests as get_realm_url but chooses no URL and logs nothing. Keep the two in
// step, or a user accepted here could fail when routed.
ProviderResult<void> RpcProvider::check_user_realm(uint64_t user_id) const {
  if (users_per_realm == 0) return std::unexpected(ProviderError::route("users_per_realm must be above 0"));
  const uint64_t realm = user_id / users_per_realm;
  if (auto it = realm_urls.find(realm); it != realm_urls.end() && !it->second.empty()) return {};
  return std::unexpected(unlisted_realm(user_id, realm));
}

ProviderResult<std::string_view> RpcProvider::get_coordinator_url() const {
  // The configuration check asks for some coordinator, not for one with id 0, so this lookup can
  // still fail on a configuration that passed.
  auto it = coordinator_urls.find(0);
  if (it == coordinator_urls.end() || it->second.empty())
    return std::unexpected(ProviderError::route("coordinator id `0` not found, please check the config"));
  return pick(it->second);
}

// ---- user operations ----

namespace {

// Takes the URL lookup's result unopened, so a routing failure is returned before anything is
// sent. A sent call can then fail in two ways: `r` itself holds a failure to get a usable reply,
// while an RpcError inside the result is the node's own refusal.
template <class P>
ProviderResult<void> send_for_string(const RpcProvider& p, ProviderResult<std::string_view> url, P request) {
  if (!url) return std::unexpected(std::move(url.error()));
  auto r = p.send<std::string>(*url, request);
  if (!r) return std::unexpected(std::move(r.error()));
  if (const auto* e = std::get_if<RpcError>(&r->result))
    return std::unexpected(ProviderError::rpc("vyn rpc call failed `" + e->debug_string() + "`"));
  // The node's words: cut.
  spdlog::info("{}", util::log_text(vyn_core::record::debug_quoted(std::get<std::string>(r->result))));
  return {};
}

}  // namespace

ProviderResult<void> RpcProvider::register_user(VRegisterUserRPCRequest request) const {
  if (log::enabled(spdlog::level::info)) spdlog::info("register user: {}", vyn_core::debug_string(request));
  return send_for_string(*this, get_coordinator_url(), std::move(request));
}

ProviderResult<void> RpcProvider::deploy_contract(VDeployContractRPCRequest request) const {
  return send_for_string(*this, get_coordinator_url(), std::move(request));
}

ProviderResult<void> RpcProvider::submit_end_cap_proof(VSubmitEndCapRPCRequest request) const {
  return send_for_string(*this, get_realm_url(user_id), std::move(request));
}

ProviderResult<uint64_t> RpcProvider::get_user_id(const VHashOut& public_key) const {
  spdlog::info("user: {}", public_key.to_string());
  auto url = get_coordinator_url();
  if (!url) return std::unexpected(std::move(url.error()));
  spdlog::info("vyn rpc call: {}", *url);
  auto r = send<uint64_t>(*url, VGetUserIdRPCRequest{public_key}, state_read_timeout());
  if (!r) return std::unexpected(std::move(r.error()));
  if (const auto* e = std::get_if<RpcError>(&r->result))
    return std::unexpected(ProviderError::rpc("rpc call failed `" + e->debug_string() + "`"));
  const uint64_t id = std::get<uint64_t>(r->result);
  spdlog::info("get user id: {}", id);
  return id;
}

ProviderResult<VYNL2BlockState> RpcProvider::get_realm_latest_l2_block_state() const {
  spdlog::info("Fetching latest realm L2 block state");
  auto url = get_realm_url(user_id);
  if (!url) return std::unexpected(std::move(url.error()));
  spdlog::info("vyn rpc call: {}", *url);
  auto r = send<VYNL2BlockState>(*url, VLatestL2BlockStateRPCRequest{}, state_read_timeout());
  if (!r) return std::unexpected(std::move(r.error()));
  if (const auto* e = std::get_if<RpcError>(&r->result)) {
    const std::string d = e->debug_string();
    spdlog::error("RPC call failed: {}", d);
    return std::unexpected(ProviderError::rpc("get_latest_l2_block_state rpc call failed `" + d + "`"));
  }
  auto& state = std::get<VYNL2BlockState>(r->result);
  // Must run before the return, which moves the state out of the reply.
  log::debug("Successfully fetched L2 block state", log::field("block_state", [&] { return pretty(state); }));
  return std::move(state);
}

namespace {

using JobProof = std::pair<VariableHeightRewardMerkleProof, VProvingJobDataID>;

// The id is taken by value because two of its fields are overwritten: whatever data type and index
// the caller's id has, the request asks for the job's output proof at index 0. The method works on
// batches, so the single id is wrapped in a list: params is [checkpoint_id, [id]].
ProviderResult<JobProof> job_proof(const RpcProvider& p, std::string_view url, uint64_t checkpoint_id, VProvingJobDataID job_id) {
  job_id.data_type = vyn_core::ProvingJobDataType::OutputProof;
  job_id.data_index = 0;
  // Built as a plain object, whose members are written sorted by name.
  nlohmann::json id_json;
  vyn_core::to_json(id_json, job_id);
  nlohmann::json request = {{"jsonrpc", "2.0"},
                            {"method", "vyn_generate_batch_variable_height_reward_proofs"},
                            {"params", nlohmann::json::array({checkpoint_id, nlohmann::json::array({id_json})})},
                            {"id", 1}};
  // A default-built provider has no client; without this test the call below would dereference
  // null.
  if (!p.client) return std::unexpected(ProviderError::config("the provider was not built from a configuration"));
  auto reply = p.client->post_json(url, request.dump());
  if (!reply) return std::unexpected(std::move(reply.error()));
  // One pair for the one job id asked.
  auto parsed = rpc::read_reply_json(reply->body, rpc::RECORD_REPLY_BOUNDS);
  if (!parsed) return std::unexpected(ProviderError::json(parsed.error()));
  const nlohmann::json& j = *parsed;
  // The error is looked for first, so a reply holding both an error and a result counts as failed.
  if (j.is_object()) {
    if (auto e = j.find("error"); e != j.end())
      return std::unexpected(ProviderError::rpc("RPC error: " + util::log_text(e->dump())));
  }
  auto result = j.is_object() ? j.find("result") : j.end();
  if (!j.is_object() || result == j.end()) return std::unexpected(ProviderError::json("Missing result in RPC response"));
  std::vector<JobProof> pairs;
  // The decoders and the shape tests both report by throwing, and the catch turns either into a
  // JSON error. The whole list is decoded before its first pair is returned, so a malformed later
  // pair fails the call too.
  try {
    if (!result->is_array()) throw std::runtime_error("invalid type: expected a sequence of [proof, job id] pairs");
    for (const auto& pair : *result) {
      if (!pair.is_array() || pair.size() != 2) throw std::runtime_error("invalid length, expected a [proof, job id] pair");
      JobProof out;
      vyn_core::from_json(pair[0], out.first);
      vyn_core::from_json(pair[1], out.second);
      pairs.push_back(std::move(out));
    }
  } catch (const std::exception& e) {
    return std::unexpected(ProviderError::json(e.what()));
  }
  if (pairs.empty()) return std::unexpected(ProviderError::json("No proof returned for job ID"));
  return std::move(pairs.front());
}

}  // namespace

ProviderResult<JobProof> RpcProvider::get_job_proof_from_coordinator(uint64_t checkpoint_id, const VProvingJobDataID& job_id) const {
  auto url = get_coordinator_url();
  if (!url) return std::unexpected(std::move(url.error()));
  return job_proof(*this, *url, checkpoint_id, job_id);
}

// Takes the realm id directly, with no division by users_per_realm, and uses the first URL in the
// realm's list where get_realm_url would pick one at random.
ProviderResult<JobProof> RpcProvider::get_job_proof_from_realm(uint64_t realm_id, uint64_t checkpoint_id,
                                                               const VProvingJobDataID& job_id) const {
  auto it = realm_urls.find(realm_id);
  if (it == realm_urls.end() || it->second.empty())
    return std::unexpected(ProviderError::route(fmt::format("Realm {} not configured", realm_id)));
  return job_proof(*this, it->second.front(), checkpoint_id, job_id);
}

}  // namespace vyn_prover::local
