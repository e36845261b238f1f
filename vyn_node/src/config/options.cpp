/*
 * Registers command line and environment options on a CLI11 app and turns the parsed results into
 * typed settings for the coordinator and realm programs. The augment_args functions have to run on
 * the app before parsing, and the from_arg_matches functions afterwards; the two halves are tied
 * together only by the long option names. Values stay as text inside CLI11 and are converted here,
 * with the first failure returned as an error. The stream operators print the settings for
 * debugging, with the password in Redis URIs masked.
 */
#include "vyn_node/config/options.hpp"

#include <charconv>

#include <CLI/CLI.hpp>

namespace vyn_node::config {

namespace {

ArgsError missing(std::string_view id) {
  return ArgsError{"the following required argument was not provided: " + std::string(id)};
}

// Accepts a number only if the entire text is one: "", "+5", " 5" and "12x" give nothing, and
// neither does 4294967296 for a 32-bit unsigned type.
template <class T>
std::optional<T> parse_int(const std::string& text) {
  T value{};
  if (text.empty() || text[0] == '+') return std::nullopt;
  if constexpr (std::is_unsigned_v<T>)
    if (text[0] == '-') return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: ec reports missing digits and overflow, while ptr shows characters left
  // over after the number.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Follows the CLI11 convention that an empty string accepts the value and any other text is the
// error. It runs while the app parses, before the value is converted for the settings.
template <class T>
CLI::Validator int_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // This tests whether the optional holds a value, not the number, so 0 passes.
        if (parse_int<T>(text)) return {};
        return "Value " + text + " is not " + (std::is_unsigned_v<T> ? "an unsigned" : "a signed") + " integer of " +
               std::to_string(sizeof(T) * 8) + " bits";
      },
      std::is_unsigned_v<T> ? "UINT" : "INT");
}

// Options are looked up by long name; the ids in errors are the field names.
CLI::Option* add(CLI::App& app, const std::string& long_name, const std::string& env, const std::string& value_name,
                 const std::string& default_text, const std::string& help = "") {
  // No variable is bound to the option, so its text stays in the option's results, where value_of
  // finds it.
  auto* opt = app.add_option(long_name, help);
  opt->type_name(value_name);
  if (!env.empty()) opt->envname(env);
  // An empty default means that there is none. If such an option is not given, text_of reports it
  // as missing and optional_int_of returns an empty value.
  if (!default_text.empty()) opt->default_str(default_text);
  return opt;
}

// CLI11 puts the environment value into the results when the command line gives none, so the order
// is command line, environment, default. An option that was not registered looks the same as one
// without a value.
std::optional<std::string> value_of(const CLI::App& app, const std::string& long_name) {
  const CLI::Option* opt = app.get_option_no_throw(long_name);
  if (opt == nullptr) return std::nullopt;
  if (!opt->results().empty()) return opt->results().back();
  if (!opt->get_default_str().empty()) return opt->get_default_str();
  return std::nullopt;
}

bool registered(const CLI::App& app, const std::string& long_name) { return app.get_option_no_throw(long_name) != nullptr; }

// The id serves only the error for a missing value, which names the field and not the option.
ArgsResult<std::string> text_of(const CLI::App& app, const std::string& long_name, std::string_view id) {
  auto v = value_of(app, long_name);
  if (!v) return std::unexpected(missing(id));
  return *v;
}

// Defaults take this path too, so a default that is not a valid number shows up as an invalid
// value.
template <class T>
ArgsResult<T> int_of(const CLI::App& app, const std::string& long_name, std::string_view id) {
  auto t = text_of(app, long_name, id);
  if (!t) return std::unexpected(t.error());
  auto v = parse_int<T>(*t);
  if (!v) return std::unexpected(ArgsError{"invalid value '" + *t + "' for '" + long_name + "'"});
  return *v;
}

