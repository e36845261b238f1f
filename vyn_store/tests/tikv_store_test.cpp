// The TiKV store over the in-process transactional client.

#include <cstdio>

#include <gtest/gtest.h>

#include "kvv/testing/fuzzy_cases.hpp"
#include "vyn_store/store/tikv/memory_client.hpp"
#include "vyn_store/store/tikv/tikv_store.hpp"
#include "vyn_store/store/vyn_store.hpp"

using namespace vyn_store::store;
using namespace vyn_store::store::tikv;
using kvv::Bytes;
using kvv::testing::text;
using kvv::testing::versioned;

namespace {

struct TiKVFixture : ::testing::Test {
  // The client holds the data and must be declared before the store, whose initializer uses it.
  // Each test gets a new pair, so nothing carries over.
  std::shared_ptr<MemoryTransactionClient> client = std::make_shared<MemoryTransactionClient>();
  std::shared_ptr<TiKVStore> store = TiKVStore::with_client(TiKVConfig{}, client);
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    // Blocks the test thread until the operation ends. Operations of the bare client are driven on
    // the store's runtime too.
    return store->runtime()->block_on(std::move(op));
  }
  // Opens a second store over the same client, so both see one key space and differ only in the
  // prefix they put before keys.
  std::shared_ptr<TiKVStore> with_namespace(const std::string& ns) {
    TiKVConfig c;
    c.namespace_ = ns;
    return TiKVStore::with_client(c, client);
  }
};

TEST_F(TiKVFixture, KeysLiveUnderTheNamespace) {
  EXPECT_EQ(prefix_key(text("vyn"), Bytes{1, 2}), (Bytes{'v', 'y', 'n', 1, 2}));
  // The fuzzy length 1 drops the last key byte for the lower bound, leaving 1, 2 after the
  // namespace. The upper bound is the full key plus a zero byte, the smallest key above it, so an
  // end-exclusive scan still includes the key itself.
  auto [lo, hi] = store->make_leq_scan_range(Bytes{1, 2, 3}, 1);
  EXPECT_EQ(lo, (Bytes{'v', 'y', 'n', 1, 2}));
  EXPECT_EQ(hi, (Bytes{'v', 'y', 'n', 1, 2, 3, 0}));
  // Dropping 9 bytes from a 3-byte key leaves nothing, so the scan starts at the bare namespace
  // and never before it.
  auto [lo2, hi2] = store->make_leq_scan_range(Bytes{1, 2, 3}, 9);
  EXPECT_EQ(lo2, text("vyn"));
  // Namespaces are plain prefixes: "vyn" and "vynx" share key space, "abc" does not.
  auto other = with_namespace("abc");
  auto longer = with_namespace("vynx");
  // Stored as "vynxk", which the "vynx" store reaches as its own key "k".
  ASSERT_TRUE(run(store->set(text("xk"), text("1"))));
  EXPECT_FALSE(*other->runtime()->block_on(other->get_exact_if_exists(text("xk"))));
  EXPECT_EQ(*longer->runtime()->block_on(longer->get_exact(text("k"))), text("1"));
}

