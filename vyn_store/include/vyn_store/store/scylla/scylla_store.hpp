#pragma once
// The ScyllaDB backend: one session, one keyspace, one table store per table type,
// chosen by the key's first two bytes (big-endian).

#include <array>

#include "vyn_store/store/backend.hpp"
#include "vyn_store/store/runtime.hpp"
#include "vyn_store/store/scylla/instance.hpp"

namespace vyn_store::store::scylla {

inline constexpr uint16_t MAX_TABLE_TYPE = 49;
// Journal snapshots are stored under text keys with this prefix, in a table of their own.
inline constexpr std::string_view SNAPSHOT_KEY_PREFIX = "CACHE_SNAPSHOT:";
inline constexpr const char* SNAPSHOT_TABLE = "journal_snapshots";

struct TableSpec {
  uint16_t table_type;
  const char* name;
  size_t clustering_key_len;  // 0: plain key-value table
};
// The fixed registry, in registration order.
const std::vector<TableSpec>& table_registry();

// "{'class': ...}" for the keyspace statement.
std::string replication_text(const std::string& replication_class, uint32_t factor);
bool valid_keyspace_name(std::string_view name);
bool valid_replication_class(std::string_view name);

class ScyllaStore final : public kvv::KVVBinaryStoreAsync, public std::enable_shared_from_this<ScyllaStore> {
 public:
  // Connects, creates the keyspace and every table of the registry, on a runtime of its own.
  static kvv::KVVResult<std::shared_ptr<ScyllaStore>> open(const ScyllaDBConfig& config);
  static Op<std::shared_ptr<ScyllaStore>> open_async(ScyllaDBConfig config);

  Op<void> register_clustering_table(uint16_t table_type, const std::string& name, size_t clustering_key_len);
  Op<void> register_kvv_table(uint16_t table_type, const std::string& name);

  kvv::KVVResult<std::shared_ptr<ScyllaStoreInstance>> get_store(uint16_t table_type) const;
  kvv::KVVResult<std::shared_ptr<ScyllaStoreInstance>> route(BytesView key) const;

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

  const ScyllaDBConfig& config() const { return config_; }
  const std::shared_ptr<cql::Session>& session() const { return session_; }
  const std::shared_ptr<IoRuntime>& runtime() const { return runtime_; }
  std::shared_ptr<kvv::KVVBinaryStore> blocking();

  ScyllaStore(std::shared_ptr<IoRuntime> runtime, ScyllaDBConfig config, std::shared_ptr<cql::Session> session);

 private:
  static Op<std::shared_ptr<ScyllaStore>> connect(std::shared_ptr<IoRuntime> runtime, ScyllaDBConfig config);

  std::shared_ptr<IoRuntime> runtime_;  // first: outlives the session
  ScyllaDBConfig config_;
  std::shared_ptr<cql::Session> session_;
  std::array<std::shared_ptr<ScyllaStoreInstance>, MAX_TABLE_TYPE + 1> stores_{};
  std::shared_ptr<ScyllaStoreInstance> snapshots_;
};

}  // namespace vyn_store::store::scylla
