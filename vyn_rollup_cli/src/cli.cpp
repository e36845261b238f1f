/*
 * Defines the program's command line with CLI11 and turns a parsed one into the options of the
 * chosen subcommand. make_command registers subcommands and flags without binding them to
 * variables; once the caller has parsed, commands_from finds the chosen subcommand and reads its
 * flags back by name. The two halves share nothing but those names and the default values, which
 * are written in both, so a change to a flag has to be made twice. Some subcommands leave both
 * steps to their own argument types. Bad values come back as ArgsError, not as exceptions.
 */
#include "cli.hpp"

#include <CLI/CLI.hpp>

#include "vyn_core/cli/decimal.hpp"
#include "vyn_core/cli/entry.hpp"

namespace vyn_rollup_cli {
namespace {

using vyn_store::store::ArgsError;
using vyn_store::store::ArgsResult;

// A CLI11 check that rejects a bad number while the command line is parsed. CLI11 takes an empty
// string as success and other text as the error. The type T sets the range, so 65536 does not fit
// a uint16_t port. The empty description adds nothing to the help text.
template <std::unsigned_integral T>
CLI::Validator decimal() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto v = vyn_core::cli::parse_decimal<T>(text);
        return v ? std::string() : v.error();
      },
      "");
}

// Adds an option that keeps its raw text. default_text is for the help output alone: default_str
// stores no result, so an option left out still counts as not given and the reader must supply the
// same fallback itself. An empty env means that no environment variable is consulted.
CLI::Option* option(CLI::App& app, const std::string& flag, const std::string& value_name, const std::string& help,
                    const std::string& env = "", const std::string& default_text = "") {
  auto* opt = app.add_option(flag, help);
  opt->type_name(value_name);
  if (!env.empty()) opt->envname(env);
  if (!default_text.empty()) opt->default_str(default_text);
  return opt;
}

// Returns the last value given, or nothing if the option is absent or not registered on this
// subcommand. CLI11 files a value from the environment among the results as well, so it counts as
// given; a value on the command line goes before it.
std::optional<std::string> given(const CLI::App& app, const std::string& flag) {
  const CLI::Option* opt = app.get_option_no_throw(flag);
  if (opt == nullptr || opt->results().empty()) return std::nullopt;
  return opt->results().back();
}

std::string text_or(const CLI::App& app, const std::string& flag, const std::string& fallback) {
  return given(app, flag).value_or(fallback);
}

// Keeps three cases apart: not given is an empty optional, a bad number is an error that names the
// flag and the text, and a good one is the value. The text is parsed again here because the
// validator only judges it and keeps no number.
template <std::unsigned_integral T>
ArgsResult<std::optional<T>> optional_decimal(const CLI::App& app, const std::string& flag) {
  auto text = given(app, flag);
  if (!text) return std::optional<T>();
  auto v = vyn_core::cli::parse_decimal<T>(*text);
  if (!v) return std::unexpected(ArgsError{"invalid value '" + *text + "' for '" + flag + "': " + v.error()});
  return std::optional<T>(*v);
}

// The fallback applies only when the option is absent; a malformed value stays an error and is
// never replaced by the default.
template <std::unsigned_integral T>
ArgsResult<T> decimal_or(const CLI::App& app, const std::string& flag, T fallback) {
  auto v = optional_decimal<T>(app, flag);
  if (!v) return std::unexpected(v.error());
  return v->value_or(fallback);
}

// The filter accepts all subcommands, so the loop sees every registered one and picks the first
// that was parsed. Null means that none was.
const CLI::App* chosen(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (sub->parsed()) return sub;
  return nullptr;
}

// For argument types that register and read their own options: T needs a static from_arg_matches
// that returns a result, and must be convertible to Commands.
template <class T>
ArgsResult<Commands> group(const CLI::App& sub) {
  auto v = T::from_arg_matches(sub);
  if (!v) return std::unexpected(v.error());
  return Commands(std::move(*v));
}

constexpr const char* kDefaultDatabaseUser = "postgres";
constexpr const char* kDefaultDatabasePassword = "mirvalth";

}  // namespace

