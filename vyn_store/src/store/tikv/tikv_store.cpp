/*
 * Implements a namespaced key-value store on top of a transactional client. Keys get the namespace
 * prefix on the way in and lose it again in returned pairs. Reads take a current timestamp, open a
 * snapshot at it and do all their work there, so a call over many keys sees one consistent state.
 * Writes become mutations that with_txn runs in a transaction, optimistic for plain sets and
 * pessimistic where deletes may be involved. The "leq" lookups try an exact get first and then
 * scan backwards from the key.
 */
#include "vyn_store/store/tikv/tikv_store.hpp"

#include <cstdio>

namespace vyn_store::store::tikv {

using kvv::KVVError;
using kvv::KVVErrorKind;
using kvv::KVVPairRef;
template <class T>
using R = kvv::KVVResult<T>;

namespace {
// The largest page asked of one reverse scan; longer ranges are read page by page.
constexpr uint32_t SCAN_LIMIT = 1000;
constexpr unsigned RUNTIME_THREADS = 2;

KVVError not_found() { return {KVVErrorKind::NotFound, "Key not found"}; }
}  // namespace

// Plain concatenation with no separator, so the order of keys inside a namespace is the order of
// the unprefixed keys.
Bytes prefix_key(BytesView prefix, BytesView key) {
  Bytes out;
  out.reserve(prefix.size() + key.size());
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

// prefix_ has to copy the namespace before config is moved away. Members initialise in the order
// the class declares them, not in the order of this list, so prefix_ must be declared ahead of
// config_.
TiKVStore::TiKVStore(TiKVConfig config, std::shared_ptr<TransactionClient> client)
    : runtime_(std::make_shared<IoRuntime>(RUNTIME_THREADS)),
      prefix_(config.namespace_.begin(), config.namespace_.end()),
      config_(std::move(config)),
      client_(std::move(client)) {}

Op<std::shared_ptr<TiKVStore>> TiKVStore::create(TiKVConfig config) {
  ClientConfig cc;
  cc.pd_endpoints = config.get_pd_endpoints();
  cc.timeout = std::chrono::seconds(config.timeout);
  cc.grpc_max_decoding_message_size = config.grpc_max_decoding_message_size;
  // No network client is built here: the cluster's protocol definitions are not available.
  co_return std::unexpected(kvv::backend_error(CLIENT_UNAVAILABLE_TEXT));
}

std::shared_ptr<TiKVStore> TiKVStore::with_client(TiKVConfig config, std::shared_ptr<TransactionClient> client) {
  return std::make_shared<TiKVStore>(std::move(config), std::move(client));
}

// shared_from_this requires a store owned by a shared_ptr, as with_client makes it.
std::shared_ptr<kvv::KVVBinaryStore> TiKVStore::blocking() {
  return std::make_shared<BlockingBridge>(shared_from_this(), runtime_);
}

// Builds a half-open range of prefixed keys that share all but the last fuzzy_bytes bytes with key
// and aren't above it. With prefix "ns", key "abcd" and fuzzy_bytes 1, it runs from "nsabc" up to
// "nsabcd" plus a zero byte.
std::pair<Bytes, Bytes> TiKVStore::make_leq_scan_range(BytesView key, size_t fuzzy_bytes) const {
  // The comparison keeps the unsigned subtraction from wrapping. When fuzzy_bytes covers the whole
  // key, the lower bound is the bare prefix.
  const size_t n = fuzzy_bytes <= key.size() ? key.size() - fuzzy_bytes : 0;
  Bytes lower = prefix_key(prefix_, key.first(n));
  Bytes upper = prefix_key(prefix_, key);
  // Key plus a zero byte is the smallest byte string above key, so the exclusive upper bound still
  // lets key itself in.
  upper.push_back(0);
  return {std::move(lower), std::move(upper)};
}

Op<std::unique_ptr<Snapshot>> TiKVStore::snapshot() const {
  auto ts = co_await client_->current_timestamp();
  if (!ts) co_return std::unexpected(std::move(ts.error()));
  auto opts = pessimistic_options();
  co_return co_await client_->snapshot(*ts, opts);
}

Op<std::unique_ptr<Transaction>> TiKVStore::begin_optimistic() const {
  co_return co_await client_->begin(optimistic_options());
}
Op<std::unique_ptr<Transaction>> TiKVStore::begin_pessimistic() const {
  co_return co_await client_->begin(pessimistic_options());
}

// Returns the first acceptable pair of a descending scan, which is the greatest key not above the
// wanted one. The key in the result still carries the prefix; leq_in strips it.
Op<std::optional<KVVPairBytes>> TiKVStore::find_leq_scan_reverse(Snapshot& snapshot, BytesView key,
                                                                 size_t fuzzy_bytes) const {
  auto [lower, upper] = make_leq_scan_range(key, fuzzy_bytes);
  const Bytes full = prefix_key(prefix_, key);
  while (kvv::key_less(lower, upper)) {
    auto batch = co_await snapshot.scan_reverse(lower, upper, SCAN_LIMIT);
    if (!batch) co_return std::unexpected(std::move(batch.error()));
    if (batch->empty()) co_return std::optional<KVVPairBytes>{};
    for (auto& pair : *batch) {
      // A row whose key is no longer than the prefix is passed over; it can turn up when the lower
      // bound is the bare prefix.
      if (pair.key.size() > prefix_.size() && !kvv::key_less(full, pair.key)) co_return std::optional(std::move(pair));
      // Upper is exclusive, so the next page starts just below the last row passed over. This
      // shrinking bound is what ends the loop.
      upper = pair.key;
    }
  }
  co_return std::optional<KVVPairBytes>{};
}

// Looks key up in a snapshot the caller supplies, which lets get_many_leq_kv share one among all
// its keys. An exact hit saves the scan and returns the caller's own key without a prefix.
Op<std::optional<KVVPairBytes>> TiKVStore::leq_in(Snapshot& snap, BytesView key, size_t fuzzy_bytes) const {
  auto exact = co_await snap.get(prefix_key(prefix_, key));
  if (!exact) co_return std::unexpected(std::move(exact.error()));
  if (*exact) co_return std::optional(KVVPairBytes{Bytes(key.begin(), key.end()), std::move(**exact)});
  auto found = co_await find_leq_scan_reverse(snap, key, fuzzy_bytes);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found || (*found)->key.size() <= prefix_.size()) co_return std::optional<KVVPairBytes>{};
  (*found)->key.erase((*found)->key.begin(), (*found)->key.begin() + static_cast<std::ptrdiff_t>(prefix_.size()));
  co_return found;
}

Op<std::optional<Bytes>> TiKVStore::get_exact_if_exists(BytesView key) const {
  auto snap = co_await snapshot();
  if (!snap) co_return std::unexpected(std::move(snap.error()));
  co_return co_await (*snap)->get(prefix_key(prefix_, key));
}

// Turns the empty optional of get_exact_if_exists into a NotFound error, so callers can tell a
// missing key from a backend failure by the error kind.
Op<Bytes> TiKVStore::get_exact(BytesView key) const {
  auto v = co_await get_exact_if_exists(key);
  if (!v) co_return std::unexpected(std::move(v.error()));
  if (!*v) co_return std::unexpected(not_found());
  co_return std::move(**v);
}

// Values come back in the order of keys. One missing key fails the whole call with NotFound, and
// the values read before it are dropped.
Op<std::vector<Bytes>> TiKVStore::get_many_exact(std::span<const Bytes> keys) const {
  std::vector<Bytes> out;
  // An empty request returns before any timestamp is fetched.
  if (keys.empty()) co_return out;
  auto snap = co_await snapshot();
  if (!snap) co_return std::unexpected(std::move(snap.error()));
  out.reserve(keys.size());
  for (const auto& key : keys) {
    auto v = co_await (*snap)->get(prefix_key(prefix_, key));
    if (!v) co_return std::unexpected(std::move(v.error()));
    if (!*v) co_return std::unexpected(not_found());
    out.push_back(std::move(**v));
  }
  co_return out;
}

Op<std::optional<Bytes>> TiKVStore::get_leq(BytesView key, size_t fuzzy_bytes) const {
  auto kv = co_await get_leq_kv(key, fuzzy_bytes);
  if (!kv) co_return std::unexpected(std::move(kv.error()));
  if (!*kv) co_return std::optional<Bytes>{};
  co_return std::optional(std::move((*kv)->value));
}

Op<std::optional<KVVPairBytes>> TiKVStore::get_leq_kv(BytesView key, size_t fuzzy_bytes) const {
  auto snap = co_await snapshot();
  if (!snap) co_return std::unexpected(std::move(snap.error()));
  co_return co_await leq_in(**snap, key, fuzzy_bytes);
}

// Collects every match in the range rather than the nearest one. 2500 rows arrive as pages of
// 1000, 1000 and 500, and the loop ends on an empty page or once upper has come down to lower.
Op<std::vector<KVVPairBytes>> TiKVStore::get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const {
  auto snap = co_await snapshot();
  if (!snap) co_return std::unexpected(std::move(snap.error()));
  auto [lower, upper] = make_leq_scan_range(key, fuzzy_bytes);
  const Bytes full = prefix_key(prefix_, key);
  std::vector<KVVPairBytes> out;
  while (kvv::key_less(lower, upper)) {
    auto batch = co_await (*snap)->scan_reverse(lower, upper, SCAN_LIMIT);
    if (!batch) co_return std::unexpected(std::move(batch.error()));
    if (batch->empty()) break;
    for (auto& pair : *batch) {
      // Must be taken before the key loses its prefix and the pair is moved out, since the next
      // scan needs the full stored key.
      upper = pair.key;
      if (pair.key.size() > prefix_.size() && !kvv::key_less(full, pair.key)) {
        pair.key.erase(pair.key.begin(), pair.key.begin() + static_cast<std::ptrdiff_t>(prefix_.size()));
        out.push_back(std::move(pair));
      }
    }
  }
  // The scans deliver descending keys; callers get them ascending.
  std::reverse(out.begin(), out.end());
  co_return out;
}

// The pairs' values: one snapshot for every key, as get_many_leq_kv reads them.
Op<std::vector<std::optional<Bytes>>> TiKVStore::get_many_leq(std::span<const Bytes> keys, size_t fuzzy_bytes) const {
  auto kvs = co_await get_many_leq_kv(keys, fuzzy_bytes);
  if (!kvs) co_return std::unexpected(std::move(kvs.error()));
  std::vector<std::optional<Bytes>> out;
  out.reserve(kvs->size());
  // Keeps one slot per requested key, empty where nothing matched, so positions still line up with
  // keys.
  for (auto& kv : *kvs) out.push_back(kv ? std::optional(std::move(kv->value)) : std::nullopt);
  co_return out;
}

Op<std::vector<std::optional<KVVPairBytes>>> TiKVStore::get_many_leq_kv(std::span<const Bytes> keys,
                                                                        size_t fuzzy_bytes) const {
  std::vector<std::optional<KVVPairBytes>> out;
  if (keys.empty()) co_return out;
  auto snap = co_await snapshot();
  if (!snap) co_return std::unexpected(std::move(snap.error()));
  out.reserve(keys.size());
  for (const auto& key : keys) {
    auto kv = co_await leq_in(**snap, key, fuzzy_bytes);
    if (!kv) co_return std::unexpected(std::move(kv.error()));
    out.push_back(std::move(*kv));
  }
  co_return out;
}

// Begins a transaction, runs body on it and commits. If body fails, its error is returned and
// neither commit nor rollback is called. If commit fails, a rollback follows, but the caller still
// gets the commit's error; a failing rollback is only printed to stderr.
template <class Body>
Op<void> TiKVStore::with_txn(bool pessimistic, Body body) const {
  // (GCC 12 miscompiles co_await inside a conditional expression.)
  kvv::KVVResult<std::unique_ptr<Transaction>> txn = std::unexpected(kvv::backend_error("no transaction"));
  if (pessimistic)
    txn = co_await begin_pessimistic();
  else
    txn = co_await begin_optimistic();
  if (!txn) co_return std::unexpected(std::move(txn.error()));
  if (auto r = co_await body(**txn); !r) co_return r;  // dropped unfinished: the client's drop check warns
  auto committed = co_await (*txn)->commit();
  if (committed) co_return committed;
  if (auto rb = co_await (*txn)->rollback(); !rb)
    std::fprintf(stderr, "Warning: Failed to rollback transaction after commit failure: %s\n", rb.error().message.c_str());
  co_return committed;
}

Op<void> TiKVStore::set(Bytes key, Bytes value) {
  Bytes k = prefix_key(prefix_, key);
  // The lambda borrows k and value from this coroutine's frame, which stays alive because set is
  // suspended until with_txn has finished.
  co_return co_await with_txn(false, [&](Transaction& t) { return t.put(std::move(k), std::move(value)); });
}

Op<void> TiKVStore::set_ref(BytesView key, BytesView value) {
  co_return co_await set(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()));
}

