/*
 * Tests a write-back cache in front of a store: writes and deletes stay in the cache until a flush
 * sends them down as one batch. Reads through the cache must give the same answers before and
 * after that flush, with cached values hiding stored ones and cached deletes hiding stored keys. A
 * probe store counts calls, records the last batch and can refuse it, which shows what reached the
 * store and what a failed flush keeps. The last test pins the snapshot bytes and the rejection of
 * a bad one.
 */
#include <gtest/gtest.h>

#include "kvv/cache/sync_cache.hpp"
#include "kvv/testing/fuzzy_cases.hpp"

using namespace kvv;
using namespace kvv::testing;

namespace {

// Counts underlying calls and can be told to fail its batch write.
class ProbeStore : public KVVMemoryStore {
 public:
  // Mutable because the const get_exact override has to count its calls.
  mutable int exact_reads = 0;
  int batch_writes = 0;
  bool fail_writes = false;
  std::vector<KVVPairBytes> last_writes;
  std::vector<Bytes> last_deletes;

  KVVResult<Bytes> get_exact(BytesView key) const override {
    ++exact_reads;
    return KVVMemoryStore::get_exact(key);
  }
  KVVResult<void> set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys) override {
    ++batch_writes;
    // The batch is recorded before the failure switch is looked at, so a test can compare what a
    // refused flush tried to send. Clearing first keeps only the latest batch.
    last_writes.clear();
    for (const auto& p : pairs) last_writes.push_back({Bytes(p.key.begin(), p.key.end()), Bytes(p.value.begin(), p.value.end())});
    last_deletes.assign(keys.begin(), keys.end());
    // Returning here leaves the underlying entries untouched, so a refused batch is never half
    // applied.
    if (fail_writes) return std::unexpected(backend_error("disk on fire"));
    return KVVMemoryStore::set_and_delete_many(pairs, keys);
  }
};

// Takes the base interface so that one table can check both the cache and the bare store. A failed
// ASSERT leaves only this helper; the calling test goes on.
void expect_table(const KVVBinaryStore& store) {
  for (const auto& c : fuzzy_cases()) {
    SCOPED_TRACE(c.name);
    auto kv = store.get_leq_kv(c.key, c.fuzzy_bytes);
    if (c.fails) {
      ASSERT_FALSE(kv);
      EXPECT_EQ(kv.error().message, FUZZY_TOO_LONG_TEXT);
      continue;
    }
    ASSERT_TRUE(kv) << kv.error().message;
    EXPECT_EQ(*kv, c.expected);
    auto v = store.get_leq(c.key, c.fuzzy_bytes);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, c.expected ? std::optional<Bytes>(c.expected->value) : std::nullopt);
  }
}

// Spreads the fixture entries over the two layers by mode: 0 stores all below, 1 caches all, 2
// does both, and 3 alternates, so entry 0 goes below and entry 1 into the cache.
struct Arrangement {
  const char* name;
  // Which entries go to the underlying store (with a stale value when also cached)
  // and which into the cache.
  bool entry_below(size_t i) const { return mode == 0 || mode == 2 || (mode == 3 && i % 2 == 0); }
  bool entry_cached(size_t i) const { return mode == 1 || mode == 2 || (mode == 3 && i % 2 == 1); }
  int mode;
};

}  // namespace

TEST(SyncCache, FuzzyTableInEveryArrangementAndAfterFlush) {
  const Arrangement arrangements[] = {
      {"all below", 0}, {"all cached", 1}, {"cached over stale", 2}, {"split", 3}};
  for (const auto& a : arrangements) {
    SCOPED_TRACE(a.name);
    auto below = std::make_shared<KVVMemoryStore>();
    KVVBinaryStoreCached cache(below);
    auto entries = fuzzy_entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      if (a.entry_below(i)) {
        // Only mode 2 puts an entry in both layers. The value below is then deliberately wrong, so
        // a lookup that fails to prefer the cache returns "stale" and breaks the table.
        ASSERT_TRUE(below->set(e.key, a.entry_cached(i) ? text("stale") : e.value));
      }
      if (a.entry_cached(i)) {
        ASSERT_TRUE(cache.set(e.key, e.value));
      }
    }
    // Ghosts exist below but are deleted in the cache. A lookup has to step past them to the next
    // lower live key, and the flush has to remove them from the store.
    for (const auto& g : fuzzy_ghosts()) {
      ASSERT_TRUE(below->set(g.key, g.value));
      ASSERT_TRUE(cache.delete_(g.key));
    }
    expect_table(cache);
    ASSERT_TRUE(cache.flush_simple());
    EXPECT_TRUE(cache.is_empty());
    // The bare store must now answer the whole table alone, which proves the flush carried both
    // the values and the deletes.
    expect_table(*below);
    expect_table(cache);
  }
}

TEST(SyncCache, FuzzyRangeMergesCacheAndStore) {
  auto below = std::make_shared<KVVMemoryStore>();
  KVVBinaryStoreCached cache(below);
  ASSERT_TRUE(below->set(versioned({1}, 1), text("a")));
  ASSERT_TRUE(below->set(versioned({1}, 2), text("b")));
  ASSERT_TRUE(cache.set(versioned({1}, 3), text("c")));
  ASSERT_TRUE(cache.set(versioned({1}, 1), text("A")));
  ASSERT_TRUE(cache.delete_(versioned({1}, 2)));
  auto range = cache.get_fuzzy_range_leq_kv(versioned({1}, 9), 8);
  ASSERT_TRUE(range);
  // Version 1 takes the cached "A" over the stored "a", version 2 is hidden by its cached delete,
  // and version 3 exists only in the cache. The merged result comes in key order.
  EXPECT_EQ(*range, (std::vector<KVVPairBytes>{{versioned({1}, 1), text("A")}, {versioned({1}, 3), text("c")}}));
}