// A bound or a period, which at 0 would refuse everything.
template <class T>
ArgsResult<T> positive_int_of(const CLI::App& app, const std::string& long_name, std::string_view id) {
  auto v = int_of<T>(app, long_name, id);
  // Only zero is tested, which is enough for the unsigned types used here; a signed type would let
  // negative values through.
  if (v && *v == 0) return std::unexpected(ArgsError{"invalid value '0' for '" + long_name + "': at least 1"});
  return v;
}

// Keeps three outcomes apart: an error for bad text, success with an empty optional when there is
// no value, and success with a number.
template <class T>
ArgsResult<std::optional<T>> optional_int_of(const CLI::App& app, const std::string& long_name) {
  auto t = value_of(app, long_name);
  if (!t) return std::optional<T>();
  auto v = parse_int<T>(*t);
  if (!v) return std::unexpected(ArgsError{"invalid value '" + *t + "' for '" + long_name + "'"});
  return std::optional<T>(*v);
}

// Escapes double quotes and backslashes, so a"b is printed as "a\"b"; other characters are written
// unchanged.
void quoted(std::ostream& os, const std::string& s) {
  os << '"';
  for (char c : s) {
    if (c == '"' || c == '\\') os << '\\';
    os << c;
  }
  os << '"';
}

// Shared by the coordinator and realm programs, and has no environment variable. It may be called
// only once for an app, since CLI11 throws when a name is added twice.
void add_config_path(CLI::App& app) {
  add(app, "--config-path", "", "CONFIG_PATH", "config.json", "Path to configuration file");
}

}  // namespace

std::string mask_redis_uri(std::string_view uri) {
  const size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  const size_t start = scheme + 3;
  const size_t at = uri.find('@', start);
  const size_t slash = uri.find('/', start);
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at)) return std::string(uri);
  const size_t colon = uri.find(':', start);
  if (colon == std::string_view::npos || colon > at) {
    // "redis://secret@host": the single credential is the password.
    return std::string(uri.substr(0, start)) + "****" + std::string(uri.substr(at));
  }
  return std::string(uri.substr(0, colon + 1)) + "****" + std::string(uri.substr(at));
}

// --- coordinator -------------------------------------------------------------------------

void CoordinatorQueueArgs::augment_args(CLI::App& app) {
  add(app, "--queue-biz-key,-q", "COORDINATOR_QUEUE_BIZ_KEY", "QUEUE_BIZ_KEY", "wq1");
}

// The option has a default, so the missing-argument error points to an app on which augment_args
// was not run.
ArgsResult<CoordinatorQueueArgs> CoordinatorQueueArgs::from_arg_matches(const CLI::App& app) {
  auto k = text_of(app, "--queue-biz-key", "queue_biz_key");
  if (!k) return std::unexpected(k.error());
  return CoordinatorQueueArgs{*k};
}

namespace {
// The processor and the edge both register through this helper, so one variable sets the Redis
// address of both.
void add_coordinator_redis_uri(CLI::App& app) {
  add(app, "--redis-uri", "COORDINATOR_REDIS_URI", "REDIS_URI", "redis://127.0.0.1:6379");
}
void add_coordinator_pool_size(CLI::App& app) {
  // The empty second argument means no environment variable: the size comes from the command line
  // or the default. The short form -r is only for typing, as lookups use the long name.
  add(app, "--redis-pool-size,-r", "", "REDIS_POOL_SIZE", "20")->check(int_validator<size_t>());
}
}  // namespace

// The options added here and those read in from_arg_matches have to stay in step, because an
// option that is read but not registered is reported as missing.
void CoordinatorProcessorArgs::augment_args(CLI::App& app) {
  add_coordinator_redis_uri(app);
  add_coordinator_pool_size(app);
  BackendConfig::augment_args(app);
  CoordinatorQueueArgs::augment_args(app);
  add_config_path(app);
  add(app, "--max-registrations-per-block", "COORDINATOR_MAX_REGISTRATIONS_PER_BLOCK", "MAX_REGISTRATIONS_PER_BLOCK", "256",
      "Most queued user registrations one block takes")
      ->check(int_validator<int64_t>());
  add(app, "--max-deployments-per-block", "COORDINATOR_MAX_DEPLOYMENTS_PER_BLOCK", "MAX_DEPLOYMENTS_PER_BLOCK", "64",
      "Most queued contract deployments one block takes")
      ->check(int_validator<int64_t>());
}