Op<void> TiKVStore::set_many_vec(std::vector<KVVPairBytes> pairs) {
  std::vector<Mutation> muts;
  muts.reserve(pairs.size());
  for (auto& p : pairs) muts.push_back({Mutation::Kind::Put, prefix_key(prefix_, p.key), std::move(p.value)});
  co_return co_await with_txn(false, [&](Transaction& t) { return t.batch_mutate(std::move(muts)); });
}

Op<void> TiKVStore::set_many_ref(std::span<const KVVPairRef> pairs) {
  std::vector<KVVPairBytes> owned;
  owned.reserve(pairs.size());
  for (const auto& p : pairs) owned.push_back({Bytes(p.key.begin(), p.key.end()), Bytes(p.value.begin(), p.value.end())});
  co_return co_await set_many_vec(std::move(owned));
}

// Pairs keys[i] with values[i]. Unequal lengths are refused before anything is copied or written.
Op<void> TiKVStore::set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) {
  if (keys.size() != values.size()) co_return std::unexpected(kvv::length_mismatch_error());
  std::vector<KVVPairBytes> owned;
  owned.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) owned.push_back({keys[i], values[i]});
  co_return co_await set_many_vec(std::move(owned));
}

// Puts and deletes go into one transaction, so they take effect together or not at all. Deletes
// are queued after puts: with a client that lets the last mutation of a key win, as
// MemoryTransaction does, a key in both lists ends up deleted.
Op<void> TiKVStore::set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys) {
  std::vector<Mutation> muts;
  muts.reserve(pairs.size() + keys.size());
  for (const auto& p : pairs)
    muts.push_back({Mutation::Kind::Put, prefix_key(prefix_, p.key), Bytes(p.value.begin(), p.value.end())});
  for (const auto& k : keys) muts.push_back({Mutation::Kind::Delete, prefix_key(prefix_, k), {}});
  // This lambda is itself a coroutine and reaches muts through its closure. with_txn holds the
  // closure by value in its frame, so it outlives every suspension in here.
  co_return co_await with_txn(true, [&](Transaction& t) -> Op<void> {
    // With nothing to change the batch call is skipped, yet the transaction is still begun and
    // committed.
    if (muts.empty()) co_return R<void>{};
    co_return co_await t.batch_mutate(std::move(muts));
  });
}

// True means that the delete was committed, not that the key existed; no read is made to find out.
Op<bool> TiKVStore::delete_(BytesView key) {
  // An owned copy is needed because the span below points at it, and it lives in this frame until
  // the delete is done.
  const Bytes k(key.begin(), key.end());
  auto r = co_await set_and_delete_many({}, std::span<const Bytes>(&k, 1));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return true;
}

Op<std::vector<bool>> TiKVStore::delete_many(std::span<const Bytes> keys) {
  auto r = co_await set_and_delete_many({}, keys);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return std::vector<bool>(keys.size(), true);
}

}  // namespace vyn_store::store::tikv
