/*
 * Declares the command-line options of the store backends and turns the parsed options back into
 * typed settings. Each augment_args registers options on a CLI11 app without binding variables, so
 * values stay inside the app as text until the matching from_arg_matches reads them through
 * text_of or unsigned_of. Registration, parsing and reading must therefore run in that order on
 * the same app. Failures come back as ArgsError values in an ArgsResult. BackendConfig gathers the
 * three backends' settings plus the chosen kind, and to_backend narrows that to the chosen one.
 * Stream operators at the end print the settings for debugging.
 */
#include "vyn_store/store/backend.hpp"

#include <charconv>
#include <optional>
#include <limits>
#include <ostream>

#include <CLI/CLI.hpp>

namespace vyn_store::store {

namespace {

// The id is the settings field's name, not the option's, so a missing --scylla-uri is reported
// with "uri" at the end.
ArgsError missing(std::string_view id) {
  return {"the following required argument was not provided: " + std::string(id)};
}

// Accepts plain decimal digits that fit T and gives nullopt for everything else. Signs are refused
// up front, so "+5" and "-5" both fail, as does empty text.
template <class T>
std::optional<T> parse_unsigned(const std::string& text) {
  T value{};
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end pointer has to be compared
  // too: "12ab" parses 12 without an error code but leaves "ab" behind. A value too large for T,
  // such as 4294967296 for uint32_t, sets the error code.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// CLI11 reads an empty string from a validator as success and other text as the error message. The
// text itself is left unchanged; the number is parsed again later by unsigned_of. T should match
// the type that from_arg_matches asks for, or the two steps would accept different ranges.
template <class T>
CLI::Validator unsigned_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (parse_unsigned<T>(text)) return {};
        return "Value " + text + " is not an unsigned integer of " + std::to_string(sizeof(T) * 8) + " bits";
      },
      "UINT");
}

// A long option with a value, its environment fallback and its default text.
CLI::Option* add_value(CLI::App& app, const std::string& group, const std::string& long_name, const std::string& env,
                       const std::string& value_name, const std::string& default_text) {
  // The option has no target variable, so its results stay in the app for text_of to pick up.
  // default_str sets the default text shown in help and adds no result, which lets text_of tell a
  // given value from a default. The returned pointer belongs to the app and is there for chaining
  // a check or a description.
  auto* opt = app.add_option(long_name);
  opt->envname(env)->type_name(value_name)->group(group)->default_str(default_text);
  return opt;
}

// The value of an option after parsing: the command line, then its environment
// variable (both land in the results), then the default.
ArgsResult<std::string> text_of(const CLI::App& app, const std::string& long_name, std::string_view id) {
  // The lookup gives null when the option was not registered on this app, which ends in the same
  // error as a missing value.
  const CLI::Option* opt = app.get_option_no_throw(long_name);
  if (opt == nullptr) return std::unexpected(missing(id));
  // If several results were collected, the last one wins.
  if (!opt->results().empty()) return opt->results().back();
  // An empty default text counts as having no default, so such an option must be given a value or
  // reading it fails.
  if (!opt->get_default_str().empty()) return opt->get_default_str();
  return std::unexpected(missing(id));
}

// Converts what text_of finds, defaults included, since a default text does not pass through the
// option's validator. An unusable text is quoted with the option name, for example: invalid value
// '-1' for '--scylla-pool-size'.
template <class T>
ArgsResult<T> unsigned_of(const CLI::App& app, const std::string& long_name, std::string_view id) {
  auto text = text_of(app, long_name, id);
  if (!text) return std::unexpected(text.error());
  auto v = parse_unsigned<T>(*text);
  if (!v) return std::unexpected(ArgsError{"invalid value '" + *text + "' for '" + long_name + "'"});
  return *v;
}

void quoted(std::ostream& os, const std::string& s) { os << '"' << s << '"'; }

}  // namespace

// Gives the lower-case spelling that --database accepts; BackendConfig::from_arg_matches compares
// against the same three words, so they have to change together.
std::string_view database_kind_value(DatabaseKind kind) {
  switch (kind) {
    case DatabaseKind::Scylla: return "scylla";
    case DatabaseKind::Lmdbx: return "lmdbx";
    case DatabaseKind::TiKV: return "tikv";
  }
  // Reached when the enum holds a value outside its three enumerators; it falls back to the same
  // kind as the default of --database.
  return "scylla";
}

// The capitalised form is for debug output and is not accepted by --database.
std::string_view database_kind_name(DatabaseKind kind) {
  switch (kind) {
    case DatabaseKind::Scylla: return "Scylla";
    case DatabaseKind::Lmdbx: return "Lmdbx";
    case DatabaseKind::TiKV: return "TiKV";
  }
  return "Scylla";
}

