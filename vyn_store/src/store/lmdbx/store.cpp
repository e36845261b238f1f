/*
 * Implements an ordered key-value store on one LMDB environment, with read and write transactions
 * on top of it. Opening a store configures LMDB, checks the file's length, current meta page and
 * root pages, and locates the file's mapping before any transaction is handed out. The store's own
 * methods mostly run one transaction method inside in_txn, which commits on success and lets the
 * destructor abort on failure. Sizes that LMDB reports are compared with the file's size before
 * bytes are read, and results are copied out, so they outlive the transaction. The environment is
 * shared by the store and its transactions, and closes when the last of them lets go.
 */
#include "kvv_store_lmdbx/store.hpp"

#include <lmdb.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kvv_store_lmdbx {

using kvv::KVVError;
using kvv::KVVErrorKind;

// Owned through a shared_ptr, so the early error returns while opening also close the LMDB handle.
// The map fields are written once during opening, before the store exists, and are only read
// afterwards; the cached file size is the one field that changes later, hence the atomic.
struct Environment {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  int fd = -1;  // the data file, owned by the environment
  // The data file's size as last seen; it only grows while the environment is open.
  mutable std::atomic<uint64_t> file_size{0};
  ~Environment() {
    if (env) mdb_env_close(env);
  }

  // Asks the system for the size and refreshes the cache. Relaxed order is enough: a stale smaller
  // value only makes readable() ask again.
  std::optional<uint64_t> current_file_size() const {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    file_size.store(static_cast<uint64_t>(st.st_size), std::memory_order_relaxed);
    return static_cast<uint64_t>(st.st_size);
  }
  // Where the data file is mapped (0 when it could not be found): LMDB hands out
  // pointers into it, and into pages of its own for what a write transaction changed.
  uintptr_t map_base = 0;
  uint64_t map_len = 0;

  // LMDB trusts its file: a size read from a damaged page may run past the end of the
  // file, and reading that part of the map faults (SIGBUS). True when [data, data + n)
  // can be read.
  bool readable(const void* data, size_t n) const {
    // The first test uses the cached size and costs no system call; the second asks again, because
    // a commit may have extended the file. With 8192 cached, 300 bytes at offset 8000 end at 8300
    // and fail the first test; if the file has since grown to 12288, the second one passes.
    const auto p = reinterpret_cast<uintptr_t>(data);
    const bool in_map = map_base != 0 && p >= map_base && p - map_base < map_len;
    // A pointer outside the map, such as a page changed by a write transaction, has no file
    // offset. It is treated as offset 0, so only its length is compared with the file's size. The
    // same happens to every pointer when find_map found nothing.
    const uint64_t offset = in_map ? p - map_base : 0;
    if (offset + n <= file_size.load(std::memory_order_relaxed)) return true;
    auto size = current_file_size();
    return size && n <= *size && offset + n <= *size;
  }

  // Finds the mapping of the data file (the inode at offset 0) among this process's.
  void find_map(uint64_t length) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      unsigned long long start = 0, end = 0, offset = 0, inode = 0;
      char perms[8] = {}, dev[32] = {};
      // The widths 7 and 31 leave room for the terminating zero in perms and dev. A line that does
      // not give all six fields is skipped.
      if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %31s %llu", &start, &end, perms, &offset, dev, &inode) != 6)
        continue;
      // Anonymous mappings carry inode 0 and drop out here. The length test passes over a shorter
      // mapping of the same file, and the first match is taken; without a match map_base stays 0.
      if (inode == st.st_ino && offset == 0 && end - start >= length) {
        map_base = static_cast<uintptr_t>(start);
        map_len = end - start;
        return;
      }
    }
  }
};

