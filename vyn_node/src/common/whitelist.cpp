/*
 * Decides whether a signed worker request may be accepted, using an address list read from a JSON
 * config. The cache loads that list once at creation, then a background coroutine rereads the file
 * and swaps the list in under an exclusive lock while request checks hold a shared one. A request
 * passes the list first, then payload, signature, chain and key checks, which together yield a
 * digest. Admission turns that digest into a mark whose lifetime covers the rest of the request's
 * time window. The slot pace and the request rules are read from JSON config in the same way.
 */
#include "vyn_node/common/whitelist.hpp"

#include <fstream>
#include <sstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_node/common/slot_clock.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"
#include "vyn_store/queue/connection.hpp"

namespace vyn_node {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

std::string type_name(const Json& j) { return j.type_name(); }

// An empty file copies no characters, which sets the fail bit on ss but not on in, so the result
// is an empty string and it is left to the JSON parser to judge it.
NodeResult<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(NodeError(fmt::format("cannot read {}: {}", path, std::strerror(errno))));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(NodeError(fmt::format("cannot read {}", path)));
  return ss.str();
}

}  // namespace

// Scans linearly and does not look at the enabled flag, so callers have to combine the two
// themselves.
bool WhiteList::is_secp256k1_whitelisted(const Address& a) const {
  for (const auto& x : addresses)
    if (x == a) return true;
  return false;
}

// Repeated addresses are dropped here, so the size of the list counts distinct addresses.
void WhiteList::insert(const Address& a) {
  if (!is_secp256k1_whitelisted(a)) addresses.push_back(a);
}

// Accepts named or positional fields at both levels.
// {"whitelist":{"enabled":true,"secp256k1":[...]}} and [[true,[...]]] give the same list: in the
// second, root[0] is the section, its element 0 is the flag and its element 1 the keys. Any
// malformed part fails the whole call, so no partly filled list is returned.
NodeResult<WhiteList> WhiteList::from_json_text(std::string_view text) {
  auto parsed = vyn_rollup_utils::rpc::parse_json(text);
  if (!parsed) return std::unexpected(NodeError(parsed.error()));
  const Json& root = *parsed;
  const Json* section = nullptr;
  if (root.is_object()) {
    auto it = root.find("whitelist");
    // These pointers refer into the parsed document, which therefore has to stay alive until the
    // end of the function.
    if (it != root.end()) section = &*it;
  } else if (root.is_array()) {
    if (!root.empty()) section = &root[0];
  } else {
    return std::unexpected(NodeError(fmt::format("invalid type: {}, expected struct Config", type_name(root))));
  }
  WhiteList list;
  // A config without the section is not an error and gives a default-constructed list.
  if (!section) return list;
  const Json* enabled = nullptr;
  const Json* keys = nullptr;
  if (section->is_object()) {
    if (auto it = section->find("enabled"); it != section->end()) enabled = &*it;
    if (auto it = section->find("secp256k1"); it != section->end()) keys = &*it;
  } else if (section->is_array()) {
    if (section->size() > 0) enabled = &(*section)[0];
    if (section->size() > 1) keys = &(*section)[1];
  } else {
    return std::unexpected(NodeError(fmt::format("invalid type: {}, expected struct WhitelistConfig", type_name(*section))));
  }
  if (enabled) {
    // A field that is present but null is refused here; only a field that is absent keeps the
    // default.
    if (!enabled->is_boolean())
      return std::unexpected(NodeError(fmt::format("invalid type: {}, expected a boolean", type_name(*enabled))));
    list.enabled = enabled->get<bool>();
  }
  if (keys) {
    if (!keys->is_array()) return std::unexpected(NodeError(fmt::format("invalid type: {}, expected a sequence", type_name(*keys))));
    for (const Json& k : *keys) {
      if (!k.is_string()) return std::unexpected(NodeError(fmt::format("invalid type: {}, expected a string", type_name(k))));
      auto a = parse_address(k.get_ref<const std::string&>());
      // One bad address rejects the whole list, so a typing error cannot silently drop a single
      // worker.
      if (!a) return std::unexpected(a.error());
      list.insert(*a);
      spdlog::info("Loaded secp256k1 address: {}", address_to_checksum(*a));
    }
  }
  spdlog::info("Loaded {} secp256k1 addresses (enabled: {})", list.addresses.size(), list.enabled);
  return list;
}

