/*
 * Puts one store interface in front of three backends: ScyllaDB, LMDBX and TiKV. A factory opens
 * the backend named by the settings and wraps it with a blocking and an async view of the same
 * store. The data methods here go through the blocking view, and nearly all of them pass a fault
 * seam first, which can refuse a request or apply it and lose the reply. Reads and single-key
 * writes count as one request, while bulk writes count one per item so that they can stop half
 * way.
 */
#include "vyn_store/store/vyn_store.hpp"

#include <algorithm>

#include "fault/hook.hpp"
#include "vyn_store/store/scylla/scylla_store.hpp"
#include "vyn_store/store/tikv/tikv_store.hpp"

namespace vyn_store::store {

using kvv::Bytes;
using kvv::BytesView;
using kvv::KVVPairBytes;
using kvv::KVVPairRef;
template <class T>
using R = kvv::KVVResult<T>;

namespace {

// The store is opened as a value and then moved into shared ownership, because the handle and both
// views have to refer to the same instance.
R<std::shared_ptr<kvv_store_lmdbx::KVVlibmdbxStore>> open_lmdbx(const LmdbxConfig& c) {
  auto s = kvv_store_lmdbx::KVVlibmdbxStore::new_write_with_size(c.lmdbx_path, c.lmdbx_mmap_size_gb);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::make_shared<kvv_store_lmdbx::KVVlibmdbxStore>(std::move(*s));
}

// One request through the fault seam: a refused one is not made, a lost reply's request is applied.
template <class F>
auto request(F&& op) -> decltype(op()) {
  using Result = decltype(op());
  const auto strike = vyn_store::fault::detail::next_command();
  if (strike == vyn_store::fault::detail::Strike::None) [[likely]]
    return op();
  // The operation really runs here and its result is thrown away, so the caller sees an error
  // although the write may have been applied.
  if (strike == vyn_store::fault::detail::Strike::LoseReply) (void)op();
  return Result(std::unexpect, kvv::backend_error("store connection lost (injected fault)"));
}

// A write of `n` pairs or keys through the seam: each counts as one request, as the
// default backend writes them batch by batch and may stop half way. Struck at the i-th, the
// ones before it are written (refused) or through it (reply lost) by `part`, and the call
// fails.
template <class Part, class Whole>
auto request_each(size_t n, Part&& part, Whole&& whole) -> decltype(whole()) {
  using Result = decltype(whole());
  // An empty write still counts as one request, so it can be struck too.
  const auto struck = vyn_store::fault::detail::next_commands(std::max<size_t>(n, 1));
  if (struck.strike == vyn_store::fault::detail::Strike::None) [[likely]]
    return whole();
  // struck.at counts from zero. Struck at 2 of 5 items, a refusal leaves 2 written and a lost
  // reply leaves 3. The minimum matters for an empty write: a lost reply at 0 would give 1, which
  // is cut back to 0.
  const size_t written = std::min<size_t>(n, struck.at + (struck.strike == vyn_store::fault::detail::Strike::LoseReply));
  // The outcome of the partial write is ignored, as the call reports the injected error either
  // way.
  if (written > 0) (void)part(written);
  return Result(std::unexpect, kvv::backend_error("store connection lost (injected fault)"));
}

}  // namespace

// Both views are taken before store is moved into the handle. Index 0 is ScyllaDB's alternative,
// as in the backend settings; LMDBX has 1 and TiKV has 2, and the numbers must stay in step.
VYNStore VYNStore::from_scylla(std::shared_ptr<scylla::ScyllaStore> store) {
  auto blocking = store->blocking();
  std::shared_ptr<kvv::KVVBinaryStoreAsync> async = store;
  return VYNStore(Handle(std::in_place_index<0>, std::move(store)), std::move(blocking), std::move(async));
}

VYNStore VYNStore::from_lmdbx(std::shared_ptr<kvv_store_lmdbx::KVVlibmdbxStore> store) {
  // LMDBX goes the other way round: the store itself is the blocking view, and the async one is an
  // adapter over it.
  auto async = std::make_shared<kvv::KVVBinaryStoreAsyncOverSync>(store);
  std::shared_ptr<kvv::KVVBinaryStore> blocking = store;
  return VYNStore(Handle(std::in_place_index<1>, std::move(store)), std::move(blocking), std::move(async));
}

VYNStore VYNStore::from_tikv(std::shared_ptr<tikv::TiKVStore> store) {
  auto blocking = store->blocking();
  std::shared_ptr<kvv::KVVBinaryStoreAsync> async = store;
  return VYNStore(Handle(std::in_place_index<2>, std::move(store)), std::move(blocking), std::move(async));
}

// Takes the settings by value, so they live in the coroutine's frame across each co_await. The
// LMDBX case doesn't suspend: it opens the store on the calling thread.
boost::asio::awaitable<R<VYNStore>> VYNStore::from_backend(Backend backend) {
  switch (backend.kind()) {
    case DatabaseKind::Scylla: {
      auto s = co_await scylla::ScyllaStore::open_async(std::get<0>(backend.settings));
      if (!s) co_return std::unexpected(std::move(s.error()));
      co_return from_scylla(std::move(*s));
    }
    case DatabaseKind::Lmdbx: {
      auto s = open_lmdbx(std::get<1>(backend.settings));
      if (!s) co_return std::unexpected(std::move(s.error()));
      co_return from_lmdbx(std::move(*s));
    }
    case DatabaseKind::TiKV: {
      auto s = co_await tikv::TiKVStore::create(std::get<2>(backend.settings));
      if (!s) co_return std::unexpected(std::move(s.error()));
      co_return from_tikv(std::move(*s));
    }
  }
  // Reached only if kind() gives a value outside the three cases.
  co_return std::unexpected(kvv::backend_error("unknown backend"));
}

// An asio awaitable starts to run only when awaited, so the caller's backend must live until then.
// From the copy on, the caller's object is no longer needed.
boost::asio::awaitable<R<VYNStore>> VYNStore::create(const Backend& backend) {
  Backend copy = backend;
  co_return co_await from_backend(std::move(copy));
}

R<VYNStore> VYNStore::open(const Backend& backend) {
  switch (backend.kind()) {
    case DatabaseKind::Scylla: {
      auto s = scylla::ScyllaStore::open(std::get<0>(backend.settings));
      if (!s) return std::unexpected(std::move(s.error()));
      return from_scylla(std::move(*s));
    }
    case DatabaseKind::Lmdbx: {
      auto s = open_lmdbx(std::get<1>(backend.settings));
      if (!s) return std::unexpected(std::move(s.error()));
      return from_lmdbx(std::move(*s));
    }
    case DatabaseKind::TiKV: {
      // A one-thread runtime that serves only this creation call and is gone when the case
      // returns.
      IoRuntime rt(1);
      auto s = rt.block_on(tikv::TiKVStore::create(std::get<2>(backend.settings)));
      if (!s) return std::unexpected(std::move(s.error()));
      return from_tikv(std::move(*s));
    }
  }
  return std::unexpected(kvv::backend_error("unknown backend"));
}

R<std::optional<Bytes>> VYNStore::get_exact_if_exists(BytesView key) const {
  return request([&] { return blocking_->get_exact_if_exists(key); });
}
R<Bytes> VYNStore::get_exact(BytesView key) const { return request([&] { return blocking_->get_exact(key); }); }
R<std::optional<Bytes>> VYNStore::get_leq(BytesView key, size_t f) const {
  return request([&] { return blocking_->get_leq(key, f); });
}
R<std::optional<KVVPairBytes>> VYNStore::get_leq_kv(BytesView key, size_t f) const {
  return request([&] { return blocking_->get_leq_kv(key, f); });
}
// Counts as a single request however many keys are asked for, unlike the bulk writes below.
R<std::vector<std::optional<Bytes>>> VYNStore::get_many_leq(std::span<const Bytes> keys, size_t f) const {
  return request([&] { return blocking_->get_many_leq(keys, f); });
}
R<std::vector<std::optional<KVVPairBytes>>> VYNStore::get_many_leq_kv(std::span<const Bytes> keys, size_t f) const {
  return request([&] { return blocking_->get_many_leq_kv(keys, f); });
}
R<std::vector<KVVPairBytes>> VYNStore::get_fuzzy_range_leq_kv(BytesView key, size_t f) const {
  return request([&] { return blocking_->get_fuzzy_range_leq_kv(key, f); });
}
R<void> VYNStore::set(Bytes key, Bytes value) {
  // Moving out of the captures is fine because request calls the operation at most once.
  return request([&] { return blocking_->set(std::move(key), std::move(value)); });
}
// The partial write copies the first k pairs, while the full write moves the whole vector. Only
// one of the two runs in a call, so the copy never sees a vector already moved from.
R<void> VYNStore::set_many_vec(std::vector<KVVPairBytes> pairs) {
  return request_each(
      pairs.size(),
      [&](size_t k) { return blocking_->set_many_vec(std::vector<KVVPairBytes>(pairs.begin(), pairs.begin() + k)); },
      [&] { return blocking_->set_many_vec(std::move(pairs)); });
}
R<void> VYNStore::set_many_ref(std::span<const KVVPairRef> pairs) {
  return request_each(
      pairs.size(), [&](size_t k) { return blocking_->set_many_ref(pairs.first(k)); },
      [&] { return blocking_->set_many_ref(pairs); });
}
R<void> VYNStore::set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) {
  // Unequal lengths go straight to the backend and count no request. The seam would cut both spans
  // to the same k: with 3 keys and 2 values, values.first(3) would reach past the end.
  if (keys.size() != values.size()) return blocking_->set_many_split_ref(keys, values);
  return request_each(
      keys.size(), [&](size_t k) { return blocking_->set_many_split_ref(keys.first(k), values.first(k)); },
      [&] { return blocking_->set_many_split_ref(keys, values); });
}
R<bool> VYNStore::delete_(BytesView key) { return request([&] { return blocking_->delete_(key); }); }
R<std::vector<bool>> VYNStore::delete_many(std::span<const Bytes> keys) {
  return request_each(
      keys.size(), [&](size_t k) { return blocking_->delete_many(keys.first(k)); },
      [&] { return blocking_->delete_many(keys); });
}
// Counts the pairs first and then the keys, so a partial write follows that order. With 3 pairs
// and 2 keys, k = 2 writes two pairs, and k = 4 writes all three pairs and deletes the first key.
R<void> VYNStore::set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys) {
  return request_each(
      pairs.size() + keys.size(),
      [&](size_t k) {
        // Besides choosing the case, this test keeps k - pairs.size() from wrapping below zero.
        if (k <= pairs.size()) return blocking_->set_many_ref(pairs.first(k));
        return blocking_->set_and_delete_many(pairs, keys.first(k - pairs.size()));
      },
      [&] { return blocking_->set_and_delete_many(pairs, keys); });
}

}  // namespace vyn_store::store
