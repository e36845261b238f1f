// One table of reads and writes that every backend of the state store must answer alike,
// and the journal over each backend.

#include <gtest/gtest.h>

#include "backend_harness.hpp"
#include "kvv/testing/fuzzy_cases.hpp"
#include "vyn_store/store/journal.hpp"

using namespace vyn_store_test;
using kvv::Bytes;
using kvv::KVVPairBytes;
using kvv::testing::text;

namespace {

// Each word is written high byte first, so comparing keys byte by byte orders them as numbers:
// 0x103 ends in 01 03 and sorts after 3, which ends in 00 03.
Bytes be(std::initializer_list<uint8_t> head, std::initializer_list<uint64_t> words) {
  Bytes k(head);
  for (uint64_t w : words)
    for (int i = 7; i >= 0; --i) k.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return k;
}

// The shared fuzzy fixtures with their prefixes moved onto registered tables
// (AA 00, AA 01, AA 02 -> tables 1, 2, 3): keys of one prefix share one length.
Bytes remap(Bytes k) {
  // AA 01 becomes 00 02; a key that is shorter than two bytes or starts with another byte passes
  // through unchanged. Entries, queries and expected keys must all go through here, or a case
  // would search a table that does not hold its data.
  if (k.size() >= 2 && k[0] == 0xAA) {
    k[0] = 0x00;
    k[1] = static_cast<uint8_t>(k[1] + 1);
  }
  return k;
}

// User leaves: table 10, clustering length 4, so a checkpoint read (8 fuzzy bytes)
// reaches past the clustering key into the partition.
Bytes leaf(uint64_t user, uint64_t checkpoint) { return be({0x00, 0x0A}, {user, checkpoint}); }
// A plain key-value table (16).
Bytes helper(uint64_t id) { return be({0x00, 0x10}, {id}); }

std::vector<KVVPairBytes> entries() {
  std::vector<KVVPairBytes> out;
  // Only ten-byte keys are kept, two prefix bytes and eight more. cases() filters its queries by
  // the same length, so the two stay matched.
  for (auto& e : kvv::testing::fuzzy_entries())
    if (e.key.size() == 10) out.push_back({remap(e.key), e.value});
  out.push_back({leaf(7, 3), text("u7@3")});
  // The upper four bytes of this checkpoint hold 1 where those of version 3 hold 0, so user 7 has
  // versions in two partitions.
  out.push_back({leaf(7, (1ull << 32) + 1), text("u7@hi")});
  out.push_back({leaf(8, 1), text("u8@1")});
  out.push_back({helper(5), text("h5")});
  out.push_back({helper(9), text("h9")});
  return out;
}

// `fuzzy` counts the trailing key bytes that may differ. The answer is the greatest stored key not
// above `key` that agrees with it in the remaining leading bytes. Without an expected_value the
// read must succeed and find nothing, and expected_key is not compared.
struct Case {
  std::string name;
  Bytes key;
  size_t fuzzy;
  std::optional<std::string> expected_value;
  Bytes expected_key;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const auto& c : kvv::testing::fuzzy_cases()) {
    // Backends differ on a fuzzy length above the key and on keys across tables.
    if (c.fails || c.key.size() != 10 || c.fuzzy_bytes > 8 || c.name.find("longer") != std::string::npos) continue;
    if (c.name.find("past a deleted") != std::string::npos) continue;  // a journal case, below
    out.push_back({c.name, remap(c.key), c.fuzzy_bytes,
                   c.expected ? std::optional(std::string(c.expected->value.begin(), c.expected->value.end())) : std::nullopt,
                   c.expected ? remap(c.expected->key) : Bytes{}});
  }
  // A null `v` marks a case with no answer. It has to be turned into nullopt here, because a
  // std::string cannot be built from a null pointer.
  auto add = [&](std::string name, Bytes key, size_t f, const char* v, Bytes ek = {}) {
    out.push_back({std::move(name), std::move(key), f, v ? std::optional<std::string>(v) : std::nullopt, std::move(ek)});
  };
  add("leaf: newest version at or below", leaf(7, 5), 8, "u7@3", leaf(7, 3));
  add("leaf: below the oldest, high bytes zero", leaf(7, 2), 8, nullptr);
  // The partition of 2^32 holds only 2^32 + 1, which is above the query. The read has to carry on
  // into the partition whose upper bytes are 0, where it finds 3.
  add("leaf: empty own partition, an older one below", leaf(7, 1ull << 32), 8, "u7@3", leaf(7, 3));
  add("leaf: own partition above 2^32", leaf(7, (1ull << 32) + 5), 8, "u7@hi", leaf(7, (1ull << 32) + 1));
  add("leaf: other user never answers", leaf(8, 0), 8, nullptr);
  // Two free bytes cover 01 03, so 00 03 matches the fixed part and is lower. With one free byte,
  // as in the next case, the 01 of 0x105 is fixed while version 3 has 00 there, so nothing
  // answers.
  add("leaf: fuzzy below the clustering length, in range", leaf(7, 0x103), 2, "u7@3", leaf(7, 3));
  add("leaf: fuzzy below the clustering length, out of range", leaf(7, 0x105), 1, nullptr);
  // Sixteen free bytes cover both user and checkpoint and fix only the table. User 9 has no
  // entries, so the greatest lower key is the one of user 8.
  add("leaf: across users within the table", leaf(9, 5), 16, "u8@1", leaf(8, 1));
  add("leaf: exact", leaf(7, 3), 0, "u7@3", leaf(7, 3));
  add("leaf: exact miss", leaf(7, 4), 0, nullptr);
  add("plain: below", helper(7), 8, "h5", helper(5));
  add("plain: one fuzzy byte", helper(7), 1, "h5", helper(5));
  add("plain: equal", helper(9), 8, "h9", helper(9));
  add("plain: exact", helper(9), 0, "h9", helper(9));
  add("plain: none below", helper(4), 8, nullptr);
  return out;
}

