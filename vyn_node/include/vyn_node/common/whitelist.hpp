#pragma once
// The worker whitelist of an edge, read from the "whitelist" section of the role's
// configuration file and re-read on an interval, and the check of every worker request.

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vyn_crypto/signature/secp256k1/signer.hpp"
#include "vyn_node/common/signed_request.hpp"
#include "vyn_store/queue/pool.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace vyn_node {

struct WhiteList {
  std::vector<Address> addresses;  // insertion order, no repeats
  bool enabled = false;

  static WhiteList empty() { return {}; }
  // Reads and parses the file, logging each address and a summary.
  static NodeResult<WhiteList> from_file(const std::string& path);
  // {"whitelist": {"enabled": bool, "secp256k1": [address...]}}, either object also as an array.
  static NodeResult<WhiteList> from_json_text(std::string_view text);
  bool is_secp256k1_whitelisted(const Address& a) const;
  void insert(const Address& a);
};

// The worker id that a request's `worker_public_key` must name: the text form of the
// field hash of the signer's public-key information, {fingerprint of the secp256k1
// signature circuit, Poseidon hash of the compressed key}.
using vyn_crypto::signature::secp256k1::hash_no_pad_compressed_public_key;
VHashOut worker_public_key_hash(const VHashOut& secp_circuit_fingerprint, const CompressedKey& key);

struct RequestCheck {
  std::chrono::seconds window;
  uint64_t network_id;
  VHashOut secp_circuit_fingerprint;
};

// The checks every worker request passes, whitelist or not: a good signature within the
// window on both sides over the payload that arrived and the edge's own `scope`, the
// network's chain id, and a `worker_public_key` naming the signer. Fails with "Invalid
// signature or expired", or OLDER_WORKER_TEXT for a request without a nonce. The signed
// digest when the request passes.
NodeResult<Bytes32> check_request(const SignedRequest& req, std::span<const uint8_t> payload, const RequestScope& scope,
                                  const RequestCheck& check, uint64_t now);

// The Redis key that records an accepted request's digest.
std::string used_request_key(const Bytes32& digest);
// The mark recording an accepted request as used, set by the store in the same step as
// what the request asks for, until the request could no longer be accepted: its stamp +
// `window` by `now`'s clock, then `clock_skew_margin` for another edge's clock (or this
// one stepped back) that still finds it in its window, and a second. A request is acted
// on only with its mark set.
vyn_store::queue::task_queue::OnceMark request_use_mark(const Bytes32& digest, uint64_t timestamp,
                                                        std::chrono::seconds window, uint64_t now,
                                                        std::chrono::seconds clock_skew_margin = DEFAULT_CLOCK_SKEW_MARGIN);
// The answer to a request whose marked step failed: REQUEST_USED_TEXT for a mark found set,
// RECORD_RETRY_TEXT with the cause when Redis failed (the mark may or may not be set: the
// worker signs again either way), else the store's own text.
inline constexpr std::string_view RECORD_RETRY_TEXT = "Could not record the request as used; sign it again and retry";
NodeError marked_step_error(const vyn_store::queue::task_queue::TaskStoreError& e);

class WhiteListCache {
 public:
  // Loads the file (its error returned unchanged) and starts the reload task on `ex`; the
  // task ends once every copy of the cache is gone.
  static NodeResult<WhiteListCache> create(std::string path, boost::asio::any_io_executor ex, uint64_t network_id,
                                           VHashOut secp_circuit_fingerprint,
                                           std::chrono::milliseconds reload_interval = std::chrono::seconds(30));
  static NodeResult<WhiteListCache> create(std::string path, boost::asio::any_io_executor ex, RequestRules rules,
                                           VHashOut secp_circuit_fingerprint,
                                           std::chrono::milliseconds reload_interval = std::chrono::seconds(30));
  // An edge's cache: the request rules (chain id, mark margin) from the same file.
  static NodeResult<WhiteListCache> for_network(std::string path, boost::asio::any_io_executor ex,
                                                VHashOut secp_circuit_fingerprint,
                                                std::chrono::milliseconds reload_interval = std::chrono::seconds(30));

  // Admits a request: "Address not whitelisted: <address>" while the list is enabled and
  // the address is not on it; then `check_request`.
  NodeResult<Bytes32> verify_request(const SignedRequest& req, std::span<const uint8_t> payload,
                                     const RequestScope& scope, std::chrono::seconds window) const;
  NodeResult<Bytes32> verify_request_at(const SignedRequest& req, std::span<const uint8_t> payload,
                                        const RequestScope& scope, std::chrono::seconds window, uint64_t now) const;
  // `verify_request`, then the mark its edge's store sets with the step the request asks
  // for: a request is good once.
  NodeResult<vyn_store::queue::task_queue::OnceMark> admit_request(const SignedRequest& req,
                                                                   std::span<const uint8_t> payload,
                                                                   const RequestScope& scope,
                                                                   std::chrono::seconds window) const;
  WhiteList snapshot() const;
  // Whether the list is enabled and names `address`.
  bool whitelisted(const Address& address) const;
  // The request rules the cache was made with.
  const RequestRules& rules() const;
  // One reload pass, as the task makes it.
  void reload_now() const;

  struct Shared;

 private:
  explicit WhiteListCache(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
  std::shared_ptr<Shared> shared_;
};

// Whether an edge trusts the signer of a request it accepted: whitelisted, or a key that has
// completed a job on it (a store that cannot say trusts none).
boost::asio::awaitable<bool> trusted_worker(const WhiteListCache& whitelist,
                                            const vyn_store::queue::task_queue::VProvingTaskStoreImpl& tasks,
                                            const SignedRequest& signed_request);

}  // namespace vyn_node