namespace {

// mdb_strerror handles LMDB's own codes as well as system error numbers, so any nonzero return
// code can come through here.
KVVError lmdb_error(int rc) { return kvv::backend_error(mdb_strerror(rc)); }

// MDB_val has no const form, hence the cast; it is used for keys and values that LMDB only reads.
// The bytes are not copied, so they must stay alive during the LMDB call.
MDB_val as_val(BytesView b) { return MDB_val{b.size(), const_cast<uint8_t*>(b.data())}; }
// The view points into LMDB's memory and is good only while the transaction lasts and the entry is
// unchanged. Check readable() before looking at its bytes.
BytesView as_view(const MDB_val& v) { return BytesView(static_cast<const uint8_t*>(v.mv_data), v.mv_size); }
KVVError damaged_error() { return kvv::backend_error("damaged data file: a stored size exceeds the file"); }

// ---- open-time check of the data file ----------------------------------------------------
// LMDB trusts its pages: damage inside one can end the process within the library. Before
// the store is used, the current meta page and the root pages it names are read once
// (a few pages, whatever the file's size) and checked against the file's page layout:
// a page header of 16 bytes (page number, pad, flags, lower and upper bounds), then the
// meta record or the node offsets.

constexpr size_t PAGE_HEADER = 16;
constexpr uint16_t P_BRANCH = 0x01, P_LEAF = 0x02, P_OVERFLOW = 0x04, P_META = 0x08, P_LEAF2 = 0x20;
// LMDB marks the root of an empty tree with all bits set.
constexpr uint64_t NO_PAGE = ~uint64_t{0};
constexpr uint32_t META_MAGIC = 0xBEEFC0DE;
constexpr uint16_t MAX_TREE_DEPTH = 64;

// The 48-byte record LMDB keeps for each database: 4 bytes skipped here, two 16-bit fields, then
// five 64-bit ones. db_record fills the fields by position, so their order here must match the
// order of its loads.
struct DbRecord {
  uint16_t flags = 0;
  uint16_t depth = 0;
  uint64_t branch_pages = 0, leaf_pages = 0, overflow_pages = 0, entries = 0, root = NO_PAGE;
};

// Copying through memcpy allows any alignment. The value is taken in the machine's own byte order,
// which is also how LMDB writes it.
template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

DbRecord db_record(const uint8_t* p) {
  return {load<uint16_t>(p + 4), load<uint16_t>(p + 6),  load<uint64_t>(p + 8),  load<uint64_t>(p + 16),
          load<uint64_t>(p + 24), load<uint64_t>(p + 32), load<uint64_t>(p + 40)};
}

// Reads through the descriptor and not the map, so a missing page gives false where touching the
// map would fault. pread also leaves the descriptor's file position alone. Page 3 of a file with
// 4096-byte pages starts at byte 12288.
bool read_page(int fd, uint64_t pgno, size_t psize, std::vector<uint8_t>& out) {
  out.resize(psize);
  size_t got = 0;
  while (got < psize) {
    const ssize_t n = ::pread(fd, out.data() + got, psize - got, static_cast<off_t>(pgno * psize + got));
    // A short read goes round the loop for the rest; zero means the file ended before the page
    // did.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The root page of one database, as its record in the meta page describes it.
std::optional<std::string> check_root(int fd, size_t psize, uint64_t last_pgno, const DbRecord& db, const char* name) {
  auto bad = [&](const std::string& what) { return std::string(name) + " root page: " + what; };
  if (db.root == NO_PAGE) {
    if (db.depth != 0 || db.entries != 0) return bad("missing, though the database holds entries");
    return std::nullopt;
  }
  // Pages 0 and 1 are the meta pages, so no tree can have its root there.
  if (db.root < 2 || db.root > last_pgno) return bad("page " + std::to_string(db.root) + " is outside the file");
  if (db.depth == 0 || db.depth > MAX_TREE_DEPTH) return bad("impossible tree depth " + std::to_string(db.depth));
  if (db.branch_pages + db.leaf_pages + db.overflow_pages > last_pgno)
    return bad("more pages counted than the file holds");
  std::vector<uint8_t> page;
  if (!read_page(fd, db.root, psize, page)) return bad("cannot be read");
  const uint8_t* p = page.data();
  if (load<uint64_t>(p) != db.root) return bad("carries another page number");
  const uint16_t flags = load<uint16_t>(p + 10);
  const uint16_t kind = flags & (P_BRANCH | P_LEAF | P_OVERFLOW | P_META);
  // A tree of depth 1 consists of a single leaf, which is then the root; a deeper tree has a
  // branch page at the top.
  if (kind != (db.depth == 1 ? P_LEAF : P_BRANCH)) return bad("of the wrong kind");
  const uint16_t lower = load<uint16_t>(p + 12), upper = load<uint16_t>(p + 14);
  // Having lower at or above the header size keeps the subtractions below from going negative.
  if (lower < PAGE_HEADER || lower > upper || upper > psize) return bad("bounds out of the page");
  if (flags & P_LEAF2) return std::nullopt;  // fixed-size keys: no node offsets
  if ((lower - PAGE_HEADER) % 2 != 0) return bad("bounds out of the page");
  // Each node offset takes two bytes after the header, so a lower bound of 22 means (22 - 16) / 2
  // = 3 keys.
  const size_t keys = (lower - PAGE_HEADER) / 2;
  if (keys == 0) return bad("holds no keys");
  for (size_t i = 0; i < keys; ++i) {
    const uint16_t at = load<uint16_t>(p + PAGE_HEADER + 2 * i);
    // A node: data size or child page (4+2 bytes), flags (2), key size (2), then the key.
    if (at < upper || at + 8u > psize) return bad("a node outside the page");
    if (at + 8u + load<uint16_t>(p + at + 6) > psize) return bad("a key beyond the page");
  }
  return std::nullopt;
}

// Checks the meta page LMDB chose (the one of transaction `txnid`) and the root pages of
// its two databases; a message for the first fault found.
std::optional<std::string> check_data_file(int fd, size_t psize, uint64_t last_pgno, uint64_t txnid) {
  // The size is used for allocations and file offsets below, so it is bounded first.
  if (psize < 512 || psize > 65536) return "impossible page size " + std::to_string(psize);
  std::vector<uint8_t> page;
  for (uint64_t m = 0; m < 2; ++m) {
    if (!read_page(fd, m, psize, page)) return std::string("cannot read the meta pages");
    const uint8_t* p = page.data();
    const uint8_t* meta = p + PAGE_HEADER;
    // LMDB keeps two meta pages and commits to them in turn. The one that does not carry the
    // wanted transaction number is passed over without being judged.
    if (load<uint64_t>(meta + 128) != txnid) continue;
    if (load<uint64_t>(p) != m || !(load<uint16_t>(p + 10) & P_META) || load<uint32_t>(meta) != META_MAGIC)
      return "meta page " + std::to_string(m) + " is damaged";
    // The free list's record starts at byte 24, and the 4 bytes that db_record skips hold the page
    // size there.
    if (load<uint32_t>(meta + 24) != psize) return "meta page " + std::to_string(m) + " names another page size";
    if (load<uint64_t>(meta + 120) != last_pgno) return "meta page " + std::to_string(m) + " is damaged";
    // Records are 48 bytes long: the free list at 24, the main database at 24 + 48 = 72, then the
    // last page number at 120 and the transaction number at 128.
    if (auto e = check_root(fd, psize, last_pgno, db_record(meta + 24), "free list")) return e;
    if (auto e = check_root(fd, psize, last_pgno, db_record(meta + 72), "main database")) return e;
    return std::nullopt;
  }
  return std::string("no meta page of the current transaction");
}

bool readable(const Environment& env, const MDB_val& v) { return env.readable(v.mv_data, v.mv_size); }

// A copy of a key or value, refused when it would run past the end of the file.
KVVResult<Bytes> copy_out(const Environment& env, const MDB_val& v) {
  // The test must come before the copy, which would otherwise touch the missing bytes. In a file
  // of 8192 bytes, a value at offset 6000 with a stored size of 5000 would end at 11000 and is
  // refused.
  if (!readable(env, v)) return std::unexpected(damaged_error());
  auto s = as_view(v);
  return Bytes(s.begin(), s.end());
}
KVVResult<KVVPairBytes> copy_pair(const Environment& env, const MDB_val& k, const MDB_val& v) {
  auto key = copy_out(env, k);
  if (!key) return std::unexpected(std::move(key.error()));
  auto value = copy_out(env, v);
  if (!value) return std::unexpected(std::move(value.error()));
  return KVVPairBytes{std::move(*key), std::move(*value)};
}

// Closes its LMDB cursor when it goes out of scope. The lookups keep it as a local, so it is
// closed before their transaction commits or aborts. It can be moved but not copied, and the
// moved-from object holds null, so the cursor is closed once.
class Cursor {
 public:
  static KVVResult<Cursor> open(MDB_txn* txn, MDB_dbi dbi) {
    MDB_cursor* c = nullptr;
    if (int rc = mdb_cursor_open(txn, dbi, &c); rc != 0) return std::unexpected(lmdb_error(rc));
    return Cursor(c);
  }
  Cursor(Cursor&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  ~Cursor() {
    if (c_) mdb_cursor_close(c_);
  }
  int get(MDB_val& k, MDB_val& v, MDB_cursor_op op) { return mdb_cursor_get(c_, &k, &v, op); }

 private:
  explicit Cursor(MDB_cursor* c) : c_(c) {}
  MDB_cursor* c_;
};

// LMDB stores no empty key, so an empty key is simply absent.
bool storable(BytesView key) { return !key.empty(); }

}  // namespace

// Makes owned copies, so the range does not depend on the buffers behind the two views.
InclusiveRange range_to_inclusive(BytesView start, BytesView end) {
  return {Bytes(start.begin(), start.end()), Bytes(end.begin(), end.end())};
}

// ---- Transaction ----------------------------------------------------------------------

template <TxKind Kind>
Transaction<Kind>::Transaction(Transaction&& o) noexcept
    : txn_(std::exchange(o.txn_, nullptr)), dbi_(o.dbi_), env_(std::move(o.env_)) {}

template <TxKind Kind>
Transaction<Kind>& Transaction<Kind>::operator=(Transaction&& o) noexcept {
  if (this != &o) {
    // The old transaction has to end before env_ is replaced, since dropping the last reference
    // closes the environment under it.
    if (txn_) mdb_txn_abort(txn_);
    txn_ = std::exchange(o.txn_, nullptr);
    dbi_ = o.dbi_;
    env_ = std::move(o.env_);
  }
  return *this;
}

// The abort runs before env_ is destroyed, so the environment is still open at that point. After a
// commit or a move txn_ is null and nothing is aborted.
template <TxKind Kind>
Transaction<Kind>::~Transaction() {
  if (txn_) mdb_txn_abort(txn_);
}

template <TxKind Kind>
KVVResult<void> Transaction<Kind>::commit() && {
  // Clearing txn_ first keeps the destructor from aborting a transaction that the commit has
  // already freed.
  MDB_txn* txn = std::exchange(txn_, nullptr);
  int rc = mdb_txn_commit(txn);  // frees the transaction whatever the outcome
  // Released only after the commit, because this may be the last reference to the environment.
  env_.reset();
  if (rc != 0) return std::unexpected(lmdb_error(rc));
  return {};
}

// A missing key is a success holding an empty optional; the error side is kept for LMDB failures
// and damaged sizes.
template <TxKind Kind>
KVVResult<std::optional<Bytes>> Transaction<Kind>::get_exact_if_exists(BytesView key) const {
  if (!storable(key)) return std::optional<Bytes>{};
  MDB_val k = as_val(key), v;
  int rc = mdb_get(txn_, dbi_, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<Bytes>{};
  if (rc != 0) return std::unexpected(lmdb_error(rc));
  auto bytes = copy_out(*env_, v);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<Bytes>{std::move(*bytes)};
}

// Turns the empty optional into a NotFound error, so callers get either bytes or an error.
template <TxKind Kind>
KVVResult<Bytes> Transaction<Kind>::get_exact(BytesView key) const {
  auto v = get_exact_if_exists(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::unexpected(KVVError{KVVErrorKind::NotFound, "Key not found"});
  return std::move(**v);
}

// The greatest key in [L, K]: position at the first key >= K and step back once unless
// it is K itself, so the cost does not grow with the number of versions under K.
template <TxKind Kind>
KVVResult<std::optional<KVVPairBytes>> Transaction<Kind>::get_leq_kv(BytesView key, size_t fuzzy_bytes) const {
  // Computed before the empty-key test, so an error from the bound is reported for an empty key
  // too.
  auto lower = kvv::fuzzy_lower_bound(key, fuzzy_bytes);
  if (!lower) return std::unexpected(std::move(lower.error()));
  if (!storable(key)) return std::optional<KVVPairBytes>{};
  auto cursor = Cursor::open(txn_, dbi_);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  MDB_val k = as_val(key), v;
  // Lands on the first key at or above K. With keys a1 and a3 and K = a2 it lands on a3, and the
  // step back gives a1. If a1 is below the lower bound, the result is empty. This needs
  // kvv::key_compare to order keys as LMDB does.
  int rc = cursor->get(k, v, MDB_SET_RANGE);
  if (rc == 0) {
    if (!readable(*env_, k)) return std::unexpected(damaged_error());
    // Stepping back from the first key gives MDB_NOTFOUND, which below becomes an empty result.
    if (kvv::key_compare(as_view(k), key) != 0) rc = cursor->get(k, v, MDB_PREV);
  } else if (rc == MDB_NOTFOUND) {
    // No key is at or above K, so the last key is the greatest one below it. In an empty database
    // this gives MDB_NOTFOUND again.
    rc = cursor->get(k, v, MDB_LAST);
  }
  if (rc == MDB_NOTFOUND) return std::optional<KVVPairBytes>{};
  if (rc != 0) return std::unexpected(lmdb_error(rc));
  // The cursor may have moved since the first test, so k can now be another key with its own
  // stored size.
  if (!readable(*env_, k)) return std::unexpected(damaged_error());
  if (kvv::key_less(as_view(k), *lower)) return std::optional<KVVPairBytes>{};
  auto pair = copy_pair(*env_, k, v);
  if (!pair) return std::unexpected(std::move(pair.error()));
  return std::optional<KVVPairBytes>{std::move(*pair)};
}

template <TxKind Kind>
KVVResult<std::optional<Bytes>> Transaction<Kind>::get_leq(BytesView key, size_t fuzzy_bytes) const {
  auto kv = get_leq_kv(key, fuzzy_bytes);
  if (!kv) return std::unexpected(std::move(kv.error()));
  if (!*kv) return std::optional<Bytes>{};
  return std::optional<Bytes>{std::move((*kv)->value)};
}

// The results line up with the keys by position, with an empty optional where nothing matched. The
// first error discards what was gathered.
template <TxKind Kind>
KVVResult<std::vector<std::optional<Bytes>>> Transaction<Kind>::get_many_leq(std::span<const Bytes> keys,
                                                                             size_t fuzzy_bytes) const {
  std::vector<std::optional<Bytes>> out;
  out.reserve(keys.size());
  for (const auto& key : keys) {
    auto v = get_leq(key, fuzzy_bytes);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// Returns the pairs in ascending key order, with both the lower bound and the key itself included.
// Each pair is copied, so memory use grows with the size of the range.
template <TxKind Kind>
KVVResult<std::vector<KVVPairBytes>> Transaction<Kind>::get_fuzzy_range_leq_kv(BytesView key,
                                                                               size_t fuzzy_bytes) const {
  auto lower = kvv::fuzzy_lower_bound(key, fuzzy_bytes);
  if (!lower) return std::unexpected(std::move(lower.error()));
  std::vector<KVVPairBytes> out;
  if (!storable(key)) return out;
  auto range = range_to_inclusive(*lower, key);
  auto cursor = Cursor::open(txn_, dbi_);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  // k points into range.start only for the seek; the cursor then makes it point at the stored key.
  MDB_val k = as_val(range.start), v;
  // A lower bound of zero bytes is the empty key, which LMDB cannot seek: start at the first key.
  int rc = range.start.empty() ? cursor->get(k, v, MDB_FIRST) : cursor->get(k, v, MDB_SET_RANGE);
  while (rc == 0) {
    if (!readable(*env_, k)) return std::unexpected(damaged_error());
    if (kvv::key_less(range.end, as_view(k))) break;
    auto pair = copy_pair(*env_, k, v);
    if (!pair) return std::unexpected(std::move(pair.error()));
    out.push_back(std::move(*pair));
    rc = cursor->get(k, v, MDB_NEXT);
  }
  // MDB_NOTFOUND is the normal end of the data; after the break above rc is still 0.
  if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(lmdb_error(rc));
  return out;
}

// Replaces the value of a key that already exists. An empty key is not filtered here as it is in
// the lookups: LMDB refuses it, and the caller gets an error.
template <TxKind Kind>
KVVResult<void> Transaction<Kind>::set(BytesView key, BytesView value)
  requires(Kind == TxKind::ReadWrite)
{
  MDB_val k = as_val(key), v = as_val(value);
  if (int rc = mdb_put(txn_, dbi_, &k, &v, 0); rc != 0) return std::unexpected(lmdb_error(rc));
  return {};
}

// Stops at the first failure, with the earlier pairs already written in this transaction. The
// caller must drop the transaction to undo them, as in_txn does. If a key occurs twice, the later
// pair wins.
template <TxKind Kind>
KVVResult<void> Transaction<Kind>::set_many_vec(std::span<const KVVPairBytes> pairs)
  requires(Kind == TxKind::ReadWrite)
{
  for (const auto& p : pairs) {
    if (auto r = set(p.key, p.value); !r) return r;
  }
  return {};
}

template <TxKind Kind>
KVVResult<void> Transaction<Kind>::set_many_ref(std::span<const KVVPairRef> pairs)
  requires(Kind == TxKind::ReadWrite)
{
  for (const auto& p : pairs) {
    if (auto r = set(p.key, p.value); !r) return r;
  }
  return {};
}

// Gives one flag per key, in order: true when the key was there. A key listed twice gives true,
// then false.
template <TxKind Kind>
KVVResult<std::vector<bool>> Transaction<Kind>::delete_many(std::span<const Bytes> keys)
  requires(Kind == TxKind::ReadWrite)
{
  std::vector<bool> out;
  out.reserve(keys.size());
  for (const auto& key : keys) {
    // LMDB answers an empty key with an error, which would fail the whole batch; here it counts as
    // absent.
    if (!storable(key)) {
      out.push_back(false);
      continue;
    }
    MDB_val k = as_val(key);
    int rc = mdb_del(txn_, dbi_, &k, nullptr);
    if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(lmdb_error(rc));
    out.push_back(rc == 0);
  }
  return out;
}

// The members are defined in this source file, so other files can link only to the kinds
// instantiated here. The writing methods are left out of the read-only class by their requires
// clauses.
template class Transaction<TxKind::ReadOnly>;
template class Transaction<TxKind::ReadWrite>;

// ---- store ----------------------------------------------------------------------------

KVVResult<KVVlibmdbxStore> KVVlibmdbxStore::new_write(const std::string& path) {
  return new_write_with_size(path, DEFAULT_MAP_SIZE_GIB);
}

KVVResult<KVVlibmdbxStore> KVVlibmdbxStore::new_write_with_size(const std::string& path, uint64_t size_gib) {
  // Shifting by 30 turns GiB into bytes: 1 becomes 1073741824.
  return new_write_with_size_bytes(path, size_gib << 30);
}

// The order matters: limits are set before the environment is opened, and the file's length and
// pages are checked before the first transaction reads through the map. On any error return the
// shared Environment closes what was opened.
KVVResult<KVVlibmdbxStore> KVVlibmdbxStore::new_write_with_size_bytes(const std::string& path, uint64_t size_bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(kvv::backend_error("cannot create " + path + ": " + ec.message()));

  auto env = std::make_shared<Environment>();
  if (int rc = mdb_env_create(&env->env); rc != 0) {
    // Makes sure the destructor does not close a handle that was never created.
    env->env = nullptr;
    return std::unexpected(lmdb_error(rc));
  }
  if (int rc = mdb_env_set_maxdbs(env->env, 1); rc != 0) return std::unexpected(lmdb_error(rc));
  if (int rc = mdb_env_set_mapsize(env->env, size_bytes); rc != 0) return std::unexpected(lmdb_error(rc));
  // MDB_NOTLS ties a reader slot to the transaction object and not to the thread, so one thread
  // can hold several read transactions, and they can move between threads.
  if (int rc = mdb_env_open(env->env, path.c_str(), MDB_NOTLS, 0644); rc != 0) return std::unexpected(lmdb_error(rc));
  if (int rc = mdb_env_get_fd(env->env, &env->fd); rc != 0) return std::unexpected(lmdb_error(rc));
  // A data file shorter than its last used page would fault on the first read of a
  // missing page (SIGBUS), so it is refused here.
  MDB_envinfo info{};
  MDB_stat stat{};
  if (int rc = mdb_env_info(env->env, &info); rc != 0) return std::unexpected(lmdb_error(rc));
  if (int rc = mdb_env_stat(env->env, &stat); rc != 0) return std::unexpected(lmdb_error(rc));
  auto file_size = env->current_file_size();
  if (!file_size) return std::unexpected(kvv::backend_error("cannot read the size of " + path + "/data.mdb"));
  // Pages count from 0, so a last page of 9 with 4096-byte pages needs 10 * 4096 = 40960 bytes.
  // The 128-bit product cannot wrap, even if a damaged file gives a huge page number.
  const unsigned __int128 used = (static_cast<unsigned __int128>(info.me_last_pgno) + 1) * stat.ms_psize;
  if (used > *file_size) return std::unexpected(kvv::backend_error("data file truncated"));
  if (auto fault = check_data_file(env->fd, stat.ms_psize, info.me_last_pgno, info.me_last_txnid))
    return std::unexpected(kvv::backend_error("damaged data file: " + *fault + "; restore the store from a backup"));
  env->find_map(std::min<uint64_t>(info.me_mapsize, *file_size));
  // Free the reader slots of processes that died inside a read transaction.
  int dead = 0;
  if (int rc = mdb_reader_check(env->env, &dead); rc != 0) return std::unexpected(lmdb_error(rc));

  MDB_txn* txn = nullptr;
  if (int rc = mdb_txn_begin(env->env, nullptr, MDB_RDONLY, &txn); rc != 0) return std::unexpected(lmdb_error(rc));
  // The null name selects the main database, the second of the two whose roots were checked above.
  int rc = mdb_dbi_open(txn, nullptr, 0, &env->dbi);
  if (rc != 0) {
    mdb_txn_abort(txn);
    return std::unexpected(lmdb_error(rc));
  }
  if (rc = mdb_txn_commit(txn); rc != 0) return std::unexpected(lmdb_error(rc));
  return KVVlibmdbxStore(std::move(env));
}

// The transaction gets its own reference to the environment and may outlive the store. It sees the
// data as of its start, whatever is committed later.
KVVResult<ReadTransaction> KVVlibmdbxStore::begin_read() const {
  MDB_txn* txn = nullptr;
  if (int rc = mdb_txn_begin(env_->env, nullptr, MDB_RDONLY, &txn); rc != 0) return std::unexpected(lmdb_error(rc));
  return ReadTransaction(txn, env_->dbi, env_);
}

// LMDB allows one write transaction at a time, so this waits while another is open. A thread
// holding a WriteTransaction must end it before calling the store's own writing methods, which
// begin another.
KVVResult<WriteTransaction> KVVlibmdbxStore::begin_write() const {
  MDB_txn* txn = nullptr;
  if (int rc = mdb_txn_begin(env_->env, nullptr, 0, &txn); rc != 0) return std::unexpected(lmdb_error(rc));
  return WriteTransaction(txn, env_->dbi, env_);
}

namespace {

// Runs `body` in a fresh transaction and commits it; a failure aborts.
template <class Txn, class Body>
auto in_txn(KVVResult<Txn> txn, Body&& body) -> decltype(body(*txn)) {
  if (!txn) return std::unexpected(std::move(txn.error()));
  auto result = body(*txn);
  if (!result) return result;
  if (auto c = std::move(*txn).commit(); !c) return std::unexpected(std::move(c.error()));
  return result;
}

}  // namespace

KVVResult<std::optional<Bytes>> KVVlibmdbxStore::get_exact_if_exists(BytesView key) const {
  return in_txn(begin_read(), [&](auto& t) { return t.get_exact_if_exists(key); });
}
KVVResult<Bytes> KVVlibmdbxStore::get_exact(BytesView key) const {
  return in_txn(begin_read(), [&](auto& t) { return t.get_exact(key); });
}
KVVResult<std::optional<Bytes>> KVVlibmdbxStore::get_leq(BytesView key, size_t fuzzy_bytes) const {
  // Refused here before a transaction is opened.
  if (fuzzy_bytes > key.size()) return std::unexpected(kvv::fuzzy_too_long_error());
  return in_txn(begin_read(), [&](auto& t) { return t.get_leq(key, fuzzy_bytes); });
}
KVVResult<std::optional<KVVPairBytes>> KVVlibmdbxStore::get_leq_kv(BytesView key, size_t fuzzy_bytes) const {
  if (fuzzy_bytes > key.size()) return std::unexpected(kvv::fuzzy_too_long_error());
  return in_txn(begin_read(), [&](auto& t) { return t.get_leq_kv(key, fuzzy_bytes); });
}
KVVResult<std::vector<std::optional<Bytes>>> KVVlibmdbxStore::get_many_leq(std::span<const Bytes> keys,
                                                                           size_t fuzzy_bytes) const {
  // All keys are looked up in one transaction and so see the same state of the data. The fuzzy
  // length is left to each lookup, since the keys may differ in length.
  return in_txn(begin_read(), [&](auto& t) { return t.get_many_leq(keys, fuzzy_bytes); });
}
KVVResult<std::vector<std::optional<KVVPairBytes>>> KVVlibmdbxStore::get_many_leq_kv(std::span<const Bytes> keys,
                                                                                     size_t fuzzy_bytes) const {
  // The return type is spelled out because the body returns both an error and a plain vector,
  // which deduction would not reconcile.
  return in_txn(begin_read(), [&](auto& t) -> KVVResult<std::vector<std::optional<KVVPairBytes>>> {
    std::vector<std::optional<KVVPairBytes>> out;
    out.reserve(keys.size());
    for (const auto& key : keys) {
      auto kv = t.get_leq_kv(key, fuzzy_bytes);
      if (!kv) return std::unexpected(std::move(kv.error()));
      out.push_back(std::move(*kv));
    }
    return out;
  });
}
KVVResult<std::vector<KVVPairBytes>> KVVlibmdbxStore::get_fuzzy_range_leq_kv(BytesView key,
                                                                             size_t fuzzy_bytes) const {
  if (fuzzy_bytes > key.size()) return std::unexpected(kvv::fuzzy_too_long_error());
  return in_txn(begin_read(), [&](auto& t) { return t.get_fuzzy_range_leq_kv(key, fuzzy_bytes); });
}

KVVResult<void> KVVlibmdbxStore::set(Bytes key, Bytes value) {
  return in_txn(begin_write(), [&](auto& t) { return t.set(key, value); });
}
KVVResult<void> KVVlibmdbxStore::set_many_vec(std::vector<KVVPairBytes> pairs) {
  // With nothing to write, the writer lock is not taken.
  if (pairs.empty()) return {};
  return in_txn(begin_write(), [&](auto& t) { return t.set_many_vec(pairs); });
}
KVVResult<void> KVVlibmdbxStore::set_many_ref(std::span<const KVVPairRef> pairs) {
  if (pairs.empty()) return {};
  return in_txn(begin_write(), [&](auto& t) { return t.set_many_ref(pairs); });
}
KVVResult<void> KVVlibmdbxStore::set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) {
  // Tested before the transaction begins, so the loop can index both spans with one counter.
  if (keys.size() != values.size()) return std::unexpected(kvv::length_mismatch_error());
  return in_txn(begin_write(), [&](auto& t) -> KVVResult<void> {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (auto r = t.set(keys[i], values[i]); !r) return r;
    }
    return {};
  });
}
KVVResult<bool> KVVlibmdbxStore::delete_(BytesView key) {
  // delete_many takes a span of owned Bytes, so the view is copied into a span of one. It returns
  // one flag per key, so index 0 exists on success.
  Bytes owned(key.begin(), key.end());
  auto flags = delete_many(std::span<const Bytes>(&owned, 1));
  if (!flags) return std::unexpected(std::move(flags.error()));
  return (*flags)[0];
}
KVVResult<std::vector<bool>> KVVlibmdbxStore::delete_many(std::span<const Bytes> keys) {
  return in_txn(begin_write(), [&](auto& t) { return t.delete_many(keys); });
}
// Both steps share one transaction, so either all of it is committed or none. The deletions come
// second: a key in both lists ends up deleted.
KVVResult<void> KVVlibmdbxStore::set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys) {
  return in_txn(begin_write(), [&](auto& t) -> KVVResult<void> {
    if (auto r = t.set_many_ref(pairs); !r) return r;
    if (auto d = t.delete_many(keys); !d) return std::unexpected(std::move(d.error()));
    return {};
  });
}

}  // namespace kvv_store_lmdbx
