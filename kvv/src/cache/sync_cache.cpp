/*
 * Buffers writes and deletions in an ordered map in front of a wrapped store and answers reads
 * from the two combined. A value entry overrides the stored value and a deletion marker hides the
 * stored key, so readers see pending changes before the store has them. The setters touch only the
 * map; flush_simple passes the changes to the store and then drops the entries it wrote. The map
 * can also be saved as bytes and restored. One mutex guards it, shared for reads and exclusive for
 * changes.
 */
#include "kvv/cache/sync_cache.hpp"

#include <mutex>

namespace kvv {

namespace {

constexpr const char* VARIANT_EXPECTATION = "variant index 0 <= i < 2";

KVVError decode_error(const util::DecodeError& e) { return {KVVErrorKind::Decode, e.what()}; }

}  // namespace

// Writes the variant index as a u32 and, for a value, a length and the bytes; a deletion marker is
// the index alone. The index follows the order of the variant's alternatives, so the cases in
// decode_cache_value have to match that order.
void encode(util::ByteWriter& w, const CacheValueType& v) {
  w.put_u32(static_cast<uint32_t>(v.index()));
  if (const auto* value = std::get_if<CacheValue>(&v)) {
    w.put_len(value->bytes.size());
    w.put_bytes(value->bytes);
  }
}

util::DecodeResult<CacheValueType> decode_cache_value(util::ByteReader& r) {
  auto index = r.get_u32();
  if (!index) return std::unexpected(index.error());
  switch (*index) {
    case 0: {
      auto n = r.get_len(1);
      if (!n) return std::unexpected(n.error());
      auto b = r.get_bytes(*n);
      if (!b) return std::unexpected(b.error());
      return CacheValue{Bytes(b->begin(), b->end())};
    }
    case 1:
      return CacheDeleted{};
    default:
      // An index of 2, for example, gives "integer 2, expected variant index 0 <= i < 2".
      return std::unexpected(util::DecodeError{
          util::DecodeErrorKind::InvalidValue,
          "integer " + std::to_string(*index) + ", expected " + VARIANT_EXPECTATION});
  }
}

Bytes encode_cache_map(const CacheMap& map) {
  util::ByteWriter w;
  w.put_len(map.size());
  for (const auto& [key, value] : map) {
    w.put_len(key.size());
    w.put_bytes(key);
    encode(w, value);
  }
  return std::move(w).take();
}

util::DecodeResult<CacheMap> decode_cache_map(BytesView bytes) {
  util::ByteReader r(bytes);
  // The smallest entry takes 12 bytes: an 8-byte length for an empty key and the 4-byte index of a
  // deletion marker.
  auto n = r.get_len(8 + 4);
  if (!n) return std::unexpected(n.error());
  CacheMap map;
  for (uint64_t i = 0; i < *n; ++i) {
    auto klen = r.get_len(1);
    if (!klen) return std::unexpected(klen.error());
    auto key = r.get_bytes(*klen);
    if (!key) return std::unexpected(key.error());
    auto value = decode_cache_value(r);
    if (!value) return std::unexpected(value.error());
    // If a key occurs twice in the input, the later entry wins.
    map.insert_or_assign(Bytes(key->begin(), key->end()), std::move(*value));
  }
  return map;
}

KVVBinaryStoreCached::KVVBinaryStoreCached(std::shared_ptr<KVVBinaryStore> store) : store_(std::move(store)) {}

KVVResult<std::optional<Bytes>> KVVBinaryStoreCached::get_exact_if_exists(BytesView key) const {
  std::shared_lock lock(mutex_);
  if (auto it = map_.find(key); it != map_.end()) {
    if (const auto* v = std::get_if<CacheValue>(&it->second)) return std::optional<Bytes>{v->bytes};
    // A marker ends the lookup here; asking the store would bring the deleted key back.
    return std::optional<Bytes>{};
  }
  return store_->get_exact_if_exists(key);
}

KVVResult<Bytes> KVVBinaryStoreCached::get_exact(BytesView key) const {
  std::shared_lock lock(mutex_);
  if (auto it = map_.find(key); it != map_.end()) {
    if (const auto* v = std::get_if<CacheValue>(&it->second)) return v->bytes;
    return std::unexpected(KVVError{KVVErrorKind::NotFound, "Key " + to_hex(key) + " not found"});
  }
  return store_->get_exact(key);
}

// Takes the best candidate in the range from the map and another from the store, then returns the
// one with the greater key.
KVVResult<std::optional<KVVPairBytes>> KVVBinaryStoreCached::get_leq_kv(BytesView key, size_t fuzzy_bytes) const {
  auto lower = fuzzy_lower_bound(key, fuzzy_bytes);
  if (!lower) return std::unexpected(std::move(lower.error()));

  // The greatest pending write in [L, K].
  std::optional<KVVPairBytes> cached;
  {
    std::shared_lock lock(mutex_);
    auto it = map_.upper_bound(key);
    // Walk down from the last entry not above key. Markers are skipped, so with a marker at 5 and
    // a value at 3, a query for 6 picks 3.
    while (it != map_.begin()) {
      --it;
      if (key_less(it->first, *lower)) break;
      if (const auto* v = std::get_if<CacheValue>(&it->second)) {
        cached = KVVPairBytes{it->first, v->bytes};
        break;
      }
    }
  }

  auto stored = store_->get_leq_kv(key, fuzzy_bytes);
  if (!stored) return std::unexpected(std::move(stored.error()));

  // Stored keys that have an entry of their own are answered by the cache (a write is
  // covered by `cached`, a marker hides the key): look past them.
  auto has_entry = [&](BytesView k) {
    std::shared_lock lock(mutex_);
    return map_.contains(k);
  };
  if (*stored && has_entry((*stored)->key)) {
    stored->reset();
    // The store's best key is overridden or deleted, but a smaller one may still count, so fetch
    // the whole range and scan from its end to the first key without an entry. This relies on the
    // range being in ascending order.
    auto range = store_->get_fuzzy_range_leq_kv(key, fuzzy_bytes);
    if (!range) return std::unexpected(std::move(range.error()));
    std::shared_lock lock(mutex_);
    for (auto it = range->rbegin(); it != range->rend(); ++it) {
      if (!map_.contains(it->key)) {
        *stored = std::move(*it);
        break;
      }
    }
  }

  if (!*stored) return cached;
  if (!cached) return std::move(*stored);
  // On equal keys the cached value wins, because it is the pending update of the stored one.
  if (!key_less(cached->key, (*stored)->key)) return cached;
  return std::move(*stored);
}

// Loads the stored range into an ordered map and overlays the pending entries: values replace or
// add, markers erase. The result is in ascending key order.
KVVResult<std::vector<KVVPairBytes>> KVVBinaryStoreCached::get_fuzzy_range_leq_kv(BytesView key,
                                                                                  size_t fuzzy_bytes) const {
  auto lower = fuzzy_lower_bound(key, fuzzy_bytes);
  if (!lower) return std::unexpected(std::move(lower.error()));
  auto stored = store_->get_fuzzy_range_leq_kv(key, fuzzy_bytes);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::map<Bytes, Bytes, KeyLess> merged;
  for (auto& p : *stored) merged.insert_or_assign(std::move(p.key), std::move(p.value));
  {
    std::shared_lock lock(mutex_);
    // Both ends are inclusive: the loop stops at the first entry greater than key.
    for (auto it = map_.lower_bound(BytesView(*lower)); it != map_.end() && !key_less(key, it->first); ++it) {
      if (const auto* v = std::get_if<CacheValue>(&it->second))
        merged.insert_or_assign(it->first, v->bytes);
      else
        merged.erase(it->first);
    }
  }
  std::vector<KVVPairBytes> out;
  out.reserve(merged.size());
  for (auto& [k, v] : merged) out.push_back({k, std::move(v)});
  return out;
}

KVVResult<void> KVVBinaryStoreCached::set(Bytes key, Bytes value) {
  std::unique_lock lock(mutex_);
  map_.insert_or_assign(std::move(key), CacheValue{std::move(value)});
  return {};
}

KVVResult<void> KVVBinaryStoreCached::set_many_vec(std::vector<KVVPairBytes> pairs) {
  std::unique_lock lock(mutex_);
  for (auto& p : pairs) map_.insert_or_assign(std::move(p.key), CacheValue{std::move(p.value)});
  return {};
}

KVVResult<void> KVVBinaryStoreCached::set_many_ref(std::span<const KVVPairRef> pairs) {
  std::unique_lock lock(mutex_);
  for (const auto& p : pairs)
    map_.insert_or_assign(Bytes(p.key.begin(), p.key.end()), CacheValue{Bytes(p.value.begin(), p.value.end())});
  return {};
}

KVVResult<void> KVVBinaryStoreCached::set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) {
  // Checked before anything is inserted, so a mismatch leaves the map unchanged.
  if (keys.size() != values.size()) return std::unexpected(length_mismatch_error());
  std::unique_lock lock(mutex_);
  for (size_t i = 0; i < keys.size(); ++i) map_.insert_or_assign(keys[i], CacheValue{values[i]});
  return {};
}

