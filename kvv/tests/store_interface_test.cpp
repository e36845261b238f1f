/*
 * Checks the key helpers, the in-memory store and the async wrapper around it. Two small tests pin
 * the zeroed lower bound and the key order. The others load the same fixture entries and check
 * that an error, a miss and a hit stay distinct in single and batch calls. The async test runs
 * each coroutine to its end on an event loop of its own and keeps a handle on the wrapped store,
 * so it can inspect effects directly.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "kvv/memory_store.hpp"
#include "kvv/testing/fuzzy_cases.hpp"

using namespace kvv;
using namespace kvv::testing;

// The second argument counts bytes from the end: 2 turns {1, 2, 3, 4} into {1, 2, 0, 0}. The full
// key length is still accepted; one more is an error.
TEST(FuzzyLowerBound, ZeroesTheTail) {
  Bytes k{1, 2, 3, 4};
  EXPECT_EQ(*fuzzy_lower_bound(k, 0), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(*fuzzy_lower_bound(k, 2), (Bytes{1, 2, 0, 0}));
  EXPECT_EQ(*fuzzy_lower_bound(k, 4), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(fuzzy_lower_bound(k, 5).error().message, "Fuzzy bytes must be less than or equal to key length");
}

TEST(KeyOrder, ShorterPrefixFirst) {
  EXPECT_TRUE(key_less(Bytes{1, 2}, Bytes{1, 2, 0}));
  // The first differing byte decides before length does: 2 < 3 at index 1, so the longer key sorts
  // first.
  EXPECT_TRUE(key_less(Bytes{1, 2, 0xFF}, Bytes{1, 3}));
  EXPECT_TRUE(key_less(Bytes{0x7F}, Bytes{0x80}));  // unsigned
  EXPECT_FALSE(key_less(Bytes{1}, Bytes{1}));
}

TEST(MemoryStore, FuzzyTable) {
  KVVMemoryStore store;
  ASSERT_TRUE(store.set_many_vec(fuzzy_entries()));
  for (const auto& c : fuzzy_cases()) {
    SCOPED_TRACE(c.name);
    auto kv = store.get_leq_kv(c.key, c.fuzzy_bytes);
    auto v = store.get_leq(c.key, c.fuzzy_bytes);
    if (c.fails) {
      // Failure sits in the outer result and a miss in the inner optional, so a fuzzy count that
      // is too long must not pass as an empty optional.
      ASSERT_FALSE(kv);
      EXPECT_EQ(kv.error().message, FUZZY_TOO_LONG_TEXT);
      EXPECT_FALSE(v);
      continue;
    }
    ASSERT_TRUE(kv);
    EXPECT_EQ(*kv, c.expected);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(**v, c.expected->value);
    }
  }
}

TEST(MemoryStore, BatchReadsAndProvidedWrites) {
  KVVMemoryStore store;
  ASSERT_TRUE(store.set_many_vec(fuzzy_entries()));
  auto none = store.get_many_leq(std::vector<Bytes>{}, 8);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(store.set_many_vec({}));

  std::vector<Bytes> keys{versioned({0xAA, 0x01}, 20), versioned({0xAA, 0x01}, 5), versioned({0xAA, 0x02}, 9)};
  auto many = store.get_many_leq(keys, 8);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 3u);
  // Answers line up with the requested keys. Version 20 falls back to v10; version 5 has nothing
  // at or below it and gives an empty slot without failing the batch.
  EXPECT_EQ((*many)[0], text("v10"));
  EXPECT_EQ((*many)[1], std::nullopt);
  EXPECT_EQ((*many)[2], text("q5"));
  auto unwrapped = unwrap_kv_vec_result(std::move(*many));
  EXPECT_EQ(unwrapped.error().message, "Missing value in unwrapped Vec result!");

  // The split write checks lengths before writing anything.
  std::vector<Bytes> two{text("a"), text("b")}, three{text("1"), text("2"), text("3")};
  auto before = store.entries();
  EXPECT_EQ(store.set_many_split_ref(two, three).error().message, "Keys and values must have the same length");
  EXPECT_EQ(store.entries(), before);

  // The provided body writes first and deletes second.
  Bytes a = text("A");
  std::vector<KVVPairRef> pairs{{a, a}};
  std::vector<Bytes> del{a, text("absent")};
  // The qualified name bypasses virtual dispatch, so the base class body runs whatever the memory
  // store overrides. A is in both lists, and the opposite order would leave it stored.
  ASSERT_TRUE(store.KVVBinaryStore::set_and_delete_many(pairs, del));
  EXPECT_EQ(*store.get_exact_if_exists(a), std::nullopt);
  EXPECT_EQ(store.get_exact(a).error().message, "Key not found");
  auto flags = store.delete_many(std::vector<Bytes>{versioned({0xAA, 0x02}, 5), text("absent")});
  EXPECT_EQ(*flags, (std::vector<bool>{true, false}));
}

template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  // Spawning only queues the coroutine; io.run() executes it on this thread. Without that call
  // fut.get() would wait forever. An exception thrown in the coroutine comes out of get().
  auto fut = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return fut.get();
}

TEST(AsyncOverSync, ProvidedOperations) {
  auto store = std::make_shared<KVVMemoryStore>();
  ASSERT_TRUE(store->set_many_vec(fuzzy_entries()));
  KVVBinaryStoreAsyncOverSync async(store);

  auto v = run(async.get_leq_u(versioned({0xAA, 0x01}, 20), 8));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, text("v10"));
  EXPECT_EQ(run(async.get_leq_u(versioned({0xAA, 0x01}, 5), 8)).error().message, MISSING_VALUE_TEXT);
  EXPECT_EQ(run(async.get_leq_kv_u(versioned({0xAA, 0x01}, 5), 8)).error().message, MISSING_VALUE_TEXT);
  // The length error must come through as it is, not be turned into a missing value.
  EXPECT_EQ(run(async.get_leq_u(versioned({0xAA, 0x01}, 5), 11)).error().message, FUZZY_TOO_LONG_TEXT);

  std::vector<Bytes> keys{versioned({0xAA, 0x01}, 20), versioned({0xAA, 0x01}, 5)};
  EXPECT_EQ(run(async.get_many_leq_u(keys, 8)).error().message, MISSING_VALUE_TEXT);
  EXPECT_EQ(run(async.get_many_leq_kv_u(keys, 8)).error().message, MISSING_VALUE_TEXT);
  auto many = run(async.get_many_leq(keys, 8));
  ASSERT_TRUE(many);
  EXPECT_EQ((*many)[1], std::nullopt);

  auto range = run(async.get_fuzzy_range_leq_kv(versioned({0xAA, 0x01}, UINT64_MAX), 8));
  ASSERT_TRUE(range);
  EXPECT_EQ(range->size(), 3u);  // v10, v30 and the longer key

  Bytes a = text("A");
  std::vector<KVVPairRef> pairs{{a, a}};
  std::vector<Bytes> del{a};
  ASSERT_TRUE(run(async.KVVBinaryStoreAsync::set_and_delete_many(pairs, del)));
  EXPECT_EQ(*store->get_exact_if_exists(a), std::nullopt);
  EXPECT_EQ(run(async.get_many_exact(std::vector<Bytes>{a})).error().message, "Key not found");
}
