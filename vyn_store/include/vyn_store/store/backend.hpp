#pragma once
// Backend option groups: which state database a node role opens and how to reach it.
// Every group is always registered and parsed; only the selected one is carried on.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace vyn_store::store {

// The command-line parser's error, with its display text.
struct ArgsError {
  std::string message;
  const std::string& what() const { return message; }
};
template <class T>
using ArgsResult = std::expected<T, ArgsError>;

enum class DatabaseKind { Scylla, Lmdbx, TiKV };

// "scylla", "lmdbx", "tikv": the command-line spelling.
std::string_view database_kind_value(DatabaseKind kind);
// "Scylla", "Lmdbx", "TiKV": the diagnostic spelling.
std::string_view database_kind_name(DatabaseKind kind);

struct ScyllaDBConfig {
  std::string uri = "127.0.0.1:9042";
  std::string keyspace = "vyn_storage";
  std::string consistency_level = "ONE";
  uint64_t timeout_ms = 30000;
  uint32_t max_retries = 3;
  uint64_t retry_interval_ms = 1000;
  uint32_t pool_size = 10;
  std::string replication_class = "SimpleStrategy";
  uint32_t replication_factor = 1;

  static void augment_args(CLI::App& app);
  static ArgsResult<ScyllaDBConfig> from_arg_matches(const CLI::App& app);
  friend bool operator==(const ScyllaDBConfig&, const ScyllaDBConfig&) = default;
};

struct LmdbxConfig {
  std::string lmdbx_path = "db";
  uint64_t lmdbx_mmap_size_gb = 100;

  static void augment_args(CLI::App& app);
  static ArgsResult<LmdbxConfig> from_arg_matches(const CLI::App& app);
  friend bool operator==(const LmdbxConfig&, const LmdbxConfig&) = default;
};

struct TiKVConfig {
  std::string pd_endpoints = "127.0.0.1:2379,127.0.0.1:2381,127.0.0.1:2383";
  std::string namespace_ = "vyn";
  uint64_t timeout = 2;
  uint64_t grpc_max_decoding_message_size = 12582912;
  bool enable_grpc_gzip_compression = true;

  // The endpoints, trimmed, empty pieces dropped; the three defaults when the setting is empty.
  std::vector<std::string> get_pd_endpoints() const;

  static void augment_args(CLI::App& app);
  static ArgsResult<TiKVConfig> from_arg_matches(const CLI::App& app);
  friend bool operator==(const TiKVConfig&, const TiKVConfig&) = default;
};

struct Backend {
  std::variant<ScyllaDBConfig, LmdbxConfig, TiKVConfig> settings;  // Scylla, Lmdbx, TiKV

  DatabaseKind kind() const { return static_cast<DatabaseKind>(settings.index()); }
  friend bool operator==(const Backend&, const Backend&) = default;
};

struct BackendConfig {
  DatabaseKind database = DatabaseKind::Scylla;
  ScyllaDBConfig scylla;
  LmdbxConfig lmdbx;
  TiKVConfig tikv;

  // Registers "database" and every group's options on the command.
  static void augment_args(CLI::App& app);
  // Reads the parsed options back.
  static ArgsResult<BackendConfig> from_arg_matches(const CLI::App& app);

  Backend to_backend() const;
  friend bool operator==(const BackendConfig&, const BackendConfig&) = default;
};

// Debug forms: the type name and the fields by name.
std::ostream& operator<<(std::ostream& os, DatabaseKind kind);
std::ostream& operator<<(std::ostream& os, const ScyllaDBConfig& c);
std::ostream& operator<<(std::ostream& os, const LmdbxConfig& c);
std::ostream& operator<<(std::ostream& os, const TiKVConfig& c);
std::ostream& operator<<(std::ostream& os, const Backend& b);
std::ostream& operator<<(std::ostream& os, const BackendConfig& c);

}  // namespace vyn_store::store