TEST_F(TiKVFixture, LessOrEqualReads) {
  // The two versions share the prefix 00 01, while the third key sorts below both under 00 00. It
  // shows whether a read leaves its prefix.
  const Bytes k10 = versioned({0x00, 0x01}, 10), k30 = versioned({0x00, 0x01}, 30), other = versioned({0x00, 0x00}, 99);
  ASSERT_TRUE(run(store->set(k10, text("v10"))));
  ASSERT_TRUE(run(store->set(k30, text("v30"))));
  ASSERT_TRUE(run(store->set(other, text("other"))));
  // A present key answers with the caller's key; a smaller one without the prefix.
  auto exact = run(store->get_leq_kv(k30, 8));
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ((*exact)->key, k30);
  auto below = run(store->get_leq_kv(versioned({0x00, 0x01}, 20), 8));
  ASSERT_TRUE(below && *below);
  EXPECT_EQ((*below)->key, k10);
  // Fuzzy 0 is an exact read.
  EXPECT_FALSE(*run(store->get_leq(versioned({0x00, 0x01}, 20), 0)));
  // A fuzzy length above the key: the greatest key of the namespace not above it.
  auto wide = run(store->get_leq_kv(versioned({0x00, 0x01}, 5), 20));
  // Version 5 lies below version 10, so nothing under 00 01 qualifies and the answer comes from 00
  // 00.
  ASSERT_TRUE(wide && *wide);
  EXPECT_EQ((*wide)->key, other);
  // Version 40 is above both stored versions, so both come back in ascending order; the 00 00 key
  // stays out because fuzzy 8 keeps the prefix fixed.
  auto range = run(store->get_fuzzy_range_leq_kv(versioned({0x00, 0x01}, 40), 8));
  ASSERT_TRUE(range);
  ASSERT_EQ(range->size(), 2u);
  EXPECT_EQ((*range)[0].key, k10);
  EXPECT_TRUE(run(store->get_many_leq({}, 8))->empty());
  // Answers follow the order of the request, not key order. Version 1 has nothing at or below it
  // under its prefix, so its slot is empty rather than missing.
  const std::vector<Bytes> keys = {k30, versioned({0x00, 0x01}, 1), k10};
  auto many = run(store->get_many_leq(keys, 8));
  ASSERT_TRUE(many);
  EXPECT_EQ(*many, (std::vector<std::optional<Bytes>>{text("v30"), std::nullopt, text("v10")}));
  auto missing = run(store->get_exact(versioned({0x00, 0x05}, 1)));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Key not found");
}

TEST_F(TiKVFixture, ScanWalksBatchesOfAThousand) {
  std::vector<kvv::KVVPairBytes> pairs;
  // With batches of a thousand, 2500 keys take two full batches and a partial one, so a scan that
  // stopped early or repeated a boundary key would miss the count.
  for (uint64_t i = 0; i < 2500; ++i) pairs.push_back({versioned({0x00, 0x02}, i), text(std::to_string(i))});
  ASSERT_TRUE(run(store->set_many_vec(pairs)));
  auto range = run(store->get_fuzzy_range_leq_kv(versioned({0x00, 0x02}, 5000), 8));
  ASSERT_TRUE(range);
  EXPECT_EQ(range->size(), 2500u);
  // The greatest version at or below 5000 is the last one written, 2499.
  EXPECT_EQ(*run(store->get_leq(versioned({0x00, 0x02}, 5000), 8)), std::optional(text("2499")));
}

TEST_F(TiKVFixture, SnapshotsSeeTheirTimestamp) {
  ASSERT_TRUE(run(store->set(text("a"), text("1"))));
  auto snap = run(store->snapshot());
  ASSERT_TRUE(snap);
  ASSERT_TRUE(run(store->set(text("a"), text("2"))));
  // The snapshot takes raw keys, so the namespace is spelled out here, while the store adds it by
  // itself.
  EXPECT_EQ(*run((*snap)->get(text("vyna"))), std::optional(text("1")));
  EXPECT_EQ(*run(store->get_exact(text("a"))), text("2"));
}

TEST_F(TiKVFixture, OptimisticConflictFailsAtCommit) {
  auto t1 = run(client->begin(optimistic_options()));
  ASSERT_TRUE(t1);
  ASSERT_TRUE(run((*t1)->put(text("k"), text("t1"))));
  // An empty key is stored as the bare namespace, so this commit does not touch the key t1 has
  // written.
  ASSERT_TRUE(run(store->set(Bytes{}, text("unrelated"))));
  // A later writer of the same key commits first: t1 fails at commit.
  auto t2 = run(client->begin(optimistic_options()));
  ASSERT_TRUE(t2);
  ASSERT_TRUE(run((*t2)->put(text("k"), text("t2"))));
  ASSERT_TRUE(run((*t2)->commit()));
  // t1 began before t2 committed the same key, and its put succeeded; the conflict shows only now.
  auto c = run((*t1)->commit());
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().message.find("write conflict"), std::string::npos);
}

