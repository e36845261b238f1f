/*
 * Supplies the store operations that can be built from a few basic ones, in a blocking and an
 * asynchronous form, and an adapter that offers a blocking store through the asynchronous
 * interface. The blocking defaults lead single and batch reads back to get_leq_kv, batch writes to
 * set_many_vec and batch deletions to delete_. Errors are passed on as soon as they occur, which
 * ends a batch early. The adapter forwards to its store and never suspends on its own, so the work
 * runs on the thread that resumes the coroutine.
 */
#include "kvv/traits.hpp"

namespace kvv {

// Zeroes the last fuzzy_bytes of the key to get the smallest key of the searched range. Key 00 0a
// 01 02 with 1 gives 00 0a 01 00, so the range covers keys that share the first three bytes. With
// 0 the bound equals the key and the search is exact.
KVVResult<Bytes> fuzzy_lower_bound(BytesView key, size_t fuzzy_bytes) {
  // Without this check the fill would start before the buffer.
  if (fuzzy_bytes > key.size()) return std::unexpected(fuzzy_too_long_error());
  Bytes lower(key.begin(), key.end());
  std::fill(lower.end() - static_cast<std::ptrdiff_t>(fuzzy_bytes), lower.end(), uint8_t{0});
  return lower;
}

// ---- blocking: provided operations ----------------------------------------------------

KVVResult<std::optional<Bytes>> KVVBinaryStore::get_leq(BytesView key, size_t fuzzy_bytes) const {
  auto kv = get_leq_kv(key, fuzzy_bytes);
  if (!kv) return std::unexpected(std::move(kv.error()));
  // Finding nothing is a success with an empty optional, distinct from an error.
  if (!*kv) return std::optional<Bytes>{};
  return std::optional<Bytes>{std::move((*kv)->value)};
}

// Results line up with keys by position, and a miss keeps its place as an empty optional. The
// first error discards the results gathered so far.
KVVResult<std::vector<std::optional<Bytes>>> KVVBinaryStore::get_many_leq(std::span<const Bytes> keys,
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

KVVResult<std::vector<std::optional<KVVPairBytes>>> KVVBinaryStore::get_many_leq_kv(std::span<const Bytes> keys,
                                                                                    size_t fuzzy_bytes) const {
  std::vector<std::optional<KVVPairBytes>> out;
  out.reserve(keys.size());
  for (const auto& key : keys) {
    auto v = get_leq_kv(key, fuzzy_bytes);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// Copies the referenced bytes into owned pairs because set_many_vec takes ownership. A store that
// can insert from references directly gains by overriding this.
KVVResult<void> KVVBinaryStore::set_many_ref(std::span<const KVVPairRef> pairs) {
  std::vector<KVVPairBytes> owned;
  owned.reserve(pairs.size());
  for (const auto& p : pairs) owned.push_back({Bytes(p.key.begin(), p.key.end()), Bytes(p.value.begin(), p.value.end())});
  return set_many_vec(std::move(owned));
}

// Pairs keys[i] with values[i] and forwards to set_many_ref. The pairs only refer to the caller's
// buffers, which have to stay alive until the call returns.
KVVResult<void> KVVBinaryStore::set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) {
  if (keys.size() != values.size()) return std::unexpected(length_mismatch_error());
  std::vector<KVVPairRef> pairs;
  pairs.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) pairs.push_back({keys[i], values[i]});
  return set_many_ref(pairs);
}

// Deletes one key at a time and records each result in order. If one fails, the earlier deletions
// are not rolled back and their results are not returned.
KVVResult<std::vector<bool>> KVVBinaryStore::delete_many(std::span<const Bytes> keys) {
  std::vector<bool> out;
  out.reserve(keys.size());
  for (const auto& key : keys) {
    auto r = delete_(key);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(*r);
  }
  return out;
}

// Writes first and deletes second, so a key in both lists ends up deleted. The steps are separate
// calls: if a deletion fails, this function does not undo the writes before it. KVVMemoryStore
// overrides it to do everything under one lock.
KVVResult<void> KVVBinaryStore::set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys) {
  if (auto r = set_many_ref(pairs); !r) return r;
  for (const auto& key : keys) {
    if (auto r = delete_(key); !r) return std::unexpected(std::move(r.error()));
  }
  return {};
}

// ---- asynchronous: provided operations ------------------------------------------------

KVVBinaryStoreAsync::Op<Bytes> KVVBinaryStoreAsync::get_leq_u(BytesView key, size_t fuzzy_bytes) const {
  auto v = co_await get_leq(key, fuzzy_bytes);
  if (!v) co_return std::unexpected(std::move(v.error()));
  if (!*v) co_return std::unexpected(missing_value_error());
  // The first dereference opens the result and the second the optional; both were checked above.
  co_return std::move(**v);
}

KVVBinaryStoreAsync::Op<KVVPairBytes> KVVBinaryStoreAsync::get_leq_kv_u(BytesView key, size_t fuzzy_bytes) const {
  auto v = co_await get_leq_kv(key, fuzzy_bytes);
  if (!v) co_return std::unexpected(std::move(v.error()));
  if (!*v) co_return std::unexpected(missing_value_error());
  co_return std::move(**v);
}

KVVBinaryStoreAsync::Op<std::vector<Bytes>> KVVBinaryStoreAsync::get_many_leq_u(std::span<const Bytes> keys,
                                                                                 size_t fuzzy_bytes) const {
  auto v = co_await get_many_leq(keys, fuzzy_bytes);
  if (!v) co_return std::unexpected(std::move(v.error()));
  // The batch itself succeeded, but single entries may still be empty; the helper turns the vector
  // of optionals into a result of plain values.
  co_return unwrap_kv_vec_result(std::move(*v));
}

KVVBinaryStoreAsync::Op<std::vector<KVVPairBytes>> KVVBinaryStoreAsync::get_many_leq_kv_u(
    std::span<const Bytes> keys, size_t fuzzy_bytes) const {
  auto v = co_await get_many_leq_kv(keys, fuzzy_bytes);
  if (!v) co_return std::unexpected(std::move(v.error()));
  co_return unwrap_kv_vec_result(std::move(*v));
}

// Keeps the same order as the blocking default, with writes finished before the deletions start.
// The spans are held across the awaits, so the caller's data must outlive the whole operation.
KVVBinaryStoreAsync::Op<void> KVVBinaryStoreAsync::set_and_delete_many(std::span<const KVVPairRef> pairs,
                                                                       std::span<const Bytes> keys) {
  auto w = co_await set_many_ref(pairs);
  if (!w) co_return w;
  auto d = co_await delete_many(keys);
  // Only the error is passed on; the per-key flags from delete_many are dropped on success.
  if (!d) co_return std::unexpected(std::move(d.error()));
  co_return KVVResult<void>{};
}

// ---- asynchronous over blocking -------------------------------------------------------

using Async = KVVBinaryStoreAsyncOverSync;

Async::Op<std::optional<Bytes>> Async::get_exact_if_exists(BytesView key) const {
  co_return store_->get_exact_if_exists(key);
}
Async::Op<Bytes> Async::get_exact(BytesView key) const { co_return store_->get_exact(key); }
// Reads the keys one by one with get_exact, so a key it reports as not found fails the batch.
Async::Op<std::vector<Bytes>> Async::get_many_exact(std::span<const Bytes> keys) const {
  std::vector<Bytes> out;
  out.reserve(keys.size());
  for (const auto& key : keys) {
    auto v = store_->get_exact(key);
    if (!v) co_return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  co_return out;
}
Async::Op<std::optional<Bytes>> Async::get_leq(BytesView key, size_t fuzzy_bytes) const {
  co_return store_->get_leq(key, fuzzy_bytes);
}
Async::Op<std::vector<KVVPairBytes>> Async::get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const {
  co_return store_->get_fuzzy_range_leq_kv(key, fuzzy_bytes);
}
Async::Op<std::optional<KVVPairBytes>> Async::get_leq_kv(BytesView key, size_t fuzzy_bytes) const {
  co_return store_->get_leq_kv(key, fuzzy_bytes);
}
// Forwards the batch as a whole instead of looping here, so an override in the blocking store,
// such as the one in KVVMemoryStore, takes effect.
Async::Op<std::vector<std::optional<Bytes>>> Async::get_many_leq(std::span<const Bytes> keys,
                                                                 size_t fuzzy_bytes) const {
  co_return store_->get_many_leq(keys, fuzzy_bytes);
}
Async::Op<std::vector<std::optional<KVVPairBytes>>> Async::get_many_leq_kv(std::span<const Bytes> keys,
                                                                           size_t fuzzy_bytes) const {
  co_return store_->get_many_leq_kv(keys, fuzzy_bytes);
}
Async::Op<void> Async::set(Bytes key, Bytes value) { co_return store_->set(std::move(key), std::move(value)); }
// The blocking set takes ownership of its arguments, so the views are copied first.
Async::Op<void> Async::set_ref(BytesView key, BytesView value) {
  co_return store_->set(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()));
}
Async::Op<void> Async::set_many_ref(std::span<const KVVPairRef> pairs) { co_return store_->set_many_ref(pairs); }
Async::Op<void> Async::set_many_vec(std::vector<KVVPairBytes> pairs) {
  co_return store_->set_many_vec(std::move(pairs));
}
Async::Op<void> Async::set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) {
  co_return store_->set_many_split_ref(keys, values);
}
Async::Op<bool> Async::delete_(BytesView key) { co_return store_->delete_(key); }
Async::Op<std::vector<bool>> Async::delete_many(std::span<const Bytes> keys) { co_return store_->delete_many(keys); }
// Goes to the store's own combined operation rather than the inherited two-step default, which
// keeps a store's single-lock version in use.
Async::Op<void> Async::set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys) {
  co_return store_->set_and_delete_many(pairs, keys);
}

}  // namespace kvv
