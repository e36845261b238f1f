/*
 * Declares one blocking key-value store over three possible backends. A factory wraps an opened
 * backend in three pointers: the typed handle, its blocking interface and its asynchronous one.
 * The inherited key-value calls form the blocking side, and async() hands out the awaitable side
 * of the same backend. Code that needs backend-specific features goes through the handle.
 */
#pragma once
// The state store facade: the one handle through which a node role reaches its rollup
// state, whichever backend it was opened with. Copies share the backend.

#include <memory>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "kvv/traits.hpp"
#include "kvv_store_lmdbx/store.hpp"
#include "vyn_store/store/backend.hpp"

namespace vyn_store::store {

namespace scylla {
// Declared but not defined here: a shared_ptr to an incomplete type is enough for the variant, so
// including this header does not pull in the network backends. Code that dereferences such a
// handle must include the backend's own header.
class ScyllaStore;
}
namespace tikv {
class TiKVStore;
}

class VYNStore final : public kvv::KVVBinaryStore {
 public:
  using Handle = std::variant<std::shared_ptr<scylla::ScyllaStore>, std::shared_ptr<kvv_store_lmdbx::KVVlibmdbxStore>,
                              std::shared_ptr<tikv::TiKVStore>>;

  // Opens the backend the settings select (asynchronous: network backends connect and,
  // for ScyllaDB, create the keyspace and tables on their own I/O context).
  static boost::asio::awaitable<kvv::KVVResult<VYNStore>> create(const Backend& backend);
  static boost::asio::awaitable<kvv::KVVResult<VYNStore>> from_backend(Backend backend);
  // The same, blocking the calling thread.
  static kvv::KVVResult<VYNStore> open(const Backend& backend);

  static VYNStore from_scylla(std::shared_ptr<scylla::ScyllaStore> store);
  static VYNStore from_lmdbx(std::shared_ptr<kvv_store_lmdbx::KVVlibmdbxStore> store);
  static VYNStore from_tikv(std::shared_ptr<tikv::TiKVStore> store);

  // The position in the variant is the kind: a ScyllaDB handle has index 0, libmdbx 1 and TiKV 2.
  // The alternatives of Handle must therefore stay in the order of the DatabaseKind values;
  // reordering one side alone would still compile and report the wrong backend.
  DatabaseKind kind() const { return static_cast<DatabaseKind>(handle_.index()); }
  const Handle& handle() const { return handle_; }
  // The asynchronous interface of the same backend.
  std::shared_ptr<kvv::KVVBinaryStoreAsync> async() const { return async_; }

  kvv::KVVResult<std::optional<kvv::Bytes>> get_exact_if_exists(kvv::BytesView key) const override;
  kvv::KVVResult<kvv::Bytes> get_exact(kvv::BytesView key) const override;
  kvv::KVVResult<std::optional<kvv::Bytes>> get_leq(kvv::BytesView key, size_t fuzzy_bytes) const override;
  kvv::KVVResult<std::optional<kvv::KVVPairBytes>> get_leq_kv(kvv::BytesView key, size_t fuzzy_bytes) const override;
  kvv::KVVResult<std::vector<std::optional<kvv::Bytes>>> get_many_leq(std::span<const kvv::Bytes> keys,
                                                                      size_t fuzzy_bytes) const override;
  kvv::KVVResult<std::vector<std::optional<kvv::KVVPairBytes>>> get_many_leq_kv(std::span<const kvv::Bytes> keys,
                                                                                size_t fuzzy_bytes) const override;
  kvv::KVVResult<std::vector<kvv::KVVPairBytes>> get_fuzzy_range_leq_kv(kvv::BytesView key,
                                                                        size_t fuzzy_bytes) const override;
  kvv::KVVResult<void> set(kvv::Bytes key, kvv::Bytes value) override;
  kvv::KVVResult<void> set_many_vec(std::vector<kvv::KVVPairBytes> pairs) override;
  kvv::KVVResult<void> set_many_ref(std::span<const kvv::KVVPairRef> pairs) override;
  kvv::KVVResult<void> set_many_split_ref(std::span<const kvv::Bytes> keys,
                                          std::span<const kvv::Bytes> values) override;
  kvv::KVVResult<bool> delete_(kvv::BytesView key) override;
  kvv::KVVResult<std::vector<bool>> delete_many(std::span<const kvv::Bytes> keys) override;
  // TiKVStore overrides the asynchronous form of this call while ScyllaStore inherits the
  // interface's default, so callers should not count on the same atomicity from both.
  kvv::KVVResult<void> set_and_delete_many(std::span<const kvv::KVVPairRef> pairs,
                                           std::span<const kvv::Bytes> keys) override;

 private:
  // Private because nothing here checks that the three arguments belong to the same backend; the
  // code that calls it has to guarantee that. Moving from a store leaves its pointers null, so a
  // moved-from store must not be used for key-value calls.
  VYNStore(Handle handle, std::shared_ptr<kvv::KVVBinaryStore> blocking,
           std::shared_ptr<kvv::KVVBinaryStoreAsync> async)
      : handle_(std::move(handle)), blocking_(std::move(blocking)), async_(std::move(async)) {}

  Handle handle_;
  std::shared_ptr<kvv::KVVBinaryStore> blocking_;
  std::shared_ptr<kvv::KVVBinaryStoreAsync> async_;
};

}  // namespace vyn_store::store
