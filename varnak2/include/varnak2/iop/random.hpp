#pragma once
// The one injectable source of randomness of the proof system: the operating system's
// by default, a seeded one in tests so that they are reproducible.

#include <cstdint>
#include <memory>

#include "field/goldilocks.hpp"

namespace varnak2 {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual uint64_t next_u64() = 0;
};

// getrandom(2); safe to share between threads.
class OsRandomSource final : public RandomSource {
 public:
  uint64_t next_u64() override;
};

// A deterministic stream (xoshiro256** seeded through splitmix64). Not for secrets.
class SeededRandomSource final : public RandomSource {
 public:
  explicit SeededRandomSource(uint64_t seed);
  uint64_t next_u64() override;

 private:
  uint64_t s_[4];
};

// The process-wide default: the operating system's source.
std::shared_ptr<RandomSource> os_random_source();

// A uniform field element: draws w until the low word of w * p is at most p - 1 and
// returns the high word, which is below p.
field::GoldilocksField sample_field(RandomSource& rng);

}  // namespace varnak2