// ---- ScyllaDBConfig ---------------------------------------------------------------------

void ScyllaDBConfig::augment_args(CLI::App& app) {
  // Default texts come from a default-constructed config, so the struct's initial values are the
  // single source for them. The option names are repeated as strings in from_arg_matches, and a
  // name changed on one side alone makes reading fail as a missing argument.
  const ScyllaDBConfig d;
  const std::string g = "ScyllaDBConfig";
  add_value(app, g, "--scylla-uri", "SCYLLA_URI", "URI", d.uri);
  add_value(app, g, "--scylla-keyspace", "SCYLLA_KEYSPACE", "KEYSPACE", d.keyspace);
  add_value(app, g, "--scylla-consistency-level", "SCYLLA_CONSISTENCY_LEVEL", "CONSISTENCY_LEVEL", d.consistency_level);
  add_value(app, g, "--scylla-timeout-ms", "SCYLLA_TIMEOUT_MS", "TIMEOUT_MS", std::to_string(d.timeout_ms))
      ->check(unsigned_validator<uint64_t>());
  add_value(app, g, "--scylla-max-retries", "SCYLLA_MAX_RETRIES", "MAX_RETRIES", std::to_string(d.max_retries))
      ->check(unsigned_validator<uint32_t>());
  add_value(app, g, "--scylla-retry-interval-ms", "SCYLLA_RETRY_INTERVAL_MS", "RETRY_INTERVAL_MS",
            std::to_string(d.retry_interval_ms))
      ->check(unsigned_validator<uint64_t>());
  add_value(app, g, "--scylla-pool-size", "SCYLLA_POOL_SIZE", "POOL_SIZE", std::to_string(d.pool_size))
      ->check(unsigned_validator<uint32_t>());
  add_value(app, g, "--scylla-replication-class", "SCYLLA_REPLICATION_CLASS", "REPLICATION_CLASS",
            d.replication_class);
  add_value(app, g, "--scylla-replication-factor", "SCYLLA_REPLICATION_FACTOR", "REPLICATION_FACTOR",
            std::to_string(d.replication_factor))
      ->check(unsigned_validator<uint32_t>());
}

// Reads the fields one by one and returns the first error, so a caller gets either a completely
// filled config or no config.
ArgsResult<ScyllaDBConfig> ScyllaDBConfig::from_arg_matches(const CLI::App& app) {
  ScyllaDBConfig c;
// Evaluates the expression once, returns its error from the enclosing function, or moves the value
// into the field. The do/while wrapper makes it a single statement. It stays defined for the other
// from_arg_matches functions below and is undefined at the end of the last one.
#define VYN_TRY_ASSIGN(field, expr)                      \
  do {                                                   \
    auto vyn_v_ = (expr);                                \
    if (!vyn_v_) return std::unexpected(vyn_v_.error()); \
    field = std::move(*vyn_v_);                          \
  } while (0)
  VYN_TRY_ASSIGN(c.uri, text_of(app, "--scylla-uri", "uri"));
  VYN_TRY_ASSIGN(c.keyspace, text_of(app, "--scylla-keyspace", "keyspace"));
  VYN_TRY_ASSIGN(c.consistency_level, text_of(app, "--scylla-consistency-level", "consistency_level"));
  VYN_TRY_ASSIGN(c.timeout_ms, unsigned_of<uint64_t>(app, "--scylla-timeout-ms", "timeout_ms"));
  VYN_TRY_ASSIGN(c.max_retries, unsigned_of<uint32_t>(app, "--scylla-max-retries", "max_retries"));
  VYN_TRY_ASSIGN(c.retry_interval_ms, unsigned_of<uint64_t>(app, "--scylla-retry-interval-ms", "retry_interval_ms"));
  VYN_TRY_ASSIGN(c.pool_size, unsigned_of<uint32_t>(app, "--scylla-pool-size", "pool_size"));
  VYN_TRY_ASSIGN(c.replication_class, text_of(app, "--scylla-replication-class", "replication_class"));
  VYN_TRY_ASSIGN(c.replication_factor,
                 unsigned_of<uint32_t>(app, "--scylla-replication-factor", "replication_factor"));
  return c;
}

// ---- LmdbxConfig ------------------------------------------------------------------------

void LmdbxConfig::augment_args(CLI::App& app) {
  // As with the Scylla options, the defaults shown are the struct's own initial values.
  const LmdbxConfig d;
  add_value(app, "LmdbxConfig", "--lmdbx-path", "LMDBX_PATH", "LMDBX_PATH", d.lmdbx_path);
  add_value(app, "LmdbxConfig", "--lmdbx-mmap-size-gb", "LMDBX_MMAP_SIZE_GB", "LMDBX_MMAP_SIZE_GB",
            std::to_string(d.lmdbx_mmap_size_gb))
      ->check(unsigned_validator<uint64_t>());
}

