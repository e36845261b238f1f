/*
 * Keeps key/value blobs in one two-column CQL table, using statements that create() prepares once
 * and later calls share. Point operations run a single statement, while bulk ones split their
 * input into chunks of BATCH_SIZE and draw on the permits held by the store. Fuzzy reads are
 * layered: get_leq takes the value out of get_leq_kv, which takes the last pair of
 * get_fuzzy_range_leq_kv, where rows are filtered and sorted on the client. Driver errors go
 * through to_kvv before the caller sees them.
 */
#include "vyn_store/store/scylla/kvv_store.hpp"

#include <algorithm>
#include <map>

#include "kvv/memory_store.hpp"

#include "store/scylla/common.hpp"
#include "store/scylla/table_ops.hpp"

namespace vyn_store::store::scylla {

using namespace detail;
template <class T>
using R = kvv::KVVResult<T>;

// Joins n markers with commas, so 3 gives "?,?,?". For 0 the result is empty, which would leave a
// bare "IN ()"; get_many_exact therefore asks only for a nonzero remainder.
std::string ScyllaKVVStore::placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += '?';
  }
  return out;
}

ScyllaKVVStore::ScyllaKVVStore(std::shared_ptr<cql::Session> session, boost::asio::any_io_executor ex,
                               std::string table_name, Statements statements)
    : session_(std::move(session)), table_name_(std::move(table_name)), st_(std::move(statements)), permits_(ex, BATCH_PERMITS) {}

Op<std::shared_ptr<ScyllaKVVStore>> ScyllaKVVStore::create(std::shared_ptr<cql::Session> session,
                                                           boost::asio::any_io_executor ex, const std::string& keyspace,
                                                           const std::string& table) {
  // The table has to exist before prepare_all below, because the server refuses to prepare a
  // statement on an unknown table.
  if (auto r = co_await session->query("CREATE TABLE IF NOT EXISTS " + keyspace + "." + table +
                                       " (key blob PRIMARY KEY, value blob)");
      !r)
    co_return std::unexpected(to_kvv(r.error()));
  const std::string t = keyspace + "." + table;
  Statements st;
  // The two IN statements carry exactly BATCH_SIZE markers and so fit only a full chunk; shorter
  // chunks are handled separately in get_many_exact and delete_many.
  const std::string p = placeholders(BATCH_SIZE);
  const std::pair<cql::PreparedPtr*, std::string> texts[] = {
      {&st.insert, "INSERT INTO " + t + " (key, value) VALUES (?, ?)"},
      {&st.get, "SELECT value FROM " + t + " WHERE key = ?"},
      {&st.delete_, "DELETE FROM " + t + " WHERE key = ?"},
      {&st.get_many, "SELECT key, value FROM " + t + " WHERE key IN (" + p + ")"},
      {&st.delete_many, "DELETE FROM " + t + " WHERE key IN (" + p + ")"},
  };
  if (auto r = co_await prepare_all(*session, texts); !r) co_return std::unexpected(r.error());
  // The session is moved only now, after its last use here. The qualified name goes along because
  // some reads build further statement texts from it.
  co_return std::make_shared<ScyllaKVVStore>(std::move(session), ex, t, std::move(st));
}

Op<std::optional<Bytes>> ScyllaKVVStore::get_exact_if_exists(BytesView key) const {
  const BytesView vals[] = {key};
  auto rows = co_await session_->execute(st_.get, vals);
  if (!rows) co_return std::unexpected(to_kvv(rows.error()));
  co_return first_cell(*rows);
}

// Turns an absent key into the not_found error, where get_exact_if_exists reports it as an empty
// optional.
Op<Bytes> ScyllaKVVStore::get_exact(BytesView key) const {
  auto v = co_await get_exact_if_exists(key);
  co_return found_value(std::move(v));
}