// The value api-services really uses when no URL is given. The help text shows the masked form
// instead.
std::string default_database_url() {
  return std::string("postgres://") + kDefaultDatabaseUser + ":" + kDefaultDatabasePassword + "@localhost:5432/postgres";
}

std::string masked_database_url(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto at = url.find('@', scheme + 3);
  if (at == std::string::npos) return url;
  auto colon = url.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "****" + url.substr(at);
}

// Builds the parser and hands its ownership to the caller, who parses with it and passes it on to
// commands_from. Each subcommand name here needs its counterpart there.
std::unique_ptr<CLI::App> make_command() {
  auto app = std::make_unique<CLI::App>("", "vyn_rollup_cli");
  // Exactly one subcommand must be given; without one, parsing fails.
  app->require_subcommand(1);
  // Arguments that a subcommand does not know are not handed up to the main command.
  app->fallthrough(false);

  auto* ce = app->add_subcommand("coordinator-edge", "Run the coordinator edge node");
  vyn_node::config::CoordinatorEdgeArgs::augment_args(*ce);
  auto* cp = app->add_subcommand("coordinator-processor", "Run the coordinator processor node");
  vyn_node::config::CoordinatorProcessorArgs::augment_args(*cp);
  auto* re = app->add_subcommand("realm-edge", "Run the realm edge node");
  vyn_node::config::RealmEdgeConfig::augment_args(*re);
  auto* rp = app->add_subcommand("realm-processor", "Run the realm processor node");
  vyn_node::config::RealmNodeConfig::augment_args(*rp);

  auto* w = app->add_subcommand("worker", "Run the worker node");
  option(*w, "--config", "CONFIG", "Path to config.json file", "", "./config.json");
  // No default is shown for the key, keystore and password options, because leaving them out is a
  // state of its own: they reach the worker's options as not given.
  option(*w, "--private-key", "PRIVATE_KEY", "Private key hex string", "PRIVATE_KEY");
  option(*w, "--keystore-path", "KEYSTORE_PATH", "Path to wallet keystore file", "KEYSTORE_PATH");
  option(*w, "--wallet-password", "WALLET_PASSWORD", "Wallet password", "WALLET_PASSWORD");
  option(*w, "--recipient", "RECIPIENT", "Recipient user ID for rewards (defaults to private key derived user ID)")
      ->check(decimal<uint64_t>());
  option(*w, "--no-job-pause-ms", "MS", "Pause after a claim that found no job", "WORKER_NO_JOB_PAUSE_MS", "1000")
      ->check(decimal<uint32_t>());
  option(*w, "--cycle-pause-ms", "MS", "Pause before every claim", "WORKER_CYCLE_PAUSE_MS", "200")
      ->check(decimal<uint32_t>());

  auto* api = app->add_subcommand("api-services", "Run the API service");
  option(*api, "--host", "HOST", "Server host", "", "0.0.0.0");
  option(*api, "--port", "PORT", "Server port", "", "3000")->check(decimal<uint16_t>());
  // The default in the help is masked, so it differs on purpose from the fallback that
  // commands_from uses.
  option(*api, "--database-url", "DATABASE_URL", "Database URL", "", masked_database_url(default_database_url()));
  option(*api, "--max-connections", "MAX_CONNECTIONS", "Maximum database connections", "", "10")
      ->check(decimal<uint32_t>());
  option(*api, "--admin-token", "ADMIN_TOKEN", "Bearer token of the admin routes", "API_ADMIN_TOKEN");
  option(*api, "--telemetry-token", "TELEMETRY_TOKEN",
         "Bearer token of the telemetry route, the one the network's watchers post with", "TELEMETRY_TOKEN");
  const std::string open_help = "Take telemetry from anyone, without a token (a local test network only)";
  // A plain flag without an environment variable: it has to be set on the command line.
  api->add_flag("--telemetry-open", open_help);
  option(*api, "--statement-timeout-ms", "MS", "Longest a database statement may run (0: no limit)",
         "DB_STATEMENT_TIMEOUT_MS", "10000")
      ->check(decimal<uint32_t>());
  // 8388608 is 8 * 1024 * 1024, the form in which commands_from writes the same default.
  option(*api, "--feed-queue-bytes", "BYTES",
         "Unsent bytes after which a live-feed subscriber is disconnected", "FEED_QUEUE_BYTES", "8388608")
      ->check(decimal<uint64_t>());
  option(*api, "--max-feed-subscribers", "COUNT", "Live-feed subscribers at once; the next is refused with 503",
         "MAX_FEED_SUBSCRIBERS", "1000")
      ->check(decimal<uint32_t>());
  option(*api, "--feed-filter-keys", "COUNT", "Worker keys one live-feed subscriber's filter may list",
         "FEED_FILTER_KEYS", "1024")
      ->check(decimal<uint32_t>());
  option(*api, "--feed-filter-bytes", "BYTES", "Bytes of filter text one live-feed subscriber may hold",
         "FEED_FILTER_BYTES", "131072")
      ->check(decimal<uint64_t>());
  option(*api, "--max-http-connections", "COUNT",
         "Open HTTP connections at once, the live feeds' included; the next is answered 503", "MAX_HTTP_CONNECTIONS",
         "2048")
      ->check(decimal<uint32_t>());
  option(*api, "--max-http-connections-per-address", "COUNT",
         "Open HTTP connections one client address may hold at once; the next is answered 503",
         "MAX_HTTP_CONNECTIONS_PER_ADDRESS", "128")
      ->check(decimal<uint32_t>());
  // The validator accepts the full unsigned 64-bit range; the tighter upper limit is applied in
  // commands_from.
  option(*api, "--newest-known-checkpoint", "CHECKPOINT",
         "The network's newest checkpoint while the database holds no worker event (0: a new network); telemetry for "
         "a checkpoint beyond the newest known + 1 is refused",
         "NEWEST_KNOWN_CHECKPOINT", "0")
      ->check(decimal<uint64_t>());
  option(*api, "--reward-deadline-secs", "SECONDS",
         "How long after a checkpoint's commit its rewards wait for the events it names; then what is stored is paid",
         "REWARD_DEADLINE_SECS", "600")
      ->check(decimal<uint32_t>());

  auto* watcher =
      app->add_subcommand("watcher", "Run the watcher service for monitoring and reporting node status");
  vyn_node::watcher::WatcherArgs::augment_args(*watcher);

  auto* cs = app->add_subcommand("coordinator-processor-sync", "Sync coordinator processor from S3 backup");
  option(*cs, "--checkpoint", "CHECKPOINT", "Target checkpoint to sync to (defaults to latest)")
      ->check(decimal<uint64_t>());
  // Being required, a missing bucket already fails the parse.
  option(*cs, "--aws-bucket", "AWS_BUCKET", "AWS S3 bucket for backup storage")->required();
  // The storage backend brings its own options. They land on this same subcommand, so their names
  // must not clash with the ones added here.
  vyn_store::store::BackendConfig::augment_args(*cs);
  option(*cs, "--config-path", "CONFIG_PATH", "Path to configuration file", "", "config.json");

  auto* rs = app->add_subcommand("realm-processor-sync", "Sync realm processor from S3 backup");
  // Unlike the checkpoint, the realm has a default, 0, so leaving it out selects realm 0.
  option(*rs, "--realm-id", "REALM_ID", "", "REALM_REALM_ID", "0")->check(decimal<uint32_t>());
  option(*rs, "--checkpoint", "CHECKPOINT", "Target checkpoint to sync to (defaults to latest)")
      ->check(decimal<uint64_t>());
  option(*rs, "--aws-bucket", "AWS_BUCKET", "AWS S3 bucket for backup storage")->required();
  option(*rs, "--redis-uri", "REDIS_URI", "", "REALM_REDIS_URI", "redis://127.0.0.1:6379");
  option(*rs, "--queue-biz-key", "QUEUE_BIZ_KEY", "", "REALM_QUEUE_BIZ_KEY", "rwq0");
  vyn_store::store::BackendConfig::augment_args(*rs);
  option(*rs, "--config-path", "CONFIG_PATH", "Path to configuration file", "", "config.json");

  vyn_core::cli::add_help_subcommand(*app);
  return app;
}

