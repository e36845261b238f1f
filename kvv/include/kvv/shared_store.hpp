/*
 * Puts shared ownership around a store and adds no data of its own: a call on a handle goes
 * straight to the held KVVBinaryStore, and the result or error comes back as it was. There is no
 * lock here, so calls from several threads rest on the held store's own guarding. The second class
 * fixes the held store to an in-memory one and answers exact reads itself, to word the error for a
 * miss.
 */
#pragma once
// Stores passed around by shared handle: a handle forwards every call to the store it
// shares, so copies of one handle read and write the same data.

#include <memory>

#include "kvv/memory_store.hpp"
#include "kvv/traits.hpp"

namespace kvv {

// Methods that have a default body in KVVBinaryStore are forwarded too. Without that, the base
// version would run on the handle and bypass the held store's own override, such as
// set_and_delete_many in KVVMemoryStore.
class KVVSharedStore : public KVVBinaryStore {
 public:
  // inner must point to a store: the forwarding calls dereference it without a test.
  explicit KVVSharedStore(std::shared_ptr<KVVBinaryStore> inner) : inner_(std::move(inner)) {}

  KVVResult<std::optional<Bytes>> get_exact_if_exists(BytesView key) const override {
    return inner_->get_exact_if_exists(key);
  }
  KVVResult<Bytes> get_exact(BytesView key) const override { return inner_->get_exact(key); }
  KVVResult<std::optional<Bytes>> get_leq(BytesView key, size_t fuzzy_bytes) const override {
    return inner_->get_leq(key, fuzzy_bytes);
  }
  KVVResult<std::optional<KVVPairBytes>> get_leq_kv(BytesView key, size_t fuzzy_bytes) const override {
    return inner_->get_leq_kv(key, fuzzy_bytes);
  }
  KVVResult<std::vector<std::optional<Bytes>>> get_many_leq(std::span<const Bytes> keys,
                                                            size_t fuzzy_bytes) const override {
    return inner_->get_many_leq(keys, fuzzy_bytes);
  }
  KVVResult<std::vector<std::optional<KVVPairBytes>>> get_many_leq_kv(std::span<const Bytes> keys,
                                                                      size_t fuzzy_bytes) const override {
    return inner_->get_many_leq_kv(keys, fuzzy_bytes);
  }
  KVVResult<std::vector<KVVPairBytes>> get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const override {
    return inner_->get_fuzzy_range_leq_kv(key, fuzzy_bytes);
  }
  KVVResult<void> set(Bytes key, Bytes value) override { return inner_->set(std::move(key), std::move(value)); }
  KVVResult<void> set_many_vec(std::vector<KVVPairBytes> pairs) override {
    return inner_->set_many_vec(std::move(pairs));
  }
  KVVResult<void> set_many_ref(std::span<const KVVPairRef> pairs) override { return inner_->set_many_ref(pairs); }
  KVVResult<void> set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) override {
    return inner_->set_many_split_ref(keys, values);
  }
  KVVResult<bool> delete_(BytesView key) override { return inner_->delete_(key); }
  KVVResult<std::vector<bool>> delete_many(std::span<const Bytes> keys) override { return inner_->delete_many(keys); }
  KVVResult<void> set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys) override {
    return inner_->set_and_delete_many(pairs, keys);
  }

  const std::shared_ptr<KVVBinaryStore>& inner() const { return inner_; }

 private:
  std::shared_ptr<KVVBinaryStore> inner_;
};

// The in-memory store of a proving session's trees: handles made from one store share
// its map, which lives until the last handle goes. A miss names the key in hex.
class KVVSimpleMemoryBackingStore final : public KVVSharedStore {
 public:
  KVVSimpleMemoryBackingStore() : KVVSharedStore(std::make_shared<KVVMemoryStore>()) {}
  // Each call builds a new, empty map; to share data, copy an existing handle instead.
  static KVVSimpleMemoryBackingStore create() { return {}; }

  KVVResult<Bytes> get_exact(BytesView key) const override {
    auto v = inner()->get_exact_if_exists(key);
    if (!v) return std::unexpected(std::move(v.error()));
    // A failed read has already been passed on above, so this is a plain miss: key AA 01 gives
    // "Key aa01 not found".
    if (!*v) return std::unexpected(KVVError{KVVErrorKind::NotFound, "Key " + to_hex(key) + " not found"});
    return std::move(**v);
  }
};

}  // namespace kvv
