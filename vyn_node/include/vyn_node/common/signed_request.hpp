#pragma once
// Signed worker requests: a payload digest, the worker's address, the time of signing, the
// network id and a nonce, signed together with what the request authorises (the call, the
// edge it is sent to, the job of a submission) over an EIP-712-style typed-data hash with
// the worker's secp256k1 key (EIP-191 personal-message prehash, 65 bytes r || s || v).

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "varnak2/plonk/proof.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_core/network.hpp"
#include "vyn_crypto/signature/secp256k1/signer.hpp"
#include "vyn_node/common/error.hpp"

namespace vyn_node {

using Address = std::array<uint8_t, 20>;
using Bytes32 = std::array<uint8_t, 32>;
using CompressedKey = std::array<uint8_t, 33>;
using RecoverableSignature = std::array<uint8_t, 65>;
using vyn_core::VHashOut;

// "0x" and 40 lowercase digits.
std::string address_to_hex(const Address& a);
// The EIP-55 mixed-case form with "0x".
std::string address_to_checksum(const Address& a);
// 40 hex digits, with or without "0x".
NodeResult<Address> parse_address(std::string_view text);
// The last 20 bytes of the Keccak-256 of the key's 64 coordinate bytes.
NodeResult<Address> address_of_key(const CompressedKey& key);

// Keccak-256 of 0x19 "Ethereum Signed Message:\n" <decimal length> <message>.
using vyn_crypto::signature::secp256k1::personal_message_hash;

// What signs a worker's requests. The keystore wallet implements it; tests and tools may
// use `SecretKeySigner`.
class RequestSigner {
 public:
  virtual ~RequestSigner() = default;
  virtual Address address() const = 0;
  // Deterministic (RFC 6979) signature of the personal-message hash, v = 27 + parity.
  virtual NodeResult<RecoverableSignature> sign_message(std::span<const uint8_t> message) const = 0;
};

class SecretKeySigner final : public RequestSigner {
 public:
  static NodeResult<SecretKeySigner> create(const Bytes32& secret_key);
  Address address() const override { return address_; }
  NodeResult<RecoverableSignature> sign_message(std::span<const uint8_t> message) const override;
  const CompressedKey& public_key() const { return public_key_; }

 private:
  SecretKeySigner() = default;
  Bytes32 secret_{};
  CompressedKey public_key_{};
  Address address_{};
};

// The signer's key of a 65-byte signature over `message`: v 0/27 parity 0, 1/28 parity 1,
// >= 35 parity (v - 35) mod 2; a high s is normalised (parity flipped).
NodeResult<CompressedKey> recover_signer(std::span<const uint8_t> message, std::span<const uint8_t> signature);
// Whether `signature` over `message` was made by the key of `expected`.
NodeResult<bool> verify_signature(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                                  const Address& expected);

// Seconds since the Unix epoch (0 before it).
uint64_t system_now_seconds();

// The edge a request is made for: the coordinator's, or a realm's ("realm <id>").
inline constexpr std::string_view COORDINATOR_EDGE = "coordinator";
std::string realm_edge_name(uint64_t realm_id);

// What a request authorises besides its payload. It is not sent: the edge fills it in from
// the call it serves, so a request signed for another call, edge or job does not verify.
struct RequestScope {
  std::string_view method;
  std::string_view edge;
  std::optional<vyn_core::VProvingJobDataID> job;  // submissions
};

// The answer to a request without a nonce: what workers built before requests named their
// call and edge send.
inline constexpr std::string_view OLDER_WORKER_TEXT =
    "Request from an older worker: it names no call, edge or nonce; update the worker";
// The answer to a request whose signature an edge has accepted before.
inline constexpr std::string_view REQUEST_USED_TEXT = "request already used";

// The typed-data digest of a request's fields and its scope.
Bytes32 create_eip712_hash(const VHashOut& data, const Address& address, uint64_t timestamp, uint64_t chain_id,
                           const RequestScope& scope, uint64_t nonce);
// A nonce no other request of this process has had.
uint64_t fresh_nonce();

// The digest of a payload's compact binary encoding: the Keccak-256 read as four
// little-endian words, not reduced.
VHashOut payload_digest(std::span<const uint8_t> payload);
// The payload of a claim: the text "CLAIM_JOB" in the compact binary encoding; a claim
// that names an earlier one signs that name too, as a second text.
std::vector<uint8_t> claim_payload(const std::optional<std::string>& previous_claim = std::nullopt);
// A claim's name: its request's digest as 64 lowercase hexadecimal digits. Only the signer
// knows it before the request is sent.
std::string claim_name(const Bytes32& digest);
// Whether `text` is a claim's name in that form.
bool is_claim_name(std::string_view text);
// The payload of a submission: 0 for no proof, else 1 and the proof's encoding.
std::vector<uint8_t> optional_proof_payload(const std::optional<varnak2::ProofWithPublicInputs>& proof);

inline constexpr std::string_view CLAIM_JOB = "CLAIM_JOB";

struct SignedRequest {
  VHashOut data;
  Address address{};
  std::string worker_public_key = "0x";
  std::string signature;  // 130 lowercase hex digits, no prefix
  uint64_t timestamp = 0;
  uint64_t chain_id = 0;
  // Absent in requests of older workers, which are refused.
  std::optional<uint64_t> nonce;
  // A claim's only: the name of the worker's earlier claim whose answer it never read, so
  // that the edge releases that claim's job (covered by the signature through the payload).
  std::optional<std::string> previous_claim;

