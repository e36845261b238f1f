/*
 * Checks that the parallel helpers give the same results as serial loops, whatever the thread
 * count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>

#include "parallel/parallel.hpp"

TEST(Parallel, MapKeepsIndexOrderForAnyThreadCount) {
  for (size_t threads : {1, 2, 7}) {
    auto v = parallel::with_threads(threads, [] {
      return parallel::map_index(10000, [](size_t i) { return i * i; });
    });
    ASSERT_EQ(v.size(), 10000u);
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i * i);
  }
}

TEST(Parallel, ChunksCoverEveryElementOnce) {
  std::vector<int> data(1001, 0);
  std::atomic<size_t> chunks{0};
  parallel::for_each_chunk(std::span<int>(data), 64, [&](size_t c, std::span<int> chunk) {
    ++chunks;
    // Adding 1 + c exposes both a skipped element and a second visit.
    for (auto& x : chunk) x += 1 + static_cast<int>(c);
  });
  // 1001 elements make 15 full chunks of 64 (960) and a last one of 41.
  EXPECT_EQ(chunks.load(), 16u);
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], 1 + static_cast<int>(i / 64));
}

TEST(Parallel, JoinReturnsBothResults) {
  auto [a, b] = parallel::join([] { return 3; }, [] { return std::string("x"); });
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, "x");
  // An empty range must never call the function.
  parallel::for_each_index(5, 5, [](size_t) { FAIL(); });
}
