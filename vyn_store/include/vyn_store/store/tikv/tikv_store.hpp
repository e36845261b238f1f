#pragma once
// The TiKV backend: every key under the namespace prefix, reads in snapshots, writes in
// one transaction each.

#include <memory>

#include "vyn_store/store/backend.hpp"
#include "vyn_store/store/runtime.hpp"
#include "vyn_store/store/tikv/client.hpp"

namespace vyn_store::store::tikv {

Bytes prefix_key(BytesView prefix, BytesView key);

class TiKVStore final : public kvv::KVVBinaryStoreAsync, public std::enable_shared_from_this<TiKVStore> {
 public:
  // Builds the network client from the settings. This build has none: it fails with
  // CLIENT_UNAVAILABLE_TEXT.
  static Op<std::shared_ptr<TiKVStore>> create(TiKVConfig config);
  // Over a given client (the in-process one in tests, or another implementation).
  static std::shared_ptr<TiKVStore> with_client(TiKVConfig config, std::shared_ptr<TransactionClient> client);

  // [P | K[0..n), P | K | 00): the stored keys of the prefix not above P | K.
  std::pair<Bytes, Bytes> make_leq_scan_range(BytesView key, size_t fuzzy_bytes) const;
  Op<std::optional<KVVPairBytes>> find_leq_scan_reverse(Snapshot& snapshot, BytesView key, size_t fuzzy_bytes) const;
  Op<std::unique_ptr<Snapshot>> snapshot() const;
  Op<std::unique_ptr<Transaction>> begin_optimistic() const;
  Op<std::unique_ptr<Transaction>> begin_pessimistic() const;

  Op<std::optional<Bytes>> get_exact_if_exists(BytesView key) const override;
  Op<Bytes> get_exact(BytesView key) const override;
  Op<std::vector<Bytes>> get_many_exact(std::span<const Bytes> keys) const override;
  Op<std::optional<Bytes>> get_leq(BytesView key, size_t fuzzy_bytes) const override;
  Op<std::vector<KVVPairBytes>> get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const override;
  Op<std::optional<KVVPairBytes>> get_leq_kv(BytesView key, size_t fuzzy_bytes) const override;
  Op<std::vector<std::optional<Bytes>>> get_many_leq(std::span<const Bytes> keys, size_t fuzzy_bytes) const override;
  Op<std::vector<std::optional<KVVPairBytes>>> get_many_leq_kv(std::span<const Bytes> keys,
                                                               size_t fuzzy_bytes) const override;
  Op<void> set(Bytes key, Bytes value) override;
  Op<void> set_ref(BytesView key, BytesView value) override;
  Op<void> set_many_ref(std::span<const kvv::KVVPairRef> pairs) override;
  Op<void> set_many_vec(std::vector<KVVPairBytes> pairs) override;
  Op<void> set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) override;
  Op<bool> delete_(BytesView key) override;
  Op<std::vector<bool>> delete_many(std::span<const Bytes> keys) override;
  Op<void> set_and_delete_many(std::span<const kvv::KVVPairRef> pairs, std::span<const Bytes> keys) override;

  const TiKVConfig& config() const { return config_; }
  const Bytes& prefix() const { return prefix_; }
  // The blocking interface: each call runs on the store's own I/O context.
  std::shared_ptr<kvv::KVVBinaryStore> blocking();
  const std::shared_ptr<IoRuntime>& runtime() const { return runtime_; }

  TiKVStore(TiKVConfig config, std::shared_ptr<TransactionClient> client);

 private:
  Op<std::optional<KVVPairBytes>> leq_in(Snapshot& snapshot, BytesView key, size_t fuzzy_bytes) const;
  template <class Body>
  Op<void> with_txn(bool pessimistic, Body body) const;

  std::shared_ptr<IoRuntime> runtime_;
  Bytes prefix_;
  TiKVConfig config_;
  std::shared_ptr<TransactionClient> client_;
};

}  // namespace vyn_store::store::tikv
