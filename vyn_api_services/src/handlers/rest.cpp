/*
 * Turns HTTP requests into repository reads and writes and answers them, mostly as JSON.
 * create_router pairs each path with a handler coroutine and wraps it in http::traced. A handler
 * first reads path, query or body into typed values, and the first bad one ends the request with a
 * ready-made rejection. It then builds a repository on the shared pool, awaits it, logs a database
 * failure and hides its text behind an empty 5xx reply. Registration also proves control of the
 * key before writing, and the aggregate refresh demands an admin token before it looks at the
 * body.
 */
#include <spdlog/spdlog.h>

#include <chrono>

#include "http.hpp"
#include "vyn_rollup_utils/rpc/log_gate.hpp"
#include "util/log_text.hpp"
#include "vyn_api_services/handlers.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_prover/wallet.hpp"

namespace vyn_api_services::handlers {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace rpc = vyn_rollup_utils::rpc;
using http::Reply;
using rpc::HttpRequest;
using namespace std::chrono_literals;
using util::log_text;

namespace {

std::string debug_opt_time(const std::optional<UtcTime>& t) {
  return models::debug_optional(t, [](UtcTime v) { return models::format_rfc3339(v); });
}

// Passed as the `read` argument of optional_member and required_member. The error text returned
// here reaches the client after "<name>: " in the 400 reply, so it has to make sense to a caller.
std::expected<UtcTime, std::string> read_time(const std::string& s) { return models::parse_rfc3339(s); }
std::expected<std::string, std::string> read_text(const std::string& s) { return http::parse_text(s); }

// Unwraps an expected whose error is a Reply: on failure the handler co_returns that reply,
// otherwise `name` becomes a local that owns the value. It expands to several statements, so it
// can't be the unbraced body of an `if`, and its co_return limits it to coroutines. A comma in
// `expr` outside parentheses would split the macro argument; those inside a call's parentheses are
// fine.
#define VYN_EXTRACT(name, expr)                                 \
  auto name##_x = (expr);                                       \
  if (!name##_x) co_return std::move(name##_x.error());         \
  auto name = std::move(*name##_x)

// A text path parameter: 404 without one, 400 for one that holds a NUL character.
std::expected<std::string, Reply> path_key(const HttpRequest& req, std::string_view prefix) {
  auto key = http::path_tail(req, prefix);
  if (!key) return std::unexpected(http::empty_reply(404));
  // The NUL test runs on the decoded segment, so an escaped %00 is caught as well as a raw one. It
  // has to come before the key is used as a statement parameter, which can't carry that character.
  if (auto bad = http::nul_in_path(*key)) return std::unexpected(std::move(*bad));
  return std::move(*key);
}

// The names in `members` decide what the handler can later ask for: a key left out of this list is
// ignored by the parser, so each optional_member or required_member name has to appear here too. A
// repeated member fails the whole query with 400.
std::expected<http::Query, Reply> query_of(const HttpRequest& req, std::vector<std::string_view> members) {
  auto q = http::Query::parse(rpc::request_query(req), std::move(members));
  if (!q) return std::unexpected(http::query_rejection(q.error()));
  return std::move(*q);
}

// ---- 30.103 registration and user info ----

struct RegisterRequest {
  std::string public_key, twitter_handle, label, signature;
};

// Positions tie everything together here: slot i of the record_members result, names[i] and out[i]
// are the same member, and the final braces fill RegisterRequest in declaration order. Reordering
// one list without the others would swap values silently, since all four are strings. All four
// must be present, and the first absent or unreadable one in this order is the one reported.
std::expected<RegisterRequest, models::JsonError> register_request_from_json(const Json& j) {
  auto m = models::record_members(j, "RegisterRequest", {"public_key", "twitter_handle", "label", "signature"});
  if (!m) return std::unexpected(m.error());
  static constexpr std::string_view names[] = {"public_key", "twitter_handle", "label", "signature"};
  std::string out[4];
  for (size_t i = 0; i < 4; ++i) {
    const Json* v = (*m)[i];
    if (!v) return std::unexpected(models::missing_field(names[i]));
    auto s = models::read_string(*v);
    if (!s) return std::unexpected(std::move(s.error().under(names[i])));
    out[i] = std::move(*s);
  }
  return RegisterRequest{std::move(out[0]), std::move(out[1]), std::move(out[2]), std::move(out[3])};
}

// Serves the debug log line only. The field values come straight from the client, so the caller
// passes the result through log_text before it is written.
std::string debug_string(const RegisterRequest& r) {
  return models::DebugStruct("RegisterRequest", models::DebugStyle::Line)
      .field("public_key", models::debug_quoted(r.public_key))
      .field("twitter_handle", models::debug_quoted(r.twitter_handle))
      .field("label", models::debug_quoted(r.label))
      .field("signature", models::debug_quoted(r.signature))
      .finish();
}

// Why a registration signature does not hold, or nothing when it does: 65 bytes r ‖ s ‖ v
// over the registration message, whose signer's public-key hash must be the key named.
std::optional<std::string> signature_problem(const RegisterRequest& r) {
  std::string_view hex = r.signature;
  // At most one lower-case "0x" is dropped, and the length is judged afterwards: 65 bytes need 130
  // digits, so a prefixed signature is 132 characters long. An upper-case "0X" stays in place and
  // makes the text fail one of the checks below.
  if (hex.starts_with("0x")) hex.remove_prefix(2);
  if (hex.size() != 130) return "signature is not 130 hex digits";
  std::array<uint8_t, 65> sig{};
  for (size_t i = 0; i < 65; ++i) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nib(hex[2 * i]), lo = nib(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return "signature is not hexadecimal";
    // Two digits make one byte, the high one first: "1b" gives hi = 1 and lo = 11, and 1 << 4 | 11
    // is 27. The negative test above has to come first, because the -1 for a bad digit would
    // otherwise be shifted into the byte.
    sig[i] = uint8_t(hi << 4 | lo);
  }
  // Rebuilt from the submitted fields rather than taken from the client, so the signature covers
  // exactly the key, handle and label that would be stored. Changing any of the three after
  // signing makes recovery fail or yield another key.
  const std::string message = registration_message(r.public_key, r.twitter_handle, r.label);
  auto signer = vyn_prover::Wallet::recover_signer(
      std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()), sig);
  if (!signer) return "signature does not recover a key: " + signer.error().message;
  // Recovery alone proves little, as it can yield a key for a signature made over some other
  // message. The proof is that this key's hash, in its to_string form, equals public_key character
  // for character, so another spelling of the same hash is refused.
  if (vyn_prover::secp_public_key_hash(signer->public_key).to_string() != r.public_key)
    return "signature is not by the key of public_key";
  return std::nullopt;
}

// The order of checks fixes the answers: 415, 400 or 422 for the body, then the lookup, then the
// fields, then the signature, and only then the write. A key that is already registered is
// therefore answered before its handle and signature are examined.
asio::awaitable<Reply> register_handler(ApiService state, const HttpRequest& req) {
  VYN_EXTRACT(body, http::json_body(req));
  auto parsed = register_request_from_json(body);
  if (!parsed) co_return http::shape_rejection(parsed.error());
  const RegisterRequest& r = *parsed;
  rpc::info_gated("User registration request received for public_key: {}, twitter_handle: {}", log_text(r.public_key),
               log_text(r.twitter_handle));
  spdlog::debug("Register payload: {}", log_text(debug_string(r)));
  UserRepository users(state.pool);
  auto existing = co_await users.find_by_public_key(r.public_key);
  // The result has two layers: `!existing` means the lookup itself failed, while `*existing` tells
  // whether a user was found. Confusing the two would treat a database failure as a free key and
  // go on to register it.
  if (!existing) {
    rpc::log_gated(spdlog::level::err, {}, "Database error while checking existing user: {}", existing.error().message);
    co_return http::empty_reply(500);
  }
  if (*existing) {
    rpc::log_gated(spdlog::level::warn, {}, "User registration failed: user already exists with public_key: {}", log_text(r.public_key));
    rpc::info_gated("Existing user: {}", log_text(debug_string(**existing)));
    // A duplicate is answered with status 200, success false and a null user_id, so clients have
    // to read the body to tell it from a new registration.
    co_return http::json_reply(Json{{"success", false}, {"user_id", nullptr}});
  }
  rpc::log_gated(spdlog::level::warn, {}, "Public key not found, proceeding with registration");
  if (r.twitter_handle.empty()) {
    rpc::log_gated(spdlog::level::warn, {}, "Registration failed: empty twitter_handle");
    co_return http::empty_reply(400);
  }
  // signature_problem would refuse an empty signature as well, since 0 digits are not 130; testing
  // it here gives the log a clearer reason. An empty label passes, because only the handle and the
  // signature are tested.
  if (r.signature.empty()) {
    rpc::log_gated(spdlog::level::warn, {}, "Registration failed: empty signature");
    co_return http::empty_reply(400);
  }
  if (auto problem = signature_problem(r)) {
    rpc::log_gated(spdlog::level::warn, {}, "Registration failed: invalid signature: {}", *problem);
    co_return http::empty_reply(400);
  }
  rpc::info_gated("Validation passed, proceeding with user creation");
  // The user and its registration event are written together: a registration answered
  // with success has both, and one that failed may be sent again.
  auto created = co_await users.register_user(r.public_key, r.twitter_handle, r.label, models::utc_now());
  if (!created) {
    const auto& why = created.error();
    // The failed step changes only the log line. The client gets the same empty 500 for both and
    // may send the request again.
    if (why.step == RegistrationError::Step::User)
      rpc::log_gated(spdlog::level::err, {}, "Failed to create user: {}", log_text(why.error.message));
    else
      rpc::log_gated(spdlog::level::err, {}, "Failed to create user registration event: {}", log_text(why.error.message));
    co_return http::empty_reply(500);
  }
  // The id is optional in the returned record; without one, the reply carries an empty string
  // instead of null.
  const std::string user_id = created->id ? created->id->to_string() : std::string();
  rpc::info_gated("User created successfully: user_id={}, public_key={}, twitter_handle={}", user_id,
               log_text(r.public_key), log_text(r.twitter_handle));
  rpc::info_gated("User registration event created successfully, user_id={}, public_key={}", user_id,
               log_text(r.public_key));
  Json reply = Json::object();
  reply["success"] = true;
  reply["user_id"] = user_id;
  co_return http::json_reply(reply);
}

asio::awaitable<Reply> user_info_handler(ApiService state, const HttpRequest& req) {
  VYN_EXTRACT(q, query_of(req, {"public_key"}));
  VYN_EXTRACT(key, http::required_member<std::string>(q, "public_key", read_text));
  rpc::info_gated("User info request for public_key: {}", log_text(key));
  auto found = co_await UserRepository(state.pool).find_by_public_key(key);
  if (!found) {
    rpc::log_gated(spdlog::level::err, {}, "Database error while fetching user info: {}", found.error().message);
    co_return http::empty_reply(500);
  }
  // As in registration, the outer layer is the database outcome and the inner one the presence of
  // the user: a failed query gives 500, an unknown key 404.
  if (!*found) {
    rpc::log_gated(spdlog::level::warn, {}, "User not found for public_key: {}", log_text(key));
    co_return http::empty_reply(404);
  }
  rpc::info_gated("User info found: {}", log_text(debug_string(**found)));
  co_return http::json_reply(to_json(**found));
}

// ---- 30.104 event lists ----

std::expected<vyn_core::VJobTopic, std::string> read_topic(const std::string& s) {
  auto b = http::parse_u8(s);
  if (!b) return std::unexpected(b.error());
  auto t = vyn_core::enum_from_u8<vyn_core::VJobTopic>(*b);
  if (!t) return std::unexpected(vyn_core::invalid_enum_value_text<vyn_core::VJobTopic>(*b));
  return *t;
}

std::expected<vyn_core::ProvingJobCircuitType, std::string> read_circuit_type(const std::string& s) {
  auto b = http::parse_u8(s);
  if (!b) return std::unexpected(b.error());
  auto t = vyn_core::enum_from_u8<vyn_core::ProvingJobCircuitType>(*b);
  if (!t) return std::unexpected(vyn_core::invalid_enum_value_text<vyn_core::ProvingJobCircuitType>(*b));
  return *t;
}

// Reads enumerators by their text, for `status` and `tx_type`; `topic` and `circuit_type` are
// given as numbers and have their own readers. The message for an unknown text is built from E, so
// a new enum needs support in both models templates.
template <class E>
std::expected<E, std::string> read_enum_text(const std::string& s) {
  auto e = models::enum_from_text<E>(s);
  if (!e) return std::unexpected(models::unknown_variant_text<E>(s));
  return *e;
}

// The filters are optional, and one left out reaches the repository as nullopt. Members are read
// in the order written here, so when several are malformed the client hears about the first of
// them only.
asio::awaitable<Reply> worker_events_handler(ApiService state, const HttpRequest& req) {
  VYN_EXTRACT(q, query_of(req, {"realm_id", "status", "public_key", "topic", "circuit_type", "from_checkpoint_id",
                                "to_checkpoint_id"}));
  VYN_EXTRACT(realm_id, http::optional_member<uint64_t>(q, "realm_id", http::parse_u64));
  VYN_EXTRACT(status, http::optional_member<WorkerEventStatus>(q, "status", read_enum_text<WorkerEventStatus>));
  VYN_EXTRACT(public_key, http::optional_member<std::string>(q, "public_key", read_text));
  VYN_EXTRACT(topic, http::optional_member<vyn_core::VJobTopic>(q, "topic", read_topic));
  VYN_EXTRACT(circuit_type, http::optional_member<vyn_core::ProvingJobCircuitType>(q, "circuit_type", read_circuit_type));
  VYN_EXTRACT(from_cp, http::optional_member<int64_t>(q, "from_checkpoint_id", http::parse_i64));
  VYN_EXTRACT(to_cp, http::optional_member<int64_t>(q, "to_checkpoint_id", http::parse_i64));
  rpc::info_gated("Worker events query: {}",
               log_text(models::DebugStruct("WorkerEventsQuery", models::DebugStyle::Line)
                   .field("realm_id", models::debug_optional(realm_id))
                   .field("status", models::debug_optional(status, [](WorkerEventStatus s) { return std::string(models::debug_name(s)); }))
                   .field("public_key", models::debug_optional(public_key))
                   .field("topic", models::debug_optional(topic, [](vyn_core::VJobTopic t) { return std::string(vyn_core::name(t)); }))
                   .field("circuit_type", models::debug_optional(circuit_type, [](vyn_core::ProvingJobCircuitType t) { return std::string(vyn_core::name(t)); }))
                   .field("from_checkpoint_id", models::debug_optional(from_cp))
                   .field("to_checkpoint_id", models::debug_optional(to_cp))
                   .finish()));
  std::optional<int64_t> realm;
  // The query takes the id as unsigned, but the repository wants int64_t. Values from 2^63 up turn
  // negative: 18446744073709551615 becomes -1. Such ids match only rows stored with the same
  // conversion.
  if (realm_id) realm = int64_t(*realm_id);  // the same 64 bits
  std::optional<int16_t> topic16, circuit16;
  // An 8-bit value always fits in int16_t and stays positive: 200 remains 200, where a signed
  // 8-bit type would make it -56.
  if (topic) topic16 = int16_t(vyn_core::to_u8(*topic));
  if (circuit_type) circuit16 = int16_t(vyn_core::to_u8(*circuit_type));
  auto events = co_await WorkerEventRepository(state.pool).list(realm, status, std::nullopt, topic16, circuit16,
                                                                 from_cp, to_cp, 100, 0);
  if (!events) {
    rpc::log_gated(spdlog::level::err, {}, "Failed to retrieve worker events: {}", events.error().message);
    co_return http::empty_reply(500);
  }
  rpc::info_gated("Retrieved {} worker events", events->size());
  // Starting from an explicit array makes an empty result an empty JSON array rather than null.
  Json a = Json::array();
  for (const auto& e : *events) a.push_back(models::to_json(e));
  co_return http::json_reply(a);
}

// The time bounds and the transaction type are checked before the database is touched; malformed
// ones give 400 with the reader's message. The trailing 100 and 0 are fixed here, so no query
// member can change them.
asio::awaitable<Reply> user_events_handler(ApiService state, const HttpRequest& req) {
  VYN_EXTRACT(q, query_of(req, {"user_id", "start_time", "end_time", "tx_type"}));
  VYN_EXTRACT(user_id, http::optional_member<std::string>(q, "user_id", read_text));
  VYN_EXTRACT(start_time, http::optional_member<UtcTime>(q, "start_time", read_time));
  VYN_EXTRACT(end_time, http::optional_member<UtcTime>(q, "end_time", read_time));
  VYN_EXTRACT(tx_type, http::optional_member<UserEventTxType>(q, "tx_type", read_enum_text<UserEventTxType>));
  rpc::info_gated("User events query: {}",
               log_text(models::DebugStruct("UserEventsQuery", models::DebugStyle::Line)
                   .field("user_id", models::debug_optional(user_id))
                   .field("start_time", debug_opt_time(start_time))
                   .field("end_time", debug_opt_time(end_time))
                   .field("tx_type", models::debug_optional(tx_type, [](UserEventTxType t) { return std::string(models::debug_name(t)); }))
                   .finish()));
  auto events =
      co_await UserEventRepository(state.pool).list(user_id, std::nullopt, tx_type, start_time, end_time, 100, 0);
  if (!events) {
    rpc::log_gated(spdlog::level::err, {}, "Failed to retrieve user events: {}", events.error().message);
    co_return http::empty_reply(500);
  }
  Json a = Json::array();
  for (const auto& e : *events) a.push_back(models::to_json(e));
  co_return http::json_reply(a);
}

// ---- 30.105 event aggregations ----

struct AggregationQuery {
  std::optional<UtcTime> start_time, end_time;
  std::string bucket;
};

// A plain function rather than a coroutine, so VYN_EXTRACT and its co_return can't be used and
// each error is passed on by hand. The errors are finished replies, which the calling handler
// sends unchanged.
std::expected<AggregationQuery, Reply> aggregation_query(const HttpRequest& req) {
  auto q = query_of(req, {"start_time", "end_time", "bucket"});
  if (!q) return std::unexpected(std::move(q.error()));
  AggregationQuery a;
  auto s = http::optional_member<UtcTime>(*q, "start_time", read_time);
  if (!s) return std::unexpected(std::move(s.error()));
  auto e = http::optional_member<UtcTime>(*q, "end_time", read_time);
  if (!e) return std::unexpected(std::move(e.error()));
  // `bucket` is the one member that must be present. Leaving it out gives 400 with a reason,
  // "missing field `bucket`", whereas an unknown bucket name later gives 400 with an empty body.
  auto b = http::required_member<std::string>(*q, "bucket", read_text);
  if (!b) return std::unexpected(std::move(b.error()));
  return AggregationQuery{*s, *e, std::move(*b)};
}

std::string debug_string(const AggregationQuery& a) {
  return models::DebugStruct("AggregationQuery", models::DebugStyle::Line)
      .field("start_time", debug_opt_time(a.start_time))
      .field("end_time", debug_opt_time(a.end_time))
      .field("bucket", models::debug_quoted(a.bucket))
      .finish();
}

asio::awaitable<Reply> worker_events_aggregations_handler(ApiService state, const HttpRequest& req) {
  VYN_EXTRACT(q, aggregation_query(req));
  rpc::info_gated("Worker events aggregations query: {}", log_text(debug_string(q)));
  // Only names that convert to a bucket value get past this point; the repository receives that
  // value and not the client's text.
  const auto bucket = event_bucket_from_text(q.bucket);
  if (!bucket) co_return http::empty_reply(400);
  auto rows = co_await WorkerEventAggregationRepository(state.pool)
                  .get_aggregations(*bucket, std::nullopt, std::nullopt, q.start_time, q.end_time, 100);
  if (!rows) {
    rpc::log_gated(spdlog::level::err, {}, "Failed to retrieve worker events aggregations: {}", rows.error().message);
    co_return http::empty_reply(500);
  }
  co_return http::json_reply(to_json_array(*rows));
}

asio::awaitable<Reply> user_events_aggregations_handler(ApiService state, const HttpRequest& req) {
  VYN_EXTRACT(q, aggregation_query(req));
  rpc::info_gated("User events aggregations query: {}", log_text(debug_string(q)));
  const auto bucket = event_bucket_from_text(q.bucket);
  if (!bucket) co_return http::empty_reply(400);
  auto rows = co_await UserEventAggregationRepository(state.pool).get_aggregations(*bucket, q.start_time, q.end_time, 100);
  if (!rows) {
    rpc::log_gated(spdlog::level::err, {}, "Failed to retrieve user events aggregations: {}", rows.error().message);
    co_return http::empty_reply(500);
  }
  co_return http::json_reply(to_json_array(*rows));
}

// ---- 30.106 network statistics ----

asio::awaitable<Reply> stats_handler(ApiService state, const HttpRequest& req) {
  rpc::info_gated("Stats request received");
  // The clock is read once, so both counts and the reported timestamp refer to the same moment.
  // The window is 86400 seconds: at 12:00 on one day it starts at 12:00 the day before.
  const UtcTime now = models::utc_now();
  const UtcTime start = now - 86400s;
  rpc::info_gated("Generating stats for period: {} to {}", models::format_rfc3339(start), models::format_rfc3339(now));
  // A figure that cannot be read makes the answer 503: a zero would read as a true zero.
  bool failed = false;
  int64_t workers = 0;
  auto wc = co_await WorkerEventRepository(state.pool).count(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                             std::nullopt, start, now);
  if (wc) {
    workers = *wc;
    rpc::info_gated("Worker events count (24h): {}", workers);
  } else {
    // A failure is recorded but doesn't end the handler, so the remaining figures are still tried
    // and one request logs every read that fails.
    failed = true;
    rpc::log_gated(spdlog::level::err, {}, "Failed to count worker events: {}", wc.error().message);
  }
  int64_t users = 0;
  // This count is given a cap of 1000, unlike the worker count above, so the two figures shouldn't
  // be compared as if they were measured alike.
  auto uc = co_await UserEventRepository(state.pool).count_capped(start, now, 1000);
  if (uc) {
    users = *uc;
    rpc::info_gated("User events count (24h): len={}", users);
  } else {
    failed = true;
    rpc::log_gated(spdlog::level::err, {}, "Failed to list user events: {}", uc.error().message);
  }
  Json map = Json::object();
  map["status"] = "ok";
  map["worker_events_24h"] = workers;
  map["user_events_24h"] = users;
  map["timestamp"] = models::format_rfc3339(now, models::UtcSuffix::Offset);
  int64_t height = 0;
  auto mc = co_await TpsRepository(state.pool).get_max_checkpoint();
  if (mc) {
    height = *mc;
    rpc::info_gated("Block height (max checkpoint): {}", height);
  } else {
    failed = true;
    rpc::log_gated(spdlog::level::err, {}, "Failed to get max checkpoint: {}", mc.error().message);
  }
  // Checked only after the last of the three reads; the map filled so far is dropped, and no
  // partial figures are sent.
  if (failed) co_return http::empty_reply(503);
  map["block_height"] = height;
  rpc::info_gated("Stats generated successfully: worker_events_24h={}, user_events_24h={}, block_height={}", workers,
               users, height);
  spdlog::debug("Stats response: {}", map.dump());
  co_return http::json_reply(map);
}

// ---- 30.107 realm statistics ----

asio::awaitable<Reply> global_realm_stats_handler(ApiService state, const HttpRequest& req) {
  rpc::info_gated("Global realm stats request received");
  auto s = co_await RealmStatsRepository(state.pool).get_global_realm_stats();
  if (!s) {
    rpc::log_gated(spdlog::level::err, {}, "Failed to retrieve global realm stats: {}", s.error().message);
    co_return http::empty_reply(500);
  }
  rpc::info_gated("Retrieved global realm stats: {}", debug_string(*s));
  co_return http::json_reply(to_json(*s));
}

asio::awaitable<Reply> realm_stats_handler(ApiService state, const HttpRequest& req) {
  auto tail = http::path_tail(req, "/stats/realms/");
  if (!tail) co_return http::empty_reply(404);
  auto realm = http::parse_i64(*tail);
  // The id is read as signed, the form that worker_events_handler converts its realm_id to. Unlike
  // the other failures here, this one explains itself to the client, quoting the decoded segment.
  if (!realm)
    co_return http::text_reply(
        400, fmt::format("Invalid URL: Cannot parse `{}` to a signed 64-bit integer: {}", *tail, realm.error()));
  rpc::info_gated("Realm stats request for realm_id: {}", *realm);
  auto s = co_await RealmStatsRepository(state.pool).get_realm_stats(*realm);
  if (!s) {
    rpc::log_gated(spdlog::level::err, {}, "Failed to retrieve realm stats for realm_id {}: {}", *realm, s.error().message);
    co_return http::empty_reply(500);
  }
  rpc::info_gated("Retrieved realm stats: {}", debug_string(*s));
  co_return http::json_reply(to_json(*s));
}

// ---- 30.108 worker statistics ----

asio::awaitable<Reply> worker_stats_handler(ApiService state, const HttpRequest& req) {
  VYN_EXTRACT(key, path_key(req, "/stats/workers/"));
  rpc::info_gated("Worker stats request for worker: {}", log_text(key));
  auto s = co_await WorkerStatsRepository(state.pool).get_worker_stats(key);
  if (!s) {
    rpc::log_gated(spdlog::level::err, {}, "Failed to retrieve worker stats for worker {}: {}", log_text(key), s.error().message);
    co_return http::empty_reply(500);
  }
  rpc::info_gated("Retrieved worker stats: {}", log_text(debug_string(*s)));
  co_return http::json_reply(to_json(*s));
}

// ---- 30.109 worker rewards ----

asio::awaitable<Reply> worker_rewards_handler(ApiService state, const HttpRequest& req) {
  // The path is read before the query, so a bad key is reported even when checkpoint_id is wrong
  // too. checkpoint_id has no default: without it the reply is 400.
  VYN_EXTRACT(key, path_key(req, "/rewards/"));
  VYN_EXTRACT(q, query_of(req, {"checkpoint_id"}));
  VYN_EXTRACT(checkpoint_id, http::required_member<int64_t>(q, "checkpoint_id", http::parse_i64));
  rpc::info_gated("Worker rewards request for worker: {}, checkpoint_id: {}", log_text(key), checkpoint_id);
  auto w = co_await WorkerRewardsRepository(state.pool).get_worker_rewards(key, checkpoint_id);
  if (!w) {
    rpc::log_gated(spdlog::level::err, {}, "Failed to retrieve worker rewards for worker {} with checkpoint_id {}: {}", log_text(key),
                  checkpoint_id, w.error().message);
    co_return http::empty_reply(500);
  }
  rpc::info_gated("Retrieved worker rewards: {}", log_text(debug_string(*w)));
  co_return http::json_reply(to_json(*w));
}

asio::awaitable<Reply> worker_rewards_aggregations_handler(ApiService state, const HttpRequest& req) {
  VYN_EXTRACT(key, path_key(req, "/rewards_aggregations/"));
  VYN_EXTRACT(q, query_of(req, {"bucket", "start_time", "end_time", "limit"}));
  VYN_EXTRACT(bucket, http::required_member<std::string>(q, "bucket", read_text));
  VYN_EXTRACT(start_time, http::optional_member<UtcTime>(q, "start_time", read_time));
  VYN_EXTRACT(end_time, http::optional_member<UtcTime>(q, "end_time", read_time));
  VYN_EXTRACT(limit, http::optional_member<int64_t>(q, "limit", http::parse_i64));
  rpc::info_gated("Worker rewards aggregations request for worker: {}, bucket: {}", log_text(key), log_text(bucket));
  const auto view = reward_bucket_from_text(bucket);
  if (!view) {
    rpc::log_gated(spdlog::level::warn, {}, "Invalid bucket parameter: {}", log_text(bucket));
    co_return http::empty_reply(400);
  }
  // No limit means 100; any other value is pulled into 1 to 1000 instead of being refused: 0 and
  // -5 become 1, 5000 becomes 1000. The explicit int64_t is needed because the bounds are int
  // literals and the template argument couldn't be deduced.
  const int64_t effective = limit ? std::clamp<int64_t>(*limit, 1, 1000) : 100;
  auto rows = co_await WorkerRewardsAggregationRepository(state.pool)
                  .get_aggregations(key, *view, start_time, end_time, effective);
  if (!rows) {
    rpc::log_gated(spdlog::level::err, {}, "Failed to retrieve worker rewards aggregations for worker {}: {}", log_text(key),
                  rows.error().message);
    co_return http::empty_reply(500);
  }
  rpc::info_gated("Retrieved {} worker rewards aggregation entries for worker: {}", rows->size(), log_text(key));
  co_return http::json_reply(to_json_array(*rows));
}

// ---- 30.110 leaderboard ----

asio::awaitable<Reply> worker_leaderboard_handler(ApiService state, const HttpRequest& req) {
  VYN_EXTRACT(q, query_of(req, {"limit"}));
  VYN_EXTRACT(limit, http::optional_member<int64_t>(q, "limit", http::parse_i64));
  // The ceiling here is 100, equal to the default, so a client can only ask for fewer entries: 20
  // stays 20, 500 becomes 100 and 0 becomes 1.
  const int64_t effective = limit ? std::clamp<int64_t>(*limit, 1, 100) : 100;
  rpc::info_gated("Worker leaderboard request received, limit: {}", effective);
  auto rows = co_await WorkerLeaderboardRepository(state.pool).get_leaderboard_24h(effective);
  if (!rows) {
    rpc::log_gated(spdlog::level::err, {}, "Failed to retrieve worker leaderboard: {}", rows.error().message);
    co_return http::empty_reply(500);
  }
  rpc::info_gated("Retrieved {} leaderboard entries", rows->size());
  spdlog::debug("Leaderboard entries: {}", debug_string(*rows));
  co_return http::json_reply(to_json_array(*rows));
}

// ---- 30.111 refresh ----

bool admin_authorised(const ApiService& state, const HttpRequest& req) {
  // The token sits behind two layers that may each be empty, and both are tested before the double
  // dereference. Without a configured token, or with an empty one, every request is refused, so
  // the refresh endpoint is closed by default.
  return state.admin_token && *state.admin_token && http::bearer_matches(req, **state.admin_token);
}

asio::awaitable<Reply> refresh_aggregates_handler(ApiService state, const HttpRequest& req) {
  // Comes before the body is parsed, so a caller without the token gets 401 whatever was sent and
  // learns nothing about the expected shape.
  if (!admin_authorised(state, req)) {
    rpc::log_gated(spdlog::level::warn, {}, "Refused aggregate refresh request without a valid admin token");
    co_return http::empty_reply(401);
  }
  VYN_EXTRACT(body, http::json_body(req));
  std::optional<std::string> aggregate_type;
  // A body of JSON null, an object without aggregate_type and one where it is null all leave the
  // optional empty, which selects all the views below. A value of another type gives 422.
  if (!body.is_null()) {
    auto m = models::record_members(body, "RefreshAggregatesRequest", {"aggregate_type"});
    if (!m) co_return http::shape_rejection(m.error());
    const Json* v = (*m)[0];
    if (v && !v->is_null()) {
      if (!v->is_string())
        co_return http::shape_rejection(std::move(models::invalid_type(*v, "a string").under("aggregate_type")));
      aggregate_type = v->get<std::string>();
    }
  }
  rpc::info_gated("Manual aggregate refresh requested");
  std::vector<std::string> views;
  // The request text only picks from these fixed names and is never passed on as a view name
  // itself. A new view has to be added to the "all" list as well as given a branch of its own.
  if (!aggregate_type || *aggregate_type == "all") views = {"worker_rewards_1d", "worker_rewards_1w", "worker_rewards_1m"};
  else if (*aggregate_type == "1d") views = {"worker_rewards_1d"};
  else if (*aggregate_type == "1w") views = {"worker_rewards_1w"};
  else if (*aggregate_type == "1m") views = {"worker_rewards_1m"};
  else {
    rpc::log_gated(spdlog::level::warn, {}, "Invalid aggregate type requested: {}", log_text(*aggregate_type));
    co_return http::empty_reply(400);
  }
  int32_t ok = 0, failed = 0;
  nlohmann::json results = nlohmann::json::object();
  WorkerRewardsAggregationRepository repo(state.pool);
  for (const auto& view : views) {
    // Views are refreshed one after another, and a failure doesn't stop the rest. If 1d and 1m
    // succeed but 1w fails, the reply is still status 200, with success_count 2, failure_count 1
    // and the error text under worker_rewards_1w, so callers have to read the counts.
    auto r = co_await repo.refresh_aggregate(view);
    if (r) {
      rpc::info_gated("Successfully refreshed {}", view);
      results[view] = "success";
      ++ok;
    } else {
      rpc::log_gated(spdlog::level::err, {}, "Failed to refresh {}: {}", view, r.error().message);
      results[view] = "failed: " + r.error().message;
      ++failed;
    }
  }
  // A generic object: members in ascending order of their names.
  nlohmann::json reply = nlohmann::json::object();
  reply["message"] = "Aggregate refresh completed";
  reply["success_count"] = ok;
  reply["failure_count"] = failed;
  reply["results"] = std::move(results);
  reply["timestamp"] = models::format_rfc3339(models::utc_now(), models::UtcSuffix::Offset);
  // Put together by hand, so the content type has to be set here too.
  co_return Reply{200, {{"Content-Type", "application/json"}}, reply.dump()};
}

using Handler = asio::awaitable<Reply> (*)(ApiService, const HttpRequest&);

// The lambda holds its own copy of the state and each call passes another into the handler's
// coroutine, which takes it by value. The request goes by reference, which holds across the
// handler's awaits because traced gives the handler its own copy.
rpc::RouteHandler route(const ApiService& state, Handler h) {
  return http::traced([state, h](const HttpRequest& req) { return h(state, req); });
}

std::expected<void, std::string> add(Router& router, bhttp::verb method, std::string pattern, const ApiService& state,
                                     Handler h) {
  auto r = router.add(method, std::move(pattern), route(state, h));
  if (!r) return std::unexpected(r.error().message);
  return {};
}

}  // namespace

// The exact bytes a client has to sign: a fixed first line, then the three fields, joined by
// newlines with none added at the end. For key "k", handle "h" and an empty label the text is "vyn
// registration\nk\nh\n". Any change to the wording, order or separators invalidates signatures
// made by existing clients.
std::string registration_message(std::string_view public_key, std::string_view twitter_handle,
                                 std::string_view label) {
  return fmt::format("vyn registration\n{}\n{}\n{}", public_key, twitter_handle, label);
}

std::expected<void, std::string> create_router(Router& router, const ApiService& state) {
  using V = bhttp::verb;
  const std::tuple<V, const char*, Handler> table[] = {
      {V::post, "/register", register_handler},
      {V::get, "/user_info", user_info_handler},
      {V::get, "/worker_events", worker_events_handler},
      {V::get, "/user_events", user_events_handler},
      {V::get, "/worker_events_aggregations", worker_events_aggregations_handler},
      {V::get, "/user_events_aggregations", user_events_aggregations_handler},
      {V::get, "/stats", stats_handler},
      {V::get, "/stats/realms", global_realm_stats_handler},
      {V::get, "/stats/realms/*", realm_stats_handler},
      {V::get, "/stats/workers/*", worker_stats_handler},
      {V::get, "/rewards/*", worker_rewards_handler},
      {V::get, "/rewards_aggregations/*", worker_rewards_aggregations_handler},
      {V::get, "/leaderboard/workers", worker_leaderboard_handler},
      {V::post, "/admin/refresh_aggregates", refresh_aggregates_handler},
  };
  for (const auto& [m, p, h] : table) {
    auto r = add(router, m, p, state, h);
    // Stops at the first route the router refuses and returns its message. Routes added before it
    // stay in the router, so after an error the caller holds a partly filled one.
    if (!r) return r;
  }
  return {};
}

}  // namespace vyn_api_services::handlers
