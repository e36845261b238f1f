/*
 * Stores key-value pairs in a table split by key: the last clustering_key_len_ bytes become the
 * clustering key and the rest the partition key. Exact reads, writes and deletes address one row
 * by both parts, while at-or-below searches look inside the key's own partition and turn to a
 * filtered scan of the whole table when the open suffix reaches into the partition key. Lists of
 * keys run in chunks or batches that share permits_. create sets up the table and prepares the
 * statements that the other methods execute.
 */
#include "vyn_store/store/scylla/clustering_store.hpp"

#include <algorithm>

#include "store/scylla/common.hpp"
#include "store/scylla/table_ops.hpp"

namespace vyn_store::store::scylla {

using namespace detail;
template <class T>
using R = kvv::KVVResult<T>;

// Descending clustering order matters for the leq statement: its LIMIT 1 returns the first row in
// table order, which is then the greatest key not above the bound.
std::string ScyllaClusteringStore::schema_text(const std::string& t) {
  const std::string in24(24, ' '), in20(20, ' ');
  return "CREATE TABLE IF NOT EXISTS " + t + " (\n" + in24 + "partition_key blob,\n" + in24 + "clustering_key blob,\n" +
         in24 + "value blob,\n" + in24 + "PRIMARY KEY (partition_key, clustering_key)\n" + in20 +
         ") WITH CLUSTERING ORDER BY (clustering_key DESC)";
}

ScyllaClusteringStore::ScyllaClusteringStore(std::shared_ptr<cql::Session> session, boost::asio::any_io_executor ex,
                                             std::string table_name, Statements statements, size_t clustering_key_len)
    : session_(std::move(session)),
      table_name_(std::move(table_name)),
      st_(std::move(statements)),
      permits_(ex, BATCH_PERMITS),
      clustering_key_len_(clustering_key_len) {}

Op<std::shared_ptr<ScyllaClusteringStore>> ScyllaClusteringStore::create(std::shared_ptr<cql::Session> session,
                                                                         boost::asio::any_io_executor ex,
                                                                         const std::string& keyspace,
                                                                         const std::string& table, size_t L) {
  const std::string t = keyspace + "." + table;
  // The table has to exist before the statements are prepared, because the server checks them
  // against its schema.
  if (auto r = co_await session->query(schema_text(t)); !r) co_return std::unexpected(to_kvv(r.error()));
  Statements st;
  const std::pair<cql::PreparedPtr*, std::string> texts[] = {
      {&st.insert, "INSERT INTO " + t + " (partition_key, clustering_key, value) VALUES (?, ?, ?)"},
      {&st.get, "SELECT value FROM " + t + " WHERE partition_key = ? AND clustering_key = ?"},
      {&st.delete_, "DELETE FROM " + t + " WHERE partition_key = ? AND clustering_key = ?"},
      {&st.partition, "SELECT clustering_key, value FROM " + t + " WHERE partition_key = ?"},
      {&st.leq, "SELECT clustering_key, value FROM " + t + " WHERE partition_key = ? AND clustering_key <= ? LIMIT 1"},
  };
  if (auto r = co_await prepare_all(*session, texts); !r) co_return std::unexpected(r.error());
  co_return std::make_shared<ScyllaClusteringStore>(std::move(session), ex, t, std::move(st), L);
}

// With a length of 8, a 12-byte key gives a 4-byte partition part and an 8-byte clustering part.
// Both are views into key, so they are valid only while its bytes live.
R<std::pair<BytesView, BytesView>> ScyllaClusteringStore::split_key(BytesView key) const {
  const size_t L = clustering_key_len_;
  if (key.size() < L)
    return std::unexpected(kvv::backend_error("Key too short: expected at least " + std::to_string(L) +
                                              " bytes, got " + std::to_string(key.size())));
  return std::pair{key.first(key.size() - L), key.subspan(key.size() - L)};
}

Bytes ScyllaClusteringStore::combine_key(BytesView pk, BytesView ck) {
  Bytes out;
  out.reserve(pk.size() + ck.size());
  out.insert(out.end(), pk.begin(), pk.end());
  out.insert(out.end(), ck.begin(), ck.end());
  return out;
}

Op<std::optional<Bytes>> ScyllaClusteringStore::get_exact_if_exists(BytesView key) const {
  auto split = split_key(key);
  if (!split) co_return std::unexpected(split.error());
  const BytesView vals[] = {split->first, split->second};
  auto rows = co_await session_->execute(st_.get, vals);
  if (!rows) co_return std::unexpected(to_kvv(rows.error()));
  co_return first_cell(*rows);
}

Op<Bytes> ScyllaClusteringStore::get_exact(BytesView key) const {
  auto v = co_await get_exact_if_exists(key);
  co_return found_value(std::move(v));
}

// Every candidate of the whole table (a filtered scan), ascending.
Op<std::vector<KVVPairBytes>> ScyllaClusteringStore::scan_candidates(BytesView key, size_t f) const {
  const std::string text = "SELECT partition_key, clustering_key, value FROM " + table_name_ + " ALLOW FILTERING";
  auto stmt = co_await session_->prepare(text);
  if (!stmt) co_return std::unexpected(to_kvv(stmt.error()));
  auto rows = co_await session_->execute(*stmt, {});
  if (!rows) co_return std::unexpected(to_kvv(rows.error()));
  // Relies on f <= n, which both callers check first; a larger f would wrap keep around.
  const size_t n = key.size(), keep = n - f;
  std::vector<KVVPairBytes> out;
  for (auto& row : rows->rows) {
    if (row.size() < 3) continue;
    Bytes k = combine_key(view(row[0]), view(row[1]));
    // The scan covers all partitions, so rows of another length, another prefix or a greater key
    // are dropped here.
    if (k.size() != n || !same_prefix(k, key, keep) || kvv::key_less(key, k)) continue;
    out.push_back({std::move(k), row[2].value_or(Bytes{})});
  }
  // Partitions do not come back in key order, and leq_pair takes the last entry as the greatest.
  sort_by_key(out);
  co_return out;
}

// Finds the greatest stored key that is not above key and agrees with it except in the last f
// bytes.
Op<std::optional<KVVPairBytes>> ScyllaClusteringStore::leq_pair(BytesView key, size_t f) const {
  using Result = std::optional<KVVPairBytes>;
  if (f == 0) {
    auto v = co_await get_exact_if_exists(key);
    co_return exact_pair(key, std::move(v));
  }
  auto split = split_key(key);
  if (!split) co_return std::unexpected(split.error());
  const size_t n = key.size(), L = clustering_key_len_;
  if (f > n) co_return Result{};
  auto [pk, ck] = *split;
  // The greatest row of the key's own partition not above it.
  const BytesView vals[] = {pk, ck};
  auto rows = co_await session_->execute(st_.leq, vals);
  if (!rows) co_return std::unexpected(to_kvv(rows.error()));
  if (!rows->rows.empty() && rows->rows[0].size() >= 2) {
    BytesView row_ck = view(rows->rows[0][0]);
    // With f < L the row counts only when it keeps the clustering key's first L - f bytes.
    if (f >= L || (row_ck.size() == L && same_prefix(row_ck, ck, L - f)))
      co_return Result(KVVPairBytes{combine_key(pk, row_ck), rows->rows[0][1].value_or(Bytes{})});
    // No smaller row can match either: this is the greatest one not above ck, and if it already
    // lies below the prefix range, so do the rest.
    co_return Result{};
  }
  // With f <= L the partition part is fixed, so the partition just searched was the only one that
  // could hold a match.
  if (f <= L) co_return Result{};
  // f > L: smaller partitions of the range exist only when a varying partition byte is non-zero.
  const auto varying = pk.subspan(n - f);
  if (std::all_of(varying.begin(), varying.end(), [](uint8_t b) { return b == 0; })) co_return Result{};
  auto all = co_await scan_candidates(key, f);
  if (!all) co_return std::unexpected(all.error());
  if (all->empty()) co_return Result{};
  co_return Result(std::move(all->back()));
}

Op<std::optional<Bytes>> ScyllaClusteringStore::get_leq(BytesView key, size_t f) const {
  auto kv = co_await leq_pair(key, f);
  co_return value_of(std::move(kv));
}

Op<std::optional<KVVPairBytes>> ScyllaClusteringStore::get_leq_kv(BytesView key, size_t f) const {
  co_return co_await leq_pair(key, f);
}

Op<std::vector<KVVPairBytes>> ScyllaClusteringStore::get_fuzzy_range_leq_kv(BytesView key, size_t f) const {
  if (f == 0) {
    auto v = co_await get_exact_if_exists(key);
    co_return exact_range(key, std::move(v));
  }
  std::vector<KVVPairBytes> out;
  auto split = split_key(key);
  if (!split) co_return std::unexpected(split.error());
  const size_t n = key.size(), L = clustering_key_len_;
  if (f > n) co_return out;
  // The range can span several partitions here, which the per-partition statement cannot serve.
  if (f > L) co_return co_await scan_candidates(key, f);
  auto [pk, ck] = *split;
  const BytesView vals[] = {pk};
  auto rows = co_await session_->execute(st_.partition, vals);
  if (!rows) co_return std::unexpected(to_kvv(rows.error()));
  for (auto& row : rows->rows) {
    if (row.size() < 2) continue;
    BytesView row_ck = view(row[0]);
    // For L = 8 and f = 2, a row stays if its clustering key is 8 bytes long, is not above ck and
    // shares its first 6 bytes.
    if (row_ck.size() != L || kvv::key_less(ck, row_ck) || !same_prefix(row_ck, ck, L - f)) continue;
    out.push_back({combine_key(pk, row_ck), row[1].value_or(Bytes{})});
  }
  // The table hands rows back in descending order, while callers get them ascending.
  sort_by_key(out);
  co_return out;
}

// The lambda holds references, which stay valid because this coroutine is suspended here until
// per_key_chunks has finished.
Op<std::vector<Bytes>> ScyllaClusteringStore::get_many_exact(std::span<const Bytes> keys) const {
  co_return co_await per_key_chunks<Bytes>(permits_, keys, [&](BytesView key) { return get_exact(key); });
}

Op<std::vector<std::optional<Bytes>>> ScyllaClusteringStore::get_many_leq(std::span<const Bytes> keys, size_t f) const {
  co_return co_await per_key_chunks<std::optional<Bytes>>(permits_, keys,
                                                          [&](BytesView key) { return get_leq(key, f); });
}

Op<std::vector<std::optional<KVVPairBytes>>> ScyllaClusteringStore::get_many_leq_kv(std::span<const Bytes> keys,
                                                                                    size_t f) const {
  co_return co_await per_key_chunks<std::optional<KVVPairBytes>>(permits_, keys,
                                                                 [&](BytesView key) { return get_leq_kv(key, f); });
}

// key and value live in this coroutine's frame until set_ref is done, so the views passed on
// remain valid.
Op<void> ScyllaClusteringStore::set(Bytes key, Bytes value) { co_return co_await set_ref(key, value); }

Op<void> ScyllaClusteringStore::set_ref(BytesView key, BytesView value) {
  auto split = split_key(key);
  if (!split) co_return std::unexpected(split.error());
  const BytesView vals[] = {split->first, split->second, value};
  auto r = co_await session_->execute(st_.insert, vals);
  if (!r) co_return std::unexpected(to_kvv(r.error()));
  co_return R<void>{};
}

Op<void> ScyllaClusteringStore::set_many_ref(std::span<const KVVPairRef> pairs) {
  if (pairs.empty()) co_return R<void>{};
  // Every batch is built before any is sent: a short key fails the call with nothing written.
  std::vector<std::vector<cql::BatchEntry>> batches(chunk_count(pairs.size()));
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto split = split_key(pairs[i].key);
    if (!split) co_return std::unexpected(split.error());
    // Integer division picks the batch, so the pair at index BATCH_SIZE opens the second one;
    // chunk_count rounds up to leave room for a partly filled last batch.
    batches[i / BATCH_SIZE].push_back({st_.insert, {split->first, split->second, pairs[i].value}});
  }
  co_return co_await send_batches(*session_, permits_, batches);
}