NodeResult<WhiteList> WhiteList::from_file(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  return from_json_text(*text);
}

NodeResult<RequestRules> RequestRules::from_file(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = vyn_rollup_utils::rpc::parse_json(*text);
  if (!parsed) return std::unexpected(NodeError(parsed.error()));
  return from_json(*parsed);
}

// An empty path means no config and gives the default, while a path that is named but cannot be
// read or parsed is an error.
NodeResult<uint64_t> slot_ms_from_config(const std::string& config_path) {
  if (config_path.empty()) return DEFAULT_SLOT_MS;
  auto text = read_text(config_path);
  if (!text) return std::unexpected(text.error());
  auto root = vyn_rollup_utils::rpc::parse_json(*text);
  if (!root) return std::unexpected(NodeError(root.error()));
  return slot_ms_from_json(*root);
}

// Absence at any level gives the default, but a slot_ms that is present must be valid.
// {"network":{}} gives the default, while a slot_ms of "500", -5 or 1000.0 is refused because none
// of them is parsed as an unsigned integer. The type test comes first, so the range tests read an
// unsigned number.
NodeResult<uint64_t> slot_ms_from_json(const nlohmann::json& root) {
  if (!root.is_object()) return DEFAULT_SLOT_MS;
  const auto net = root.find("network");
  if (net == root.end() || !net->is_object()) return DEFAULT_SLOT_MS;
  const auto it = net->find("slot_ms");
  if (it == net->end()) return DEFAULT_SLOT_MS;
  // An hour at most: a slot is a block's pace, not a pause.
  if (!it->is_number_unsigned() || it->get<uint64_t>() < MIN_SLOT_MS || it->get<uint64_t>() > 3'600'000)
    return std::unexpected(NodeError(fmt::format("invalid `network.slot_ms`, expected an unsigned integer from {} to 3600000",
                                                 MIN_SLOT_MS)));
  return it->get<uint64_t>();
}

// Mixes the circuit fingerprint into the hash, so the id of a key depends on the fingerprint as
// well as on the key. The argument order is part of the id.
VHashOut worker_public_key_hash(const VHashOut& secp_circuit_fingerprint, const CompressedKey& key) {
  return vyn_crypto::hash::PoseidonHash::two_to_one(secp_circuit_fingerprint, hash_no_pad_compressed_public_key(key));
}

// Runs the checks in order of payload, signature and time, chain id, and named key, and returns
// the digest of the signed message so that the caller can mark the request as used. Most
// mismatches share one refusal text, which does not tell which check failed.
NodeResult<Bytes32> check_request(const SignedRequest& req, std::span<const uint8_t> payload, const RequestScope& scope,
                                  const RequestCheck& check, uint64_t now) {
  const NodeError refused("Invalid signature or expired");
  // A request without a nonce gets its own text, and is turned away before any hashing.
  if (!req.nonce) return std::unexpected(NodeError(std::string(OLDER_WORKER_TEXT)));
  const VHashOut h = payload_digest(payload);
  for (int i = 0; i < 4; ++i)
    if (h.elements()[i].to_canonical_u64() != req.data.elements()[i].to_canonical_u64()) return std::unexpected(refused);
  const Bytes32 digest = req.digest(scope);
  // There are two ways to fail here: an error is passed on with its own message, while an empty
  // result becomes the common refusal below.
  auto signer = req.checked_signer(digest, check.window, now);
  if (!signer) return std::unexpected(signer.error());
  if (!*signer || req.chain_id != check.network_id) return std::unexpected(refused);
  // The id is computed from the signer's key and then compared with the one the request names, so
  // a request cannot carry another worker's key.
  const std::string id = worker_public_key_hash(check.secp_circuit_fingerprint, **signer).to_string();
  std::string named = req.worker_public_key;
  // The cast to unsigned char keeps tolower defined for bytes above 127. The comparison relies on
  // to_string writing lower case.
  for (auto& c : named) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (named != id) return std::unexpected(refused);
  return digest;
}

