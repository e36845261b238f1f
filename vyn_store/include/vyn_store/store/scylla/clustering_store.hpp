/*
 * Maps a flat byte-key store onto a table with a two-part key, its reads and writes returned as
 * asynchronous Ops over one shared CQL session. create() is the way in, because the statements
 * have to be prepared before a store can be constructed around them. Keys are cut at a fixed
 * distance from their end, and the two parts have to be joined again wherever a full key goes back
 * to the caller.
 */
#pragma once
// A clustering table: the key's last L bytes are the clustering key, the rest the
// partition key; rows of a partition are kept newest (greatest) first, so the version
// of a key at or below a checkpoint is one single-row read.

#include "vyn_store/store/scylla/instance.hpp"

namespace vyn_store::store::scylla {

// Must be owned by a shared_ptr, as create() returns it: shared_from_this() throws on an object
// that is not.
class ScyllaClusteringStore final : public ScyllaStoreInstance,
                                    public std::enable_shared_from_this<ScyllaClusteringStore> {
 public:
  // Creates the table when absent and prepares its five statements.
  static Op<std::shared_ptr<ScyllaClusteringStore>> create(std::shared_ptr<cql::Session> session,
                                                           boost::asio::any_io_executor executor,
                                                           const std::string& keyspace, const std::string& table,
                                                           size_t clustering_key_len);

  static std::string schema_text(const std::string& qualified_table);

  // Both halves are views into `key`, so they must not outlive its bytes. With a clustering length
  // of 8, a 40-byte key gives 32 partition bytes and 8 clustering bytes.
  kvv::KVVResult<std::pair<BytesView, BytesView>> split_key(BytesView key) const;
  // Inverse of split_key: partition bytes first, then clustering bytes, in a buffer of its own.
  static Bytes combine_key(BytesView partition_key, BytesView clustering_key);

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
  Op<void> set_many_ref(std::span<const KVVPairRef> pairs) override;
  Op<void> set_many_vec(std::vector<KVVPairBytes> pairs) override;
  Op<void> set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) override;
  Op<bool> delete_(BytesView key) override;
  Op<std::vector<bool>> delete_many(std::span<const Bytes> keys) override;

  const std::string& table_name() const override { return table_name_; }
  size_t clustering_key_len() const { return clustering_key_len_; }

  struct Statements {
    cql::PreparedPtr insert, get, delete_, partition, leq;
  };
  // A constructor cannot await, so the statements arrive already prepared.
  ScyllaClusteringStore(std::shared_ptr<cql::Session> session, boost::asio::any_io_executor executor,
                        std::string table_name, Statements statements, size_t clustering_key_len);

 private:
  Op<std::optional<KVVPairBytes>> leq_pair(BytesView key, size_t fuzzy_bytes) const;
  Op<std::vector<KVVPairBytes>> scan_candidates(BytesView key, size_t fuzzy_bytes) const;

  std::shared_ptr<cql::Session> session_;
  std::string table_name_;
  Statements st_;
  // Mutable because const reads may need to change it too.
  mutable Permits permits_;
  // Rows written under one length are not found under another, since the same key would be cut
  // elsewhere.
  size_t clustering_key_len_;
};

}  // namespace vyn_store::store::scylla
