// The worker's signing key: a personal-message signature of a 32-byte digest (the core of
// every signed job request), the whole claim signature (payload digest, typed-data hash,
// signature), the edge's signer recovery, and keystore decryption with the writer's
// scrypt set, the format's PBKDF2 vector and its scrypt vector beyond OpenSSL's bound.

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "varnak2/hash/keccak.hpp"
#include "vyn_core/network.hpp"
#include "vyn_prover/keystore.hpp"
#include "vyn_prover/wallet.hpp"

namespace wallet_bench {

namespace {

using namespace vyn_prover;

// Puts signing, signer recovery, keystore decryption and a single hash into timed loops of their
// own. One wallet, built from a constant on first use, serves the signing, recovery and
// written-keystore benchmarks. The claim benchmark signs what request_digest assembles from hashes
// and 32-byte words. Signatures to recover from and keystores to decrypt are prepared before the
// loops.
const Wallet& bench_wallet() {
  static const Wallet w = *Wallet::from_hex("7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d");
  return w;
}

// Widens v to a 32-byte big-endian word: the lowest byte lands in out[31] and the first 24 bytes
// stay zero. For v = 258, out[31] is 2 and out[30] is 1.
std::array<uint8_t, 32> u256(uint64_t v) {
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 8; ++i) out[31 - i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

// The typed-data digest of a request over `data` as the signed-request format builds it.
std::array<uint8_t, 32> request_digest(const std::array<uint8_t, 32>& data, const Address& address, uint64_t timestamp) {
  // Hashes the characters only; a string_view of a literal leaves out the terminating zero.
  const auto k = [](std::string_view s) { return varnak2::keccak256(s); };
  varnak2::Keccak256 domain;
  // The EIP-712 domain separator: the hash of the type string, then the fields in the order it
  // names them, strings as their hashes and the number as a 32-byte word. A change to the text or
  // the order gives another digest.
  domain.update(k("EIP712Domain(string name,string version,uint256 chainId)"));
  domain.update(k("VYN Protocol"));
  domain.update(k("1"));
  domain.update(u256(vyn_core::VYN_NETWORK_ID));
  const auto domain_separator = domain.finalize();
  varnak2::Keccak256 st;
  // The order is fixed here too: type hash, address, timestamp, then the hash of the data and not
  // the data itself.
  st.update(k("VHashOut(bytes32 elements)"));
  st.update(address);
  st.update(u256(timestamp));
  st.update(varnak2::keccak256(std::span<const uint8_t>(data)));
  const auto struct_hash = st.finalize();
  varnak2::Keccak256 d;
  // The two bytes EIP-712 puts in front of the domain separator and the struct hash, which set
  // typed data apart from other signed content.
  const uint8_t prefix[2] = {0x19, 0x01};
  d.update(prefix);
  d.update(domain_separator);
  d.update(struct_hash);
  return d.finalize();
}

void BM_SignMessage32(benchmark::State& state) {
  const Wallet& w = bench_wallet();
  std::array<uint8_t, 32> digest{};
  uint64_t i = 0;
  for (auto _ : state) {
    // Gives each signature a digest unlike the one before; the cast wraps, so the digests repeat
    // after 256 iterations.
    digest[0] = static_cast<uint8_t>(++i);
    benchmark::DoNotOptimize(w.sign_message(digest));
  }
}
BENCHMARK(BM_SignMessage32)->Unit(benchmark::kMicrosecond);

// What signing one claim costs: the payload's digest, the typed-data hash, the signature.
void BM_SignClaimRequest(benchmark::State& state) {
  const Wallet& w = bench_wallet();
  // An eight-byte little-endian 9, followed by the nine characters of CLAIM_JOB: 17 bytes in all.
  static constexpr uint8_t payload[17] = {9, 0, 0, 0, 0, 0, 0, 0, 'C', 'L', 'A', 'I', 'M', '_', 'J', 'O', 'B'};
  uint64_t timestamp = 1'800'000'000;
  for (auto _ : state) {
    const auto data = varnak2::keccak256(std::span<const uint8_t>(payload));
    // The advancing timestamp makes every request digest new, although the payload and its hash
    // stay the same.
    const auto digest = request_digest(data, w.address_bytes(), ++timestamp);
    benchmark::DoNotOptimize(w.sign_message(digest));
  }
}
BENCHMARK(BM_SignClaimRequest)->Unit(benchmark::kMicrosecond);

void BM_RecoverSigner(benchmark::State& state) {
  const Wallet& w = bench_wallet();
  const std::array<uint8_t, 32> digest{1, 2, 3};
  // Signed once before the loop, so that only the recovery and comparison are timed.
  const auto sig = *w.sign_message(digest);
  for (auto _ : state) benchmark::DoNotOptimize(Wallet::verify_signature(digest, sig, w.address_bytes()));
}
BENCHMARK(BM_RecoverSigner)->Unit(benchmark::kMicrosecond);

void BM_DecryptWrittenKeystore(benchmark::State& state) {
  KeystoreRandom rnd = KeystoreRandom::from_os();
  // Writing the keystore runs its key derivation too, so it is done before the loop; the parsed
  // result is reused.
  const auto ks = *parse_keystore(*encrypt_keystore(bench_wallet().private_key(), "pw", rnd));
  for (auto _ : state) benchmark::DoNotOptimize(decrypt_keystore(ks, "pw"));
}
BENCHMARK(BM_DecryptWrittenKeystore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecryptPbkdf2Vector(benchmark::State& state) {
  // A dklen of 32 is exactly one SHA-256 output, so PBKDF2 goes through its 262,144 rounds once.
  const auto ks = *parse_keystore(R"({"crypto":{"cipher":"aes-128-ctr","cipherparams":{"iv":"6087dab2f9fdbbfaddc31a909735c1e6"},
    "ciphertext":"5318b4d5bcd28de64ee5559e671353e16f075ecae9f99c7a79a38af5f869aa46","kdf":"pbkdf2",
    "kdfparams":{"c":262144,"dklen":32,"prf":"hmac-sha256","salt":"ae3cd4e7013836a3df6bd7241b12db061dbe2c6785853cce422d148a624ce0bd"},
    "mac":"517ead924a9d0dc3124507e3393d175ce3ff7c1e96529c6c555ce9e51205e9b2"},"id":"3198bc9c-6672-5ab3-d995-4942343ae5b6","version":3})");
  for (auto _ : state) benchmark::DoNotOptimize(decrypt_keystore(ks, "testpassword"));
}
BENCHMARK(BM_DecryptPbkdf2Vector)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecryptScryptVector(benchmark::State& state) {
  // scrypt needs 128 * n * r = 128 * 262144 * 1 bytes, exactly 32 MiB, for its table, and the
  // buffers for p = 8 come on top, which takes it past OpenSSL's default limit of 32 MiB.
  const auto ks = *parse_keystore(R"({"crypto":{"cipher":"aes-128-ctr","cipherparams":{"iv":"83dbcc02d8ccb40e466191a123791e0e"},
    "ciphertext":"d172bf743a674da9cdad04534d56926ef8358534d458fffccd4e6ad2fbde479c","kdf":"scrypt",
    "kdfparams":{"dklen":32,"n":262144,"p":8,"r":1,"salt":"ab0c7876052600dd703518d6fc3fe8984592145b591fc8fb5c6d43190334ba19"},
    "mac":"2103ac29920d71da29f15d75b4a16dbe95cfd7ff8faea1056c33131d846e3097"},"id":"3198bc9c-6672-5ab3-d995-4942343ae5b6","version":3})");
  for (auto _ : state) benchmark::DoNotOptimize(decrypt_keystore(ks, "testpassword"));
}
// Three iterations are fixed because each one is slow.
BENCHMARK(BM_DecryptScryptVector)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

namespace {

// One Keccak-256 of a 32-byte word, the unit the request digests are built of.
void BM_Keccak256Word(benchmark::State& state) {
  std::array<uint8_t, 32> word{};
  for (auto _ : state) {
    // Each digest is the next input, so the hashes run strictly one after another.
    word = varnak2::keccak256(std::span<const uint8_t>(word));
    benchmark::DoNotOptimize(word);
  }
}
BENCHMARK(BM_Keccak256Word);

}  // namespace

}  // namespace wallet_bench
