/*
 * Exercises a store that stages sets and deletions over a base store and writes them down only on
 * flush. The fixture keeps its own handle on the base, so a test can seed it, read it behind the
 * journal's back and make its writes fail. Reads consult both layers: a staged value or deletion
 * overrides the base for the same key. Rollback drops what is staged, while snapshot and restore
 * carry it across as bytes.
 */
#include <gtest/gtest.h>

#include "kvv/memory_store.hpp"
#include "kvv/testing/fuzzy_cases.hpp"
#include "vyn_store/store/journal.hpp"

using namespace vyn_store::store;
using kvv::Bytes;
using kvv::testing::text;
using kvv::testing::versioned;

namespace {

// A memory store whose combined writes can be made to fail.
class FlakyStore final : public kvv::KVVMemoryStore {
 public:
  bool fail_writes = false;
  // A failure returns before the memory store is touched, so the base stays as it was. Plain set
  // is not overridden, so tests can still seed the base.
  kvv::KVVResult<void> set_and_delete_many(std::span<const kvv::KVVPairRef> pairs, std::span<const Bytes> keys) override {
    if (fail_writes) return std::unexpected(kvv::backend_error("disk on fire"));
    return KVVMemoryStore::set_and_delete_many(pairs, keys);
  }
};

struct JournalFixture : ::testing::Test {
  // Declared before journal because members are built in this order and journal is constructed
  // from it.
  std::shared_ptr<FlakyStore> base = std::make_shared<FlakyStore>();
  JournalStore journal{base};
  // Three versions under one prefix, ordered k10 < k20 < k30; get_leq with 8 fuzzy bytes searches
  // among them.
  const Bytes k10 = versioned({0x00, 0x01}, 10), k20 = versioned({0x00, 0x01}, 20), k30 = versioned({0x00, 0x01}, 30);
};

TEST_F(JournalFixture, StagesUntilCommitAndRollsBackWhole) {
  EXPECT_TRUE(journal.is_committed());
  ASSERT_TRUE(journal.set(k10, text("a")));
  EXPECT_FALSE(journal.is_committed());
  ASSERT_TRUE(journal.set(k10, text("b")));
  EXPECT_EQ(*journal.get_exact(k10), text("b"));
  // The two sets of k10 must collapse into one; a second entry would lengthen the snapshot.
  EXPECT_EQ(journal.snapshot().size(), 8u + 8 + k10.size() + 4 + 8 + 1);  // one entry
  journal.rollback();
  EXPECT_TRUE(journal.is_committed());
  EXPECT_EQ(base->size(), 0u);
  auto gone = journal.get_exact(k10);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "Key not found");
}

TEST_F(JournalFixture, StagedDeletionHidesTheBase) {
  ASSERT_TRUE(base->set(k20, text("base20")));
  ASSERT_TRUE(journal.delete_(k20).has_value());
  auto e = journal.get_exact(k20);
  ASSERT_FALSE(e);
  // A staged deletion answers with the key in hex, unlike the plain "Key not found" of a key
  // absent from both layers.
  EXPECT_EQ(e.error().message, "Key " + kvv::to_hex(k20) + " not found");
  // The lookup succeeds and finds nothing: the outer result holds a value, the inner optional is
  // empty.
  EXPECT_EQ(*journal.get_leq(k30, 8), std::nullopt);
  ASSERT_TRUE(journal.set(k10, text("j10")));
  // The deletion hides k20 alone, so the search goes on down to k10.
  EXPECT_EQ(*journal.get_leq(k30, 8), std::optional(text("j10")));
}

TEST_F(JournalFixture, GreaterKeyWinsEqualKeyIsTheJournals) {
  ASSERT_TRUE(base->set(k20, text("base20")));
  ASSERT_TRUE(journal.set(k10, text("j10")));
  // Both layers have a match at or below k30; 20 beats 10, so the base answers although the
  // journal has a hit.
  EXPECT_EQ(*journal.get_leq(k30, 8), std::optional(text("base20")));
  ASSERT_TRUE(journal.set(k20, text("j20")));
  EXPECT_EQ(*journal.get_leq(k30, 8), std::optional(text("j20")));
  auto too_long = journal.get_leq(k30, 11);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "Fuzzy bytes must be less than or equal to key length");
}

TEST_F(JournalFixture, ALaterValueOfABatchWins) {
  ASSERT_TRUE(journal.set_many_vec({{k10, text("first")}, {k20, text("x")}, {k10, text("second")}}));
  EXPECT_EQ(*journal.get_exact(k10), text("second"));
  auto flushed = journal.flush_simple();
  ASSERT_TRUE(flushed);
  // Three pairs over two distinct keys flush as two.
  EXPECT_EQ(flushed->first.size(), 2u);
  EXPECT_EQ(*base->get_exact(k10), text("second"));
}

TEST_F(JournalFixture, SplitListsOfDifferentLengthsStageNothing) {
  const std::vector<Bytes> keys = {k10, k20, k30};
  const std::vector<Bytes> values = {text("1"), text("2")};
  auto r = journal.set_many_split_ref(keys, values);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Keys and values must have the same length");
  // With three keys and two values, not even the pairs that do match up may be staged.
  EXPECT_TRUE(journal.is_committed());
}

TEST_F(JournalFixture, SnapshotsRestoreOrFailWithoutChange) {
  ASSERT_TRUE(journal.set(k10, text("a")));
  ASSERT_TRUE(journal.delete_(k20).has_value());
  const Bytes snap = journal.snapshot();
  journal.rollback();
  ASSERT_TRUE(journal.restore_snapshot(snap));
  // Comparing bytes also covers the staged deletion of k20, which reading k10 cannot show.
  EXPECT_EQ(journal.snapshot(), snap);
  EXPECT_EQ(*journal.get_exact(k10), text("a"));
  // One byte does not decode: the staged changes stay.
  ASSERT_FALSE(journal.restore_snapshot(Bytes{1}));
  EXPECT_EQ(journal.snapshot(), snap);
  // Eight zero bytes: an empty map.
  ASSERT_TRUE(journal.restore_snapshot(Bytes(8, 0)));
  // Restoring replaces the staged changes instead of merging into them, so both earlier ones are
  // gone.
  EXPECT_TRUE(journal.is_committed());
}

TEST_F(JournalFixture, FailedCommitKeepsEverythingStaged) {
  ASSERT_TRUE(journal.set(k10, text("a")));
  ASSERT_TRUE(journal.delete_(k20).has_value());
  base->fail_writes = true;
  auto r = journal.flush_simple();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "disk on fire");
  EXPECT_FALSE(journal.is_committed());
  EXPECT_EQ(*journal.get_exact(k10), text("a"));
  base->fail_writes = false;
  // Nothing is staged again before this retry, so it can succeed only with what the failed flush
  // kept.
  auto ok = journal.flush_simple();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(journal.is_committed());
  EXPECT_EQ(*base->get_exact(k10), text("a"));
}

TEST(JournalCreate, TakesTheBaseOver) {
  auto journal = JournalStore::create(std::make_shared<kvv::KVVMemoryStore>());
  ASSERT_TRUE(journal->set(text("k"), text("v")));
  ASSERT_TRUE(journal->flush_simple());
  EXPECT_EQ(*journal->store()->get_exact(text("k")), text("v"));
}

}  // namespace
