// Opening a store whose data file is damaged where the open-time check looks (the
// current meta page and the root pages it names) is refused with a message that says
// what to do; an intact store of any size opens.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "kvv_store_lmdbx/store.hpp"

using kvv_store_lmdbx::KVVlibmdbxStore;

namespace {

// Declare it before any store opened on `path`: locals are destroyed in reverse order, so the
// store closes before the directory is removed. The constructor aborts on failure because the
// ASSERT macros cannot be used in a constructor.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/kvv_lmdbx_check_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    path = tmpl;
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Where the current meta page puts things, read the way the test wants to damage them.
struct Layout {
  size_t psize = 0;
  uint64_t meta = 0;  // the current meta page
  uint64_t main_root = 0, free_root = 0;
};

std::vector<uint8_t> read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void write_file(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
template <class T>
T at(const std::vector<uint8_t>& b, size_t off) {
  // The bytes are copied out because an offset into the vector need not be aligned for T. Nothing
  // checks the range, so `off + sizeof(T)` must lie within the file.
  T v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}
template <class T>
void put(std::vector<uint8_t>& b, size_t off, T v) {
  std::memcpy(b.data() + off, &v, sizeof v);
}

Layout layout(const std::vector<uint8_t>& f) {
  Layout l;
  // LMDB keeps the page size in the first field of the free list record, which starts 24 bytes
  // into the meta data, after the 16-byte page header.
  l.psize = at<uint32_t>(f, 16 + 24);
  const uint64_t t0 = at<uint64_t>(f, 16 + 128), t1 = at<uint64_t>(f, l.psize + 16 + 128);
  // Pages 0 and 1 are both meta pages, and the one with the higher transaction id is current.
  // Damage to the other one would not reach the roots in use.
  l.meta = t1 > t0 ? 1 : 0;
  // With 4096-byte pages and meta page 1, m is 4096 + 16 = 4112. The records of the free list and
  // the main database start at 24 and 72, each with its root at 40, so the main root is read at
  // 4112 + 112 = 4224.
  const size_t m = l.meta * l.psize + 16;
  l.free_root = at<uint64_t>(f, m + 24 + 40);
  l.main_root = at<uint64_t>(f, m + 72 + 40);
  return l;
}

// A store of `n` keys, closed, as its data file.
std::vector<uint8_t> make_store(const std::string& dir, int n) {
  auto store = KVVlibmdbxStore::new_write_with_size_bytes(dir, 64 << 20);
  if (!store) std::abort();
  for (int round = 0; round < 2; ++round) {  // two commits: the free list gets a root too
    std::vector<kvv::KVVPairBytes> pairs;
    for (int i = 0; i < n; ++i) {
      std::string k = "key-" + std::to_string(i);
      // The value depends on the round, so the second commit changes each key and LMDB writes new
      // pages, leaving the replaced ones to the free list.
      pairs.push_back({kvv::Bytes(k.begin(), k.end()), kvv::Bytes(40, static_cast<uint8_t>(i + round))});
    }
    if (!store->set_many_vec(std::move(pairs))) std::abort();
  }
  return read_file(dir + "/data.mdb");
}

TEST(LmdbOpenCheck, IntactStoresOpenAndDamagedMetaOrRootPagesAreRefused) {
  // No keys gives a main tree without a root, 5 keys fit on a single page, and 5000 need a tree of
  // several levels.
  for (int keys : {0, 5, 5000}) {
    TempDir d;
    const auto intact = make_store(d.path, keys);
    auto again = KVVlibmdbxStore::new_write_with_size_bytes(d.path, 64 << 20);
    ASSERT_TRUE(again) << keys << ": " << again.error().message;
    if (keys == 5) EXPECT_TRUE(again->get_exact(kvv::Bytes{'k', 'e', 'y', '-', '3'}));
  }

  TempDir d;
  const auto intact = make_store(d.path, 5000);
  const Layout l = layout(intact);
  // All bits set is LMDB's mark for a tree without a root. Both trees need a real root page, since
  // the damage below is written into those pages.
  ASSERT_NE(l.main_root, ~uint64_t{0});
  ASSERT_NE(l.free_root, ~uint64_t{0});
  const size_t meta = l.meta * l.psize + 16, main = l.main_root * l.psize, free_list = l.free_root * l.psize;
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* message;
  };
  // Offsets from `meta` hit the main database record: 72 + 40 is its root and 72 + 6 its depth.
  // Offsets from `main` hit the root page itself: 0 is its own page number, 10 its flags, 12 its
  // lower bound and 16 its first node pointer. A pointer of 3 would put a node inside the page
  // header.
  const Damage damages[] = {
      {"main root beyond the file", [&](auto& f) { put<uint64_t>(f, meta + 72 + 40, 1u << 30); },
       "main database root page: page 1073741824 is outside the file"},
      {"main root on a meta page", [&](auto& f) { put<uint64_t>(f, meta + 72 + 40, 1); },
       "main database root page: page 1 is outside the file"},
      {"main tree depth", [&](auto& f) { put<uint16_t>(f, meta + 72 + 6, 900); },
       "main database root page: impossible tree depth 900"},
      {"root page number", [&](auto& f) { put<uint64_t>(f, main, l.main_root + 1); },
       "main database root page: carries another page number"},
      {"root page kind", [&](auto& f) { put<uint16_t>(f, main + 10, 0x04); },
       "main database root page: of the wrong kind"},
      {"root page bounds", [&](auto& f) { put<uint16_t>(f, main + 12, 0xFFF0); },
       "main database root page: bounds out of the page"},
      {"root page node", [&](auto& f) { put<uint16_t>(f, main + 16, 3); },
       "main database root page: a node outside the page"},
      {"free list root", [&](auto& f) { put<uint64_t>(f, free_list, 0); },
       "free list root page: carries another page number"},
      {"main entries without a root", [&](auto& f) { put<uint64_t>(f, meta + 72 + 40, ~uint64_t{0}); },
       "main database root page: missing, though the database holds entries"},
  };
  for (const auto& k : damages) {
    // Each damage starts from a fresh copy, so the message can come only from that one change.
    auto f = intact;
    k.apply(f);
    write_file(d.path + "/data.mdb", f);
    auto s = KVVlibmdbxStore::new_write_with_size_bytes(d.path, 64 << 20);
    ASSERT_FALSE(s) << k.what;
    EXPECT_NE(s.error().message.find(k.message), std::string::npos) << k.what << ": " << s.error().message;
    EXPECT_NE(s.error().message.find("restore the store from a backup"), std::string::npos) << s.error().message;
  }
  // The undamaged bytes open at the same path, so the refusals came from the damage and not from
  // anything a refused open left in the directory.
  write_file(d.path + "/data.mdb", intact);
  EXPECT_TRUE(KVVlibmdbxStore::new_write_with_size_bytes(d.path, 64 << 20));
}

}  // namespace
