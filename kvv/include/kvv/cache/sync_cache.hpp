#pragma once
// Write-back cache: pending writes and deletion markers in memory, reads merged with
// the underlying store, everything written back in one batch by flush_simple.
//
// A read answers exactly what the same read answers after a flush: a marker hides the
// stored key and the read looks further down the range, and fuzzy length 0 reads the
// one key.

#include <map>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <variant>

#include "kvv/memory_store.hpp"
#include "kvv/traits.hpp"
#include "util/codec.hpp"

namespace kvv {

struct CacheValue {
  Bytes bytes;
  friend bool operator==(const CacheValue&, const CacheValue&) = default;
};
struct CacheDeleted {
  friend bool operator==(const CacheDeleted&, const CacheDeleted&) = default;
};

// Variant index 0 = Value, 1 = Deleted.
using CacheValueType = std::variant<CacheValue, CacheDeleted>;

void encode(util::ByteWriter& w, const CacheValueType& v);
util::DecodeResult<CacheValueType> decode_cache_value(util::ByteReader& r);

using CacheMap = std::map<Bytes, CacheValueType, KeyLess>;

// Snapshot form: u64 entry count, then per entry in key order the key as a byte string
// and its CacheValueType.
Bytes encode_cache_map(const CacheMap& map);
util::DecodeResult<CacheMap> decode_cache_map(BytesView bytes);

// The change set that a flush wrote: writes and deletions, each in key order.
using FlushResult = std::pair<std::vector<KVVPairBytes>, std::vector<Bytes>>;

class KVVBinaryStoreCachedTrait {
 public:
  virtual ~KVVBinaryStoreCachedTrait() = default;
  virtual KVVResult<FlushResult> flush_simple() = 0;
};

class KVVBinaryStoreCached : public KVVBinaryStore, public KVVBinaryStoreCachedTrait {
 public:
  explicit KVVBinaryStoreCached(std::shared_ptr<KVVBinaryStore> store);

  KVVResult<std::optional<Bytes>> get_exact_if_exists(BytesView key) const override;
  KVVResult<Bytes> get_exact(BytesView key) const override;
  KVVResult<std::optional<KVVPairBytes>> get_leq_kv(BytesView key, size_t fuzzy_bytes) const override;
  KVVResult<std::vector<KVVPairBytes>> get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const override;
  KVVResult<void> set(Bytes key, Bytes value) override;
  KVVResult<void> set_many_vec(std::vector<KVVPairBytes> pairs) override;
  KVVResult<void> set_many_ref(std::span<const KVVPairRef> pairs) override;
  KVVResult<void> set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) override;
  // True when the cache held an entry for the key; the underlying store is not asked.
  KVVResult<bool> delete_(BytesView key) override;

  // Writes back every pending change. On failure the pending changes stay for the next
  // flush; on success the entries written are removed (an entry changed meanwhile by
  // another writer stays pending).
  KVVResult<FlushResult> flush_simple() override;

  // For the journal built on this cache.
  void clear();
  bool is_empty() const;
  Bytes snapshot() const;
  // Replaces the pending changes by a decoded snapshot; on a decoding error the map is kept.
  KVVResult<void> restore_snapshot(BytesView bytes);

  const std::shared_ptr<KVVBinaryStore>& store() const { return store_; }

 private:
  std::shared_ptr<KVVBinaryStore> store_;
  mutable std::shared_mutex mutex_;
  CacheMap map_;
};

}  // namespace kvv