ArgsResult<LmdbxConfig> LmdbxConfig::from_arg_matches(const CLI::App& app) {
  LmdbxConfig c;
  VYN_TRY_ASSIGN(c.lmdbx_path, text_of(app, "--lmdbx-path", "lmdbx_path"));
  // The size is kept as the number given, in the unit the option is named for; no conversion to
  // bytes happens here.
  VYN_TRY_ASSIGN(c.lmdbx_mmap_size_gb, unsigned_of<uint64_t>(app, "--lmdbx-mmap-size-gb", "lmdbx_mmap_size_gb"));
  return c;
}

// ---- TiKVConfig -------------------------------------------------------------------------

std::vector<std::string> TiKVConfig::get_pd_endpoints() const {
  // Splits the text at commas, trims whitespace around each piece and drops blank pieces: " a:1,
  // ,b:2," gives "a:1" and "b:2". The built-in local list is used when the whole text is empty,
  // whereas a text of just commas or blanks gives an empty list.
  std::vector<std::string> out;
  if (!pd_endpoints.empty()) {
    size_t start = 0;
    // The bound is inclusive so that the piece after a trailing comma is visited too; start then
    // equals the size, substr gives an empty piece, and the next start lies past the end and stops
    // the loop.
    while (start <= pd_endpoints.size()) {
      size_t end = pd_endpoints.find(',', start);
      if (end == std::string::npos) end = pd_endpoints.size();
      std::string piece = pd_endpoints.substr(start, end - start);
      auto first = piece.find_first_not_of(" \t\r\n\f\v");
      if (first != std::string::npos) {
        auto last = piece.find_last_not_of(" \t\r\n\f\v");
        out.push_back(piece.substr(first, last - first + 1));
      }
      start = end + 1;
    }
    return out;
  }
  return {"127.0.0.1:2379", "127.0.0.1:2381", "127.0.0.1:2383"};
}

void TiKVConfig::augment_args(CLI::App& app) {
  const TiKVConfig d;
  const std::string g = "TiKVConfig";
  add_value(app, g, "--tikv-pd-endpoints", "TIKV_PD_ENDPOINTS", "PD_ENDPOINTS", d.pd_endpoints)
      ->description("Comma-separated list of PD endpoints (e.g., 127.0.0.1:2379,127.0.0.1:2381,127.0.0.1:2383)");
  add_value(app, g, "--tikv-namespace", "TIKV_NAMESPACE", "NAMESPACE", d.namespace_);
  add_value(app, g, "--tikv-timeout", "TIKV_TIMEOUT", "TIMEOUT", std::to_string(d.timeout))
      ->check(unsigned_validator<uint64_t>());
  add_value(app, g, "--tikv-grpc-max-decoding-message-size", "TIKV_GRPC_MAX_DECODING_MESSAGE_SIZE",
            "GRPC_MAX_DECODING_MESSAGE_SIZE", std::to_string(d.grpc_max_decoding_message_size))
      ->check(unsigned_validator<uint64_t>());
  // A flag on the command line (true only); its variable takes "true" or "false".
  app.add_flag("--tikv-enable-grpc-gzip-compression")
      ->envname("TIKV_ENABLE_GRPC_GZIP_COMPRESSION")
      ->type_name("ENABLE_GRPC_GZIP_COMPRESSION")
      ->disable_flag_override()
      ->group(g);
}

ArgsResult<TiKVConfig> TiKVConfig::from_arg_matches(const CLI::App& app) {
  TiKVConfig c;
  VYN_TRY_ASSIGN(c.pd_endpoints, text_of(app, "--tikv-pd-endpoints", "pd_endpoints"));
  VYN_TRY_ASSIGN(c.namespace_, text_of(app, "--tikv-namespace", "namespace"));
  VYN_TRY_ASSIGN(c.timeout, unsigned_of<uint64_t>(app, "--tikv-timeout", "timeout"));
  VYN_TRY_ASSIGN(c.grpc_max_decoding_message_size,
                 unsigned_of<uint64_t>(app, "--tikv-grpc-max-decoding-message-size", "grpc_max_decoding_message_size"));
  const CLI::Option* flag = app.get_option_no_throw("--tikv-enable-grpc-gzip-compression");
  if (flag == nullptr) return std::unexpected(missing("enable_grpc_gzip_compression"));
  // Compression counts as on when neither the flag nor its variable gave a result. Switching it
  // off takes the exact text "false" or "0" from the variable, as the flag itself can just say
  // true.
  c.enable_grpc_gzip_compression =
      flag->results().empty() || (flag->results().back() != "false" && flag->results().back() != "0");
  return c;
}

