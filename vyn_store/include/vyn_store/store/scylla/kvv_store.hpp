/*
 * Declares the store for tables without a clustering key: it serves the asynchronous key-value
 * interface from one table over a shared session. An instance starts in create, a coroutine,
 * because a constructor cannot await the preparing of statements; the constructor takes them
 * ready-made. The methods then share the session, the statements and a set of permits.
 */
#pragma once
// A plain key-value table: one row per whole key.

#include "vyn_store/store/scylla/instance.hpp"

namespace vyn_store::store::scylla {

class ScyllaKVVStore final : public ScyllaStoreInstance, public std::enable_shared_from_this<ScyllaKVVStore> {
 public:
  static Op<std::shared_ptr<ScyllaKVVStore>> create(std::shared_ptr<cql::Session> session,
                                                    boost::asio::any_io_executor executor,
                                                    const std::string& keyspace, const std::string& table);

  // "?" markers joined by "," without spaces.
  static std::string placeholders(size_t n);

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
  // The coroutine receives views, not bytes, so the caller must keep key and value alive until the
  // awaited operation has finished. set takes both by value instead.
  Op<void> set_ref(BytesView key, BytesView value) override;
  Op<void> set_many_ref(std::span<const KVVPairRef> pairs) override;
  Op<void> set_many_vec(std::vector<KVVPairBytes> pairs) override;
  Op<void> set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) override;
  Op<bool> delete_(BytesView key) override;
  Op<std::vector<bool>> delete_many(std::span<const Bytes> keys) override;

  const std::string& table_name() const override { return table_name_; }

  struct Statements {
    cql::PreparedPtr insert, get, delete_, get_many, delete_many;
  };
  // Public, yet the object must be owned by a shared_ptr: shared_from_this throws
  // std::bad_weak_ptr without one.
  ScyllaKVVStore(std::shared_ptr<cql::Session> session, boost::asio::any_io_executor executor,
                 std::string table_name, Statements statements);

 private:
  std::shared_ptr<cql::Session> session_;
  std::string table_name_;
  Statements st_;
  // Mutable because acquire and release are non-const, while the read methods are const.
  mutable Permits permits_;
};

}  // namespace vyn_store::store::scylla
