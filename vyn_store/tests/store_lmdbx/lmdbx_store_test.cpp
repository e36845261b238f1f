/*
 * Exercises the LMDB store through reads, batches, transactions, threads, crashes and damaged
 * files. Each test gets its own temporary directory from the fixture and opens stores there. Where
 * a process may die, or a second one is needed, the work runs in a forked child that reports
 * through its exit status. The tests on damaged files first close the store, then rewrite data.mdb
 * and let a child open it.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "kvv/cache/sync_cache.hpp"
#include "kvv/testing/fuzzy_cases.hpp"
#include "kvv_store_lmdbx/store.hpp"

using namespace kvv;
using namespace kvv::testing;
using kvv_store_lmdbx::KVVlibmdbxStore;

namespace {

class LmdbxStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvv_lmdbx_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns a shared_ptr because the cache in the tests below is built over a shared store. The
  // size is in GiB and applies to the map, not to the data.
  std::shared_ptr<KVVlibmdbxStore> open(uint64_t gib = 1) {
    auto s = KVVlibmdbxStore::new_write_with_size(dir_, gib);
    EXPECT_TRUE(s) << s.error().message;
    return std::make_shared<KVVlibmdbxStore>(std::move(*s));
  }

  std::string dir_;
};

// Runs `body` in a child process and returns its exit status (or -signal).
template <class Body>
int in_child(Body body) {
  pid_t pid = fork();
  // _exit ends the child without running the exit handlers or the remaining tests of the parent. A
  // failed ASSERT in the child would not reach the parent, so bodies return a distinct small
  // number for each step that can fail.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives a negative number, so it cannot be confused with a code
  // returned by the body: SIGKILL gives -9.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

TEST_F(LmdbxStoreTest, FuzzyTable) {
  auto store = open();
  ASSERT_TRUE(store->set_many_vec(fuzzy_entries()));
  for (const auto& c : fuzzy_cases()) {
    SCOPED_TRACE(c.name);
    auto kv = store->get_leq_kv(c.key, c.fuzzy_bytes);
    auto v = store->get_leq(c.key, c.fuzzy_bytes);
    // A fuzzy length that the store rejects has to fail in both reads, and with the same text,
    // rather than count as a key that was not found.
    if (c.fails) {
      ASSERT_FALSE(kv);
      EXPECT_EQ(kv.error().message, FUZZY_TOO_LONG_TEXT);
      ASSERT_FALSE(v);
      continue;
    }
    ASSERT_TRUE(kv) << kv.error().message;
    EXPECT_EQ(*kv, c.expected);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, c.expected ? std::optional<Bytes>(c.expected->value) : std::nullopt);
  }
}

TEST_F(LmdbxStoreTest, FuzzyTableThroughACacheWithDeletedVersions) {
  auto store = open();
  ASSERT_TRUE(store->set_many_vec(fuzzy_entries()));
  ASSERT_TRUE(store->set_many_vec(fuzzy_ghosts()));
  KVVBinaryStoreCached cache(store);
  // The ghosts stay in the base and are deleted only in the cache. Reads through the cache must
  // step over them to the next lower version, so the table of answers stays the same as without
  // them.
  for (const auto& g : fuzzy_ghosts()) ASSERT_TRUE(cache.delete_(g.key));
  auto check = [](const KVVBinaryStore& s) {
    for (const auto& c : fuzzy_cases()) {
      SCOPED_TRACE(c.name);
      auto kv = s.get_leq_kv(c.key, c.fuzzy_bytes);
      ASSERT_EQ(bool(kv), !c.fails);
      if (kv) {
        EXPECT_EQ(*kv, c.expected);
      }
    }
  };
  check(cache);
  // After the flush the base is checked directly, which shows that the deletions themselves
  // reached it and were not just hidden by the cache.
  ASSERT_TRUE(cache.flush_simple());
  check(*store);
}

TEST_F(LmdbxStoreTest, ExactReadsWritesAndDeletes) {
  auto store = open();
  EXPECT_EQ(store->get_exact(text("missing")).error().message, "Key not found");
  EXPECT_EQ(*store->get_exact_if_exists(text("missing")), std::nullopt);

  ASSERT_TRUE(store->set(text("k"), text("1")));
  ASSERT_TRUE(store->set(text("k"), text("2")));
  EXPECT_EQ(*store->get_exact(text("k")), text("2"));

  auto empty = store->get_many_leq(std::vector<Bytes>{}, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The key is one byte long, so two fuzzy bytes exceed it and the whole batch is an error.
  EXPECT_EQ(store->get_many_leq(std::vector<Bytes>{text("k")}, 2).error().message, FUZZY_TOO_LONG_TEXT);

  Bytes a = text("a"), k = text("k"), v = text("v");
  std::vector<KVVPairRef> pairs{{a, v}};
  // `a` is both written and deleted and ends deleted, `k` was stored earlier, and "never" does not
  // exist, which must not make the batch fail.
  std::vector<Bytes> del{a, k, text("never")};
  ASSERT_TRUE(store->set_and_delete_many(pairs, del));
  EXPECT_EQ(*store->get_exact_if_exists(a), std::nullopt);
  EXPECT_EQ(*store->get_exact_if_exists(k), std::nullopt);
  ASSERT_TRUE(store->set_and_delete_many({}, std::vector<Bytes>{text("never")}));

  // Deletions report for each key whether it was there: false for this one, true for "z" below.
  EXPECT_EQ(*store->delete_many(std::vector<Bytes>{text("never")}), std::vector<bool>{false});
  ASSERT_TRUE(store->set(text("z"), text("z")));
  EXPECT_TRUE(*store->delete_(text("z")));

  std::vector<Bytes> two{text("x"), text("y")}, three{text("1"), text("2"), text("3")};
  EXPECT_EQ(store->set_many_split_ref(two, three).error().message, LENGTH_MISMATCH_TEXT);
  // The length check comes before any write, so not even the first pair was stored.
  EXPECT_EQ(*store->get_exact_if_exists(text("x")), std::nullopt);
}

TEST_F(LmdbxStoreTest, FailedBatchLeavesNothing) {
  // The map is 1 MiB, or 1048576 bytes. The batch below holds 2000 * 1024 = 2048000 bytes of
  // values, so it runs out of space part of the way through.
  auto opened = KVVlibmdbxStore::new_write_with_size_bytes(dir_, 1 << 20);
  ASSERT_TRUE(opened) << opened.error().message;
  auto& store = *opened;
  ASSERT_TRUE(store.set(text("keep"), text("kept")));

  std::vector<KVVPairBytes> big;
  for (int i = 0; i < 2000; ++i) big.push_back({versioned({0xB0}, i), Bytes(1024, 0x5A)});
  auto r = store.set_many_vec(big);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("MDB_MAP_FULL"), std::string::npos) << r.error().message;
  // The first pair would have fitted, so its absence shows that the whole batch was undone. The
  // fuzzy read from the highest version then finds no other pair of the batch either.
  EXPECT_EQ(*store.get_exact_if_exists(big.front().key), std::nullopt);
  EXPECT_EQ(*store.get_leq(versioned({0xB0}, UINT64_MAX), 8), std::nullopt);

  // Deletions of a failing batch are undone with its writes.
  std::vector<KVVPairRef> refs;
  for (const auto& p : big) refs.push_back({p.key, p.value});
  ASSERT_FALSE(store.set_and_delete_many(refs, std::vector<Bytes>{text("keep")}));
  EXPECT_EQ(*store.get_exact(text("keep")), text("kept"));

  // The store still works after the abort.
  ASSERT_TRUE(store.set(text("after"), text("ok")));
  EXPECT_EQ(*store.get_exact(text("after")), text("ok"));
}

TEST_F(LmdbxStoreTest, AbortedTransactionIsInvisible) {
  auto store = open();
  {
    // Leaving this scope without a commit aborts the transaction. It has to end before the next
    // begin_write, as LMDB allows one write transaction at a time.
    auto txn = store->begin_write();
    ASSERT_TRUE(txn);
    ASSERT_TRUE(txn->set(text("t"), text("1")));
    EXPECT_EQ(*txn->get_exact(text("t")), text("1"));  // its own write
  }
  EXPECT_EQ(*store->get_exact_if_exists(text("t")), std::nullopt);
  auto txn = store->begin_write();
  ASSERT_TRUE(txn->set(text("t"), text("2")));
  // commit() is called on an rvalue: the transaction is used up by it and must not be touched
  // afterwards.
  ASSERT_TRUE(std::move(*txn).commit());
  EXPECT_EQ(*store->get_exact(text("t")), text("2"));
}

TEST_F(LmdbxStoreTest, SecondProcessSeesCommits) {
  auto store = open();
  ASSERT_TRUE(store->set(text("from-parent"), text("p")));
  int status = in_child([&] {
    // The child opens its own handle, because an LMDB environment must not be used across a fork.
    auto other = KVVlibmdbxStore::new_write_with_size(dir_, 1);
    if (!other) return 10;
    auto v = other->get_exact(text("from-parent"));
    if (!v || *v != text("p")) return 11;
    if (!other->set(text("from-child"), text("c"))) return 12;
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(*store->get_exact(text("from-child")), text("c"));
}

TEST_F(LmdbxStoreTest, ReopenAfterCrashedWriter) {
  int status = in_child([&] {
    auto s = KVVlibmdbxStore::new_write_with_size(dir_, 1);
    if (!s || !s->set(text("committed"), text("yes"))) return 10;
    auto reader = s->begin_read();  // a reader slot left behind
    auto writer = s->begin_write();  // the writer lock held at death
    if (!reader || !writer || !writer->set(text("uncommitted"), text("no"))) return 11;
    // SIGKILL runs no destructors, so the reader and the writer are both still open when the
    // process dies.
    std::raise(SIGKILL);
    return 12;
  });
  // Any other status would mean that the child stopped before the kill, with 10 or 11 naming the
  // step, and the checks below would prove nothing about a crash.
  ASSERT_EQ(status, -SIGKILL);
  auto store = open();
  EXPECT_EQ(*store->get_exact(text("committed")), text("yes"));
  EXPECT_EQ(*store->get_exact_if_exists(text("uncommitted")), std::nullopt);
  // A new write must go through, which it could not if the writer lock of the dead process were
  // still held.
  ASSERT_TRUE(store->set(text("after-crash"), text("ok")));
  EXPECT_EQ(*store->get_exact(text("after-crash")), text("ok"));
}

TEST_F(LmdbxStoreTest, ThreadsShareOneEnvironment) {
  auto store = open();
  constexpr int kThreads = 8, kKeys = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        // Each thread writes under its own one-byte prefix and stores the key as its value. The
        // newest version under that prefix is therefore the thread's latest write, whatever the
        // others do meanwhile.
        Bytes key = versioned({static_cast<uint8_t>(t)}, i);
        if (!store->set(key, key)) ++failures;
        auto back = store->get_leq(versioned({static_cast<uint8_t>(t)}, UINT64_MAX), 8);
        if (!back || *back != key) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto range = store->get_fuzzy_range_leq_kv(versioned({3}, UINT64_MAX), 8);
  ASSERT_TRUE(range);
  // Thread 3 wrote versions 0 to 49 and the query starts from the highest possible version, so the
  // range holds all 50.
  EXPECT_EQ(range->size(), size_t(kKeys));
}

TEST_F(LmdbxStoreTest, UnopenablePathIsAnError) {
  // Directories cannot be created under /proc, so the open fails whatever rights the test runs
  // with.
  auto s = KVVlibmdbxStore::new_write_with_size("/proc/kvv_cannot_exist/x", 1);
  EXPECT_FALSE(s);
}

// ---- damaged data files ---------------------------------------------------------------

namespace {

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void write_file(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

// A truncated data file is refused at open, wherever it was cut past the meta pages,
// instead of faulting on the first read of a missing page.
TEST_F(LmdbxStoreTest, TruncatedDataFileIsRefusedAtOpen) {
  {
    auto store = open();
    std::vector<KVVPairBytes> pairs;
    for (int i = 0; i < 2000; ++i) pairs.push_back({text("key-" + std::to_string(i)), Bytes(200, uint8_t(i))});
    ASSERT_TRUE(store->set_many_vec(std::move(pairs)));
  }
  const std::string data = dir_ + "/data.mdb";
  const Bytes full = read_file(data);
  // The cuts below are counted in 4096-byte pages. A file of over 100 pages keeps them well apart
  // and makes each one drop pages that hold data.
  ASSERT_GT(full.size(), 100u * 4096);
  // The cuts drop the last page, half of the file, all but three pages, and all but 100 bytes
  // after the two meta pages.
  for (size_t cut : {full.size() - 4096, full.size() / 2, size_t{3 * 4096}, size_t{2 * 4096 + 100}}) {
    SCOPED_TRACE(cut);
    write_file(data, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    // If the open or a read faulted, only the child would die, and its negative status would fail
    // this check while the remaining cuts still ran.
    int status = in_child([&] {
      auto s = KVVlibmdbxStore::new_write_with_size(dir_, 1);
      if (s) return 10;
      return s.error().message == "data file truncated" ? 0 : 11;
    });
    EXPECT_EQ(status, 0);
  }
  // Cut inside the meta pages: LMDB itself refuses the file.
  write_file(data, Bytes(full.begin(), full.begin() + 5000));
  // 5000 bytes end inside the second meta page. Only the refusal is checked here, not its text.
  EXPECT_EQ(in_child([&] { return KVVlibmdbxStore::new_write_with_size(dir_, 1) ? 10 : 0; }), 0);
  write_file(data, full);
  auto store = open();
  // The filler byte wraps at 256, so key 1999 holds 1999 - 7 * 256 = 207.
  EXPECT_EQ(*store->get_exact(text("key-1999")), Bytes(200, uint8_t(1999 % 256)));
}

// A value size damaged on its page is an error for that read, not a copy past the end
// of the file: larger than the file, or smaller but running past its end.
TEST_F(LmdbxStoreTest, DamagedValueSizeIsAnError) {
  const Bytes key = text("the-only-key");
  {
    auto store = open();
    // 500 values of 200 bytes spread the tree over many pages and leave other keys to read once
    // one node is damaged.
    std::vector<KVVPairBytes> filler;
    for (int i = 0; i < 500; ++i) filler.push_back({text("filler-" + std::to_string(i)), Bytes(200, 1)});
    ASSERT_TRUE(store->set_many_vec(std::move(filler)));
    ASSERT_TRUE(store->set(key, Bytes(64, 0xAB)));
  }
  const std::string data = dir_ + "/data.mdb";
  const Bytes intact = read_file(data);
  // A leaf node: data size (two 16-bit halves), flags, key size, key, data.
  Bytes node_tail = key;
  // Key and value lie next to each other in the node, so the two joined can be searched for in the
  // raw file. The key is written only once, so no older copy on a replaced page can be found
  // first.
  node_tail.insert(node_tail.end(), 64, 0xAB);
  auto at = std::search(intact.begin(), intact.end(), node_tail.begin(), node_tail.end());
  ASSERT_NE(at, intact.end());
  // The node header in front of the key takes 8 bytes: four 16-bit fields, beginning with the data
  // size. The next check confirms the position by finding the low byte of 64 there.
  const size_t node = static_cast<size_t>(at - intact.begin()) - 8;
  ASSERT_EQ(intact[node], 64);
  // The second size is below the file length, so comparing it with that length alone would let it
  // pass. The value starts well inside the file, though, so start plus size runs past the end.
  for (uint32_t size : {0xFFFFFFFFu, static_cast<uint32_t>(intact.size() - 1)}) {
    SCOPED_TRACE(size);
    Bytes file = intact;
    // The two 16-bit halves, low first.
    file[node] = uint8_t(size), file[node + 1] = uint8_t(size >> 8);
    file[node + 2] = uint8_t(size >> 16), file[node + 3] = uint8_t(size >> 24);
    write_file(data, file);
    int status = in_child([&] {
      auto s = KVVlibmdbxStore::new_write_with_size(dir_, 1);
      // Damage to a value size is not found at open, so the store must open here and the error has
      // to come from the read.
      if (!s) return 10;
      auto exact = s->get_exact(key);
      if (exact || exact.error().message != "damaged data file: a stored size exceeds the file") return 11;
      // With the whole key free, the range takes in every key up to this one, so the walk meets
      // the damaged node and must fail rather than return a partial list.
      if (s->get_fuzzy_range_leq_kv(key, key.size())) return 12;
      if (s->get_leq_kv(key, 0)) return 13;
      // Other keys still read.
      auto other = s->get_exact(text("filler-7"));
      if (!other || *other != Bytes(200, 1)) return 14;
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
}
