// The circuit cache's accounting: the least recently used entry no call holds gives way, room
// reserved by builds counts until their circuit is kept, and a smaller budget takes effect at
// once. The refused-definition memory forgets its oldest past its bound.

#include <gtest/gtest.h>

#include "vyn_prover/local/native/circuit_cache.hpp"

namespace {

using vyn_prover::local::native::CircuitCache;
using vyn_prover::local::native::definition_hash;
using vyn_prover::local::native::RefusedDefinitions;

std::shared_ptr<const void> value(int v) { return std::make_shared<const int>(v); }

// Builds a value of `bytes` under `key` as a build does: room first, then the value.
bool build(CircuitCache& cache, const std::string& key, size_t bytes) {
  auto room = cache.reserve(bytes);
  if (!room) return false;
  cache.insert(std::move(*room), key, value(1), bytes);
  return true;
}

TEST(CircuitCache, TheLeastRecentlyUsedEntryNoCallHoldsGivesWay) {
  CircuitCache cache(300);
  ASSERT_TRUE(build(cache, "a", 100));
  ASSERT_TRUE(build(cache, "b", 100));
  ASSERT_TRUE(build(cache, "c", 100));
  EXPECT_EQ(cache.kept_bytes(), 300u);
  // "a" used again: "b" is now the oldest and goes for "d".
  ASSERT_TRUE(cache.find("a"));
  ASSERT_TRUE(build(cache, "d", 100));
  EXPECT_TRUE(cache.find("a"));
  EXPECT_FALSE(cache.find("b"));
  EXPECT_EQ(cache.evictions(), 1u);
  EXPECT_EQ(cache.kept_bytes(), 300u);

  // A circuit a call proves with stays whatever its age; the next one goes instead.
  const auto held = cache.find("c");
  ASSERT_TRUE(cache.find("a"));
  ASSERT_TRUE(cache.find("d"));
  ASSERT_TRUE(build(cache, "e", 100));
  EXPECT_TRUE(cache.find("c"));
  EXPECT_FALSE(cache.find("a"));

  // Every entry held: no room, nothing dropped, and room again once one is let go.
  const auto d = cache.find("d");
  auto e = cache.find("e");
  EXPECT_FALSE(cache.reserve(100));
  EXPECT_EQ(cache.size(), 3u);
  e.reset();
  EXPECT_TRUE(build(cache, "f", 100));
  EXPECT_FALSE(cache.find("e"));
  EXPECT_TRUE(cache.find("c") && cache.find("d"));
}

TEST(CircuitCache, ReservationsCountUntilKeptAndAShortEstimateIsMadeGood) {
  CircuitCache cache(1000);
  ASSERT_TRUE(build(cache, "old", 400));
  {
    auto first = cache.reserve(500);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.used_bytes(), 900u);
    // Two builds at once share the budget: the second finds no room while the first runs,
    // and drops nothing for room it cannot have.
    EXPECT_FALSE(cache.reserve(600));
    EXPECT_TRUE(cache.find("old"));
    // Built larger than reserved: the others give way for the difference.
    ASSERT_TRUE(build(cache, "small", 300));
    cache.insert(std::move(*first), "big", value(2), 800);
  }
  EXPECT_EQ(cache.kept_bytes(), 800u);
  EXPECT_EQ(cache.used_bytes(), 800u);
  EXPECT_FALSE(cache.find("small"));
  // A failed build gives its room back.
  {
    auto room = cache.reserve(200);
    ASSERT_TRUE(room);
    EXPECT_EQ(cache.used_bytes(), 1000u);
  }
  EXPECT_EQ(cache.used_bytes(), 800u);
  // More than the whole budget never fits.
  EXPECT_FALSE(cache.fits(1001));
  EXPECT_FALSE(cache.reserve(1001));
  EXPECT_TRUE(cache.find("big"));

  // A smaller budget drops what no one holds at once; a value kept again under its key
  // replaces the old one.
  ASSERT_TRUE(build(cache, "x", 100));
  {
    const auto x = cache.find("x");
    cache.set_max_bytes(150);
    EXPECT_FALSE(cache.find("big"));
    EXPECT_TRUE(cache.find("x"));
  }
  ASSERT_TRUE(build(cache, "x", 120));
  EXPECT_EQ(cache.kept_bytes(), 120u);
  cache.erase("x");
  EXPECT_EQ(cache.kept_bytes(), 0u);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(RefusedDefinitions, RemembersEachRefusalCutAndForgetsTheOldestPastItsBound) {
  RefusedDefinitions refused(2);
  refused.insert(definition_hash(std::string_view("a")), "too many rows");
  refused.insert(definition_hash(std::string_view("b")), std::string(5000, 'x'));
  EXPECT_EQ(refused.find(definition_hash(std::string_view("a"))), "too many rows");
  const auto cut = refused.find(definition_hash(std::string_view("b")));
  ASSERT_TRUE(cut);
  EXPECT_LT(cut->size(), 1100u);
  EXPECT_FALSE(refused.find(definition_hash(std::string_view("c"))));
  refused.insert(definition_hash(std::string_view("c")), "bad");
  EXPECT_EQ(refused.size(), 2u);
  EXPECT_FALSE(refused.find(definition_hash(std::string_view("a"))));
  EXPECT_TRUE(refused.find(definition_hash(std::string_view("c"))));
  refused.clear();
  EXPECT_EQ(refused.size(), 0u);
}

}  // namespace