// Stops at the first value that fails and returns its error alone, so a caller gets either
// complete settings or none.
ArgsResult<CoordinatorProcessorArgs> CoordinatorProcessorArgs::from_arg_matches(const CLI::App& app) {
  CoordinatorProcessorArgs a;
  auto uri = text_of(app, "--redis-uri", "redis_uri");
  if (!uri) return std::unexpected(uri.error());
  a.redis_uri = *uri;
  auto pool = int_of<size_t>(app, "--redis-pool-size", "redis_pool_size");
  if (!pool) return std::unexpected(pool.error());
  a.redis_pool_size = *pool;
  auto backend = BackendConfig::from_arg_matches(app);
  if (!backend) return std::unexpected(backend.error());
  a.backend = *backend;
  auto q = CoordinatorQueueArgs::from_arg_matches(app);
  if (!q) return std::unexpected(q.error());
  a.queue_args = *q;
  auto cp = text_of(app, "--config-path", "config_path");
  if (!cp) return std::unexpected(cp.error());
  a.config_path = *cp;
  // Both block limits are signed and read with int_of, so zero and negative numbers are passed on
  // as given.
  auto regs = int_of<int64_t>(app, "--max-registrations-per-block", "max_registrations_per_block");
  if (!regs) return std::unexpected(regs.error());
  a.max_registrations_per_block = *regs;
  auto deploys = int_of<int64_t>(app, "--max-deployments-per-block", "max_deployments_per_block");
  if (!deploys) return std::unexpected(deploys.error());
  a.max_deployments_per_block = *deploys;
  return a;
}

// The prefix changes only the environment names, not the options. With COORDINATOR_EDGE the first
// variable is COORDINATOR_EDGE_RPC_WORK_LIMIT, with REALM_EDGE it is REALM_EDGE_RPC_WORK_LIMIT, so
// the two edges can be set apart in one environment.
void RpcBodyLimits::augment_args(CLI::App& app, const std::string& prefix) {
  // The defaults shown in the help come from a default-constructed object, so they follow the
  // member initializers without a second copy of the numbers.
  const RpcBodyLimits d;
  add(app, "--rpc-work-limit", prefix + "_RPC_WORK_LIMIT", "UNITS", std::to_string(d.work_limit),
      "Most work the calls of one request may cost together (a plain read is one unit)")
      ->check(int_validator<uint32_t>());
  add(app, "--batch-deadline-ms", prefix + "_BATCH_DEADLINE_MS", "MS", std::to_string(d.batch_deadline_ms),
      "Time after which a batch starts no more calls")
      ->check(int_validator<uint32_t>());
  add(app, "--rpc-max-tree-bytes", prefix + "_RPC_MAX_TREE_BYTES", "BYTES", std::to_string(d.max_tree_bytes),
      "Most bytes the values of one request body may take once read")
      ->check(int_validator<uint64_t>());
  add(app, "--rpc-max-connections-per-address", prefix + "_RPC_MAX_CONNECTIONS_PER_ADDRESS", "COUNT",
      std::to_string(d.max_connections_per_address), "Most connections one client address may hold at once")
      ->check(int_validator<uint32_t>());
}

