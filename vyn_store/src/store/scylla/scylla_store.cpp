/*
 * Spreads one binary key space over a set of ScyllaDB tables. connect() validates the
 * configuration, opens the session, creates the keyspace and fills stores_ from table_registry(),
 * then adds the separate snapshot store. From then on route() chooses a store by the snapshot
 * prefix or by the first two key bytes, and the single-key operations forward to it. Bulk
 * operations loop over the single-key ones and stop at the first failure. open() and open_async()
 * each create the runtime on which connect() runs.
 */
#include "vyn_store/store/scylla/scylla_store.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "store/scylla/common.hpp"
#include "vyn_store/store/scylla/clustering_store.hpp"
#include "vyn_store/store/scylla/kvv_store.hpp"

namespace vyn_store::store::scylla {

using namespace detail;
template <class T>
using R = kvv::KVVResult<T>;

namespace {
constexpr unsigned RUNTIME_THREADS = 1;

// The size test must come first: std::equal gets no end for the key and would read past a short
// one.
bool is_snapshot_key(BytesView key) {
  return key.size() >= SNAPSHOT_KEY_PREFIX.size() &&
         std::equal(SNAPSHOT_KEY_PREFIX.begin(), SNAPSHOT_KEY_PREFIX.end(), key.begin());
}
}  // namespace

// Each entry holds the table type, the table name and the clustering key length, where 0 selects a
// plain key/value table. The type is matched against the leading bytes of stored keys, so
// renumbering an entry would send its existing keys to a different table.
const std::vector<TableSpec>& table_registry() {
  static const std::vector<TableSpec> registry = {
      {1, "checkpoint_trees", 8},          {2, "user_trees", 8},
      {3, "contract_trees", 8},            {4, "contract_function_trees", 8},
      {5, "deposit_trees", 8},             {6, "withdrawal_trees", 8},
      {7, "user_registration_trees", 8},   {8, "user_contract_trees", 8},
      {9, "user_contract_state_trees", 8}, {10, "user_leaves", 4},
      {11, "checkpoint_leaves", 8},        {12, "checkpoint_block_states", 8},
      {13, "contract_leaves", 4},          {14, "contract_codes", 4},
      {15, "checkpoint_sync_info", 8},     {16, "checkpoint_hash_helpers", 0},
      {17, "user_public_key_helpers", 0},
  };
  return registry;
}

// NetworkTopologyStrategy takes its factor per data centre, here under the name datacenter1; other
// classes get a single replication_factor. SimpleStrategy with 3 gives {'class': 'SimpleStrategy',
// 'replication_factor': 3}.
std::string replication_text(const std::string& cls, uint32_t factor) {
  if (cls == "NetworkTopologyStrategy")
    return "{'class': 'NetworkTopologyStrategy', 'datacenter1': " + std::to_string(factor) + "}";
  return "{'class': '" + cls + "', 'replication_factor': " + std::to_string(factor) + "}";
}

// Accepts "store_1" but not "1store" or "a-b". The casts matter because the character functions
// are undefined for negative char values.
bool valid_keyspace_name(std::string_view s) {
  if (s.empty() || s.size() > 48 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Dots are let through for fully qualified class names. Quotes are not, so the name cannot end the
// quoted literal that replication_text builds around it.
bool valid_replication_class(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; });
}

ScyllaStore::ScyllaStore(std::shared_ptr<IoRuntime> runtime, ScyllaDBConfig config, std::shared_ptr<cql::Session> session)
    : runtime_(std::move(runtime)), config_(std::move(config)), session_(std::move(session)) {}

// shared_from_this() needs a store already owned by a shared_ptr, as connect() creates it.
std::shared_ptr<kvv::KVVBinaryStore> ScyllaStore::blocking() {
  return std::make_shared<BlockingBridge>(shared_from_this(), runtime_);
}

Op<std::shared_ptr<ScyllaStore>> ScyllaStore::connect(std::shared_ptr<IoRuntime> runtime, ScyllaDBConfig config) {
  // Both names are pasted into statement texts.
  if (!valid_keyspace_name(config.keyspace))
    co_return std::unexpected(kvv::backend_error("Invalid keyspace name: \"" + config.keyspace +
                                                 "\" (expected a letter, then up to 47 letters, digits or underscores)"));
  if (!valid_replication_class(config.replication_class))
    co_return std::unexpected(kvv::backend_error("Invalid replication class: \"" + config.replication_class +
                                                 "\" (expected letters, digits, underscores or dots)"));
  // Consistency and contact point are parsed before connecting, so a bad setting is reported
  // without any network traffic.
  auto consistency = cql::parse_consistency(config.consistency_level);
  if (!consistency) co_return std::unexpected(kvv::backend_error("Unknown consistency level: " + config.consistency_level));
  auto contact = cql::parse_contact_point(config.uri);
  if (!contact) co_return std::unexpected(to_kvv(contact.error()));

  cql::SessionOptions opts;
  opts.host = contact->first;
  opts.port = contact->second;
  opts.consistency = *consistency;
  opts.timeout = std::chrono::milliseconds(config.timeout_ms);
  opts.pool_size = config.pool_size;
  auto session = co_await cql::Session::connect(runtime->executor(), opts);
  if (!session) co_return std::unexpected(to_kvv(session.error()));

  // Has to precede the table registrations, which create their tables inside this keyspace. If the
  // keyspace already exists, its replication settings stay as they are and the configured ones
  // have no effect.
  if (auto r = co_await (*session)->query("CREATE KEYSPACE IF NOT EXISTS " + config.keyspace + " WITH replication = " +
                                          replication_text(config.replication_class, config.replication_factor));
      !r)
    co_return std::unexpected(to_kvv(r.error()));

  // The session is moved into the store here, so the steps below reach it through store->session_.
  auto store = std::make_shared<ScyllaStore>(runtime, config, std::move(*session));
  // Tables are set up one after another, and the first failure abandons the connect. Tables
  // created by then remain in the database, and a later attempt passes over them thanks to IF NOT
  // EXISTS in the key/value case.
  for (const auto& spec : table_registry()) {
    kvv::KVVResult<void> r;
    if (spec.clustering_key_len)
      r = co_await store->register_clustering_table(spec.table_type, spec.name, spec.clustering_key_len);
    else
      r = co_await store->register_kvv_table(spec.table_type, spec.name);
    if (!r) co_return std::unexpected(r.error());
  }
  // The snapshot table has no table type and no slot in stores_. While snapshots_ is unset,
  // route() would read a snapshot key's first two bytes as a table type.
  auto snapshots = co_await ScyllaKVVStore::create(store->session_, runtime->executor(), config.keyspace, SNAPSHOT_TABLE);
  if (!snapshots) co_return std::unexpected(snapshots.error());
  store->snapshots_ = std::move(*snapshots);
  co_return store;
}

// Blocks the calling thread until connect() finishes. The store shares ownership of the runtime,
// which therefore outlives this function.
R<std::shared_ptr<ScyllaStore>> ScyllaStore::open(const ScyllaDBConfig& config) {
  auto runtime = std::make_shared<IoRuntime>(RUNTIME_THREADS);
  return runtime->block_on(connect(runtime, config));
}

// connect() runs on the new runtime's executor while the caller's coroutine waits on its own, so
// the caller's thread is not blocked.
Op<std::shared_ptr<ScyllaStore>> ScyllaStore::open_async(ScyllaDBConfig config) {
  auto runtime = std::make_shared<IoRuntime>(RUNTIME_THREADS);
  co_return co_await boost::asio::co_spawn(runtime->executor(), connect(runtime, std::move(config)),
                                           boost::asio::use_awaitable);
}

Op<void> ScyllaStore::register_clustering_table(uint16_t table_type, const std::string& name, size_t L) {
  // The bound protects the stores_ index below. A slot is assigned only after create() succeeds,
  // so a failure leaves it as it was, while registering a type again replaces its store.
  if (table_type > MAX_TABLE_TYPE)
    co_return std::unexpected(kvv::backend_error("Table type " + std::to_string(table_type) + " exceeds maximum of 49"));
  auto s = co_await ScyllaClusteringStore::create(session_, runtime_->executor(), config_.keyspace, name, L);
  if (!s) co_return std::unexpected(s.error());
  stores_[table_type] = std::move(*s);
  co_return R<void>{};
}

Op<void> ScyllaStore::register_kvv_table(uint16_t table_type, const std::string& name) {
  if (table_type > MAX_TABLE_TYPE)
    co_return std::unexpected(kvv::backend_error("Table type " + std::to_string(table_type) + " exceeds maximum of 49"));
  auto s = co_await ScyllaKVVStore::create(session_, runtime_->executor(), config_.keyspace, name);
  if (!s) co_return std::unexpected(s.error());
  stores_[table_type] = std::move(*s);
  co_return R<void>{};
}

R<std::shared_ptr<ScyllaStoreInstance>> ScyllaStore::get_store(uint16_t t) const {
  if (t > MAX_TABLE_TYPE)
    return std::unexpected(kvv::backend_error("Table type " + std::to_string(t) + " exceeds maximum of 49"));
  // A type within range can still have an empty slot, which is reported as an error instead of
  // handing out a null store.
  if (!stores_[t]) return std::unexpected(kvv::backend_error("No store registered for table type " + std::to_string(t)));
  return stores_[t];
}

// The table type is the first two bytes, high byte first: a key starting 00 0A gives 10, the
// user_leaves table. Snapshot keys are tested before that, so their prefix is not taken for a
// type.
R<std::shared_ptr<ScyllaStoreInstance>> ScyllaStore::route(BytesView key) const {
  if (snapshots_ && is_snapshot_key(key)) return snapshots_;
  if (key.size() < 2) return std::unexpected(kvv::backend_error("Key too short to extract table type"));
  return get_store(static_cast<uint16_t>((key[0] << 8) | key[1]));
}

// Declares a local result holding the routed store and leaves the function with the error if
// routing fails. It contains co_return, so it can be used only in a coroutine.
#define VYN_ROUTE(store, key)                                   \
  auto store = route(key);                                      \
  if (!store) co_return std::unexpected(std::move(store.error()))

Op<std::optional<Bytes>> ScyllaStore::get_exact_if_exists(BytesView key) const {
  VYN_ROUTE(s, key);
  // The key is passed on whole, including the two type bytes, so the table stores see the same key
  // as the caller.
  co_return co_await (*s)->get_exact_if_exists(key);
}

Op<Bytes> ScyllaStore::get_exact(BytesView key) const {
  auto v = co_await get_exact_if_exists(key);
  if (!v) co_return std::unexpected(v.error());
  if (!*v) co_return std::unexpected(not_found());
  co_return std::move(**v);
}

// Reads run one after another, and one absent key fails the call even when the others were found.
Op<std::vector<Bytes>> ScyllaStore::get_many_exact(std::span<const Bytes> keys) const {
  std::vector<Bytes> out;
  out.reserve(keys.size());
  for (const auto& k : keys) {
    auto v = co_await get_exact(k);
    if (!v) co_return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  co_return out;
}

// The table is fixed by the key itself, so the search stays inside it however large f is.
Op<std::optional<Bytes>> ScyllaStore::get_leq(BytesView key, size_t f) const {
  VYN_ROUTE(s, key);
  co_return co_await (*s)->get_leq(key, f);
}

Op<std::vector<KVVPairBytes>> ScyllaStore::get_fuzzy_range_leq_kv(BytesView key, size_t f) const {
  VYN_ROUTE(s, key);
  co_return co_await (*s)->get_fuzzy_range_leq_kv(key, f);
}

Op<std::optional<KVVPairBytes>> ScyllaStore::get_leq_kv(BytesView key, size_t f) const {
  VYN_ROUTE(s, key);
  co_return co_await (*s)->get_leq_kv(key, f);
}

// Answers line up with the keys. A key without a match adds an empty optional; only an error ends
// the loop early.
Op<std::vector<std::optional<Bytes>>> ScyllaStore::get_many_leq(std::span<const Bytes> keys, size_t f) const {
  std::vector<std::optional<Bytes>> out;
  out.reserve(keys.size());
  for (const auto& k : keys) {
    auto v = co_await get_leq(k, f);
    if (!v) co_return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  co_return out;
}

Op<std::vector<std::optional<KVVPairBytes>>> ScyllaStore::get_many_leq_kv(std::span<const Bytes> keys, size_t f) const {
  std::vector<std::optional<KVVPairBytes>> out;
  out.reserve(keys.size());
  for (const auto& k : keys) {
    auto v = co_await get_leq_kv(k, f);
    if (!v) co_return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  co_return out;
}

Op<void> ScyllaStore::set(Bytes key, Bytes value) {
  // Routing reads the key and so has to come before the move below.
  VYN_ROUTE(s, key);
  co_return co_await (*s)->set(std::move(key), std::move(value));
}

Op<void> ScyllaStore::set_ref(BytesView key, BytesView value) {
  co_return co_await set(Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end()));
}

// Pairs are written one at a time, so a failure leaves the earlier ones written. The
// snapshot table's pairs go first: a flush keeps its copies there (a backup change set,
// a snapshot), and a record written without its copy would lose the copy for good.
Op<void> ScyllaStore::set_many_ref(std::span<const KVVPairRef> pairs) {
  // Given record A, snapshot S and record B, the writes go S, A, B. Within each of the two passes
  // the pairs keep their given order, and a failure in the first pass means no record is written.
  for (const bool snapshots : {true, false})
    for (const auto& p : pairs)
      if (is_snapshot_key(p.key) == snapshots)
        if (auto r = co_await set_ref(p.key, p.value); !r) co_return r;
  co_return R<void>{};
}

// The references point into `pairs`, which this coroutine owns until set_many_ref is done.
Op<void> ScyllaStore::set_many_vec(std::vector<KVVPairBytes> pairs) {
  std::vector<KVVPairRef> refs;
  refs.reserve(pairs.size());
  for (const auto& p : pairs) refs.push_back({p.key, p.value});
  co_return co_await set_many_ref(refs);
}

Op<void> ScyllaStore::set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) {
  // Checked before anything is sent, so lists of unequal length write nothing.
  if (keys.size() != values.size()) co_return std::unexpected(kvv::length_mismatch_error());
  std::vector<KVVPairRef> refs;
  refs.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) refs.push_back({keys[i], values[i]});
  co_return co_await set_many_ref(refs);
}

Op<bool> ScyllaStore::delete_(BytesView key) {
  VYN_ROUTE(s, key);
  co_return co_await (*s)->delete_(key);
}

// Keys are deleted in order. On a failure the earlier deletions stand, but only the error is
// returned, not the results so far.
Op<std::vector<bool>> ScyllaStore::delete_many(std::span<const Bytes> keys) {
  std::vector<bool> out;
  out.reserve(keys.size());
  for (const auto& k : keys) {
    auto r = co_await delete_(k);
    if (!r) co_return std::unexpected(r.error());
    out.push_back(*r);
  }
  co_return out;
}

#undef VYN_ROUTE

}  // namespace vyn_store::store::scylla
