#include "varnak2/hash/keccak.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnak2 {
namespace {

std::string hex(const std::array<uint8_t, 32>& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) s += {digits[b >> 4], digits[b & 15]};
  return s;
}

TEST(Keccak256, KnownDigests) {
  EXPECT_EQ(hex(keccak256(std::string_view(""))), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(hex(keccak256(std::string_view("abc"))), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  EXPECT_EQ(hex(keccak256(std::string_view("The quick brown fox jumps over the lazy dog"))),
            "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15");
}

// Inputs of 135, 136 and 137 bytes put the padding in the last byte of a block, fill a
// block exactly and spill one byte; feeding the same bytes in pieces must not change
// the digest.
TEST(Keccak256, IncrementalMatchesOneShotAroundTheRate) {
  for (size_t len : {0u, 1u, 135u, 136u, 137u, 271u, 272u, 273u, 1000u}) {
    std::vector<uint8_t> data(len);
    for (size_t i = 0; i < len; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    auto one_shot = keccak256(data);
    for (size_t piece : {1u, 7u, 136u}) {
      Keccak256 k;
      for (size_t pos = 0; pos < len; pos += piece)
        k.update(std::span<const uint8_t>(data).subspan(pos, std::min(piece, len - pos)));
      EXPECT_EQ(k.finalize(), one_shot) << "len " << len << " piece " << piece;
    }
  }
  // Different lengths of the same fill give different digests (the length is in the padding).
  EXPECT_NE(keccak256(std::vector<uint8_t>(135, 0)), keccak256(std::vector<uint8_t>(136, 0)));
}

// The same permutation with the SHA3 domain byte 0x06 must give the standard SHA3-256
// digests: this checks keccak_f1600 and multi-block absorption against independent values.
std::array<uint8_t, 32> sha3_256_with_our_permutation(const std::vector<uint8_t>& data) {
  std::array<uint64_t, 25> state{};
  std::vector<uint8_t> padded = data;
  padded.push_back(0x06);
  while (padded.size() % 136 != 0) padded.push_back(0);
  padded.back() |= 0x80;
  for (size_t block = 0; block < padded.size(); block += 136) {
    for (size_t i = 0; i < 17; ++i)
      for (size_t b = 0; b < 8; ++b) state[i] ^= uint64_t{padded[block + 8 * i + b]} << (8 * b);
    keccak_f1600(state);
  }
  std::array<uint8_t, 32> out;
  for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(state[i / 8] >> (8 * (i % 8)));
  return out;
}

TEST(KeccakF1600, Sha3DomainGivesStandardSha3Digests) {
  EXPECT_EQ(hex(sha3_256_with_our_permutation({})), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  EXPECT_EQ(hex(sha3_256_with_our_permutation(std::vector<uint8_t>(200, 0xa3))),
            "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787");
  std::vector<uint8_t> pattern(1000);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 31 + 7);
  EXPECT_EQ(hex(sha3_256_with_our_permutation(pattern)), "e9612e6ecfc2fc3c9467302e2563d3155906eaf49e0bb663e460791ef2fec839");
}

}  // namespace
}  // namespace varnak2
