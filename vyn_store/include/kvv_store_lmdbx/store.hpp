#pragma once
// The embedded file store: one LMDB environment per directory, its unnamed main
// database, one transaction per call. Reads see the last commit at their start;
// writes are durable and all-or-nothing. The environment may be shared by the threads
// of a process and by several processes opening the same directory.

#include <memory>
#include <string>

#include "kvv/traits.hpp"

// Opaque library handles.
struct MDB_env;
struct MDB_txn;

namespace kvv_store_lmdbx {

using kvv::Bytes;
using kvv::BytesView;
using kvv::KVVPairBytes;
using kvv::KVVPairRef;
using kvv::KVVResult;

struct Environment;  // the open environment and its main database

enum class TxKind { ReadOnly, ReadWrite };

// One open transaction with the main database. Released without commit, it aborts:
// nothing it wrote becomes visible.
template <TxKind Kind>
class Transaction {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  KVVResult<std::optional<Bytes>> get_exact_if_exists(BytesView key) const;
  KVVResult<Bytes> get_exact(BytesView key) const;
  KVVResult<std::optional<Bytes>> get_leq(BytesView key, size_t fuzzy_bytes) const;
  KVVResult<std::optional<KVVPairBytes>> get_leq_kv(BytesView key, size_t fuzzy_bytes) const;
  KVVResult<std::vector<std::optional<Bytes>>> get_many_leq(std::span<const Bytes> keys, size_t fuzzy_bytes) const;
  KVVResult<std::vector<KVVPairBytes>> get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const;

  KVVResult<void> set(BytesView key, BytesView value)
    requires(Kind == TxKind::ReadWrite);
  KVVResult<void> set_many_vec(std::span<const KVVPairBytes> pairs)
    requires(Kind == TxKind::ReadWrite);
  KVVResult<void> set_many_ref(std::span<const KVVPairRef> pairs)
    requires(Kind == TxKind::ReadWrite);
  KVVResult<std::vector<bool>> delete_many(std::span<const Bytes> keys)
    requires(Kind == TxKind::ReadWrite);

  // Commits (ends a read-only transaction) and releases the environment.
  KVVResult<void> commit() &&;

 private:
  friend class KVVlibmdbxStore;
  Transaction(MDB_txn* txn, unsigned dbi, std::shared_ptr<Environment> env)
      : txn_(txn), dbi_(dbi), env_(std::move(env)) {}

  MDB_txn* txn_ = nullptr;
  unsigned dbi_ = 0;
  std::shared_ptr<Environment> env_;
};

using ReadTransaction = Transaction<TxKind::ReadOnly>;
using WriteTransaction = Transaction<TxKind::ReadWrite>;

class KVVlibmdbxStore final : public kvv::KVVBinaryStore {
 public:
  // Opens (creating when absent) the environment in the directory `path`, with a map
  // of at most `size_gib` GiB.
  static KVVResult<KVVlibmdbxStore> new_write_with_size(const std::string& path, uint64_t size_gib);
  // Opens with the default map size (DEFAULT_MAP_SIZE_GIB): LMDB's own default map is
  // small and does not grow, so a store opened with it would soon refuse writes.
  static KVVResult<KVVlibmdbxStore> new_write(const std::string& path);
  static constexpr uint64_t DEFAULT_MAP_SIZE_GIB = 100;
  // The same with the map size in bytes, for tests that need a small map.
  static KVVResult<KVVlibmdbxStore> new_write_with_size_bytes(const std::string& path, uint64_t size_bytes);

  KVVResult<ReadTransaction> begin_read() const;
  KVVResult<WriteTransaction> begin_write() const;

  KVVResult<std::optional<Bytes>> get_exact_if_exists(BytesView key) const override;
  KVVResult<Bytes> get_exact(BytesView key) const override;
  KVVResult<std::optional<Bytes>> get_leq(BytesView key, size_t fuzzy_bytes) const override;
  KVVResult<std::optional<KVVPairBytes>> get_leq_kv(BytesView key, size_t fuzzy_bytes) const override;
  KVVResult<std::vector<std::optional<Bytes>>> get_many_leq(std::span<const Bytes> keys,
                                                            size_t fuzzy_bytes) const override;
  KVVResult<std::vector<std::optional<KVVPairBytes>>> get_many_leq_kv(std::span<const Bytes> keys,
                                                                      size_t fuzzy_bytes) const override;
  KVVResult<std::vector<KVVPairBytes>> get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const override;
  KVVResult<void> set(Bytes key, Bytes value) override;
  KVVResult<void> set_many_vec(std::vector<KVVPairBytes> pairs) override;
  KVVResult<void> set_many_ref(std::span<const KVVPairRef> pairs) override;
  KVVResult<void> set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) override;
  KVVResult<bool> delete_(BytesView key) override;
  KVVResult<std::vector<bool>> delete_many(std::span<const Bytes> keys) override;
  KVVResult<void> set_and_delete_many(std::span<const KVVPairRef> pairs, std::span<const Bytes> keys) override;

 private:
  explicit KVVlibmdbxStore(std::shared_ptr<Environment> env) : env_(std::move(env)) {}
  std::shared_ptr<Environment> env_;
};

// An inclusive byte range, both ends owned copies.
struct InclusiveRange {
  Bytes start;
  Bytes end;
};
InclusiveRange range_to_inclusive(BytesView start, BytesView end);

}  // namespace kvv_store_lmdbx