// Writes two hex digits for each byte, high half first, so 0x0f becomes "0f". With the fixed
// width, different digests give different keys, each 20 + 64 = 84 characters long.
std::string used_request_key(const Bytes32& digest) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key = "used_worker_request:";
  key.reserve(key.size() + 64);
  for (uint8_t b : digest) {
    key.push_back(HEX[b >> 4]);
    key.push_back(HEX[b & 15]);
  }
  return key;
}

// The mark has to outlive the time in which the request would still be accepted, or the same
// request could be used again. With timestamp 1000, window 60, now 1010 and margin 5, the window
// ends at 1060, 50 s are left, and the mark lives (50 + 5) * 1000 + 1000 = 56000 ms.
vyn_store::queue::task_queue::OnceMark request_use_mark(const Bytes32& digest, uint64_t timestamp,
                                                        std::chrono::seconds window, uint64_t now,
                                                        std::chrono::seconds clock_skew_margin) {
  // The key digests the signed message, not the signature text, so a signature re-encoded
  // (another v form, s flipped high, hex case) is the same request.
  const uint64_t w = static_cast<uint64_t>(std::max<int64_t>(0, window.count()));
  const uint64_t margin = static_cast<uint64_t>(std::max<int64_t>(0, clock_skew_margin.count()));
  const uint64_t until = timestamp + w;  // checked not to overflow
  // The comparison keeps the unsigned subtraction from wrapping once the window has passed. The
  // added second means the lifetime is never zero.
  const uint64_t left_ms = ((until > now ? until - now : 0) + margin) * 1000 + 1000;
  return {used_request_key(digest), left_ms};
}

// A used request and a Redis failure get fixed texts, the latter with the store's message as a
// second argument; other kinds pass their message through.
NodeError marked_step_error(const vyn_store::queue::task_queue::TaskStoreError& e) {
  using vyn_store::queue::task_queue::TaskStoreErrorKind;
  if (e.kind == TaskStoreErrorKind::Used) return NodeError(std::string(REQUEST_USED_TEXT));
  if (e.kind == TaskStoreErrorKind::Redis) return NodeError(std::string(RECORD_RETRY_TEXT), e.message);
  return NodeError(e.message);
}

// The cache owns this state and the reload task refers to it weakly. The mutex guards only the
// list: the other fields are set before the task starts and not written afterwards, so they can be
// read without it.
struct WhiteListCache::Shared {
  std::string path;
  RequestRules rules;
  VHashOut fingerprint;
  mutable std::shared_mutex mu;
  WhiteList list;
};

namespace {

// Reads and parses before taking the lock, so readers wait only for the move. On failure the
// previous list stays in force.
void reload(WhiteListCache::Shared& s) {
  auto fresh = WhiteList::from_file(s.path);
  if (!fresh) {
    spdlog::error("Failed to reload whitelist from config: {}", fresh.error().message);
    return;
  }
  std::unique_lock lock(s.mu);
  s.list = std::move(*fresh);
  spdlog::info("Successfully reloaded whitelist from config");
}

// Keeps only a weak reference between ticks, so the task does not hold the state alive and ends at
// the first tick after the owner has gone.
asio::awaitable<void> reload_task(std::weak_ptr<WhiteListCache::Shared> weak, std::chrono::milliseconds interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    {
      // The inner block releases this strong reference before the wait; held across it, the state
      // would never be freed.
      auto s = weak.lock();
      if (!s) co_return;
      reload(*s);
    }
    timer.expires_after(interval);
    // as_tuple delivers the error as a value instead of throwing, and any error, such as
    // cancellation, ends the task.
    auto r = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(r)) co_return;
  }
}

}  // namespace

// Takes the chain id and the default margin from its arguments and constants, without reading
// rules from the file.
NodeResult<WhiteListCache> WhiteListCache::create(std::string path, asio::any_io_executor ex, uint64_t network_id,
                                                  VHashOut secp_circuit_fingerprint,
                                                  std::chrono::milliseconds reload_interval) {
  return create(std::move(path), std::move(ex), RequestRules{network_id, DEFAULT_CLOCK_SKEW_MARGIN},
                secp_circuit_fingerprint, reload_interval);
}

const RequestRules& WhiteListCache::rules() const { return shared_->rules; }