// Records a marker even for a key without a pending entry, since the store may hold it. The result
// says whether the map already had an entry, a marker included; the store is not asked.
KVVResult<bool> KVVBinaryStoreCached::delete_(BytesView key) {
  std::unique_lock lock(mutex_);
  auto it = map_.find(key);
  if (it != map_.end()) {
    it->second = CacheDeleted{};
    return true;
  }
  map_.emplace(Bytes(key.begin(), key.end()), CacheDeleted{});
  return false;
}

// Works in three steps: copy the entries under the lock, write them to the store with the lock
// released, then remove what was written. Other callers can use the cache during the store write.
KVVResult<FlushResult> KVVBinaryStoreCached::flush_simple() {
  FlushResult changes;
  {
    std::unique_lock lock(mutex_);
    for (const auto& [key, value] : map_) {
      if (const auto* v = std::get_if<CacheValue>(&value))
        changes.first.push_back({key, v->bytes});
      else
        changes.second.push_back(key);
    }
  }
  std::vector<KVVPairRef> refs;
  refs.reserve(changes.first.size());
  for (const auto& p : changes.first) refs.push_back({p.key, p.value});
  // On failure the entries are still in the map and go out with a later flush.
  if (auto r = store_->set_and_delete_many(refs, changes.second); !r) return std::unexpected(std::move(r.error()));
  {
    std::unique_lock lock(mutex_);
    for (const auto& p : changes.first) {
      auto it = map_.find(BytesView(p.key));
      if (it == map_.end()) continue;
      const auto* v = std::get_if<CacheValue>(&it->second);
      // The entry may have changed during the store write. If 1 was written and the map now holds
      // 2, the entry stays for the next flush.
      if (v && v->bytes == p.value) map_.erase(it);
    }
    for (const auto& k : changes.second) {
      auto it = map_.find(BytesView(k));
      if (it != map_.end() && std::holds_alternative<CacheDeleted>(it->second)) map_.erase(it);
    }
  }
  return changes;
}

// Drops pending changes without writing them to the store.
void KVVBinaryStoreCached::clear() {
  std::unique_lock lock(mutex_);
  map_.clear();
}

bool KVVBinaryStoreCached::is_empty() const {
  std::shared_lock lock(mutex_);
  return map_.empty();
}

Bytes KVVBinaryStoreCached::snapshot() const {
  std::shared_lock lock(mutex_);
  return encode_cache_map(map_);
}

KVVResult<void> KVVBinaryStoreCached::restore_snapshot(BytesView bytes) {
  // Decode into a local map first, so bad bytes leave the current entries as they were. On success
  // the snapshot replaces them; nothing is merged.
  auto map = decode_cache_map(bytes);
  if (!map) return std::unexpected(decode_error(map.error()));
  std::unique_lock lock(mutex_);
  map_ = std::move(*map);
  return {};
}

}  // namespace kvv