// Zero gets past the validators, which test only the integer format, and is refused here. A
// deadline of 0 gives "invalid value '0' for '--batch-deadline-ms': at least 1".
ArgsResult<RpcBodyLimits> RpcBodyLimits::from_arg_matches(const CLI::App& app) {
  RpcBodyLimits b;
  auto work = positive_int_of<uint32_t>(app, "--rpc-work-limit", "work_limit");
  if (!work) return std::unexpected(work.error());
  b.work_limit = *work;
  auto deadline = positive_int_of<uint32_t>(app, "--batch-deadline-ms", "batch_deadline_ms");
  if (!deadline) return std::unexpected(deadline.error());
  b.batch_deadline_ms = *deadline;
  auto tree = positive_int_of<uint64_t>(app, "--rpc-max-tree-bytes", "max_tree_bytes");
  if (!tree) return std::unexpected(tree.error());
  b.max_tree_bytes = *tree;
  auto per_address = positive_int_of<uint32_t>(app, "--rpc-max-connections-per-address", "max_connections_per_address");
  if (!per_address) return std::unexpected(per_address.error());
  b.max_connections_per_address = *per_address;
  return b;
}

// The Redis, queue and pool options are the ones the processor registers, so common settings reach
// both programs, while the limits that belong to the edge carry COORDINATOR_EDGE in their
// variables.
void CoordinatorEdgeArgs::augment_args(CLI::App& app) {
  add_coordinator_redis_uri(app);
  add(app, "--listen-addr", "COORDINATOR_LISTEN_ADDR", "LISTEN_ADDR", "0.0.0.0:8545");
  BackendConfig::augment_args(app);
  CoordinatorQueueArgs::augment_args(app);
  add_coordinator_pool_size(app);
  add_config_path(app);
  const CoordinatorEdgeArgs d;
  add(app, "--max-reward-proof-jobs", "COORDINATOR_EDGE_MAX_REWARD_PROOF_JOBS", "MAX_REWARD_PROOF_JOBS",
      std::to_string(d.max_reward_proof_jobs), "Most job ids in one reward-proof call")
      ->check(int_validator<uint32_t>());
  add(app, "--reward-proof-timeout-secs", "COORDINATOR_EDGE_REWARD_PROOF_TIMEOUT_SECS", "SECS",
      std::to_string(d.reward_proof_timeout_secs), "Time one reward-proof call may take")
      ->check(int_validator<uint32_t>());
  add(app, "--max-queued-registrations", "COORDINATOR_EDGE_MAX_QUEUED_REGISTRATIONS", "MAX_QUEUED_REGISTRATIONS",
      std::to_string(d.max_queued_registrations), "Most user registrations waiting for a block")
      ->check(int_validator<uint32_t>());
  add(app, "--max-queued-deployments", "COORDINATOR_EDGE_MAX_QUEUED_DEPLOYMENTS", "MAX_QUEUED_DEPLOYMENTS",
      std::to_string(d.max_queued_deployments), "Most contract deployments waiting for a block")
      ->check(int_validator<uint32_t>());
  // The waiting registrations and deployments are bounded by bytes as well as by number, since a
  // small number of large entries can also take much room.
  add(app, "--max-queued-registration-bytes", "COORDINATOR_EDGE_MAX_QUEUED_REGISTRATION_BYTES", "BYTES",
      std::to_string(d.max_queued_registration_bytes), "Most bytes of user registrations waiting for a block")
      ->check(int_validator<uint64_t>());
  add(app, "--max-queued-deployment-bytes", "COORDINATOR_EDGE_MAX_QUEUED_DEPLOYMENT_BYTES", "BYTES",
      std::to_string(d.max_queued_deployment_bytes), "Most bytes of contract deployments waiting for a block")
      ->check(int_validator<uint64_t>());
  RpcBodyLimits::augment_args(app, "COORDINATOR_EDGE");
}

