/*
 * Supplies 64-bit random words, from the kernel or from a reproducible seeded generator, and maps
 * such words to uniform field elements.
 */
#include "varnak2/iop/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "util/assert.hpp"

namespace varnak2 {

uint64_t OsRandomSource::next_u64() {
  uint64_t w = 0;
  auto* p = reinterpret_cast<unsigned char*>(&w);
  size_t got = 0;
  while (got < sizeof(w)) {
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop resumes at
    // offset got until all 8 bytes are filled.
    const ssize_t n = ::getrandom(p + got, sizeof(w) - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      util::fatal(std::string("getrandom failed: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  return w;
}

namespace {

uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// k must lie in 1..63, because k = 0 would shift right by 64, which is undefined.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

SeededRandomSource::SeededRandomSource(uint64_t seed) {
  // splitmix64 advances seed on each call, so the words differ from each other and even seed 0
  // can't leave the state all zero, where the generator would be stuck.
  for (auto& s : s_) s = splitmix64(seed);
}

uint64_t SeededRandomSource::next_u64() {
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

std::shared_ptr<RandomSource> os_random_source() {
  static const std::shared_ptr<RandomSource> source = std::make_shared<OsRandomSource>();
  return source;
}

field::GoldilocksField sample_field(RandomSource& rng) {
  constexpr uint64_t P = field::GoldilocksField::ORDER;
  for (;;) {
    // The high half of word * P is the candidate, below P. Keeping only products whose low half is
    // below P leaves exactly one word per result, so there is no modulo bias.
    const unsigned __int128 m = static_cast<unsigned __int128>(rng.next_u64()) * P;
    if (static_cast<uint64_t>(m) <= P - 1) return field::GoldilocksField{static_cast<uint64_t>(m >> 64)};
  }
}

}  // namespace varnak2