Op<std::vector<Bytes>> ScyllaKVVStore::get_many_exact(std::span<const Bytes> keys) const {
  const size_t n = chunk_count(keys.size());
  // A short last chunk gets an IN statement of its own length (prepared once per text).
  std::vector<cql::PreparedPtr> statements(n, st_.get_many);
  // Were BATCH_SIZE 100, 250 keys would use the shared statement for two chunks and a 50-marker
  // one for the last. With 200 keys nothing extra is prepared.
  if (n > 0 && keys.size() % BATCH_SIZE != 0) {
    const size_t rest = keys.size() % BATCH_SIZE;
    auto p = co_await session_->prepare("SELECT key, value FROM " + table_name_ + " WHERE key IN (" + placeholders(rest) + ")");
    if (!p) co_return std::unexpected(to_kvv(p.error()));
    statements.back() = *p;
  }
  using Chunk = std::vector<Bytes>;
  auto chunks = co_await run_chunks<Chunk>(n, [&](size_t c) -> Op<Chunk> {
    co_await permits_.acquire();
    // The guard is created only once the permit is held, so an exit before that point cannot give
    // back a permit that was never taken.
    PermitGuard guard(permits_);
    const size_t begin = c * BATCH_SIZE, end = std::min(keys.size(), begin + BATCH_SIZE);
    std::vector<BytesView> vals(keys.begin() + static_cast<std::ptrdiff_t>(begin), keys.begin() + static_cast<std::ptrdiff_t>(end));
    auto rows = co_await session_->execute(statements[c], vals);
    if (!rows) co_return std::unexpected(to_kvv(rows.error()));
    // Rows need not arrive in the order the keys were asked for, so they are indexed by key and
    // then read back in request order.
    std::map<Bytes, Bytes, kvv::KeyLess> found;
    for (auto& row : rows->rows)
      if (row.size() >= 2 && row[0]) found.insert_or_assign(std::move(*row[0]), row[1].value_or(Bytes{}));
    // Every occurrence of a key is answered, a repeated one too.
    Chunk out;
    for (size_t i = begin; i < end; ++i) {
      auto it = found.find(BytesView(keys[i]));
      // One absent key fails the whole call; no partial list is returned.
      if (it == found.end()) co_return std::unexpected(not_found());
      out.push_back(it->second);
    }
    co_return out;
  });
  if (!chunks) co_return std::unexpected(chunks.error());
  std::vector<Bytes> out;
  out.reserve(keys.size());
  for (auto& c : *chunks)
    for (auto& v : c) out.push_back(std::move(v));
  co_return out;
}

// Finds keys of the same length that are not above `key` and differ from it only in the last f
// bytes, in ascending order. For key 01 02 03 04 and f = 2, 01 02 00 09 matches, 01 02 03 05 is
// too large and 01 03 00 00 has another prefix.
Op<std::vector<KVVPairBytes>> ScyllaKVVStore::get_fuzzy_range_leq_kv(BytesView key, size_t f) const {
  if (f == 0) {
    auto v = co_await get_exact_if_exists(key);
    co_return exact_range(key, std::move(v));
  }
  std::vector<KVVPairBytes> out;
  const size_t n = key.size();
  // A key shorter than f gives an empty result rather than an error. The check also keeps the
  // unsigned n - f below from wrapping around.
  if (n < f) co_return out;
  auto lower = kvv::fuzzy_lower_bound(key, f);
  if (!lower) co_return std::unexpected(lower.error());
  // The key is the partition key, which CQL cannot range over directly, so the query needs ALLOW
  // FILTERING and its cost grows with the table.
  auto stmt = co_await session_->prepare("SELECT key, value FROM " + table_name_ +
                                         " WHERE key >= ? AND key <= ? ALLOW FILTERING");
  if (!stmt) co_return std::unexpected(to_kvv(stmt.error()));
  const BytesView vals[] = {*lower, key};
  auto rows = co_await session_->execute(*stmt, vals);
  if (!rows) co_return std::unexpected(to_kvv(rows.error()));
  for (auto& row : rows->rows) {
    if (row.size() < 2 || !row[0]) continue;
    const Bytes& k = *row[0];
    // Blobs compare byte by byte whatever their length, so the server's range also admits keys of
    // other sizes: 01 02 01 lies between 01 02 00 00 and 01 02 03 04.
    if (k.size() != n || !same_prefix(k, key, n - f) || kvv::key_less(key, k)) continue;
    out.push_back({k, row[1].value_or(Bytes{})});
  }
  // The server returns partitions in token order, not key order, and get_leq_kv relies on the
  // greatest key being last.
  sort_by_key(out);
  co_return out;
}

Op<std::optional<KVVPairBytes>> ScyllaKVVStore::get_leq_kv(BytesView key, size_t f) const {
  auto range = co_await get_fuzzy_range_leq_kv(key, f);
  if (!range) co_return std::unexpected(range.error());
  if (range->empty()) co_return std::optional<KVVPairBytes>{};
  co_return std::optional<KVVPairBytes>(std::move(range->back()));
}