Op<void> ScyllaClusteringStore::set_many_vec(std::vector<KVVPairBytes> pairs) {
  // The refs point into pairs, which this frame keeps alive until the batches are sent.
  const std::vector<KVVPairRef> refs = pair_refs(pairs);
  co_return co_await set_many_ref(refs);
}

Op<void> ScyllaClusteringStore::set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) {
  auto refs = pair_refs(keys, values);
  if (!refs) co_return std::unexpected(refs.error());
  co_return co_await set_many_ref(*refs);
}

Op<bool> ScyllaClusteringStore::delete_(BytesView key) {
  auto split = split_key(key);
  if (!split) co_return std::unexpected(split.error());
  const BytesView vals[] = {split->first, split->second};
  auto r = co_await session_->execute(st_.delete_, vals);
  if (!r) co_return std::unexpected(to_kvv(r.error()));
  // A plain CQL DELETE does not report whether the row existed, so true means that the statement
  // succeeded.
  co_return true;
}

Op<std::vector<bool>> ScyllaClusteringStore::delete_many(std::span<const Bytes> keys) {
  if (keys.empty()) co_return std::vector<bool>{};
  std::vector<std::vector<cql::BatchEntry>> batches(chunk_count(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) {
    auto split = split_key(keys[i]);
    if (!split) co_return std::unexpected(split.error());
    batches[i / BATCH_SIZE].push_back({st_.delete_, {split->first, split->second}});
  }
  if (auto r = co_await send_batches(*session_, permits_, batches); !r) co_return std::unexpected(r.error());
  // One true per key, in the same sense as in delete_, once all batches have gone through.
  co_return std::vector<bool>(keys.size(), true);
}

}  // namespace vyn_store::store::scylla