TEST(SyncCache, ExactReads) {
  auto below = std::make_shared<ProbeStore>();
  ASSERT_TRUE(below->set(text("K"), text("stored")));
  KVVBinaryStoreCached cache(below);

  ASSERT_TRUE(cache.set(text("K"), text("new")));
  EXPECT_EQ(*cache.get_exact(text("K")), text("new"));
  // A zero count proves the cached value was served without reading the store.
  EXPECT_EQ(below->exact_reads, 0);

  EXPECT_TRUE(*cache.delete_(text("K")));
  EXPECT_FALSE(*cache.delete_(text("unseen")));  // the store is not asked
  auto gone = cache.get_exact(text("K"));
  ASSERT_FALSE(gone);
  // 4b is the hex form of 'K'. The cache words its own error for a key it knows is deleted,
  // although the store still holds "stored" under it.
  EXPECT_EQ(gone.error().message, "Key 4b not found");
  EXPECT_EQ(*cache.get_exact_if_exists(text("K")), std::nullopt);

  EXPECT_EQ(cache.get_exact(text("absent")).error().message, "Key not found");  // the store's own error
  EXPECT_EQ(*cache.get_exact_if_exists(text("absent")), std::nullopt);
}

TEST(SyncCache, WritesAndDeletesThenFlush) {
  auto below = std::make_shared<ProbeStore>();
  ASSERT_TRUE(below->set(text("A"), text("old")));
  KVVBinaryStoreCached cache(below);

  std::vector<Bytes> two{text("x"), text("y")}, one{text("1")};
  EXPECT_EQ(cache.set_many_split_ref(two, one).error().message, LENGTH_MISMATCH_TEXT);
  // Two keys against one value are refused before anything is buffered.
  EXPECT_TRUE(cache.is_empty());

  Bytes a = text("A"), b = text("B"), v = text("v");
  std::vector<KVVPairRef> pairs{{a, v}, {b, v}};
  std::vector<Bytes> del{a};
  ASSERT_TRUE(cache.set_and_delete_many(pairs, del));
  EXPECT_EQ(*cache.get_exact_if_exists(a), std::nullopt);
  EXPECT_EQ(below->batch_writes, 0);

  auto flushed = cache.flush_simple();
  ASSERT_TRUE(flushed);
  // The delete of A replaced its buffered write, so the flush sends B alone as a write and A alone
  // as a delete. That delete also removes the "old" value below.
  EXPECT_EQ(flushed->first, (std::vector<KVVPairBytes>{{b, v}}));
  EXPECT_EQ(flushed->second, (std::vector<Bytes>{a}));
  EXPECT_EQ(*below->get_exact_if_exists(a), std::nullopt);
  EXPECT_EQ(*below->get_exact_if_exists(b), v);
  EXPECT_TRUE(cache.is_empty());

  // An empty flush still makes one batch call, with two empty lists.
  auto empty = cache.flush_simple();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->first.empty() && empty->second.empty());
  EXPECT_EQ(below->batch_writes, 2);
  EXPECT_TRUE(below->last_writes.empty() && below->last_deletes.empty());
}

TEST(SyncCache, FailedFlushKeepsEverythingForTheNextOne) {
  auto below = std::make_shared<ProbeStore>();
  KVVBinaryStoreCached cache(below);
  ASSERT_TRUE(cache.set(text("k1"), text("v1")));
  ASSERT_TRUE(cache.delete_(text("k2")));
  below->fail_writes = true;
  auto r = cache.flush_simple();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "disk on fire");
  // Copies are needed because the next attempt overwrites the probe's lists. The retry must send
  // the same entries in the same order.
  auto first_writes = below->last_writes;
  auto first_deletes = below->last_deletes;
  EXPECT_FALSE(cache.is_empty());
  EXPECT_FALSE(cache.flush_simple());
  EXPECT_EQ(below->last_writes, first_writes);
  EXPECT_EQ(below->last_deletes, first_deletes);
  below->fail_writes = false;
  ASSERT_TRUE(cache.flush_simple());
  EXPECT_EQ(*below->get_exact_if_exists(text("k1")), text("v1"));
}

TEST(SyncCache, SnapshotRoundTripAndBadVariant) {
  auto below = std::make_shared<KVVMemoryStore>();
  KVVBinaryStoreCached cache(below);
  ASSERT_TRUE(cache.set(text("b"), text("vb")));
  ASSERT_TRUE(cache.delete_(text("a")));
  Bytes snap = cache.snapshot();
  // count 2; "a" -> Deleted; "b" -> Value "vb"
  Bytes expected{2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'a', 1, 0, 0, 0,
                 1, 0, 0, 0, 0, 0, 0, 0, 'b', 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 'v', 'b'};
  EXPECT_EQ(snap, expected);

  KVVBinaryStoreCached other(below);
  ASSERT_TRUE(other.restore_snapshot(snap));
  EXPECT_EQ(other.snapshot(), snap);

  Bytes bad = snap;
  // Offset 17 follows the 8-byte count, the 8-byte key length and the one byte of "a". It is the
  // low byte of a four-byte index for which only 0 and 1 are valid.
  bad[17] = 2;  // variant index of "a"
  auto r = other.restore_snapshot(bad);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("variant index 0 <= i < 2"), std::string::npos) << r.error().message;
  EXPECT_EQ(other.snapshot(), snap);  // kept

  util::ByteReader short_index(Bytes{0, 0, 0});
  EXPECT_EQ(decode_cache_value(short_index).error().kind, util::DecodeErrorKind::UnexpectedEnd);
}