Op<std::optional<Bytes>> ScyllaKVVStore::get_leq(BytesView key, size_t f) const {
  auto kv = co_await get_leq_kv(key, f);
  co_return value_of(std::move(kv));
}

// The per-key reads take no permit themselves; per_key_chunks holds one for the whole chunk.
// Acquiring another inside could leave every chunk waiting for the rest.
Op<std::vector<std::optional<Bytes>>> ScyllaKVVStore::get_many_leq(std::span<const Bytes> keys, size_t f) const {
  co_return co_await per_key_chunks<std::optional<Bytes>>(permits_, keys,
                                                          [&](BytesView key) { return get_leq(key, f); });
}

Op<std::vector<std::optional<KVVPairBytes>>> ScyllaKVVStore::get_many_leq_kv(std::span<const Bytes> keys,
                                                                             size_t f) const {
  co_return co_await per_key_chunks<std::optional<KVVPairBytes>>(permits_, keys,
                                                                 [&](BytesView key) { return get_leq_kv(key, f); });
}

// The coroutine owns both buffers, which keeps the views given to set_ref valid until the write
// completes.
Op<void> ScyllaKVVStore::set(Bytes key, Bytes value) { co_return co_await set_ref(key, value); }

Op<void> ScyllaKVVStore::set_ref(BytesView key, BytesView value) {
  const BytesView vals[] = {key, value};
  auto r = co_await session_->execute(st_.insert, vals);
  if (!r) co_return std::unexpected(to_kvv(r.error()));
  co_return R<void>{};
}

Op<void> ScyllaKVVStore::set_many_ref(std::span<const KVVPairRef> pairs) {
  if (pairs.empty()) co_return R<void>{};
  std::vector<std::vector<cql::BatchEntry>> batches(chunk_count(pairs.size()));
  // Pair i lands in batch i / BATCH_SIZE. Atomicity ends at the batch: if one fails, pairs in
  // others may already be written.
  for (size_t i = 0; i < pairs.size(); ++i) batches[i / BATCH_SIZE].push_back({st_.insert, {pairs[i].key, pairs[i].value}});
  co_return co_await send_batches(*session_, permits_, batches);
}

Op<void> ScyllaKVVStore::set_many_vec(std::vector<KVVPairBytes> pairs) {
  const std::vector<KVVPairRef> refs = pair_refs(pairs);
  co_return co_await set_many_ref(refs);
}

Op<void> ScyllaKVVStore::set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) {
  auto refs = pair_refs(keys, values);
  if (!refs) co_return std::unexpected(refs.error());
  co_return co_await set_many_ref(*refs);
}

// True means that the DELETE succeeded, not that the key existed, as nothing is read first.
Op<bool> ScyllaKVVStore::delete_(BytesView key) {
  const BytesView vals[] = {key};
  auto r = co_await session_->execute(st_.delete_, vals);
  if (!r) co_return std::unexpected(to_kvv(r.error()));
  co_return true;
}

Op<std::vector<bool>> ScyllaKVVStore::delete_many(std::span<const Bytes> keys) {
  if (keys.empty()) co_return std::vector<bool>{};
  auto r = co_await run_chunks<bool>(chunk_count(keys.size()), [&](size_t c) -> Op<bool> {
    co_await permits_.acquire();
    PermitGuard guard(permits_);
    const size_t begin = c * BATCH_SIZE, end = std::min(keys.size(), begin + BATCH_SIZE);
    // A full chunk fits the prepared IN statement. A short last one becomes a logged batch of
    // single deletes, which avoids preparing a text for its length.
    if (end - begin == BATCH_SIZE) {
      std::vector<BytesView> vals(keys.begin() + static_cast<std::ptrdiff_t>(begin),
                                  keys.begin() + static_cast<std::ptrdiff_t>(end));
      auto rows = co_await session_->execute(st_.delete_many, vals);
      if (!rows) co_return std::unexpected(to_kvv(rows.error()));
      co_return true;
    }
    std::vector<cql::BatchEntry> entries;
    for (size_t i = begin; i < end; ++i) entries.push_back({st_.delete_, {keys[i]}});
    auto b = co_await session_->batch(cql::BatchType::Logged, entries);
    if (!b) co_return std::unexpected(to_kvv(b.error()));
    co_return true;
  });
  if (!r) co_return std::unexpected(r.error());
  co_return std::vector<bool>(keys.size(), true);
}

}  // namespace vyn_store::store::scylla
