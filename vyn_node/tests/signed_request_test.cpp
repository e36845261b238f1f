/*
 * Exercises the signed requests that workers send to the edges, from signing up to admission. A
 * request is signed over a payload digest, address, timestamp, chain id, nonce and scope (call,
 * edge and optional job), then goes through JSON and is checked at one of three levels: the bare
 * signature, `check_request` with its window, chain and worker id, or `WhiteListCache`, which adds
 * the address list. Most tests pass the fixed second NOW as both stamp and clock, so the edges of
 * the window can be hit exactly. Signing and checking must use the same scope, payload and
 * fingerprint; nearly every refusal here comes from changing one of them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/io_context.hpp>

#include "util/codec.hpp"
#include "varnak2/hash/keccak.hpp"
#include "vyn_core/network.hpp"
#include "vyn_node/common/signed_request.hpp"
#include "vyn_node/common/whitelist.hpp"

using namespace vyn_node;
using namespace std::chrono_literals;

namespace {

// Byte i is seed + 7i + 1 modulo 256, so seed 1 gives 2, 9, 16 and so on up to 219. The first byte
// is seed + 1, which makes different seeds give different keys, while one seed gives the same
// worker in every run.
Bytes32 key_of(uint8_t seed) {
  Bytes32 k{};
  for (size_t i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(seed + i * 7 + 1);
  return k;
}

constexpr uint64_t NOW = 1'700'000'000;
// The scope a claim is signed under: call name, edge and no job. A check has to be given an equal
// scope, since the signature covers it without the request carrying it as a field.
const RequestScope CLAIM{"vyn_get_pending_job", COORDINATOR_EDGE, std::nullopt};
// Goes into each worker's id and into each RequestCheck. Both sides need the same value, or the id
// worked out from the signer would not match the one in the request.
const VHashOut FINGERPRINT = VHashOut::from_elements(11, 22, 33, 44);

struct Worker {
  SecretKeySigner signer;
  // Text of a hash over FINGERPRINT and the signer's public key, not the key itself.
  std::string id;  // worker_public_key text
};

Worker worker(uint8_t seed) {
  auto s = SecretKeySigner::create(key_of(seed)).value();
  return {s, worker_public_key_hash(FINGERPRINT, s.public_key()).to_string()};
}

// Leaves the nonce to `sign_hashable`, so two calls with equal arguments give different
// signatures. The worker id is filled in after signing, which is possible because the signature
// does not cover it.
SignedRequest claim(const Worker& w, uint64_t ts, uint64_t chain = vyn_core::VYN_NETWORK_ID) {
  auto r = SignedRequest::sign_hashable(w.signer, claim_payload(), ts, chain, CLAIM).value();
  r.worker_public_key = w.id;
  return r;
}

// The process id in the folder name keeps test processes running side by side off each other's
// files. The stream is a temporary, closed at the end of its statement, so the text is on disk
// before the path is returned. A name used twice overwrites the earlier file.
std::string temp_file(const std::string& name, const std::string& text) {
  auto dir = std::filesystem::temp_directory_path() / ("vyn_node_wl_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto p = dir / name;
  std::ofstream(p) << text;
  return p.string();
}

}  // namespace

TEST(SignedRequest, KnownAddressAndPersonalMessage) {
  // The well-known key 0x...01 and its address.
  Bytes32 one{};
  // The key is read big-endian, so setting the last byte makes the number 1.
  one[31] = 1;
  auto s = SecretKeySigner::create(one).value();
  EXPECT_EQ(address_to_hex(s.address()), "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
  EXPECT_EQ(address_to_checksum(s.address()), "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
  // The 0x prefix is optional and mixed case is accepted, but an address of the wrong length is an
  // error.
  EXPECT_EQ(parse_address("7E5F4552091A69125d5DfCb7b8C2659029395Bdf").value(), s.address());
  EXPECT_FALSE(parse_address("0x7e5f"));

  const std::vector<uint8_t> msg = {'h', 'i'};
  // The signature is 65 bytes, with the recovery byte, 27 or 28, last. Verifying against another
  // message yields a result holding false, not an error, which is why `.value()` can be called in
  // both checks.
  auto sig = s.sign_message(msg).value();
  EXPECT_TRUE(sig[64] == 27 || sig[64] == 28);
  EXPECT_TRUE(verify_signature(msg, sig, s.address()).value());
  EXPECT_FALSE(verify_signature(std::vector<uint8_t>{'h', 'o'}, sig, s.address()).value());
  EXPECT_EQ(s.sign_message(msg).value(), sig);  // deterministic
}

TEST(SignedRequest, ClaimDigestAndRoundTrip) {
  const auto payload = claim_payload();
  ASSERT_EQ(payload.size(), 17u);
  EXPECT_EQ(payload[0], 9);
  const auto k = varnak2::keccak256(payload);
  const VHashOut d = payload_digest(payload);
  uint64_t e0 = 0;
  // The first digest element is the first eight hash bytes read little-endian: going from byte 7
  // down to 0 leaves k[0] in the lowest place. Bytes 01 02 followed by six zeros would give 0x0201
  // = 513.
  for (int b = 7; b >= 0; --b) e0 = e0 << 8 | k[b];
  EXPECT_EQ(d.elements()[0].to_noncanonical_u64(), e0);

  const Worker w = worker(1);
  const SignedRequest r = claim(w, NOW);
  // 65 bytes written as two hexadecimal digits each, without a 0x prefix.
  EXPECT_EQ(r.signature.size(), 130u);
  // Each signing is a new request; with the same nonce, the same one.
  EXPECT_NE(claim(w, NOW).signature, r.signature);
  // Passing the nonce back in removes the only input that varied between signings, so the whole
  // request comes out equal, signature included.
  auto same = SignedRequest::sign_hashable(w.signer, claim_payload(), NOW, vyn_core::VYN_NETWORK_ID, CLAIM, r.nonce).value();
  same.worker_public_key = w.id;
  EXPECT_EQ(same, r);
  nlohmann::json j;
  to_json(j, r);
  EXPECT_EQ(signed_request_from_json(j).value(), r);
  // The array form has no field names, so position alone tells the values apart; this order is
  // part of the wire format.
  EXPECT_EQ(signed_request_from_json(nlohmann::json::array({j["data"], j["address"], j["worker_public_key"],
                                                            j["signature"], j["timestamp"], j["chain_id"], j["nonce"]}))
                .value(),
            r);
  // An older worker's six values read, without a nonce.
  auto older = signed_request_from_json(nlohmann::json::array(
      {j["data"], j["address"], j["worker_public_key"], j["signature"], j["timestamp"], j["chain_id"]}));
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->nonce);
  EXPECT_EQ(signed_request_from_json(nlohmann::json::array({j["data"]})).error().message,
            "invalid length 1, expected struct SignedRequest with 6 elements");
  j.erase("timestamp");
  EXPECT_EQ(signed_request_from_json(j).error().message, "missing field `timestamp`");
}

// A claim naming an earlier one signs the name with the payload: the name cannot be put on
// or taken off a signed claim, and a claim without one keeps the plain payload older edges
// check. The name travels in both wire forms; a name of another shape is refused.
TEST(SignedRequest, AClaimNamingAnEarlierOneSignsTheName) {
  const Worker w = worker(4);
  const RequestCheck check{30s, vyn_core::VYN_NETWORK_ID, FINGERPRINT};
  const SignedRequest lost = claim(w, NOW);
  // The name is made from the earlier request's digest under its scope, so both sides can work it
  // out from the request itself.
  const std::string name = claim_name(lost.digest(CLAIM));
  ASSERT_TRUE(is_claim_name(name));
  EXPECT_EQ(claim_payload(std::nullopt), claim_payload());

  // The name goes in twice: in the payload, where the signature covers it, and in
  // `previous_claim`, from which the checker rebuilds that payload. Setting only one of them makes
  // the check fail, as the two altered requests below show.
  auto named = SignedRequest::sign_hashable(w.signer, claim_payload(name), NOW, vyn_core::VYN_NETWORK_ID, CLAIM).value();
  named.worker_public_key = w.id;
  named.previous_claim = name;
  EXPECT_TRUE(check_request(named, claim_payload(named.previous_claim), CLAIM, check, NOW));
  // Taken off, or put on a plain claim by someone on the way: the signature does not cover it.
  SignedRequest stripped = named;
  stripped.previous_claim.reset();
  EXPECT_FALSE(check_request(stripped, claim_payload(stripped.previous_claim), CLAIM, check, NOW));
  SignedRequest attached = claim(w, NOW);
  attached.previous_claim = name;
  EXPECT_FALSE(check_request(attached, claim_payload(attached.previous_claim), CLAIM, check, NOW));

  nlohmann::json j;
  to_json(j, named);
  EXPECT_EQ(j["previous_claim"], name);
  EXPECT_EQ(signed_request_from_json(j).value(), named);
  EXPECT_EQ(signed_request_from_json(nlohmann::json::array({j["data"], j["address"], j["worker_public_key"], j["signature"],
                                                            j["timestamp"], j["chain_id"], j["nonce"], j["previous_claim"]}))
                .value(),
            named);
  nlohmann::json plain;
  to_json(plain, lost);
  // Without a name the key is left out altogether, not written as null.
  EXPECT_FALSE(plain.contains("previous_claim"));
  // In turn: 63 digits, 64 characters with an x among them, 64 upper-case digits, and a number
  // instead of a string. The second has the right length, so counting characters is not enough to
  // refuse it.
  for (const nlohmann::json& bad : {nlohmann::json(name.substr(1)), nlohmann::json("0x" + name.substr(2)),
                                    nlohmann::json(std::string(64, 'A')), nlohmann::json(7)}) {
    j["previous_claim"] = bad;
    auto r = signed_request_from_json(j);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().message, "invalid `previous_claim`, expected 64 lowercase hexadecimal digits");
  }
}

TEST(SignedRequest, VerifyWindowAndTampering) {
  const Worker w = worker(2);
  const SignedRequest r = claim(w, NOW);
  const auto payload = claim_payload();
  // The window includes its last second: 30 s of age passes and 31 s does not.
  EXPECT_TRUE(r.verify_hashable(payload, w.signer.address(), 30s, NOW + 30, CLAIM).value());
  EXPECT_FALSE(r.verify_hashable(payload, w.signer.address(), 30s, NOW + 31, CLAIM).value());
  // Without a window the age is not judged at all, only the signature.
  EXPECT_TRUE(r.verify(std::nullopt, NOW + 1'000'000, CLAIM).value());
  // Ahead of the verifier's clock: within the window passes, one second more does not.
  EXPECT_TRUE(r.verify(30s, NOW - 30, CLAIM).value());
  EXPECT_FALSE(r.verify(30s, NOW - 31, CLAIM).value());
  // This stamp is 2^64 - 6, so adding the 30 s window in 64 bits would wrap to 24. It must still
  // come out as a plain false.
  SignedRequest huge = claim(w, UINT64_MAX - 5);
  EXPECT_FALSE(huge.verify(30s, NOW, CLAIM).value());

  // The signature itself is good in both of these checks. The first fails because the payload
  // hashes to another digest than `data`, the second because the expected address is not the
  // signer's.
  EXPECT_FALSE(r.verify_hashable(optional_proof_payload(std::nullopt), w.signer.address(), 30s, NOW, CLAIM).value());
  EXPECT_FALSE(r.verify_hashable(payload, worker(3).signer.address(), 30s, NOW, CLAIM).value());
  // Each round alters one signed field. An altered digest may recover to some other address or
  // fail to recover, so both false and an error count as a refusal.
  for (int field = 0; field < 5; ++field) {
    SignedRequest t = r;
    if (field == 0) t.data = VHashOut::from_elements(1, 2, 3, 4);
    if (field == 1) t.address[0] ^= 1;
    if (field == 2) t.timestamp += 1;
    if (field == 3) t.chain_id += 1;
    if (field == 4) *t.nonce += 1;
    auto v = t.verify(30s, NOW, CLAIM);
    EXPECT_TRUE(!v || !*v) << field;
  }
  // `verify` does not look at the worker id, so any text passes here. Tying the id to the signer
  // is left to `check_request`.
  SignedRequest other_key = r;
  other_key.worker_public_key = "anything";
  EXPECT_TRUE(other_key.verify(30s, NOW, CLAIM).value());

  SignedRequest prefixed = r;
  // Replacing the first two digits keeps the length at 130, so it is the x that fails to decode
  // and not the size.
  prefixed.signature = "0x" + r.signature.substr(2);
  EXPECT_EQ(prefixed.verify(30s, NOW, CLAIM).error().message, "Failed to decode signature");
  // One byte short here and one byte too many below: both are errors and not a false result.
  SignedRequest short_sig = r;
  short_sig.signature = r.signature.substr(0, 128);
  EXPECT_FALSE(short_sig.verify(30s, NOW, CLAIM).has_value());
  SignedRequest long_sig = r;
  long_sig.signature = r.signature + "00";
  EXPECT_FALSE(long_sig.verify(30s, NOW, CLAIM).has_value());

  // A non-canonical data word compares equal to its reduced value.
  SignedRequest nc = r;
  auto e = nc.data.hash.elements;
  const uint64_t P = field::GoldilocksField::ORDER;
  // Adding the order names the same field element, as 5 and P + 5 do, but only while the sum fits
  // in 64 bits. Past that it would wrap to a different element, so larger words skip the
  // comparison.
  if (e[0].to_noncanonical_u64() < UINT64_MAX - P) {
    nc.data.hash.elements[0] = field::GoldilocksField{e[0].to_noncanonical_u64() + P};
    EXPECT_EQ(create_eip712_hash(nc.data, nc.address, nc.timestamp, nc.chain_id, CLAIM, 5),
              create_eip712_hash(r.data, r.address, r.timestamp, r.chain_id, CLAIM, 5));
    EXPECT_TRUE(nc.verify_hashable(payload, w.signer.address(), 30s, NOW, CLAIM).value());
  }
}

TEST(SignedRequest, HighSIsNormalised) {
  const Worker w = worker(4);
  SignedRequest r = claim(w, NOW);
  const SignedRequest original = r;
  // s -> n - s with the parity flipped is the same signature.
  static const std::array<uint8_t, 32> N = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                            0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  // Back to raw bytes: r in 0 to 31, s in 32 to 63, both big-endian, and the recovery byte at 64.
  std::vector<uint8_t> sig(65);
  for (size_t i = 0; i < 65; ++i) sig[i] = static_cast<uint8_t>(std::stoi(r.signature.substr(2 * i, 2), nullptr, 16));
  int borrow = 0;
  // Long subtraction N - s from the lowest byte up. With N's last byte 65 and an s byte of 80, v
  // is -15, so 241 is stored and 1 is borrowed from the next byte.
  for (int i = 31; i >= 0; --i) {
    int v = N[i] - sig[32 + i] - borrow;
    borrow = v < 0;
    sig[32 + i] = static_cast<uint8_t>(v + (borrow ? 256 : 0));
  }
  sig[64] = sig[64] == 27 ? 28 : 27;
  std::string text;
  for (uint8_t b : sig) text += fmt::format("{:02x}", b);
  r.signature = text;
  EXPECT_TRUE(r.verify(30s, NOW, CLAIM).value());
  auto flipped = check_request(r, claim_payload(), CLAIM, {30s, vyn_core::VYN_NETWORK_ID, FINGERPRINT}, NOW);
  ASSERT_TRUE(flipped);
  // The edges record what was signed, not how the signature is written: the re-encoded
  // signature is the same request.
  EXPECT_EQ(*flipped, original.digest(CLAIM));
}

TEST(RequestCheck, SignerWindowAndChain) {
  const Worker w = worker(5);
  const RequestCheck chk{30s, vyn_core::VYN_NETWORK_ID, FINGERPRINT};
  const auto payload = claim_payload();
  // The unaltered claim passes first, so each refusal below is due to the one thing its case
  // changes.
  EXPECT_TRUE(check_request(claim(w, NOW), payload, CLAIM, chk, NOW));
  struct Case {
    const char* what;
    SignedRequest req;
  };
  // The signature still verifies; only comparing the id with the one derived from the signer
  // refuses this request.
  SignedRequest named_other = claim(w, NOW);
  named_other.worker_public_key = worker(6).id;
  const std::vector<Case> refused = {
      {"stamped w + 1 s ahead", claim(w, NOW + 31)},
      {"stamped w + 1 s ago", claim(w, NOW - 31)},
      {"another chain id", claim(w, NOW, vyn_core::VYN_NETWORK_ID + 1)},
      {"worker_public_key not the signer's", named_other},
      {"placeholder worker_public_key", SignedRequest::sign_hashable(w.signer, payload, NOW, vyn_core::VYN_NETWORK_ID, CLAIM).value()},
  };
  // The refusals share one text, so the answer does not tell which check failed.
  for (const auto& c : refused) {
    auto r = check_request(c.req, payload, CLAIM, chk, NOW);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, "Invalid signature or expired") << c.what;
  }
  EXPECT_EQ(check_request(claim(w, NOW), optional_proof_payload(std::nullopt), CLAIM, chk, NOW).error().message,
            "Invalid signature or expired");
  // Upper-case hex in the id names the same key.
  SignedRequest upper = claim(w, NOW);
  for (auto& c : upper.worker_public_key) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(check_request(upper, payload, CLAIM, chk, NOW));
}

TEST(WhiteListCache, LoadsChecksAndReloads) {
  const Worker listed = worker(7), other = worker(8);
  const std::string a = address_to_hex(listed.signer.address());
  // The same address is listed twice, with and without 0x, and must end up as one entry.
  const std::string path = temp_file("config.json", R"({"genesis":{},"whitelist":{"enabled":true,"secp256k1":[")" + a +
                                                        R"(",")" + a.substr(2) + R"("]}})");
  boost::asio::io_context ioc;
  // `ioc` is never run in this test, so no handler queued on it executes; the changed files are
  // read through `reload_now`.
  auto cache = WhiteListCache::create(path, ioc.get_executor(), vyn_core::VYN_NETWORK_ID, FINGERPRINT, 1h).value();
  EXPECT_EQ(cache.snapshot().addresses.size(), 1u);
  EXPECT_TRUE(cache.snapshot().enabled);

  const auto payload = claim_payload();
  EXPECT_TRUE(cache.verify_request_at(claim(listed, NOW), payload, CLAIM, 30s, NOW));
  auto unlisted = cache.verify_request_at(claim(other, NOW), payload, CLAIM, 30s, NOW);
  EXPECT_EQ(unlisted.error().message, "Address not whitelisted: " + address_to_checksum(other.signer.address()));
  EXPECT_EQ(cache.verify_request_at(claim(listed, NOW - 31), payload, CLAIM, 30s, NOW).error().message,
            "Invalid signature or expired");
  // The window belongs to the call and not to the cache: the claim refused at 30 s passes at 300
  // s.
  EXPECT_TRUE(cache.verify_request_at(claim(listed, NOW - 31), payload, CLAIM, 300s, NOW));

  // Disabled: anyone with a good request, and still every check of a request.
  std::ofstream(path) << R"({"whitelist":{"enabled":false}})";
  cache.reload_now();
  EXPECT_TRUE(cache.verify_request_at(claim(other, NOW), payload, CLAIM, 30s, NOW));
  // A listed worker's id on a request signed by someone else: switching the list off drops only
  // the address check.
  SignedRequest bad = claim(other, NOW);
  bad.worker_public_key = listed.id;
  EXPECT_EQ(cache.verify_request_at(bad, payload, CLAIM, 30s, NOW).error().message, "Invalid signature or expired");
  EXPECT_EQ(cache.verify_request_at(claim(other, NOW, 7), payload, CLAIM, 30s, NOW).error().message,
            "Invalid signature or expired");

  // A file gone bad keeps the last list.
  std::filesystem::remove(path);
  cache.reload_now();
  EXPECT_FALSE(cache.snapshot().enabled);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST(WhiteList, FileForms) {
  struct Case {
    std::string text;
    bool ok;
    bool enabled;
    size_t count;
  };
  // Both the object and the positional form are read: in the latter the outer array is the
  // configuration and the inner one the whitelist, with its enabled flag first and then the
  // addresses. A missing whitelist means disabled and empty, while a value of the wrong type is an
  // error.
  const std::vector<Case> cases = {
      {R"({})", true, false, 0},
      {R"({"other":1})", true, false, 0},
      {R"({"whitelist":{"enabled":true,"secp256k1":[]}})", true, true, 0},
      {R"([[true,["0x7e5f4552091a69125d5dfcb7b8c2659029395bdf"]]])", true, true, 1},
      {R"([[false]])", true, false, 0},
      {R"({"whitelist":{"enabled":"yes"}})", false, false, 0},
      {R"({"whitelist":{"secp256k1":["0x12"]}})", false, false, 0},
      {R"({"whitelist":5})", false, false, 0},
      {R"(5)", false, false, 0},
      {R"({"whitelist":)", false, false, 0},
  };
  for (const auto& c : cases) {
    auto l = WhiteList::from_json_text(c.text);
    ASSERT_EQ(l.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(l->enabled, c.enabled) << c.text;
    EXPECT_EQ(l->addresses.size(), c.count) << c.text;
  }
  EXPECT_NE(WhiteList::from_json_text("5").error().message.find("expected struct Config"), std::string::npos);
  EXPECT_NE(WhiteList::from_json_text(R"({"whitelist":5})").error().message.find("expected struct WhitelistConfig"),
            std::string::npos);
  boost::asio::io_context ioc;
  // The first load must succeed, as there is no earlier list to fall back on; a failed reload
  // keeps the one it has.
  EXPECT_FALSE(WhiteListCache::create("/nonexistent/vyn/config.json", ioc.get_executor(), 1, FINGERPRINT));
}

// What a request authorises is signed: checked for another call, edge or job it fails,
// and a request without a nonce (an older worker's) gets its own answer.
TEST(RequestCheck, CallEdgeJobAndOlderWorkers) {
  const Worker w = worker(9);
  const RequestCheck chk{300s, vyn_core::VYN_NETWORK_ID, FINGERPRINT};
  const auto none = optional_proof_payload(std::nullopt);
  vyn_core::VProvingJobDataID a, b;
  a.task_index = 1;
  b.task_index = 2;
  const std::string realm0 = realm_edge_name(0), realm1 = realm_edge_name(1);
  EXPECT_EQ(realm0, "realm 0");
  const RequestScope submit_a{"vyn_set_proof_by_id", realm0, a};
  auto sub = SignedRequest::sign_hashable(w.signer, none, NOW, vyn_core::VYN_NETWORK_ID, submit_a).value();
  sub.worker_public_key = w.id;
  auto good = check_request(sub, none, submit_a, chk, NOW);
  ASSERT_TRUE(good) << good.error().message;
  // A passed check returns the request's digest under the scope, the value a use mark is later
  // made from.
  EXPECT_EQ(*good, sub.digest(submit_a));
  struct Case {
    const char* what;
    RequestScope scope;
  };
  // The request stays the same and one part of the scope changes per case, so each part is shown
  // to be signed.
  const Case refused[] = {
      {"another job", {"vyn_set_proof_by_id", realm0, b}},
      {"no job", {"vyn_set_proof_by_id", realm0, std::nullopt}},
      {"another realm's edge", {"vyn_set_proof_by_id", realm1, a}},
      {"the coordinator's edge", {"vyn_set_proof_by_id", COORDINATOR_EDGE, a}},
      {"another call", {"vyn_get_pending_job", realm0, a}},
  };
  for (const auto& c : refused) {
    auto r = check_request(sub, none, c.scope, chk, NOW);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, "Invalid signature or expired") << c.what;
  }
  nlohmann::json j;
  to_json(j, sub);
  // Removing the nonce from a signed request gives it an older worker's shape. It is answered with
  // the update text and not the general refusal.
  j.erase("nonce");
  auto older = check_request(signed_request_from_json(j).value(), none, submit_a, chk, NOW);
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().message, OLDER_WORKER_TEXT);
  EXPECT_EQ(older.error().message, "Request from an older worker: it names no call, edge or nonce; update the worker");
}

// A used request's mark, set by one edge at its clock, must outlast the window as another
// edge judges it whose clock reads `behind` seconds less (or this edge's clock stepped back
// that much): when the store drops the mark, that clock must already find the request
// expired, for stamps anywhere in the window.
TEST(RequestUseMark, OutlastsTheWindowOfAClockBehindByLessThanTheMargin) {
  const Worker w = worker(9);
  const RequestCheck chk{30s, vyn_core::VYN_NETWORK_ID, FINGERPRINT};
  const auto payload = claim_payload();
  for (const int64_t stamp : {-30, -1, 0, 12, 30}) {
    // A negative stamp converts to unsigned and wraps, which still subtracts: NOW + (-30) is NOW -
    // 30.
    const SignedRequest req = claim(w, NOW + stamp);
    const auto digest = check_request(req, payload, CLAIM, chk, NOW);
    ASSERT_TRUE(digest) << stamp;
    const auto mark = request_use_mark(*digest, req.timestamp, 30s, NOW);
    // The store's clock agrees with the admitting edge's; it drops the mark at this second.
    const uint64_t dropped = NOW + mark.ttl_ms / 1000;
    // The hardest pair is stamp 30 with a clock 59 s behind. That request passes until NOW + 60 on
    // the slow clock, so the mark may go no earlier than NOW + 120 on the store's clock.
    for (const uint64_t behind : {0, 1, 2, 5, 30, 59}) {
      auto again = check_request(req, payload, CLAIM, chk, dropped - behind);
      EXPECT_FALSE(again) << "stamped " << stamp << " s from now, a clock " << behind
                          << " s behind still takes the request once its mark is gone";
    }
  }
}

TEST(RequestRules, ReadFromTheNetworkObject) {
  struct Case {
    const char* text;
    uint64_t chain_id;
    int64_t margin_secs;
    // Cases that leave this out expect the default share.
    uint32_t share_permille = DEFAULT_UNPROVEN_CLAIM_SHARE_PERMILLE;
  };
  // The share is written as a fraction and kept in thousandths, so 0.1 becomes 100. The largest
  // 64-bit chain id must survive parsing exactly, without passing through a signed or floating
  // type.
  const Case good[] = {
      {R"({"whitelist":{}})", vyn_core::VYN_NETWORK_ID, 60},
      {R"([{"enabled":false}])", vyn_core::VYN_NETWORK_ID, 60},
      {R"({"network":{"users_per_realm":1}})", vyn_core::VYN_NETWORK_ID, 60},
      {R"({"network":{"chain_id":77}})", 77, 60},
      {R"({"network":{"chain_id":18446744073709551615,"clock_skew_margin_secs":5}})", 18446744073709551615ull, 5},
      {R"({"network":{"unproven_claim_share":0}})", vyn_core::VYN_NETWORK_ID, 60, 0},
      {R"({"network":{"unproven_claim_share":0.1}})", vyn_core::VYN_NETWORK_ID, 60, 100},
      {R"({"network":{"unproven_claim_share":1}})", vyn_core::VYN_NETWORK_ID, 60, 1000},
  };
  for (const auto& c : good) {
    auto r = RequestRules::from_json(nlohmann::json::parse(c.text));
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->chain_id, c.chain_id) << c.text;
    EXPECT_EQ(r->clock_skew_margin.count(), c.margin_secs) << c.text;
    EXPECT_EQ(r->unproven_claim_share_permille, c.share_permille) << c.text;
  }
  // Wrong types and ranges are errors, not replaced by defaults; 86401 is the first margin past
  // the limit.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"network":{"chain_id":"77"}})", "invalid type for `network.chain_id`, expected an unsigned integer"},
      {R"({"network":{"chain_id":-1}})", "invalid type for `network.chain_id`, expected an unsigned integer"},
      {R"({"network":{"clock_skew_margin_secs":86401}})",
       "invalid `network.clock_skew_margin_secs`, expected an unsigned integer of at most 86400"},
      {R"({"network":{"unproven_claim_share":1.5}})", "invalid `network.unproven_claim_share`, expected a number from 0 to 1"},
      {R"({"network":{"unproven_claim_share":"0.2"}})", "invalid `network.unproven_claim_share`, expected a number from 0 to 1"},
  };
  for (const auto& [text, message] : bad) {
    auto r = RequestRules::from_json(nlohmann::json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message);
  }
}

// An edge takes its chain id and mark margin from the network's configuration file: a
// request signed for the built-in id, good on another network, is refused on one
// configured with its own id; a file that names none keeps the built-in id.
TEST(WhiteListCache, AnEdgeRefusesARequestSignedForAnotherChainId) {
  const Worker w = worker(10);
  const auto payload = claim_payload();
  boost::asio::io_context ioc;
  const std::string own =
      temp_file("own-chain.json", R"({"whitelist":{},"network":{"chain_id":77,"clock_skew_margin_secs":20}})");
  auto cache = WhiteListCache::for_network(own, ioc.get_executor(), FINGERPRINT, 1h).value();
  // `admit_request` takes no time argument, so the stamps here have to come from the real clock
  // instead of NOW.
  const uint64_t now = system_now_seconds();
  auto other = cache.admit_request(claim(w, now), payload, CLAIM, 30s);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "Invalid signature or expired");
  auto mine = cache.admit_request(claim(w, now, 77), payload, CLAIM, 30s);
  ASSERT_TRUE(mine) << mine.error().message;
  // The window's 30 s, the configured margin and the second of rounding, less what passed.
  EXPECT_LE(mine->ttl_ms, 51'000u);
  // 30 + 20 + 1 gives at most 51 s; the lower bound leaves 2 s for the time between stamping and
  // admission.
  EXPECT_GE(mine->ttl_ms, 49'000u);

  const std::string plain = temp_file("plain-chain.json", R"({"whitelist":{}})");
  auto built_in = WhiteListCache::for_network(plain, ioc.get_executor(), FINGERPRINT, 1h).value();
  EXPECT_TRUE(built_in.admit_request(claim(w, now), payload, CLAIM, 30s));
  EXPECT_EQ(built_in.admit_request(claim(w, now, 77), payload, CLAIM, 30s).error().message,
            "Invalid signature or expired");
  // A chain id of the wrong type stops the cache from being created; it does not fall back to the
  // built-in id.
  EXPECT_FALSE(WhiteListCache::for_network(temp_file("bad-chain.json", R"({"network":{"chain_id":true}})"),
                                           ioc.get_executor(), FINGERPRINT, 1h));
}