class Backends : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    opened_ = open_backend(GetParam());
    // A fatal failure in SetUp keeps the test body from running, so store() can dereference
    // without a check of its own.
    ASSERT_TRUE(opened_ && opened_->store);
  }
  kvv::KVVBinaryStore& store() { return *opened_->store; }
  std::unique_ptr<OpenedStore> opened_;
};

TEST_P(Backends, FuzzyReadsAgree) {
  ASSERT_TRUE(store().set_many_vec(entries()));
  std::vector<Bytes> keys;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    keys.push_back(c.key);
    auto v = store().get_leq(c.key, c.fuzzy);
    ASSERT_TRUE(v) << v.error().message;
    auto kv = store().get_leq_kv(c.key, c.fuzzy);
    ASSERT_TRUE(kv) << kv.error().message;
    auto range = store().get_fuzzy_range_leq_kv(c.key, c.fuzzy);
    ASSERT_TRUE(range) << range.error().message;
    if (!c.expected_value) {
      EXPECT_FALSE(*v);
      EXPECT_FALSE(*kv);
      EXPECT_TRUE(range->empty());
      continue;
    }
    ASSERT_TRUE(*v);
    EXPECT_EQ(std::string((*v)->begin(), (*v)->end()), *c.expected_value);
    ASSERT_TRUE(*kv);
    EXPECT_EQ((*kv)->key, c.expected_key);
    ASSERT_FALSE(range->empty());
    // The range is in ascending key order and ends at the query, so its last pair has to be the
    // one that the single read returned.
    EXPECT_EQ(range->back(), **kv);
    EXPECT_TRUE(std::is_sorted(range->begin(), range->end(),
                               [](const auto& a, const auto& b) { return kvv::key_less(a.key, b.key); }));
  }
  // The batched read answers each key in order, 16+ keys over two chunks.
  for (int i = 0; i < 3; ++i) keys.push_back(leaf(7, 5));
  // All keys are now read with 8 fuzzy bytes, whatever length their case used, so the expected
  // values of the table no longer apply. Single reads with the same length serve as the reference.
  auto many = store().get_many_leq(keys, 8);
  ASSERT_TRUE(many) << many.error().message;
  ASSERT_EQ(many->size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    auto one = store().get_leq(keys[i], 8);
    ASSERT_TRUE(one);
    EXPECT_EQ((*many)[i], *one) << i;
  }
}

