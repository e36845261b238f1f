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

KVVResult<std::optional<KVVPairBytes>> KVVMemoryStore::get_leq_kv(BytesView key, size_t fuzzy_bytes) const {
  auto lower = fuzzy_lower_bound(key, fuzzy_bytes);
  if (!lower) return std::unexpected(std::move(lower.error()));
  std::shared_lock lock(mutex_);
  auto it = map_.upper_bound(key);
  if (it == map_.begin()) return std::optional<KVVPairBytes>{};
  --it;
  if (key_less(it->first, *lower)) return std::optional<KVVPairBytes>{};
  return std::optional<KVVPairBytes>{KVVPairBytes{it->first, it->second}};
}

KVVResult<std::vector<KVVPairBytes>> KVVMemoryStore::get_fuzzy_range_leq_kv(BytesView key,
                                                                            size_t fuzzy_bytes) const {
  auto lower = fuzzy_lower_bound(key, fuzzy_bytes);
  if (!lower) return std::unexpected(std::move(lower.error()));
  std::shared_lock lock(mutex_);
  std::vector<KVVPairBytes> out;
  for (auto it = map_.lower_bound(*lower); it != map_.end() && !key_less(key, it->first); ++it)
    out.push_back({it->first, it->second});
  return out;
}

KVVResult<void> KVVMemoryStore::set(Bytes key, Bytes value) {
  std::unique_lock lock(mutex_);
  map_.insert_or_assign(std::move(key), std::move(value));
  return {};
}

KVVResult<void> KVVMemoryStore::set_many_vec(std::vector<KVVPairBytes> pairs) {
  std::unique_lock lock(mutex_);
  for (auto& p : pairs) map_.insert_or_assign(std::move(p.key), std::move(p.value));
  return {};
}

KVVResult<void> KVVMemoryStore::set_many_ref(std::span<const KVVPairRef> pairs) {
  std::unique_lock lock(mutex_);
  for (const auto& p : pairs) map_.insert_or_assign(Bytes(p.key.begin(), p.key.end()), Bytes(p.value.begin(), p.value.end()));
  return {};
}

KVVResult<bool> KVVMemoryStore::delete_(BytesView key) {
  std::unique_lock lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  map_.erase(it);
  return true;
}

KVVResult<void> KVVMemoryStore::set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys) {
  std::unique_lock lock(mutex_);
  for (const auto& p : pairs) map_.insert_or_assign(Bytes(p.key.begin(), p.key.end()), Bytes(p.value.begin(), p.value.end()));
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
  for (const auto& [k, v] : map_) out.push_back({k, v});
  return out;
}

}  // namespace kvv