ArgsResult<CoordinatorEdgeArgs> CoordinatorEdgeArgs::from_arg_matches(const CLI::App& app) {
  CoordinatorEdgeArgs a;
  auto uri = text_of(app, "--redis-uri", "redis_uri");
  if (!uri) return std::unexpected(uri.error());
  a.redis_uri = *uri;
  auto listen = text_of(app, "--listen-addr", "listen_addr");
  if (!listen) return std::unexpected(listen.error());
  a.listen_addr = *listen;
  auto backend = BackendConfig::from_arg_matches(app);
  if (!backend) return std::unexpected(backend.error());
  a.backend = *backend;
  auto q = CoordinatorQueueArgs::from_arg_matches(app);
  if (!q) return std::unexpected(q.error());
  a.queue_args = *q;
  auto pool = int_of<size_t>(app, "--redis-pool-size", "redis_pool_size");
  if (!pool) return std::unexpected(pool.error());
  a.redis_pool_size = *pool;
  auto cp = text_of(app, "--config-path", "config_path");
  if (!cp) return std::unexpected(cp.error());
  a.config_path = *cp;
  // Each row holds the option name, the id for errors and a pointer to the field of the local
  // result. The first row fixes the tuple type and the others convert to it, so all fields in this
  // table have to be uint32_t. A new limit of that type needs a row here and an add call in
  // augment_args.
  for (auto [name, id, field] : {std::tuple{"--max-reward-proof-jobs", "max_reward_proof_jobs", &a.max_reward_proof_jobs},
                                 {"--reward-proof-timeout-secs", "reward_proof_timeout_secs", &a.reward_proof_timeout_secs},
                                 {"--max-queued-registrations", "max_queued_registrations", &a.max_queued_registrations},
                                 {"--max-queued-deployments", "max_queued_deployments", &a.max_queued_deployments}}) {
    auto v = positive_int_of<uint32_t>(app, name, id);
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  // The byte limits are uint64_t and so cannot share the table above, whose pointers are to 32-bit
  // fields.
  for (auto [name, id, field] :
       {std::tuple{"--max-queued-registration-bytes", "max_queued_registration_bytes", &a.max_queued_registration_bytes},
        {"--max-queued-deployment-bytes", "max_queued_deployment_bytes", &a.max_queued_deployment_bytes}}) {
    auto v = positive_int_of<uint64_t>(app, name, id);
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  auto body = RpcBodyLimits::from_arg_matches(app);
  if (!body) return std::unexpected(body.error());
  a.body = *body;
  return a;
}

// --- realm -------------------------------------------------------------------------------

void RealmConfig::augment_args(CLI::App& app) {
  add(app, "--node-id", "REALM_NODE_ID", "NODE_ID", "1", "Node ID")->check(int_validator<uint32_t>());
  add(app, "--realm-id", "REALM_REALM_ID", "REALM_ID", "0", "Realm ID")->check(int_validator<uint32_t>());
  // The variable for this limit does not start with REALM_ like its neighbours, which matters when
  // deployments are configured by prefix.
  add(app, "--max-processed-end-caps-per-block", "PROCESSED_END_CAP_MAX_SIZE", "MAX_PROCESSED_END_CAPS_PER_BLOCK", "16")
      ->check(int_validator<int64_t>());
}

// The node and realm ids must be present, while the end-cap limit is optional in the result. As
// its option is registered with the default 16, the field comes back empty only if the option was
// not registered.
ArgsResult<RealmConfig> RealmConfig::from_arg_matches(const CLI::App& app) {
  RealmConfig c;
  auto node = int_of<uint32_t>(app, "--node-id", "node_id");
  if (!node) return std::unexpected(node.error());
  c.node_id = *node;
  auto realm = int_of<uint32_t>(app, "--realm-id", "realm_id");
  if (!realm) return std::unexpected(realm.error());
  c.realm_id = *realm;
  auto caps = optional_int_of<int64_t>(app, "--max-processed-end-caps-per-block");
  if (!caps) return std::unexpected(caps.error());
  c.max_processed_end_caps_per_block = *caps;
  return c;
}

void RedisConfig::augment_args(CLI::App& app) {
  add(app, "--redis-uri", "REALM_REDIS_URI", "REDIS_URI", "redis://127.0.0.1:6379", "Redis URL");
  // No default is given, so the pool size remains unset unless the command line or the environment
  // supplies it.
  add(app, "--pool-size", "REALM_REDIS_POOL_SIZE", "POOL_SIZE", "", "Redis connection pool size")
      ->check(int_validator<size_t>());
}

ArgsResult<RedisConfig> RedisConfig::from_arg_matches(const CLI::App& app) {
  RedisConfig c;
  auto uri = text_of(app, "--redis-uri", "redis_uri");
  if (!uri) return std::unexpected(uri.error());
  c.redis_uri = *uri;
  // An unset size is kept as an empty optional, so that code using the settings can tell it from a
  // chosen number.
  auto pool = optional_int_of<size_t>(app, "--pool-size");
  if (!pool) return std::unexpected(pool.error());
  c.pool_size = *pool;
  return c;
}

// Uses the long name of the coordinator's queue option, but with its own variable and default and
// without the short form. The value is read back in read_common.
void QueueConfig::augment_args(CLI::App& app) {
  add(app, "--queue-biz-key", "REALM_QUEUE_BIZ_KEY", "QUEUE_BIZ_KEY", "rwq0", "Worker queue suffix");
}

// The default listen port 8546 differs from the coordinator edge's 8545, so both can run on one
// host with their defaults, and the default coordinator address points to that 8545.
void RPCConfig::augment_args(CLI::App& app) {
  add(app, "--listen-addr", "REALM_EDGE_LISTEN_ADDR", "LISTEN_ADDR", "0.0.0.0:8546", "RPC listen address");
  add(app, "--coordinator-addr", "COORDINATOR_EDGE_ADDR", "COORDINATOR_ADDR", "http://127.0.0.1:8545",
      "Coordinator RPC address");
  const RPCConfig d;
  add(app, "--max-reward-proof-jobs", "REALM_EDGE_MAX_REWARD_PROOF_JOBS", "MAX_REWARD_PROOF_JOBS",
      std::to_string(d.max_reward_proof_jobs), "Most job ids in one reward-proof call")
      ->check(int_validator<uint32_t>());
  add(app, "--reward-proof-timeout-secs", "REALM_EDGE_REWARD_PROOF_TIMEOUT_SECS", "SECS",
      std::to_string(d.reward_proof_timeout_secs), "Time one reward-proof call may spend on the coordinator")
      ->check(int_validator<uint32_t>());
  RpcBodyLimits::augment_args(app, "REALM_EDGE");
}

// The two addresses are taken as plain text and not checked for form here. The numeric limits have
// to be at least 1.
ArgsResult<RPCConfig> RPCConfig::from_arg_matches(const CLI::App& app) {
  RPCConfig c;
  auto l = text_of(app, "--listen-addr", "listen_addr");
  if (!l) return std::unexpected(l.error());
  c.listen_addr = *l;
  auto a = text_of(app, "--coordinator-addr", "coordinator_addr");
  if (!a) return std::unexpected(a.error());
  c.coordinator_addr = *a;
  auto jobs = positive_int_of<uint32_t>(app, "--max-reward-proof-jobs", "max_reward_proof_jobs");
  if (!jobs) return std::unexpected(jobs.error());
  c.max_reward_proof_jobs = *jobs;
  auto timeout = positive_int_of<uint32_t>(app, "--reward-proof-timeout-secs", "reward_proof_timeout_secs");
  if (!timeout) return std::unexpected(timeout.error());
  c.reward_proof_timeout_secs = *timeout;
  auto body = RpcBodyLimits::from_arg_matches(app);
  if (!body) return std::unexpected(body.error());
  c.body = *body;
  return c;
}

namespace {
// Registers what read_common reads back, so a change to one needs the matching change to the
// other.
void add_realm_common(CLI::App& app) {
  RealmConfig::augment_args(app);
  BackendConfig::augment_args(app);
  RedisConfig::augment_args(app);
  QueueConfig::augment_args(app);
  add_config_path(app);
}
}  // namespace

void RealmNodeConfig::augment_args(CLI::App& app) {
  add_realm_common(app);
  const RealmNodeConfig d;
  // The variable has no NODE or EDGE part, and the default comes from the member initializer of
  // the object above.
  add(app, "--sync-record-wait-secs", "REALM_SYNC_RECORD_WAIT_SECS", "SECS", std::to_string(d.sync_record_wait_secs),
      "How long a checkpoint's missing sync record is waited for before the processor stops")
      ->check(int_validator<uint32_t>());
}

namespace {
// Works for any settings type with the members realm, backend, redis, queue and config_path. It
// fills out as it goes, so after an error the object is partly set; both callers then return the
// error and drop the object.
template <class Out>
ArgsResult<void> read_common(const CLI::App& app, Out& out) {
  auto realm = RealmConfig::from_arg_matches(app);
  if (!realm) return std::unexpected(realm.error());
  out.realm = *realm;
  auto backend = BackendConfig::from_arg_matches(app);
  if (!backend) return std::unexpected(backend.error());
  out.backend = *backend;
  auto redis = RedisConfig::from_arg_matches(app);
  if (!redis) return std::unexpected(redis.error());
  out.redis = *redis;
  // The queue name is written straight into the nested member, with no separate reader for the
  // queue settings.
  auto q = text_of(app, "--queue-biz-key", "queue_biz_key");
  if (!q) return std::unexpected(q.error());
  out.queue.queue_biz_key = *q;
  auto cp = text_of(app, "--config-path", "config_path");
  if (!cp) return std::unexpected(cp.error());
  out.config_path = *cp;
  return {};
}
}  // namespace

ArgsResult<RealmNodeConfig> RealmNodeConfig::from_arg_matches(const CLI::App& app) {
  RealmNodeConfig c;
  auto r = read_common(app, c);
  if (!r) return std::unexpected(r.error());
  // Read with int_of, so a wait of 0 seconds is accepted, unlike the limits that go through
  // positive_int_of.
  auto wait = int_of<uint32_t>(app, "--sync-record-wait-secs", "sync_record_wait_secs");
  if (!wait) return std::unexpected(wait.error());
  c.sync_record_wait_secs = *wait;
  return c;
}

// The two groups must not share a long name, because CLI11 refuses a second option of the same
// name. The order of the calls is the order in which the options are registered.
void RealmEdgeConfig::augment_args(CLI::App& app) {
  RPCConfig::augment_args(app);
  add_realm_common(app);
}

// The RPC settings are read first, so if several values are wrong, an error in them is the one
// reported.
ArgsResult<RealmEdgeConfig> RealmEdgeConfig::from_arg_matches(const CLI::App& app) {
  RealmEdgeConfig c;
  auto rpc = RPCConfig::from_arg_matches(app);
  if (!rpc) return std::unexpected(rpc.error());
  c.rpc = *rpc;
  auto r = read_common(app, c);
  if (!r) return std::unexpected(r.error());
  return c;
}

// --- debug texts -------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const CoordinatorQueueArgs& a) {
  os << "CoordinatorQueueArgs { queue_biz_key: ";
  quoted(os, a.queue_biz_key);
  return os << " }";
}

// The fields are listed by hand, so a new member is printed only once it is added here. Nested
// settings print through their own operators.
std::ostream& operator<<(std::ostream& os, const CoordinatorProcessorArgs& a) {
  os << "CoordinatorProcessorArgs { redis_uri: ";
  // The URI goes through the mask before quoting, so the printed text does not show a password in
  // the user:password form.
  quoted(os, mask_redis_uri(a.redis_uri));
  os << ", redis_pool_size: " << a.redis_pool_size << ", backend: " << a.backend << ", queue_args: " << a.queue_args
     << ", config_path: ";
  quoted(os, a.config_path);
  return os << ", max_registrations_per_block: " << a.max_registrations_per_block
            << ", max_deployments_per_block: " << a.max_deployments_per_block << " }";
}

std::ostream& operator<<(std::ostream& os, const RpcBodyLimits& a) {
  return os << "RpcBodyLimits { work_limit: " << a.work_limit << ", batch_deadline_ms: " << a.batch_deadline_ms
            << ", max_tree_bytes: " << a.max_tree_bytes
            << ", max_connections_per_address: " << a.max_connections_per_address << " }";
}

// Follows the processor's form: texts are quoted, numbers are bare, and the body limits are nested
// at the end.
std::ostream& operator<<(std::ostream& os, const CoordinatorEdgeArgs& a) {
  os << "CoordinatorEdgeArgs { redis_uri: ";
  quoted(os, mask_redis_uri(a.redis_uri));
  os << ", listen_addr: ";
  quoted(os, a.listen_addr);
  os << ", backend: " << a.backend << ", queue_args: " << a.queue_args << ", redis_pool_size: " << a.redis_pool_size
     << ", config_path: ";
  quoted(os, a.config_path);
  return os << ", max_reward_proof_jobs: " << a.max_reward_proof_jobs
            << ", reward_proof_timeout_secs: " << a.reward_proof_timeout_secs
            << ", max_queued_registrations: " << a.max_queued_registrations
            << ", max_queued_deployments: " << a.max_queued_deployments
            << ", max_queued_registration_bytes: " << a.max_queued_registration_bytes
            << ", max_queued_deployment_bytes: " << a.max_queued_deployment_bytes << ", body: " << a.body << " }";
}

// An optional limit is printed as Some(16) or None, so an unset value cannot be mistaken for zero.
std::ostream& operator<<(std::ostream& os, const RealmConfig& a) {
  os << "RealmConfig { node_id: " << a.node_id << ", realm_id: " << a.realm_id << ", max_processed_end_caps_per_block: ";
  if (a.max_processed_end_caps_per_block) os << "Some(" << *a.max_processed_end_caps_per_block << ")";
  else os << "None";
  return os << " }";
}

// The mask applied here also covers the realm node and realm edge settings, which print their
// Redis part through this operator.
std::ostream& operator<<(std::ostream& os, const RedisConfig& a) {
  os << "RedisConfig { redis_uri: ";
  quoted(os, mask_redis_uri(a.redis_uri));
  os << ", pool_size: ";
  if (a.pool_size) os << "Some(" << *a.pool_size << ")";
  else os << "None";
  return os << " }";
}

std::ostream& operator<<(std::ostream& os, const QueueConfig& a) {
  os << "QueueConfig { queue_biz_key: ";
  quoted(os, a.queue_biz_key);
  return os << " }";
}

std::ostream& operator<<(std::ostream& os, const RPCConfig& a) {
  os << "RPCConfig { listen_addr: ";
  quoted(os, a.listen_addr);
  os << ", coordinator_addr: ";
  quoted(os, a.coordinator_addr);
  return os << ", max_reward_proof_jobs: " << a.max_reward_proof_jobs
            << ", reward_proof_timeout_secs: " << a.reward_proof_timeout_secs << ", body: " << a.body << " }";
}

// Only the config path is quoted here; the texts inside nested settings are quoted by their own
// operators.
std::ostream& operator<<(std::ostream& os, const RealmNodeConfig& a) {
  os << "RealmNodeConfig { realm: " << a.realm << ", backend: " << a.backend << ", redis: " << a.redis
     << ", queue: " << a.queue << ", config_path: ";
  quoted(os, a.config_path);
  return os << ", sync_record_wait_secs: " << a.sync_record_wait_secs << " }";
}

// Prints the RPC part first, in the order in which from_arg_matches reads the groups.
std::ostream& operator<<(std::ostream& os, const RealmEdgeConfig& a) {
  os << "RealmEdgeConfig { rpc: " << a.rpc << ", realm: " << a.realm << ", backend: " << a.backend
     << ", redis: " << a.redis << ", queue: " << a.queue << ", config_path: ";
  quoted(os, a.config_path);
  return os << " }";
}

}  // namespace vyn_node::config
