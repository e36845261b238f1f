/*
 * Keeps key-value pairs in an ordered in-memory map and answers exact, nearest-below and range
 * reads from it. The nearest-below reads zero the last fuzzy_bytes of the key to get a lower bound
 * and then share find_leq for the search. Readers take the mutex shared and writers take it
 * exclusively, and results are copied out, so nothing returned points into the map after the lock
 * is released.
 */
#include "kvv/memory_store.hpp"

#include <mutex>

namespace kvv {

KVVResult<std::optional<Bytes>> KVVMemoryStore::get_exact_if_exists(BytesView key) const {
  std::shared_lock lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::optional<Bytes>{};
  return std::optional<Bytes>{it->second};
}

KVVResult<Bytes> KVVMemoryStore::get_exact(BytesView key) const {
  std::shared_lock lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::unexpected(KVVError{KVVErrorKind::NotFound, "Key not found"});
  return it->second;
}

// Returns the greatest entry in [lower, key], or end() if there is none. Takes no lock itself: the
// caller must hold the mutex for the call and for as long as it uses the iterator.
KVVMemoryStore::Map::const_iterator KVVMemoryStore::find_leq(BytesView key, BytesView lower) const {
  auto it = map_.upper_bound(key);
  // The first entry is already above key, or the map is empty, so there is nothing to step back
  // to.
  if (it == map_.begin()) return map_.end();
  --it;
  // The nearest key below may lie outside the range. For key 01 02 and lower 01 00, a stored 00 03
  // is rejected here.
  if (key_less(BytesView(it->first.data(), it->first.size()), lower)) return map_.end();
  return it;
}

KVVResult<std::optional<Bytes>> KVVMemoryStore::get_leq(BytesView key, size_t fuzzy_bytes) const {
  auto lower = fuzzy_lower_bound(key, fuzzy_bytes);
  if (!lower) return std::unexpected(std::move(lower.error()));
  std::shared_lock lock(mutex_);
  auto it = find_leq(key, *lower);
  if (it == map_.end()) return std::optional<Bytes>{};
  return std::optional<Bytes>{it->second};
}

KVVResult<std::optional<KVVPairBytes>> KVVMemoryStore::get_leq_kv(BytesView key, size_t fuzzy_bytes) const {
  auto lower = fuzzy_lower_bound(key, fuzzy_bytes);
  if (!lower) return std::unexpected(std::move(lower.error()));
  std::shared_lock lock(mutex_);
  auto it = find_leq(key, *lower);
  if (it == map_.end()) return std::optional<KVVPairBytes>{};
  return std::optional<KVVPairBytes>{KVVPairBytes{Bytes(it->first.begin(), it->first.end()), it->second}};
}

KVVResult<std::vector<std::optional<Bytes>>> KVVMemoryStore::get_many_leq(std::span<const Bytes> keys,
                                                                          size_t fuzzy_bytes) const {
  std::vector<std::optional<Bytes>> out;
  out.reserve(keys.size());
  Bytes lower;
  for (const auto& key : keys) {
    // Must come before the subtraction below, which would otherwise reach in front of the buffer.
    // One key that is too short fails the whole batch.
    if (fuzzy_bytes > key.size()) return std::unexpected(fuzzy_too_long_error());
    lower.assign(key.begin(), key.end());
    std::fill(lower.end() - static_cast<ptrdiff_t>(fuzzy_bytes), lower.end(), 0);
    // The lock is taken anew for each key, so a write from another thread can land between two
    // lookups of one batch.
    std::shared_lock lock(mutex_);
    auto it = find_leq(key, lower);
    out.push_back(it == map_.end() ? std::optional<Bytes>{} : std::optional<Bytes>{it->second});
  }
  return out;
}

KVVResult<std::vector<KVVPairBytes>> KVVMemoryStore::get_fuzzy_range_leq_kv(BytesView key,
                                                                            size_t fuzzy_bytes) const {
  auto lower = fuzzy_lower_bound(key, fuzzy_bytes);
  if (!lower) return std::unexpected(std::move(lower.error()));
  std::shared_lock lock(mutex_);
  std::vector<KVVPairBytes> out;
  // Starts at the first key not below the lower bound and includes key itself, giving ascending
  // order.
  for (auto it = map_.lower_bound(BytesView(*lower)); it != map_.end() && !key_less(key, BytesView(it->first.data(), it->first.size())); ++it)
    out.push_back({Bytes(it->first.begin(), it->first.end()), it->second});
  return out;
}

KVVResult<void> KVVMemoryStore::set(Bytes key, Bytes value) {
  std::unique_lock lock(mutex_);
  map_.insert_or_assign(Key(key.begin(), key.end()), std::move(value));
  return {};
}

KVVResult<void> KVVMemoryStore::set_many_vec(std::vector<KVVPairBytes> pairs) {
  std::unique_lock lock(mutex_);
  for (auto& p : pairs) map_.insert_or_assign(Key(p.key.begin(), p.key.end()), std::move(p.value));
  return {};
}

KVVResult<void> KVVMemoryStore::set_many_ref(std::span<const KVVPairRef> pairs) {
  std::unique_lock lock(mutex_);
  for (const auto& p : pairs) map_.insert_or_assign(Key(p.key.begin(), p.key.end()), Bytes(p.value.begin(), p.value.end()));
  return {};
}

// Returns whether the key was present; deleting an absent key is not an error.
KVVResult<bool> KVVMemoryStore::delete_(BytesView key) {
  std::unique_lock lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  map_.erase(it);
  return true;
}

// Applies the whole change under one exclusive lock, so readers see either none or all of it.
// Deletions run after the writes, so a key in both lists ends up absent, and absent keys are
// ignored.
KVVResult<void> KVVMemoryStore::set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys) {
  std::unique_lock lock(mutex_);
  for (const auto& p : pairs) map_.insert_or_assign(Key(p.key.begin(), p.key.end()), Bytes(p.value.begin(), p.value.end()));
  for (const auto& k : keys) {
    if (auto it = map_.find(BytesView(k)); it != map_.end()) map_.erase(it);
  }
  return {};
}

size_t KVVMemoryStore::size() const {
  std::shared_lock lock(mutex_);
  return map_.size();
}

std::vector<KVVPairBytes> KVVMemoryStore::entries() const {
  std::shared_lock lock(mutex_);
  std::vector<KVVPairBytes> out;
  for (const auto& [k, v] : map_) out.push_back({Bytes(k.begin(), k.end()), v});
  return out;
}

}  // namespace kvv