// The file is read for the rules here and again for the list in create. Later reloads refresh only
// the list, so a changed rule needs a new cache.
NodeResult<WhiteListCache> WhiteListCache::for_network(std::string path, asio::any_io_executor ex,
                                                       VHashOut secp_circuit_fingerprint,
                                                       std::chrono::milliseconds reload_interval) {
  auto rules = RequestRules::from_file(path);
  if (!rules) return std::unexpected(rules.error());
  spdlog::info("Worker requests: chain id {}, used-request margin {} s, unproven claim share {}/1000", rules->chain_id,
               rules->clock_skew_margin.count(), rules->unproven_claim_share_permille);
  return create(std::move(path), std::move(ex), *rules, secp_circuit_fingerprint, reload_interval);
}

NodeResult<WhiteListCache> WhiteListCache::create(std::string path, asio::any_io_executor ex, RequestRules rules,
                                                  VHashOut secp_circuit_fingerprint,
                                                  std::chrono::milliseconds reload_interval) {
  auto first = WhiteList::from_file(path);
  // The first load has to succeed, whereas a later failed reload is only logged.
  if (!first) return std::unexpected(first.error());
  auto s = std::make_shared<Shared>();
  s->path = std::move(path);
  s->rules = rules;
  s->fingerprint = secp_circuit_fingerprint;
  s->list = std::move(*first);
  // The first tick is immediate, as the task starts.
  asio::co_spawn(ex, reload_task(s, reload_interval), asio::detached);
  return WhiteListCache(std::move(s));
}

// Holds the shared lock through the whole check, so checks run side by side and a reload waits for
// them. With the list disabled, any address goes on to check_request.
NodeResult<Bytes32> WhiteListCache::verify_request_at(const SignedRequest& req, std::span<const uint8_t> payload,
                                                      const RequestScope& scope, std::chrono::seconds window,
                                                      uint64_t now) const {
  std::shared_lock lock(shared_->mu);
  if (shared_->list.enabled && !shared_->list.is_secp256k1_whitelisted(req.address))
    return std::unexpected(NodeError("Address not whitelisted: " + address_to_checksum(req.address)));
  return check_request(req, payload, scope, RequestCheck{window, shared_->rules.chain_id, shared_->fingerprint}, now);
}

// A disabled list gives false here, although verify_request_at then turns nobody away for their
// address.
bool WhiteListCache::whitelisted(const Address& address) const {
  std::shared_lock lock(shared_->mu);
  return shared_->list.enabled && shared_->list.is_secp256k1_whitelisted(address);
}

NodeResult<Bytes32> WhiteListCache::verify_request(const SignedRequest& req, std::span<const uint8_t> payload,
                                                   const RequestScope& scope, std::chrono::seconds window) const {
  return verify_request_at(req, payload, scope, window, system_now_seconds());
}

NodeResult<vyn_store::queue::task_queue::OnceMark> WhiteListCache::admit_request(const SignedRequest& req,
                                                                                 std::span<const uint8_t> payload,
                                                                                 const RequestScope& scope,
                                                                                 std::chrono::seconds window) const {
  // A single clock reading serves both the check and the mark, so the two agree on how much of the
  // window is left. Nothing is stored here; the caller has to record the mark.
  const uint64_t now = system_now_seconds();
  auto digest = verify_request_at(req, payload, scope, window, now);
  if (!digest) return std::unexpected(digest.error());
  return request_use_mark(*digest, req.timestamp, window, now, shared_->rules.clock_skew_margin);
}

// Returns a copy made under the lock, which the caller can read while reloads go on.
WhiteList WhiteListCache::snapshot() const {
  std::shared_lock lock(shared_->mu);
  return shared_->list;
}

// Reads the file on the calling thread, and a failure is only logged, not reported to the caller.
void WhiteListCache::reload_now() const { reload(*shared_); }

// Checks no signature itself and takes the address and key as the request states them. The
// arguments are references held across the suspension, so they have to outlive the awaited call.
boost::asio::awaitable<bool> trusted_worker(const WhiteListCache& whitelist,
                                            const vyn_store::queue::task_queue::VProvingTaskStoreImpl& tasks,
                                            const SignedRequest& signed_request) {
  if (whitelist.whitelisted(signed_request.address)) co_return true;
  const auto proven = co_await tasks.is_proven_worker(signed_request.worker_public_key);
  // A failed lookup counts as not proven, so the answer is false and not an error.
  const bool known = proven && *proven;
  co_return known;
}

}  // namespace vyn_node
