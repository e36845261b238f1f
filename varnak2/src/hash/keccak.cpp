/*
 * Computes Keccak-256 over bytes given in one or more pieces. update collects bytes in a buffer
 * and mixes each full block into the state, and finalize pads the last block and reads out the
 * digest. Both use keccak_f1600, which permutes the 25 lanes in place, with lane (x, y) at index x
 * + 5 * y.
 */
#include "varnak2/hash/keccak.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace varnak2 {

namespace {

constexpr std::array<uint64_t, 24> KECCAK_ROUND_CONSTANTS = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offsets and the lane order of the combined rho-pi walk.
constexpr std::array<int, 24> RHO = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14,
                                     27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr std::array<int, 24> PI = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                                    15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

void keccak_f1600(std::array<uint64_t, 25>& a) {
  for (uint64_t rc : KECCAK_ROUND_CONSTANTS) {
    uint64_t c[5];
    // The parities of all five columns are taken before any lane changes, since each column's
    // correction depends on two other columns.
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    // Moves 24 lanes along one cycle with a single carried value: a[10] gets old a[1] rotated by
    // 1, then a[7] gets old a[10] rotated by 3, until a[1] is written last. Lane 0 stays in place.
    uint64_t t = a[1];
    for (int i = 0; i < 24; ++i) {
      uint64_t next = a[PI[i]];
      a[PI[i]] = std::rotl(t, RHO[i]);
      t = next;
    }
    for (int y = 0; y < 25; y += 5) {
      // Each new lane needs the old values of the next two in its row, so the row is copied first.
      uint64_t row[5];
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    a[0] ^= rc;
  }
}

void Keccak256::update(std::span<const uint8_t> data) {
  size_t pos = 0;
  while (pos < data.size()) {
    size_t take = std::min(RATE - buf_len_, data.size() - pos);
    std::memcpy(buf_.data() + buf_len_, data.data() + pos, take);
    buf_len_ += take;
    pos += take;
    // A full block is absorbed at once, so the buffer is never full between calls and finalize has
    // room for at least one padding byte.
    if (buf_len_ == RATE) {
      for (size_t i = 0; i < RATE / 8; ++i) state_[i] ^= load_le64(buf_.data() + 8 * i);
      keccak_f1600(state_);
      buf_len_ = 0;
    }
  }
}

std::array<uint8_t, Keccak256::DIGEST_SIZE> Keccak256::finalize() {
  std::memset(buf_.data() + buf_len_, 0, RATE - buf_len_);
  // This is the original Keccak padding, not the 0x06 of SHA3-256, so the digests differ. XOR
  // matters when one byte is free: both marks then share it as 0x81.
  buf_[buf_len_] ^= 0x01;
  buf_[RATE - 1] ^= 0x80;
  for (size_t i = 0; i < RATE / 8; ++i) state_[i] ^= load_le64(buf_.data() + 8 * i);
  keccak_f1600(state_);
  std::array<uint8_t, DIGEST_SIZE> out;
  // Lanes are read out low byte first, matching load_le64. The object is then reset, so it can
  // start a new message.
  for (size_t i = 0; i < DIGEST_SIZE; ++i) out[i] = static_cast<uint8_t>(state_[i / 8] >> (8 * (i % 8)));
  *this = Keccak256{};
  return out;
}

std::array<uint8_t, 32> keccak256(std::span<const uint8_t> data) {
  Keccak256 k;
  k.update(data);
  return k.finalize();
}

std::array<uint8_t, 32> keccak256(std::string_view data) {
  return keccak256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

}  // namespace varnak2
