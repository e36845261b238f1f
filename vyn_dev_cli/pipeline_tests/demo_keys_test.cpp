// Demo keys come from the injectable source: reproducible under a seed, uniform in [0, p).
#include <gtest/gtest.h>

#include <deque>

#include "test_helpers/ups.hpp"

using vyn_dev_cli::test_helpers::ups::draw_private_key;

namespace {

struct Scripted final : varnak2::RandomSource {
  std::deque<std::uint64_t> words;
  std::uint64_t next_u64() override {
    const std::uint64_t w = words.front();
    words.pop_front();
    return w;
  }
};

}  // namespace

TEST(DemoKeys, EachElementIsTheHighWordOfAnAcceptedDraw) {
  // 1 · p has low word 2^64 - 2^32 + 1, above 2^64 - 2^32: drawn again. 5 · p gives 4;
  // 2^64 - 1 gives p - 1, the largest element.
  Scripted s;
  s.words = {1, 5, ~std::uint64_t{0}, 0, 1, 1, 1ull << 63};
  const auto key = draw_private_key(s);
  EXPECT_TRUE(s.words.empty());
  EXPECT_EQ(key.elements[0].to_canonical_u64(), 4u);
  EXPECT_EQ(key.elements[1].to_canonical_u64(), field::GoldilocksField::ORDER - 1);
  EXPECT_EQ(key.elements[2].to_canonical_u64(), 0u);
  EXPECT_EQ(key.elements[3].to_canonical_u64(), (field::GoldilocksField::ORDER - 1) / 2);
}

TEST(DemoKeys, SeededDrawsRepeatAndSuccessiveKeysDiffer) {
  varnak2::SeededRandomSource a(7), b(7);
  const auto a1 = draw_private_key(a), a2 = draw_private_key(a);
  EXPECT_EQ(a1, draw_private_key(b));
  EXPECT_EQ(a2, draw_private_key(b));
  EXPECT_NE(a1, a2);
}
