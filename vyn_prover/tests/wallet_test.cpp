// The keystore wallet without files: keys from text and bytes, EIP-55 addresses,
// personal-message signatures and the recovery of their signers.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vyn_prover/public_key.hpp"
#include "vyn_prover/wallet.hpp"

namespace {

using namespace vyn_prover;

// Checks the keystore wallet through its public interface, with fixed keys whose addresses, hash
// and signature are known in advance. A key text becomes a Wallet, the wallet signs a message, and
// verify_signature or recover_signer turns the signature back into an address or public key to
// compare with the wallet's own. Refusals travel as error values with a kind and a message, while
// a well-formed signature by someone else gives the value false, and the tests keep these two
// outcomes apart. The tests share just the constants and helpers below, so they can run in any
// order.
constexpr const char* kKeyHex = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
// The order n of the secp256k1 group, in hex. Private keys run from 1 to n - 1, so this text is
// the smallest number too large to be a key.
constexpr const char* kOrderHex = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

std::vector<uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Two lowercase digits a byte and no "0x", high half first: 0x1d gives "1" then "d". Expected
// texts compared with it must be lowercase too.
std::string hex(std::span<const uint8_t> b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// Dereferences without a check, so it relies on kKeyHex being an accepted key, which
// PrivateKeyTexts asserts.
Wallet key_wallet() { return *Wallet::from_hex(kKeyHex); }

TEST(Wallet, PrivateKeyTexts) {
  struct Case {
    std::string text;
    WalletErrorKind kind;
    std::string message;
  };
  // The rows show the order of the checks: digits first, then length, then range. One digit too
  // many is a hex error because 65 digits make no whole bytes, while 62 digits decode well and
  // fail as 31 bytes. An uppercase "0X" is not taken as a prefix, and after one "0x" is dropped
  // from "0x0x" the second x is no digit.
  const std::vector<Case> refused{
      {std::string("0X") + kKeyHex, WalletErrorKind::InvalidHex, "Invalid hex string"},
      {std::string(kKeyHex) + "0", WalletErrorKind::InvalidHex, "Invalid hex string"},
      {std::string(kKeyHex).replace(10, 1, "g"), WalletErrorKind::InvalidHex, "Invalid hex string"},
      {std::string(kKeyHex).substr(2), WalletErrorKind::InvalidKeyLength, "Private key must be exactly 32 bytes, got 31"},
      {std::string(kKeyHex) + "00", WalletErrorKind::InvalidKeyLength, "Private key must be exactly 32 bytes, got 33"},
      {"", WalletErrorKind::InvalidKeyLength, "Private key must be exactly 32 bytes, got 0"},
      {std::string(64, '0'), WalletErrorKind::InvalidKey, "Invalid private key"},
      {kOrderHex, WalletErrorKind::InvalidKey, "Invalid private key"},
      {std::string("0x0x") + kKeyHex, WalletErrorKind::InvalidHex, "Invalid hex string"},
  };
  for (const auto& c : refused) {
    const auto w = Wallet::from_hex(c.text);
    ASSERT_FALSE(w.has_value()) << c.text;
    EXPECT_EQ(w.error().kind, c.kind) << c.text;
    EXPECT_EQ(w.error().message, c.message) << c.text;
  }
  // The hex decoder's and the key library's words travel as causes.
  const auto odd = Wallet::from_hex("abc");
  // The wallet's own message stays general; the exact reason, here three digits, is kept in the
  // list of causes.
  ASSERT_EQ(odd.error().causes.size(), 1u);
  EXPECT_EQ(odd.error().causes[0], "Odd number of digits");
  EXPECT_NE(Wallet::from_hex(kOrderHex).error().debug_string().find("Caused by:"), std::string::npos);

  // One lowercase "0x" is dropped; digits of either case are read.
  const auto plain = Wallet::from_hex(kKeyHex);
  const auto prefixed = Wallet::from_hex(std::string("0x") + kKeyHex);
  std::string upper = kKeyHex;
  // The cast to unsigned char matters because toupper is undefined for negative char values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto upper_case = Wallet::from_hex(upper);
  ASSERT_TRUE(plain && prefixed && upper_case);
  EXPECT_EQ(plain->private_key(), prefixed->private_key());
  EXPECT_EQ(plain->private_key(), upper_case->private_key());
  EXPECT_EQ(plain->private_key_hex(), std::string("0x") + kKeyHex);

  // n - 1 is the largest key.
  std::string below_order = kOrderHex;
  // The order ends in the digit 1, so putting 0 there subtracts exactly one, with no borrow.
  below_order.back() = '0';
  EXPECT_TRUE(Wallet::from_hex(below_order).has_value());
}

TEST(Wallet, AddressesInMixedCase) {
  // Keys 1 and 2 and a published key with their well-known addresses.
  const std::vector<std::pair<std::string, std::string>> cases{
      {std::string(63, '0') + "1", "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"},
      {std::string(63, '0') + "2", "0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF"},
      {kKeyHex, "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23"},
  };
  for (const auto& [key, address] : cases) {
    const auto w = Wallet::from_hex(key);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->address(), address);
    std::string lower = address;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // address_to_hex gives plain lowercase, whereas address() carries the checksum in its letter
    // case; both stand for the same 20 bytes.
    EXPECT_EQ(address_to_hex(w->address_bytes()), lower);
    // Read back from either case, with or without the prefix.
    EXPECT_EQ(*address_from_hex(address), w->address_bytes());
    EXPECT_EQ(*address_from_hex(lower.substr(2)), w->address_bytes());
  }
  // EIP-55's own examples, which are addresses without keys.
  for (const char* a : {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
                        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"})
    EXPECT_EQ(address_to_checksum_hex(*address_from_hex(a)), a);
  EXPECT_FALSE(address_from_hex("0x1234").has_value());
}

TEST(Wallet, SignsPersonalMessagesDeterministically) {
  const Wallet w = key_wallet();
  const auto message = text_bytes("Some data");
  // The hash is pinned apart from the signature, so a failure shows whether the hashing or the
  // signing changed.
  EXPECT_EQ(hex(eip191_message_hash(message)), "1da44b586eb0729ff70a73c326926f6ed5a25f5b056e7f47fbc6e58d86871655");
  const auto a = w.sign_message(message);
  const auto b = w.sign_message(message);
  ASSERT_TRUE(a && b);
  // Equal signatures need a nonce derived from the key and the message; a random nonce would make
  // the two differ.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(hex(*a),
            "b91467e570a6466aa9e9876cbcd013baba02900b8979d43fe208a4a4f339f5fd"
            "6007e74cd82e037b800186422fc2da167c747ef045e5d18a5f5d4300f8e1a029"
            "1c");

  EXPECT_TRUE(*Wallet::verify_signature(message, *a, w.address_bytes()));
  // The dereference expects a value: a signature by another key is a normal answer of false, not
  // an error.
  EXPECT_FALSE(*Wallet::verify_signature(message, *a, Wallet::random().address_bytes()));
  EXPECT_FALSE(*Wallet::verify_signature(text_bytes("Some datA"), *a, w.address_bytes()));
  const auto signer = Wallet::recover_signer(message, *a);
  ASSERT_TRUE(signer.has_value());
  EXPECT_EQ(signer->public_key, w.compressed_public_key());

  // Empty and long messages: the length enters as decimal digits.
  for (size_t len : {0u, 9u, 10u, 1000u}) {
    // Lengths 9 and 10 lie on either side of the step from one decimal digit to two, and 1000
    // needs four.
    const std::vector<uint8_t> m(len, 0x61);
    const auto sig = w.sign_message(m);
    ASSERT_TRUE(sig.has_value());
    EXPECT_TRUE(*Wallet::verify_signature(m, *sig, w.address_bytes())) << len;
  }
}

// n - s, as 32 big-endian bytes.
std::array<uint8_t, 32> negate_s(std::span<const uint8_t> s) {
  // The same number as kOrderHex, as bytes with the highest first.
  static constexpr std::array<uint8_t, 32> n = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                                0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
  std::array<uint8_t, 32> out{};
  int borrow = 0;
  // Subtracts from the last byte to the first, carrying a borrow. If the last byte of s is 0x50,
  // 0x41 - 0x50 is -15, so 241 is stored and 1 is taken from the next byte. The test i-- > 0 ends
  // the loop at index 0 without wrapping the unsigned counter into the body. The input must have
  // 32 bytes and be no larger than n.
  for (size_t i = 32; i-- > 0;) {
    int d = n[i] - s[i] - borrow;
    borrow = d < 0;
    out[i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
  }
  return out;
}

TEST(Wallet, RecoveryByteForms) {
  const Wallet w = key_wallet();
  const auto message = text_bytes("CLAIM_JOB");
  const Signature65 sig = *w.sign_message(message);
  // sign_message writes the last byte as 27 or 28; the assertion after this fails if it ever uses
  // another form.
  const int parity = sig[64] - 27;
  ASSERT_TRUE(parity == 0 || parity == 1);

  // v as 0/1, 27/28 and EIP-155 forms from 35 up all name the same parity.
  for (int v : {parity, 27 + parity, 35 + parity, 37 + parity, 35 + 2 * 40 + parity, 253 + (parity ^ 0)}) {
    if (v > 255) continue;
    Signature65 s = sig;
    s[64] = static_cast<uint8_t>(v);
    // From 35 up the parity is what remains of v - 35 modulo 2: 115 leaves 80, so parity 0, and
    // 116 leaves 81, so parity 1.
    const bool expect = v < 35 || (v - 35) % 2 == parity;
    EXPECT_EQ(*Wallet::verify_signature(message, s, w.address_bytes()), expect) << v;
  }
  // The other parity recovers another key: false, not an error.
  Signature65 flipped = sig;
  flipped[64] = static_cast<uint8_t>(27 + (parity ^ 1));
  const auto other = Wallet::verify_signature(message, flipped, w.address_bytes());
  // Recovery with the wrong parity may also fail outright, so an error is accepted and just a
  // value has to be false.
  if (other) EXPECT_FALSE(*other);

  // A high s with the other parity still verifies.
  Signature65 high = sig;
  // Bytes 32 to 63 hold s. If (r, s) is valid for a key, so is (r, n - s), but its curve point has
  // the opposite y, which is why the parity byte must flip along with s.
  const auto ns = negate_s(std::span(sig).subspan(32, 32));
  std::copy(ns.begin(), ns.end(), high.begin() + 32);
  high[64] = static_cast<uint8_t>(27 + (parity ^ 1));
  EXPECT_TRUE(*Wallet::verify_signature(message, high, w.address_bytes()));
  // ... but not with its original parity.
  high[64] = static_cast<uint8_t>(27 + parity);
  const auto wrong = Wallet::verify_signature(message, high, w.address_bytes());
  if (wrong) EXPECT_FALSE(*wrong);
}

TEST(Wallet, MalformedSignaturesAreErrors) {
  const Wallet w = key_wallet();
  const auto message = text_bytes("CLAIM_JOB");
  const Signature65 sig = *w.sign_message(message);
  std::vector<std::vector<uint8_t>> bad;
  // Values that fall in the gaps between the accepted forms 0/1, 27/28 and 35 upward; 34 is the
  // last one before the EIP-155 range.
  for (uint8_t v : {2, 3, 26, 29, 34}) {
    std::vector<uint8_t> s(sig.begin(), sig.end());
    s.back() = v;
    bad.push_back(s);
  }
  bad.emplace_back(sig.begin(), sig.begin() + 64);  // 64 bytes
  std::vector<uint8_t> longer(sig.begin(), sig.end());
  longer.push_back(0);
  bad.push_back(longer);
  std::vector<uint8_t> zero_r(sig.begin(), sig.end());
  std::fill(zero_r.begin(), zero_r.begin() + 32, 0);
  bad.push_back(zero_r);
  std::vector<uint8_t> zero_s(sig.begin(), sig.end());
  std::fill(zero_s.begin() + 32, zero_s.begin() + 64, 0);
  bad.push_back(zero_s);
  std::vector<uint8_t> big_r(sig.begin(), sig.end());
  // 32 bytes of 0xff exceed the group order, so r is out of range from above, as the zeroed r is
  // from below.
  std::fill(big_r.begin(), big_r.begin() + 32, 0xff);
  bad.push_back(big_r);
  for (const auto& s : bad) {
    const auto r = Wallet::verify_signature(message, s, w.address_bytes());
    // Stops the test here because error() may not be called on a result that holds a value.
    ASSERT_FALSE(r.has_value()) << hex(s);
    EXPECT_EQ(r.error().kind, WalletErrorKind::InvalidSignature);
  }
  // The text names the length, so length is judged before r and s are looked at.
  EXPECT_EQ(Wallet::verify_signature(message, std::vector<uint8_t>(64), w.address_bytes()).error().message,
            "expected exactly 65 bytes");
}

TEST(Wallet, KeyHashesAndSharedUse) {
  const Wallet w = key_wallet();
  // The compressed key's prefix follows y's parity; its hash is the memory wallet's.
  const auto compressed = w.compressed_public_key();
  // public_key() is x then y, 64 bytes without a prefix. Byte 63 is the lowest of y, so its last
  // bit picks 0x02 or 0x03.
  EXPECT_EQ(compressed.bytes[0], 0x02 | (w.public_key()[63] & 1));
  EXPECT_TRUE(std::equal(compressed.bytes.begin() + 1, compressed.bytes.end(), w.public_key().begin()));
  EXPECT_EQ(w.compressed_key_hash(), hash_no_pad_compressed_public_key(compressed));
  // Takes the private key through its hash form and derives the public key from that, which must
  // agree with the wallet's own.
  EXPECT_EQ(*get_secp_public_key(secp_private_key_to_vhashout(w.private_key())), compressed);

  // A wallet is read-only: many threads sign and verify with one at once.
  const auto expected = *w.sign_message(text_bytes("CLAIM_JOB"));
  std::vector<std::thread> threads;
  // Atomic because eight threads add to it. The total is read after the joins and must be 8 * 50 =
  // 400; one differing signature or failed verification lowers it.
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const auto s = w.sign_message(text_bytes("CLAIM_JOB"));
        if (s && *s == expected && *Wallet::verify_signature(text_bytes("CLAIM_JOB"), *s, w.address_bytes())) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 400);

  // Random wallets differ and round-trip through their key text.
  const Wallet a = Wallet::random();
  const Wallet b = Wallet::random();
  EXPECT_NE(a.address_bytes(), b.address_bytes());
  EXPECT_EQ(Wallet::from_hex(a.private_key_hex())->address(), a.address());
  // "0x" and 64 digits; a key with leading zero bytes must keep them to reach this length.
  EXPECT_EQ(a.private_key_hex().size(), 66u);
}

}  // namespace