// ---- BackendConfig ----------------------------------------------------------------------

void BackendConfig::augment_args(CLI::App& app) {
  // Registers the options of all three backends whatever database is chosen, because the choice is
  // not known until parsing is done.
  add_value(app, "BackendConfig", "--database", "DATABASE_KIND", "DATABASE", "scylla")
      ->check(CLI::IsMember({"scylla", "lmdbx", "tikv"}));
  ScyllaDBConfig::augment_args(app);
  LmdbxConfig::augment_args(app);
  TiKVConfig::augment_args(app);
}

// The kind is matched again here, case-sensitively, since it arrives as text. All three backends'
// settings are read after it, so an invalid number for a backend that was not chosen still makes
// the whole call fail.
ArgsResult<BackendConfig> BackendConfig::from_arg_matches(const CLI::App& app) {
  BackendConfig c;
  auto kind = text_of(app, "--database", "database");
  if (!kind) return std::unexpected(kind.error());
  if (*kind == "scylla")
    c.database = DatabaseKind::Scylla;
  else if (*kind == "lmdbx")
    c.database = DatabaseKind::Lmdbx;
  else if (*kind == "tikv")
    c.database = DatabaseKind::TiKV;
  else
    return std::unexpected(ArgsError{"invalid value '" + *kind + "' for '--database <DATABASE>' [possible values: scylla, lmdbx, tikv]"});
  VYN_TRY_ASSIGN(c.scylla, ScyllaDBConfig::from_arg_matches(app));
  VYN_TRY_ASSIGN(c.lmdbx, LmdbxConfig::from_arg_matches(app));
  VYN_TRY_ASSIGN(c.tikv, TiKVConfig::from_arg_matches(app));
#undef VYN_TRY_ASSIGN
  return c;
}

// Copies the chosen backend's settings into the result and leaves the other two behind; the config
// itself is unchanged.
Backend BackendConfig::to_backend() const {
  switch (database) {
    case DatabaseKind::Scylla: return Backend{scylla};
    case DatabaseKind::Lmdbx: return Backend{lmdbx};
    case DatabaseKind::TiKV: return Backend{tikv};
  }
  return Backend{scylla};
}

// ---- debug forms ------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, DatabaseKind kind) { return os << database_kind_name(kind); }

// Strings are quoted and numbers are bare, so an empty string stays visible as "" in the output.
std::ostream& operator<<(std::ostream& os, const ScyllaDBConfig& c) {
  os << "ScyllaDBConfig { uri: ";
  quoted(os, c.uri);
  os << ", keyspace: ";
  quoted(os, c.keyspace);
  os << ", consistency_level: ";
  quoted(os, c.consistency_level);
  os << ", timeout_ms: " << c.timeout_ms << ", max_retries: " << c.max_retries
     << ", retry_interval_ms: " << c.retry_interval_ms << ", pool_size: " << c.pool_size << ", replication_class: ";
  quoted(os, c.replication_class);
  return os << ", replication_factor: " << c.replication_factor << " }";
}

std::ostream& operator<<(std::ostream& os, const LmdbxConfig& c) {
  os << "LmdbxConfig { lmdbx_path: ";
  quoted(os, c.lmdbx_path);
  return os << ", lmdbx_mmap_size_gb: " << c.lmdbx_mmap_size_gb << " }";
}

std::ostream& operator<<(std::ostream& os, const TiKVConfig& c) {
  os << "TiKVConfig { pd_endpoints: ";
  quoted(os, c.pd_endpoints);
  os << ", namespace: ";
  quoted(os, c.namespace_);
  // The flag is spelled out because a stream prints a bool as 1 or 0 by default.
  return os << ", timeout: " << c.timeout << ", grpc_max_decoding_message_size: " << c.grpc_max_decoding_message_size
            << ", enable_grpc_gzip_compression: " << (c.enable_grpc_gzip_compression ? "true" : "false") << " }";
}

std::ostream& operator<<(std::ostream& os, const Backend& b) {
  os << database_kind_name(b.kind()) << '(';
  // The lambda is generic, so the held alternative selects its own operator<<; a new settings type
  // needs one as well. The result nests like Lmdbx(LmdbxConfig { ... }).
  std::visit([&](const auto& s) { os << s; }, b.settings);
  return os << ')';
}

// Prints all three settings blocks, including those of the backends that were not selected.
std::ostream& operator<<(std::ostream& os, const BackendConfig& c) {
  return os << "BackendConfig { database: " << c.database << ", scylla: " << c.scylla << ", lmdbx: " << c.lmdbx
            << ", tikv: " << c.tikv << " }";
}

}  // namespace vyn_store::store