  // Signs with `nonce`, or a fresh one: each signing is a new request.
  static NodeResult<SignedRequest> create(const RequestSigner& signer, const VHashOut& data, uint64_t now,
                                          uint64_t chain_id, const RequestScope& scope,
                                          std::optional<uint64_t> nonce = std::nullopt);
  static NodeResult<SignedRequest> sign_hashable(const RequestSigner& signer, std::span<const uint8_t> payload,
                                                 uint64_t now, uint64_t chain_id, const RequestScope& scope,
                                                 std::optional<uint64_t> nonce = std::nullopt);

  // The digest that was signed, for `scope`; its nonce taken as 0 when absent.
  Bytes32 digest(const RequestScope& scope) const;
  // The signer's key when the signature over `digest` is good and the stamp within
  // `window` of `now` (on both sides); none when expired or made by another key than
  // `address`'s.
  NodeResult<std::optional<CompressedKey>> checked_signer(const Bytes32& digest, std::optional<std::chrono::seconds> window,
                                                          uint64_t now) const;
  NodeResult<bool> verify(std::optional<std::chrono::seconds> window, uint64_t now, const RequestScope& scope) const;
  // As `verify`, over the payload that arrived and an expected address.
  NodeResult<bool> verify_hashable(std::span<const uint8_t> payload, const Address& expected,
                                   std::optional<std::chrono::seconds> window, uint64_t now,
                                   const RequestScope& scope) const;

  friend bool operator==(const SignedRequest&, const SignedRequest&) = default;
};

// What a network's configuration file says about worker requests, in its "network"
// object: the chain id they are signed for ("chain_id", the built-in network id when
// absent, so that a network configured before keeps its id) and how long past its window
// a used request stays marked ("clock_skew_margin_secs"): the edges that judge a window
// and the Redis that keeps the mark each read their own clock.
// It also bounds the claims of keys that have completed no job ("unproven_claim_share",
// a number from 0 to 1): together they hold at most that share of the claimable jobs.
inline constexpr std::chrono::seconds DEFAULT_CLOCK_SKEW_MARGIN{60};
inline constexpr uint32_t DEFAULT_UNPROVEN_CLAIM_SHARE_PERMILLE = 250;
struct RequestRules {
  uint64_t chain_id = vyn_core::VYN_NETWORK_ID;
  std::chrono::seconds clock_skew_margin = DEFAULT_CLOCK_SKEW_MARGIN;
  uint32_t unproven_claim_share_permille = DEFAULT_UNPROVEN_CLAIM_SHARE_PERMILLE;
  // The file's root object; a member of the wrong type is an error, one absent its default.
  static NodeResult<RequestRules> from_json(const nlohmann::json& root);
  static NodeResult<RequestRules> from_file(const std::string& path);
  friend bool operator==(const RequestRules&, const RequestRules&) = default;
};

void to_json(nlohmann::json& j, const SignedRequest& r);
// The object (members in any order, unknown ones skipped; "nonce" and "previous_claim" may
// be absent) or an array of the six values, the nonce and the previous claim.
NodeResult<SignedRequest> signed_request_from_json(const nlohmann::json& j);

}  // namespace vyn_node