TEST_P(Backends, WritesDeletesAndNotFound) {
  const Bytes k = leaf(1, 1), k2 = helper(1);
  // An absent key is an error for get_exact, while get_exact_if_exists succeeds with an empty
  // optional. That is why the later checks dereference its result once and test the optional
  // inside.
  auto missing = store().get_exact(k);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Key not found");
  ASSERT_TRUE(store().set(k, text("a")));
  ASSERT_TRUE(store().set(k, text("b")));
  EXPECT_EQ(*store().get_exact(k), text("b"));
  const std::vector<KVVPairBytes> pairs = {{k2, text("c")}};
  const Bytes d = text("d");
  std::vector<kvv::KVVPairRef> refs = {{pairs[0].key, pairs[0].value}, {k, d}};
  std::vector<Bytes> del = {k};
  // A key in both lists ends deleted.
  ASSERT_TRUE(store().set_and_delete_many(refs, del));
  EXPECT_FALSE(*store().get_exact_if_exists(k));
  EXPECT_EQ(*store().get_exact(k2), text("c"));
  auto deleted = store().delete_(k2);
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(*store().get_exact_if_exists(k2));
  EXPECT_TRUE(store().set_many_vec({}));
  auto none = store().get_many_leq({}, 8);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  const std::vector<Bytes> ks = {k, k2, leaf(1, 2)};
  const std::vector<Bytes> vs = {text("x"), text("y")};
  auto mismatch = store().set_many_split_ref(ks, vs);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message, "Keys and values must have the same length");
}

// A block built in a journal over the backend: committed whole, or rolled back leaving
// the base untouched; a staged deletion hides the newest version and the read looks below.
TEST_P(Backends, JournalCommitAndRollback) {
  auto base = opened_->store;
  ASSERT_TRUE(base->set_many_vec(entries()));
  vyn_store::store::JournalStore journal(base);
  EXPECT_TRUE(journal.is_committed());

  ASSERT_TRUE(journal.set(leaf(7, 9), text("u7@9")));
  ASSERT_TRUE(journal.delete_(leaf(7, 3)).has_value());
  EXPECT_EQ(*journal.get_leq(leaf(7, 20), 8), std::optional(text("u7@9")));
  // Version 3 is the only one of user 7 at or below 5. Its staged deletion hides it and nothing
  // older is left to answer.
  EXPECT_EQ(*journal.get_leq(leaf(7, 5), 8), std::nullopt);
  EXPECT_FALSE(*base->get_exact_if_exists(leaf(7, 9)));
  journal.rollback();
  EXPECT_TRUE(journal.is_committed());
  EXPECT_EQ(*journal.get_leq(leaf(7, 5), 8), std::optional(text("u7@3")));

  // Newest version staged as deleted, an older one below in the base.
  ASSERT_TRUE(base->set(leaf(7, 4), text("u7@4")));
  ASSERT_TRUE(journal.delete_(leaf(7, 4)).has_value());
  EXPECT_EQ(*journal.get_leq(leaf(7, 6), 8), std::optional(text("u7@3")));
  ASSERT_TRUE(journal.set(helper(11), text("h11")));
  auto flushed = journal.flush_simple();
  ASSERT_TRUE(flushed) << flushed.error().message;
  // One write (h11) and one deletion (version 4) are pending. A larger count would mean that
  // changes dropped by the rollback had come back.
  EXPECT_EQ(flushed->first.size(), 1u);
  EXPECT_EQ(flushed->second.size(), 1u);
  EXPECT_TRUE(journal.is_committed());
  EXPECT_FALSE(*base->get_exact_if_exists(leaf(7, 4)));
  EXPECT_EQ(*base->get_exact(helper(11)), text("h11"));
  EXPECT_EQ(*base->get_leq(leaf(7, 6), 8), std::optional(text("u7@3")));
}

// The backend name becomes the test name suffix. GoogleTest accepts only letters, digits and
// underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(AllBackends, Backends, ::testing::ValuesIn(backend_names()),
                         [](const auto& info) { return info.param; });

}  // namespace

#include <lmdb.h>

namespace {

// "--lmdbx-mmap-size-gb 1" opens a map of 2^30 bytes.
TEST(LmdbxBackend, MapSizeIsInGiB) {
  char tmpl[] = "/tmp/vyn_store_map_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  {
    // The store lives only in this scope, because LMDB does not allow one process to have the same
    // environment open twice and the raw handle below opens it again.
    auto s = VYNStore::open(Backend{LmdbxConfig{dir, 1}});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->kind(), DatabaseKind::Lmdbx);
    ASSERT_TRUE(s->set(text("k"), text("v")));
  }
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  // No map size is set on this handle, so LMDB takes the one recorded in the data file: 1 GiB is
  // 1024 * 1024 * 1024 = 1073741824 bytes.
  ASSERT_EQ(mdb_env_open(env, dir.c_str(), MDB_RDONLY, 0644), 0);
  MDB_envinfo info;
  ASSERT_EQ(mdb_env_info(env, &info), 0);
  EXPECT_EQ(info.me_mapsize, size_t{1073741824});
  mdb_env_close(env);
  std::filesystem::remove_all(dir);
}

}  // namespace
