/*
 * Makes, signs and checks the requests with which a worker identifies itself to an edge. A payload
 * is reduced to a digest; create_eip712_hash binds that to the address, time, chain, method, edge,
 * job and nonce; and the signer signs the result as a personal message. The check rebuilds the
 * same hash, recovers the key from the signature and compares its address with the one in the
 * request. The scope does not travel with the request, so both sides must supply the same one. The
 * rest converts requests to and from JSON and reads the network's rules.
 */
#include <cmath>
#include "vyn_node/common/signed_request.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "util/codec.hpp"
#include "varnak2/hash/keccak.hpp"
#include "vyn_crypto/signature/secp256k1/signer.hpp"

namespace vyn_node {

namespace secp = vyn_crypto::signature::secp256k1;

namespace {

constexpr char HEX[] = "0123456789abcdef";

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes bare digits in either case; a "0x" prefix fails on its x. Empty text gives an empty vector
// and not a failure, so callers that need a length must check it.
std::optional<std::vector<uint8_t>> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The shift binds tighter than the or: "a3" gives 10 << 4 | 3, which is 163.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

Bytes32 keccak(std::span<const uint8_t> data) { return varnak2::keccak256(data); }

// Writes a 256-bit big-endian word: 24 zero bytes, then the value's eight from the highest down.
// 258 ends in the bytes 1 and 2.
void put_u256(std::vector<uint8_t>& out, uint64_t v) {
  out.insert(out.end(), 24, 0);
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string address_to_hex(const Address& a) { return "0x" + hex(a); }

std::string address_to_checksum(const Address& a) { return secp::address_to_checksum_hex(a); }

// Accepts an address with or without its prefix and in either letter case.
NodeResult<Address> parse_address(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  auto bytes = unhex(text);
  // The length test protects the copy below, which takes 20 bytes whatever the vector holds. The
  // message shows the text with the prefix already removed.
  if (text.size() != 40 || !bytes) return std::unexpected(NodeError(fmt::format("invalid address: {}", text)));
  Address a;
  std::memcpy(a.data(), bytes->data(), 20);
  return a;
}

NodeResult<Address> address_of_key(const CompressedKey& key) {
  auto a = secp::address_of_key(key);
  if (!a) return std::unexpected(NodeError("invalid public key", a.error().message));
  return *a;
}

// A signer comes into being only with a secret that yields a public key, and its three fields are
// set together, so the address always belongs to the secret.
NodeResult<SecretKeySigner> SecretKeySigner::create(const Bytes32& secret_key) {
  auto pk = secp::public_key_from_secret(secret_key);
  if (!pk) return std::unexpected(NodeError("invalid secp256k1 private key", pk.error().message));
  auto addr = address_of_key(*pk);
  if (!addr) return std::unexpected(addr.error());
  SecretKeySigner s;
  s.secret_ = secret_key;
  s.public_key_ = *pk;
  s.address_ = *addr;
  return s;
}

// Signs the personal-message hash of the message, not the message itself. recover_signer applies
// the same hash, and the two must stay alike or no signature would match.
NodeResult<RecoverableSignature> SecretKeySigner::sign_message(std::span<const uint8_t> message) const {
  auto sig = secp::sign_recoverable(personal_message_hash(message), secret_);
  if (!sig) return std::unexpected(NodeError("Failed to sign message", sig.error().message));
  return *sig;
}

// Success only tells which key fits this message and signature. A changed message usually gives
// some other key and no error, so the caller has to compare the result with the signer it expects.
NodeResult<CompressedKey> recover_signer(std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  auto key = secp::recover_signer_key(personal_message_hash(message), signature);
  if (key) return *key;
  const secp::RecoveryError& e = key.error();
  switch (e.fault) {
    case secp::RecoveryFault::Length:
      return std::unexpected(NodeError("invalid signature: expected exactly 65 bytes"));
    case secp::RecoveryFault::RecoveryByte:
      return std::unexpected(NodeError(fmt::format("invalid signature: recovery byte {}", e.v)));
    case secp::RecoveryFault::Range:
      return std::unexpected(NodeError("invalid signature: r or s out of range"));
    case secp::RecoveryFault::Normalize:
      return std::unexpected(NodeError("invalid signature", e.message));
    // Shares the return after the switch, which also covers a fault value without a case.
    case secp::RecoveryFault::Recover:
      break;
  }
  return std::unexpected(NodeError("failed to recover the signer's key", e.message));
}

// False means a well-formed signature by another key; an error means that no key or address could
// be had from it.
NodeResult<bool> verify_signature(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                                  const Address& expected) {
  auto key = recover_signer(message, signature);
  if (!key) return std::unexpected(key.error());
  auto addr = address_of_key(*key);
  if (!addr) return std::unexpected(addr.error());
  return *addr == expected;
}

uint64_t system_now_seconds() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A clock set before 1970 gives 0, where the cast would turn a negative count into a huge one.
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

std::string realm_edge_name(uint64_t realm_id) { return fmt::format("realm {}", realm_id); }

uint64_t fresh_nonce() {
  // Unique within the process; the random start keeps two processes of one key apart.
  static std::atomic<uint64_t> next = [] {
    // The device gives 32 bits a call, so two calls fill the 64-bit start.
    std::random_device rd;
    return static_cast<uint64_t>(rd()) << 32 | rd();
  }();
  // The addition is atomic by itself, which is all that uniqueness needs; no other memory is
  // ordered by it.
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Builds the hash a worker signs. Signer and checker both call this, so any change to the order,
// width or content of a field invalidates signatures made before it.
Bytes32 create_eip712_hash(const VHashOut& data, const Address& address, uint64_t timestamp, uint64_t chain_id,
                           const RequestScope& scope, uint64_t nonce) {
  // These four hashes depend on fixed text alone, so they are computed once and kept.
  static const Bytes32 DOMAIN_TYPE = varnak2::keccak256(std::string_view("EIP712Domain(string name,string version,uint256 chainId)"));
  static const Bytes32 NAME = varnak2::keccak256(std::string_view("VYN Protocol"));
  static const Bytes32 VERSION = varnak2::keccak256(std::string_view("1"));
  static const Bytes32 TYPE = varnak2::keccak256(std::string_view(
      "WorkerRequest(bytes32 data,address worker,uint256 timestamp,string method,string edge,bytes32 job,uint256 nonce)"));
  uint8_t domain[128];
  std::memcpy(domain, DOMAIN_TYPE.data(), 32);
  std::memcpy(domain + 32, NAME.data(), 32);
  std::memcpy(domain + 64, VERSION.data(), 32);
  std::memset(domain + 96, 0, 24);
  // The chain id fills the last eight bytes of the fourth 32-byte word, highest byte first. A
  // chain id of 1 sets only domain[127].
  for (int i = 0; i < 8; ++i) domain[120 + i] = static_cast<uint8_t>(chain_id >> (8 * (7 - i)));
  const Bytes32 domain_separator = keccak(domain);

  // VHashOut's encoding never fails.
  const std::vector<uint8_t> enc = data.encode_for_signing().value();
  std::vector<uint8_t> st;
  st.reserve(32 + 20 + 32 * 6);
  st.insert(st.end(), TYPE.begin(), TYPE.end());
  // The address goes in as its bare 20 bytes, while each other field takes 32, which makes 244
  // bytes in all.
  st.insert(st.end(), address.begin(), address.end());
  put_u256(st, timestamp);
  const Bytes32 enc_hash = keccak(enc);
  st.insert(st.end(), enc_hash.begin(), enc_hash.end());
  const Bytes32 method = varnak2::keccak256(scope.method);
  st.insert(st.end(), method.begin(), method.end());
  const Bytes32 edge = varnak2::keccak256(scope.edge);
  st.insert(st.end(), edge.begin(), edge.end());
  // Hashing the job brings its encoding to one 32-byte field. Without a job, 32 zero bytes hold
  // the place, so that the nonce stays at the same offset.
  if (scope.job) {
    const Bytes32 job = keccak(scope.job->to_fixed_bytes());
    st.insert(st.end(), job.begin(), job.end());
  } else {
    st.insert(st.end(), 32, 0);
  }
  put_u256(st, nonce);
  const Bytes32 struct_hash = keccak(st);

  // The prefix bytes 0x19 and 0x01 are those of EIP-712 typed data; with two hashes of 32 bytes
  // they make up the 66.
  uint8_t msg[66] = {0x19, 0x01};
  std::memcpy(msg + 2, domain_separator.data(), 32);
  std::memcpy(msg + 34, struct_hash.data(), 32);
  return keccak(msg);
}

// Cuts the 32-byte hash into four little-endian words: byte 0 is the lowest of the first word and
// byte 8 the lowest of the second.
VHashOut payload_digest(std::span<const uint8_t> payload) {
  const Bytes32 h = keccak(payload);
  uint64_t w[4];
  for (int i = 0; i < 4; ++i) {
    w[i] = 0;
    for (int b = 7; b >= 0; --b) w[i] = w[i] << 8 | h[8 * i + b];
  }
  VHashOut out;
  // The words are stored as they are, so one may be at or above the modulus. Compare such digests
  // by their canonical values, as verify_hashable does.
  for (int i = 0; i < 4; ++i) out.hash.elements[i] = field::GoldilocksField{w[i]};
  return out;
}

// The previous claim's name is part of the payload when there is one, so the signature over the
// payload covers it too.
std::vector<uint8_t> claim_payload(const std::optional<std::string>& previous_claim) {
  util::ByteWriter w;
  w.put_string(CLAIM_JOB);
  if (previous_claim) w.put_string(*previous_claim);
  return w.bytes();
}

// Gives 64 lowercase digits, the one form that is_claim_name accepts.
std::string claim_name(const Bytes32& digest) { return hex(digest); }

bool is_claim_name(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The first byte tells the cases apart: no proof is the single byte 0, and a proof is a 1 followed
// by its encoding. Both sides hash these bytes, so the marker must stay.
std::vector<uint8_t> optional_proof_payload(const std::optional<varnak2::ProofWithPublicInputs>& proof) {
  util::ByteWriter w;
  if (!proof) {
    w.put_u8(0);
  } else {
    w.reserve(proof->encoded_size() + 1);
    w.put_u8(1);
    proof->encode(w);
  }
  return w.bytes();
}

NodeResult<SignedRequest> SignedRequest::create(const RequestSigner& signer, const VHashOut& data, uint64_t now,
                                                uint64_t chain_id, const RequestScope& scope,
                                                std::optional<uint64_t> nonce) {
  SignedRequest r;
  r.data = data;
  r.address = signer.address();
  r.timestamp = now;
  r.chain_id = chain_id;
  r.nonce = nonce ? *nonce : fresh_nonce();
  // The digest reads the address, time, chain, nonce and data from r, so all of them have to be
  // set before this line.
  auto sig = signer.sign_message(r.digest(scope));
  if (!sig) return std::unexpected(NodeError("Failed to sign EIP-712 hash", sig.error()));
  // Written without a "0x" prefix, which the decoder in checked_signer would refuse.
  r.signature = hex(*sig);
  return r;
}

NodeResult<SignedRequest> SignedRequest::sign_hashable(const RequestSigner& signer, std::span<const uint8_t> payload,
                                                       uint64_t now, uint64_t chain_id, const RequestScope& scope,
                                                       std::optional<uint64_t> nonce) {
  return create(signer, payload_digest(payload), now, chain_id, scope, nonce);
}

Bytes32 SignedRequest::digest(const RequestScope& scope) const {
  return create_eip712_hash(data, address, timestamp, chain_id, scope, nonce.value_or(0));
}

// Has three outcomes: an error for a signature that cannot be read or recovered, an empty optional
// for a stamp outside the window or another signer, and the key if all is in order. The caller
// supplies the digest, so this function does not look at the scope or the nonce.
NodeResult<std::optional<CompressedKey>> SignedRequest::checked_signer(const Bytes32& digest,
                                                                       std::optional<std::chrono::seconds> window,
                                                                       uint64_t now) const {
  // Without a window the time is not checked at all. A negative window counts as zero, which
  // accepts only a stamp equal to now.
  if (window) {
    // With a window of 60 and a stamp of 1000, the request holds from 940 to 1060, both included.
    const auto w = static_cast<uint64_t>(std::max<int64_t>(0, window->count()));
    // An overflowing stamp counts as expired; so does one stamped beyond the window ahead.
    if (timestamp > UINT64_MAX - w || now > timestamp + w) return std::optional<CompressedKey>();
    // The first comparison guards the subtraction, which would wrap for a stamp in the past.
    if (timestamp > now && timestamp - now > w) return std::optional<CompressedKey>();
  }
  auto sig = unhex(signature);
  if (!sig) return std::unexpected(NodeError("Failed to decode signature", "invalid hexadecimal text"));
  auto key = recover_signer(digest, *sig);
  if (!key) return std::unexpected(key.error());
  auto addr = address_of_key(*key);
  if (!addr) return std::unexpected(addr.error());
  // Recovery alone yields whatever key fits the signature; this comparison ties it to the address
  // that the request claims.
  if (*addr != address) return std::optional<CompressedKey>();
  return std::optional<CompressedKey>(*key);
}

NodeResult<bool> SignedRequest::verify(std::optional<std::chrono::seconds> window, uint64_t now,
                                       const RequestScope& scope) const {
  // A request without a nonce would be hashed as if it had nonce 0, so it is refused before its
  // digest is taken.
  if (!nonce) return false;
  auto k = checked_signer(digest(scope), window, now);
  if (!k) return std::unexpected(k.error());
  return k->has_value();
}

// Ties the request to a payload and an address before the costlier signature check. Without the
// first comparison, a valid signature over other data would pass for this payload.
NodeResult<bool> SignedRequest::verify_hashable(std::span<const uint8_t> payload, const Address& expected,
                                                std::optional<std::chrono::seconds> window, uint64_t now,
                                                const RequestScope& scope) const {
  const VHashOut h = payload_digest(payload);
  for (int i = 0; i < 4; ++i)
    if (h.elements()[i].to_canonical_u64() != data.elements()[i].to_canonical_u64()) return false;
  if (address != expected) return false;
  return verify(window, now, scope);
}

void to_json(nlohmann::json& j, const SignedRequest& r) {
  j = nlohmann::json::object();
  j["data"] = r.data.to_string();
  j["address"] = address_to_hex(r.address);
  j["worker_public_key"] = r.worker_public_key;
  j["signature"] = r.signature;
  j["timestamp"] = r.timestamp;
  j["chain_id"] = r.chain_id;
  // The optional members are left out when unset, and signed_request_from_json reads a missing one
  // as unset.
  if (r.nonce) j["nonce"] = *r.nonce;
  if (r.previous_claim) j["previous_claim"] = *r.previous_claim;
}

// Accepts an object by field names, or an array in the order of NAMES with the nonce seventh and
// the previous claim eighth. Elements or members beyond these are ignored. Only the form is
// checked here; the signature is left to verify.
NodeResult<SignedRequest> signed_request_from_json(const nlohmann::json& j) {
  static constexpr std::array<std::string_view, 6> NAMES = {"data", "address", "worker_public_key", "signature",
                                                            "timestamp", "chain_id"};
  // Points into j, so the checks below are the same for both forms. The values are copied into the
  // result, which does not depend on j afterwards.
  std::array<const nlohmann::json*, 6> v{};
  if (j.is_array()) {
    if (j.size() < 6)
      return std::unexpected(NodeError(fmt::format("invalid length {}, expected struct SignedRequest with 6 elements", j.size())));
    for (size_t i = 0; i < 6; ++i) v[i] = &j[i];
  } else if (j.is_object()) {
    for (size_t i = 0; i < 6; ++i) {
      auto it = j.find(NAMES[i]);
      if (it == j.end()) return std::unexpected(NodeError(fmt::format("missing field `{}`", NAMES[i])));
      v[i] = &*it;
    }
  } else {
    return std::unexpected(NodeError("invalid type, expected struct SignedRequest"));
  }
  SignedRequest r;
  if (!v[0]->is_string()) return std::unexpected(NodeError("invalid type for `data`, expected a string"));
  auto data = VHashOut::parse(v[0]->get_ref<const std::string&>());
  if (!data) return std::unexpected(NodeError("invalid `data`", data.error().message));
  r.data = *data;
  if (!v[1]->is_string()) return std::unexpected(NodeError("invalid type for `address`, expected a string"));
  auto addr = parse_address(v[1]->get_ref<const std::string&>());
  if (!addr) return std::unexpected(addr.error());
  r.address = *addr;
  if (!v[2]->is_string() || !v[3]->is_string())
    return std::unexpected(NodeError("invalid type for `worker_public_key` or `signature`, expected a string"));
  r.worker_public_key = v[2]->get<std::string>();
  r.signature = v[3]->get<std::string>();
  if (!v[4]->is_number_unsigned() || !v[5]->is_number_unsigned())
    return std::unexpected(NodeError("invalid type for `timestamp` or `chain_id`, expected an unsigned integer"));
  r.timestamp = v[4]->get<uint64_t>();
  r.chain_id = v[5]->get<uint64_t>();
  const nlohmann::json* nonce = nullptr;
  if (j.is_array() && j.size() > 6) nonce = &j[6];
  if (j.is_object()) {
    auto it = j.find("nonce");
    if (it != j.end()) nonce = &*it;
  }
  if (nonce) {
    if (!nonce->is_number_unsigned()) return std::unexpected(NodeError("invalid type for `nonce`, expected an unsigned integer"));
    r.nonce = nonce->get<uint64_t>();
  }
  const nlohmann::json* previous = nullptr;
  if (j.is_array() && j.size() > 7) previous = &j[7];
  if (j.is_object()) {
    auto it = j.find("previous_claim");
    if (it != j.end()) previous = &*it;
  }
  // A null here counts as absent, whereas a nonce that is present has to be an unsigned integer,
  // so a null nonce is refused.
  if (previous && !previous->is_null()) {
    if (!previous->is_string() || !is_claim_name(previous->get_ref<const std::string&>()))
      return std::unexpected(NodeError("invalid `previous_claim`, expected 64 lowercase hexadecimal digits"));
    r.previous_claim = previous->get<std::string>();
  }
  return r;
}

// A missing network section, or one that is not an object, leaves the default rules. A setting
// that is present but has a wrong type or range is an error and does not fall back to its default.
NodeResult<RequestRules> RequestRules::from_json(const nlohmann::json& root) {
  RequestRules rules;
  if (!root.is_object()) return rules;
  auto net = root.find("network");
  if (net == root.end() || !net->is_object()) return rules;
  if (auto it = net->find("chain_id"); it != net->end()) {
    if (!it->is_number_unsigned())
      return std::unexpected(NodeError("invalid type for `network.chain_id`, expected an unsigned integer"));
    rules.chain_id = it->get<uint64_t>();
  }
  if (auto it = net->find("clock_skew_margin_secs"); it != net->end()) {
    // A day at most: the marks live that much longer than their windows.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > 86400)
      return std::unexpected(
          NodeError("invalid `network.clock_skew_margin_secs`, expected an unsigned integer of at most 86400"));
    rules.clock_skew_margin = std::chrono::seconds(it->get<uint64_t>());
  }
  if (auto it = net->find("unproven_claim_share"); it != net->end()) {
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // as well.
    if (!it->is_number() || !(it->get<double>() >= 0.0 && it->get<double>() <= 1.0))
      return std::unexpected(NodeError("invalid `network.unproven_claim_share`, expected a number from 0 to 1"));
    // Kept in whole thousandths and rounded to the nearest: 0.25 becomes 250, and a share under
    // 0.0005 becomes 0.
    rules.unproven_claim_share_permille = static_cast<uint32_t>(std::lround(it->get<double>() * 1000.0));
  }
  return rules;
}

}  // namespace vyn_node
