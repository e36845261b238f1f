/*
 * Declares the watcher's options with their environment variables and defaults, reads them back
 * into WatcherArgs and turns those into a WatcherConfig with a parsed node type. augment_args has
 * to run on the CLI app before parsing, because from_arg_matches then looks up each option by its
 * long name; from_args comes last. Printing a config replaces the telemetry token with a mask and
 * passes both URLs through masking helpers.
 */
#include "vyn_node/watcher/config.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "vyn_node/config/options.hpp"
#include "vyn_store/queue/connection.hpp"

namespace vyn_node::watcher {

using vyn_store::store::ArgsError;

namespace {

const std::string GROUP = "WatcherArgs";

// Plain unsigned decimal, an optional leading "+".
std::optional<uint64_t> parse_u64(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is removed here: "+7" gives 7, while "+", "++7"
  // and "-1" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // position is checked too; without that "12x" would pass as 12. A number past 64 bits is caught
  // by ec.
  if (ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// Both periods and pool sizes of 0 leave the watcher unable to work: refused here.
CLI::Validator positive_u64() {
  // CLI11 takes an empty string from the check as acceptance and any other text as the error to
  // show.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto v = parse_u64(text);
        if (!v) return "Value " + text + " is not an unsigned integer of 64 bits";
        if (*v == 0) return "Value 0 is not allowed: at least 1";
        return {};
      },
      "UINT");
}

// No variable is bound to the option, so its value stays in CLI11 until text_of fetches it. An
// empty default_text registers no default, and text_of then reports the option as missing when it
// is not given.
CLI::Option* add(CLI::App& app, const std::string& long_name, const std::string& env, const std::string& value_name,
                 const std::string& help, const std::string& default_text) {
  auto* opt = app.add_option(long_name, help);
  opt->envname(env)->type_name(value_name)->group(GROUP);
  if (!default_text.empty()) opt->default_str(default_text);
  return opt;
}

ArgsError missing(std::string_view id) {
  return ArgsError{"the following required argument was not provided: " + std::string(id)};
}

// Prefers a value given by the user, then the default, and otherwise reports the argument as
// missing. Of several given values the last wins: "a" then "b" yields "b". An option that was
// never registered is reported as missing as well.
ArgsResult<std::string> text_of(const CLI::App& app, const std::string& long_name, std::string_view id) {
  const CLI::Option* opt = app.get_option_no_throw(long_name);
  if (opt == nullptr) return std::unexpected(missing(id));
  if (!opt->results().empty()) return opt->results().back();
  if (!opt->get_default_str().empty()) return opt->get_default_str();
  return std::unexpected(missing(id));
}

// A default passes through the same parser as a given value. Zero is accepted here, since refusing
// it is the task of the validator attached to the option.
ArgsResult<uint64_t> u64_of(const CLI::App& app, const std::string& long_name, std::string_view id) {
  auto t = text_of(app, long_name, id);
  if (!t) return std::unexpected(t.error());
  auto v = parse_u64(*t);
  if (!v) return std::unexpected(ArgsError{"invalid value '" + *t + "' for '" + long_name + "'"});
  return *v;
}

// Escapes quotes and backslashes only, so a"b prints as "a\"b"; other characters, line breaks
// included, go out unchanged.
void quoted(std::ostream& os, const std::string& s) {
  os << '"';
  for (char c : s) {
    if (c == '"' || c == '\\') os << '\\';
    os << c;
  }
  os << '"';
}

// Shows whether a token is set without showing any of it.
std::string_view masked_token(const std::optional<std::string>& token) { return token ? "Some(\"***\")" : "None"; }

// A URL that does not parse still goes through the text mask, so the raw string is not printed in
// either case.
std::string masked_url(const std::string& url) {
  auto parsed = vyn_store::queue::parse_redis_url(url);
  if (parsed) return parsed->redacted();
  return config::mask_redis_uri(url);
}

}  // namespace

// Case does not matter, so "realm" and "REALM" give the same type; the error repeats the text as
// it was given.
NodeResult<NodeType> node_type_from_str(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values other than EOF, and the unsigned char parameter
  // keeps bytes above 127 from becoming negative.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "coordinator") return NodeType::Coordinator;
  if (lower == "realm") return NodeType::Realm;
  return std::unexpected(NodeError("Invalid node type: " + std::string(text)));
}

// node_type_from_str reads these names back, since it ignores case. The telemetry records carry
// them as "node_type", so a change here also changes what the service receives.
std::string_view node_type_name(NodeType t) { return t == NodeType::Realm ? "Realm" : "Coordinator"; }

std::ostream& operator<<(std::ostream& os, NodeType t) { return os << node_type_name(t); }

void WatcherArgs::augment_args(CLI::App& app) {
  // The defaults come from a default-built WatcherArgs, so changing one there changes both the
  // help text and the value that text_of falls back to.
  const WatcherArgs d;
  add(app, "--node-id", "WATCHER_NODE_ID", "NODE_ID", "Unique identifier for this watcher instance", "")->required();
  add(app, "--node-type", "WATCHER_NODE_TYPE", "NODE_TYPE", "Type of node being monitored (coordinator, realm, worker)",
      "")
      ->required()
      ->check(CLI::IsMember({"coordinator", "realm", "worker"}));
  add(app, "--api-endpoint", "WATCHER_API_ENDPOINT", "API_ENDPOINT", "Data center API endpoint for reporting",
      d.api_endpoint);
  add(app, "--telemetry-token", "TELEMETRY_TOKEN", "TELEMETRY_TOKEN",
      "Bearer token of the API service's telemetry endpoint (the one the service was started with)", "");
  add(app, "--redis-url", "WATCHER_REDIS_URL", "REDIS_URL", "Redis connection URL", d.redis_url);
  add(app, "--redis-pool-size", "WATCHER_REDIS_POOL_SIZE", "REDIS_POOL_SIZE", "Size of Redis connection pool",
      std::to_string(d.redis_pool_size))
      ->check(positive_u64());
  add(app, "--queue-name", "WATCHER_QUEUE_NAME", "QUEUE_NAME", "Name of the RSMQ queue", d.queue_name);
  add(app, "--block-sync-interval", "WATCHER_BLOCK_SYNC_INTERVAL", "BLOCK_SYNC_INTERVAL",
      "Interval in seconds for syncing block height", std::to_string(d.block_sync_interval))
      ->check(positive_u64());
  add(app, "--dead-letter-limit", "WATCHER_DEAD_LETTER_LIMIT", "DEAD_LETTER_LIMIT",
      "Most entries kept in the dead-letter queue; the oldest are dropped first", std::to_string(d.dead_letter_limit))
      ->check(positive_u64());
  add(app, "--dead-letter-bytes", "WATCHER_DEAD_LETTER_BYTES", "DEAD_LETTER_BYTES",
      "Most bytes of entries kept in the dead-letter queue; the oldest are dropped first (the newest is kept)",
      std::to_string(d.dead_letter_bytes))
      ->check(positive_u64());
  // The backend registers its own options on the same app, and from_arg_matches has it read them
  // from there again.
  BackendConfig::augment_args(app);
}

ArgsResult<WatcherArgs> WatcherArgs::from_arg_matches(const CLI::App& app) {
  WatcherArgs a;
// Stores the value or returns the error from the enclosing function, so the first missing or
// malformed option ends the reading. The do/while makes each use a single statement.
#define VYN_WATCHER_TRY(field, expr)                     \
  do {                                                   \
    auto vyn_v_ = (expr);                                \
    if (!vyn_v_) return std::unexpected(vyn_v_.error()); \
    field = std::move(*vyn_v_);                          \
  } while (0)
  VYN_WATCHER_TRY(a.node_id, text_of(app, "--node-id", "node_id"));
  VYN_WATCHER_TRY(a.node_type, text_of(app, "--node-type", "node_type"));
  VYN_WATCHER_TRY(a.api_endpoint, text_of(app, "--api-endpoint", "api_endpoint"));
  // The token is optional: the error for a missing one is dropped, and an empty one counts as not
  // set, which leaves telemetry_token without a value.
  if (auto token = text_of(app, "--telemetry-token", "telemetry_token"); token && !token->empty())
    a.telemetry_token = std::move(*token);
  VYN_WATCHER_TRY(a.redis_url, text_of(app, "--redis-url", "redis_url"));
  VYN_WATCHER_TRY(a.redis_pool_size, u64_of(app, "--redis-pool-size", "redis_pool_size"));
  VYN_WATCHER_TRY(a.queue_name, text_of(app, "--queue-name", "queue_name"));
  VYN_WATCHER_TRY(a.block_sync_interval, u64_of(app, "--block-sync-interval", "block_sync_interval"));
  VYN_WATCHER_TRY(a.dead_letter_limit, u64_of(app, "--dead-letter-limit", "dead_letter_limit"));
  VYN_WATCHER_TRY(a.dead_letter_bytes, u64_of(app, "--dead-letter-bytes", "dead_letter_bytes"));
  VYN_WATCHER_TRY(a.backend, BackendConfig::from_arg_matches(app));
#undef VYN_WATCHER_TRY
  return a;
}

// An unknown node type is the only failure. The arguments are taken by value so that their strings
// can be moved into the config.
NodeResult<WatcherConfig> WatcherConfig::from_args(WatcherArgs args) {
  auto type = node_type_from_str(args.node_type);
  if (!type) return std::unexpected(type.error());
  WatcherConfig c;
  c.node_id = std::move(args.node_id);
  c.node_type = *type;
  c.api_endpoint = std::move(args.api_endpoint);
  c.telemetry_token = std::move(args.telemetry_token);
  c.redis_url = std::move(args.redis_url);
  c.redis_pool_size = args.redis_pool_size;
  c.block_sync_interval = args.block_sync_interval;
  c.dead_letter_limit = args.dead_letter_limit;
  c.dead_letter_bytes = args.dead_letter_bytes;
  c.backend = std::move(args.backend);
  return c;
}

std::ostream& operator<<(std::ostream& os, const WatcherConfig& c) {
  os << "WatcherConfig { node_id: ";
  quoted(os, c.node_id);
  os << ", node_type: " << c.node_type << ", api_endpoint: ";
  quoted(os, config::mask_redis_uri(c.api_endpoint));
  os << ", telemetry_token: " << masked_token(c.telemetry_token) << ", redis_url: ";
  quoted(os, masked_url(c.redis_url));
  return os << ", redis_pool_size: " << c.redis_pool_size << ", block_sync_interval: " << c.block_sync_interval
            << ", dead_letter_limit: " << c.dead_letter_limit << ", backend: " << c.backend << " }";
}

// Prints the same fields as operator<<, one to a line, with the same masks. The two are written
// out separately, so a new field that holds a secret has to be masked in both.
std::string pretty_debug(const WatcherConfig& c) {
  std::ostringstream os;
  os << "WatcherConfig {\n    node_id: ";
  quoted(os, c.node_id);
  os << ",\n    node_type: " << c.node_type << ",\n    api_endpoint: ";
  quoted(os, config::mask_redis_uri(c.api_endpoint));  // an endpoint may carry credentials too
  os << ",\n    telemetry_token: " << masked_token(c.telemetry_token) << ",\n    redis_url: ";
  quoted(os, masked_url(c.redis_url));
  os << ",\n    redis_pool_size: " << c.redis_pool_size << ",\n    block_sync_interval: " << c.block_sync_interval
     << ",\n    dead_letter_limit: " << c.dead_letter_limit << ",\n    backend: " << c.backend << ",\n}";
  return os.str();
}

}  // namespace vyn_node::watcher