// Must run after the app has parsed, since it reads the stored results. It stops at the first bad
// value and returns that error, so one call reports one problem at a time.
ArgsResult<Commands> commands_from(const CLI::App& app) {
  const CLI::App* sub = chosen(app);
  if (sub == nullptr) return std::unexpected(ArgsError{"a subcommand is required"});
  const std::string& name = sub->get_name();
  if (name == "coordinator-edge") return group<vyn_node::config::CoordinatorEdgeArgs>(*sub);
  if (name == "coordinator-processor") return group<vyn_node::config::CoordinatorProcessorArgs>(*sub);
  if (name == "realm-edge") return group<vyn_node::config::RealmEdgeConfig>(*sub);
  if (name == "realm-processor") return group<vyn_node::config::RealmNodeConfig>(*sub);
  if (name == "worker") {
    vyn_node::worker::WorkerOptions w;
    w.config = text_or(*sub, "--config", "./config.json");
    w.private_key = given(*sub, "--private-key");
    // Assigned only when given, so the field otherwise keeps its initial state.
    if (auto p = given(*sub, "--keystore-path")) w.keystore_path = *p;
    w.wallet_password = given(*sub, "--wallet-password");
    auto recipient = optional_decimal<uint64_t>(*sub, "--recipient");
    if (!recipient) return std::unexpected(recipient.error());
    // Stays empty when no recipient was named, which keeps that case apart from user ID 0.
    w.recipient = *recipient;
    auto no_job = decimal_or<uint32_t>(*sub, "--no-job-pause-ms", 1000);
    if (!no_job) return std::unexpected(no_job.error());
    // The option is a bare number; its unit is fixed here as milliseconds.
    w.no_job_pause = std::chrono::milliseconds(*no_job);
    auto cycle = decimal_or<uint32_t>(*sub, "--cycle-pause-ms", 200);
    if (!cycle) return std::unexpected(cycle.error());
    w.cycle_pause = std::chrono::milliseconds(*cycle);
    return Commands(std::move(w));
  }
  if (name == "api-services") {
    ApiServicesOptions a;
    a.host = text_or(*sub, "--host", "0.0.0.0");
    auto port = decimal_or<uint16_t>(*sub, "--port", 3000);
    if (!port) return std::unexpected(port.error());
    a.port = *port;
    // Uses the full default URL; the masked one from the help would not work for a connection.
    a.database_url = text_or(*sub, "--database-url", default_database_url());
    auto max = decimal_or<uint32_t>(*sub, "--max-connections", 10);
    if (!max) return std::unexpected(max.error());
    a.max_connections = *max;
    // Both tokens stay optional, so the service can tell an unset token from a given one.
    a.admin_token = given(*sub, "--admin-token");
    a.telemetry_token = given(*sub, "--telemetry-token");
    // get_option throws if the flag is not registered, unlike the lookup in given(), so the name
    // must stay the same as in make_command.
    a.telemetry_open = sub->get_option("--telemetry-open")->count() > 0;
    auto timeout = decimal_or<uint32_t>(*sub, "--statement-timeout-ms", 10'000);
    if (!timeout) return std::unexpected(timeout.error());
    // 0 is passed on as it is and, according to the help text, stands for no limit.
    a.statement_timeout_ms = *timeout;
    auto queue = decimal_or<uint64_t>(*sub, "--feed-queue-bytes", 8 * 1024 * 1024);
    if (!queue) return std::unexpected(queue.error());
    a.feed_queue_bytes = *queue;
    auto subscribers = decimal_or<uint32_t>(*sub, "--max-feed-subscribers", 1000);
    if (!subscribers) return std::unexpected(subscribers.error());
    a.max_feed_subscribers = *subscribers;
    auto filter_keys = decimal_or<uint32_t>(*sub, "--feed-filter-keys", 1024);
    if (!filter_keys) return std::unexpected(filter_keys.error());
    a.feed_filter_keys = *filter_keys;
    auto filter_bytes = decimal_or<uint64_t>(*sub, "--feed-filter-bytes", 128 * 1024);
    if (!filter_bytes) return std::unexpected(filter_bytes.error());
    a.feed_filter_bytes = *filter_bytes;
    auto http = decimal_or<uint32_t>(*sub, "--max-http-connections", 2048);
    if (!http) return std::unexpected(http.error());
    a.max_http_connections = *http;
    auto per_address = decimal_or<uint32_t>(*sub, "--max-http-connections-per-address", 128);
    if (!per_address) return std::unexpected(per_address.error());
    // Zero is a well-formed number and passes the validator, so it is refused here. The other
    // limits of this subcommand have no such lower bound.
    if (*per_address == 0) return std::unexpected(ArgsError{"--max-http-connections-per-address must be at least 1"});
    a.max_http_connections_per_address = *per_address;
    auto newest = decimal_or<uint64_t>(*sub, "--newest-known-checkpoint", 0);
    if (!newest) return std::unexpected(newest.error());
    // The option is read as unsigned but stored as a signed 64-bit number. 9223372036854775807
    // still fits; one more would turn negative in the cast below, so it is refused first.
    if (*newest > uint64_t(INT64_MAX))
      return std::unexpected(ArgsError{"invalid value '" + std::to_string(*newest) +
                                       "' for '--newest-known-checkpoint': beyond the largest checkpoint id"});
    a.newest_known_checkpoint = int64_t(*newest);
    auto deadline = decimal_or<uint32_t>(*sub, "--reward-deadline-secs", 600);
    if (!deadline) return std::unexpected(deadline.error());
    a.reward_deadline_secs = *deadline;
    return Commands(std::move(a));
  }
  if (name == "watcher") return group<vyn_node::watcher::WatcherArgs>(*sub);
  if (name == "coordinator-processor-sync") {
    CoordinatorProcessorSyncOptions c;
    auto checkpoint = optional_decimal<uint64_t>(*sub, "--checkpoint");
    if (!checkpoint) return std::unexpected(checkpoint.error());
    // An empty value is kept as such and, according to the help text, means the latest checkpoint.
    c.checkpoint = *checkpoint;
    // The empty fallback is not reached after a successful parse, because the option is required.
    c.aws_bucket = text_or(*sub, "--aws-bucket", "");
    // Reads back the options that BackendConfig::augment_args registered on this subcommand. Its
    // error is passed on unchanged.
    auto backend = vyn_store::store::BackendConfig::from_arg_matches(*sub);
    if (!backend) return std::unexpected(backend.error());
    c.backend = std::move(*backend);
    c.config_path = text_or(*sub, "--config-path", "config.json");
    return Commands(std::move(c));
  }
  if (name == "realm-processor-sync") {
    RealmProcessorSyncOptions r;
    auto realm = decimal_or<uint32_t>(*sub, "--realm-id", 0);
    if (!realm) return std::unexpected(realm.error());
    r.realm_id = *realm;
    auto checkpoint = optional_decimal<uint64_t>(*sub, "--checkpoint");
    if (!checkpoint) return std::unexpected(checkpoint.error());
    r.checkpoint = *checkpoint;
    r.aws_bucket = text_or(*sub, "--aws-bucket", "");
    // This fallback and the next repeat the defaults shown in the help. Values from
    // REALM_REDIS_URI and REALM_QUEUE_BIZ_KEY arrive through the same lookup and take precedence
    // over them.
    r.redis_uri = text_or(*sub, "--redis-uri", "redis://127.0.0.1:6379");
    r.queue_biz_key = text_or(*sub, "--queue-biz-key", "rwq0");
    auto backend = vyn_store::store::BackendConfig::from_arg_matches(*sub);
    if (!backend) return std::unexpected(backend.error());
    r.backend = std::move(*backend);
    r.config_path = text_or(*sub, "--config-path", "config.json");
    return Commands(std::move(r));
  }
  // Reached when a subcommand was registered and parsed but has no branch above; a new one in
  // make_command ends here until it gets its own.
  return std::unexpected(ArgsError{"unknown subcommand " + name});
}

}  // namespace vyn_rollup_cli
