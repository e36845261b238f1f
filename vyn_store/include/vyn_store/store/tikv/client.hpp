#pragma once
// The transactional client the TiKV store is built over: timestamps, snapshot reads and
// optimistic or pessimistic transactions. Any client offering these operations serves.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvv/traits.hpp"

namespace vyn_store::store::tikv {

using kvv::Bytes;
using kvv::BytesView;
using kvv::KVVPairBytes;
template <class T>
using Op = boost::asio::awaitable<kvv::KVVResult<T>>;

struct Backoff {
  bool jitter = false;
  uint64_t base_delay_ms = 2;
  uint64_t max_delay_ms = 500;
  uint32_t max_attempts = 10;
  friend bool operator==(const Backoff&, const Backoff&) = default;
};

enum class TransactionKind { Optimistic, Pessimistic };
enum class DropCheck { None, Warn, Panic };

struct TransactionOptions {
  TransactionKind kind = TransactionKind::Optimistic;
  uint64_t for_update_ts = 0;  // pessimistic only
  bool try_one_pc = false;
  bool async_commit = false;
  bool read_only = false;
  Backoff region_backoff;
  Backoff lock_backoff;
  std::chrono::seconds heartbeat{10};
  DropCheck drop_check = DropCheck::Warn;
  friend bool operator==(const TransactionOptions&, const TransactionOptions&) = default;
};

TransactionOptions optimistic_options();
TransactionOptions pessimistic_options();

struct Mutation {
  enum class Kind { Put, Delete } kind;
  Bytes key;
  Bytes value;  // Put only
};

class Snapshot {
 public:
  virtual ~Snapshot() = default;
  virtual Op<std::optional<Bytes>> get(Bytes key) = 0;
  // Pairs of [lower, upper) in descending key order, at most `limit`.
  virtual Op<std::vector<KVVPairBytes>> scan_reverse(Bytes lower, Bytes upper, uint32_t limit) = 0;
};

class Transaction {
 public:
  // An unfinished transaction dropped is rolled back (with the warn check, a warning is logged).
  virtual ~Transaction() = default;
  virtual Op<void> put(Bytes key, Bytes value) = 0;
  // Applies the mutations in order; a pessimistic transaction locks all their keys.
  virtual Op<void> batch_mutate(std::vector<Mutation> mutations) = 0;
  virtual Op<void> commit() = 0;
  virtual Op<void> rollback() = 0;
};

class TransactionClient {
 public:
  virtual ~TransactionClient() = default;
  virtual Op<uint64_t> current_timestamp() = 0;
  virtual Op<std::unique_ptr<Snapshot>> snapshot(uint64_t timestamp, TransactionOptions options) = 0;
  virtual Op<std::unique_ptr<Transaction>> begin(TransactionOptions options) = 0;
};

struct ClientConfig {
  std::vector<std::string> pd_endpoints;
  std::optional<std::string> ca_path, cert_path, key_path;
  std::chrono::seconds timeout{2};
  uint64_t grpc_max_decoding_message_size = 12582912;
  std::optional<std::string> keyspace;
};

inline constexpr const char* CLIENT_UNAVAILABLE_TEXT = "TiKV client not available in this build";

}  // namespace vyn_store::store::tikv