TEST_F(TiKVFixture, PessimisticLocksAreFreedOnDrop) {
  {
    auto t = run(client->begin(pessimistic_options()));
    ASSERT_TRUE(t);
    // The key is written with its namespace so that it collides with the store's "k" below. The
    // lock is taken by the mutation itself, before any commit.
    ASSERT_TRUE(run((*t)->batch_mutate({{Mutation::Kind::Put, text("vynk"), text("x")}})));
    EXPECT_EQ(client->locked_keys(), 1u);
    // Another pessimistic writer of the key is refused while the lock is held.
    const Bytes k = text("k"), y = text("y");
    const std::vector<kvv::KVVPairRef> pairs = {{k, y}};
    auto blocked = run(store->set_and_delete_many(pairs, {}));
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message.find("locked"), std::string::npos);
  }
  // The transaction left scope with neither commit nor rollback, and its destruction alone
  // released the lock; the same write that was refused now goes through.
  EXPECT_EQ(client->locked_keys(), 0u);
  const Bytes k = text("k"), y = text("y");
  const std::vector<kvv::KVVPairRef> pairs = {{k, y}};
  ASSERT_TRUE(run(store->set_and_delete_many(pairs, {})));
  EXPECT_EQ(*run(store->get_exact(text("k"))), text("y"));
}

TEST_F(TiKVFixture, SetAndDeleteManyEndsDeleted) {
  const Bytes a = text("a"), one = text("1"), b = text("b"), two = text("2");
  const std::vector<kvv::KVVPairRef> pairs = {{a, one}, {b, two}};
  // "a" is both put and deleted in one call, and the delete wins. "b" shows that the other puts
  // still land.
  const std::vector<Bytes> del = {text("a")};
  ASSERT_TRUE(run(store->set_and_delete_many(pairs, del)));
  EXPECT_FALSE(*run(store->get_exact_if_exists(text("a"))));
  EXPECT_EQ(*run(store->get_exact(text("b"))), text("2"));
  // Empty input is a success, not an error.
  ASSERT_TRUE(run(store->set_and_delete_many({}, {})));
  ASSERT_TRUE(run(store->set_many_vec({})));
}

TEST_F(TiKVFixture, CommitFailureRollsBackAndWarnsWhenThatFails) {
  // Only the commit fails here; the rollback after it succeeds, so the caller gets the commit
  // error and stderr stays free of warnings.
  client->fail_next_commits(1);
  testing::internal::CaptureStderr();
  auto r = run(store->set(text("a"), text("1")));
  std::string quiet = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "commit failed");
  EXPECT_EQ(quiet.find("Warning"), std::string::npos);
  client->fail_next_commits(1);
  // Now the rollback fails as well. That second failure goes to stderr only, and the call still
  // returns an error.
  client->fail_next_rollbacks(1);
  testing::internal::CaptureStderr();
  r = run(store->set(text("a"), text("1")));
  std::string warned = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_NE(warned.find("Warning: Failed to rollback transaction after commit failure: rollback failed"), std::string::npos)
      << warned;
  // Neither failed commit left its value behind.
  EXPECT_FALSE(*run(store->get_exact_if_exists(text("a"))));
}

TEST(TiKVOpen, NoNetworkClientInThisBuild) {
  // Opening by configuration reports the absent client as an error value; the tests above avoid
  // this path by handing in a client.
  auto s = VYNStore::open(Backend{TiKVConfig{}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "TiKV client not available in this build");
}

TEST_F(TiKVFixture, FacadeCallsFromManyThreads) {
  // The facade's calls return results directly, without run(), so plain threads can use it.
  auto facade = VYNStore::from_tikv(store);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread writes under its own prefix byte, so no two threads write the same key.
      for (uint64_t i = 0; i < 50; ++i) ASSERT_TRUE(facade.set(versioned({0x00, static_cast<uint8_t>(t)}, i), text("v")));
    });
  for (auto& th : threads) th.join();
  // Version 100 is above the last written one, 49, so each prefix must yield a value.
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(*facade.get_leq(versioned({0x00, static_cast<uint8_t>(t)}, 100), 8));
}

}  // namespace
