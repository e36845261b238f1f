#pragma once
// An in-memory ordered store: the reference behaviour of the blocking interface, for
// tests and for tools that need a store without a file.

#include <map>
#include <shared_mutex>

#include <boost/container/small_vector.hpp>

#include "kvv/traits.hpp"

namespace kvv {

// Transparent key order, so that maps of owned keys are searched with borrowed ones.
struct KeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return key_less(BytesView(a.data(), a.size()), BytesView(b.data(), b.size()));
  }
};

class KVVMemoryStore : public KVVBinaryStore {
 public:
  KVVResult<std::optional<Bytes>> get_exact_if_exists(BytesView key) const override;
  KVVResult<Bytes> get_exact(BytesView key) const override;
  KVVResult<std::optional<Bytes>> get_leq(BytesView key, size_t fuzzy_bytes) const override;
  KVVResult<std::optional<KVVPairBytes>> get_leq_kv(BytesView key, size_t fuzzy_bytes) const override;
  KVVResult<std::vector<std::optional<Bytes>>> get_many_leq(std::span<const Bytes> keys,
                                                            size_t fuzzy_bytes) const override;
  KVVResult<std::vector<KVVPairBytes>> get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const override;
  KVVResult<void> set(Bytes key, Bytes value) override;
  KVVResult<void> set_many_vec(std::vector<KVVPairBytes> pairs) override;
  KVVResult<void> set_many_ref(std::span<const KVVPairRef> pairs) override;
  KVVResult<bool> delete_(BytesView key) override;
  KVVResult<void> set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys) override;

  size_t size() const;
  // Every pair in key order.
  std::vector<KVVPairBytes> entries() const;

 private:
  // Keys up to 32 bytes (every node key) sit inside the map's nodes: a lookup then
  // touches one allocation per step, not two.
  using Key = boost::container::small_vector<uint8_t, 32>;
  using Map = std::map<Key, Bytes, KeyLess>;
  Map::const_iterator find_leq(BytesView key, BytesView lower) const;

  mutable std::shared_mutex mutex_;
  Map map_;
};

}  // namespace kvv
