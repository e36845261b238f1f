#include <spdlog/spdlog.h>

#include <charconv>
#include <cmath>

#include "http.hpp"
#include "util/log_text.hpp"
#include "vyn_api_services/handlers.hpp"
#include "vyn_rollup_utils/rpc/log_gate.hpp"

namespace vyn_api_services::handlers {

namespace asio = boost::asio;
namespace rpc = vyn_rollup_utils::rpc;
using http::Reply;

namespace {

// What became of the events of one post: stored, failed in the database, or refused.
struct Tally {
  uint64_t stored = 0;
  size_t failed = 0, refused = 0;
  std::optional<std::string> first_error;

  void fail(std::string error) {
    ++failed;
    note(std::move(error));
  }
  void refuse(std::string error) {
    ++refused;
    note(std::move(error));
  }
  void note(std::string error) {
    if (!first_error) first_error = std::move(error);
  }
  unsigned status() const {
    if (failed + refused == 0) return 200;
    if (stored > 0) return 207;
    // Retrying helps after a database failure, never after a refusal.
    return failed > 0 ? 503 : 422;
  }
};

// Event bodies (metadata up to the body limit) only at debug level, cut.
template <class E>
void log_event_body(std::string_view kind, size_t i, size_t n, const E& e) {
  if (spdlog::should_log(spdlog::level::debug))
    spdlog::debug("{} event {}/{}: {}", kind, i, n, util::log_text(models::debug_string(e)));
}

// The checkpoint whose pool a GUTA user event would count in: the reward task matches the
// text of its metadata's `checkpoint_id` with a checkpoint's decimal text. A value that can
// equal no such text names none.
std::optional<int64_t> guta_checkpoint(const models::UserEvent& e) {
  if (e.tx_type != models::UserEventTxType::Guta || !e.metadata || !e.metadata->is_object()) return std::nullopt;
  auto it = e.metadata->find("checkpoint_id");
  if (it == e.metadata->end()) return std::nullopt;
  const Json& v = *it;
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(u);
  }
  if (v.is_number_float()) {
    // The database may write an integral number stored with an exponent as plain digits.
    const double d = v.get<double>();
    if (!(d >= -0x1p63 && d < 0x1p63) || d != std::trunc(d)) return std::nullopt;
    return int64_t(d);
  }
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    int64_t n = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || p != text.data() + text.size() || std::to_string(n) != text) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// Nothing when the event may be stored; else why not. A checkpoint far ahead would make
// every checkpoint before it payable at once, or fill a pool no worker event will reach.
asio::awaitable<DbResult<std::optional<std::string>>> beyond_newest(const ApiService& state, int64_t checkpoint) {
  auto newest = co_await state.newest_checkpoint->refuses(state.pool, checkpoint);
  if (!newest) co_return std::unexpected(newest.error());
  if (!*newest) co_return std::optional<std::string>{};
  co_return std::optional<std::string>(
      fmt::format("checkpoint_id {} is beyond the newest known checkpoint {} + 1", checkpoint, **newest));
}

enum class Stored { Now, Before, Not };

// Refuses an event whose checkpoint is beyond the newest known + 1, else inserts it; the
// tally counts what became of it.
template <class Event, class Repository>
asio::awaitable<Stored> store_event(const ApiService& state, const Repository& repo, const Event& e,
                                    std::optional<int64_t> checkpoint, std::string_view kind, Tally& tally) {
  DbResult<std::optional<std::string>> beyond = std::optional<std::string>{};
  if (checkpoint) beyond = co_await beyond_newest(state, *checkpoint);
  if (beyond && *beyond) {
    rpc::log_gated(spdlog::level::warn, {}, "Refused {} event: {}", kind, **beyond);
    tally.refuse(std::move(**beyond));
    co_return Stored::Not;
  }
  DbResult<std::optional<Event>> r = std::unexpected(DbError{});
  if (beyond) r = co_await repo.create(e);
  else r = std::unexpected(beyond.error());
  if (!r) {
    rpc::log_gated(spdlog::level::err, {}, "Failed to insert {} event: {}", kind, util::log_text(r.error().message));
    tally.fail(r.error().message);
    co_return Stored::Not;
  }
  ++tally.stored;
  co_return *r ? Stored::Now : Stored::Before;
}

}  // namespace

asio::awaitable<TelemetryAnswer> receive_events(const ApiService& state, const models::TelemetryPayload& payload) {
  const size_t nw = payload.worker_events ? payload.worker_events->size() : 0;
  const size_t nu = payload.user_events ? payload.user_events->size() : 0;
  spdlog::debug("Telemetry events received: worker_events={}, user_events={}", nw, nu);
  if (spdlog::should_log(spdlog::level::debug))
    spdlog::debug("Telemetry payload: {}", util::log_text(models::debug_string(payload)));
  Tally tally;
  // Only what was stored now reaches the feeds: an event stored before was sent then.
  std::vector<const models::WorkerEvent*> stored_workers;
  std::vector<const models::UserEvent*> stored_users;
  if (payload.worker_events) {
    spdlog::debug("Processing {} worker events", nw);
    WorkerEventRepository repo(state.pool);
    size_t i = 0;
    for (const auto& e : *payload.worker_events) {
      spdlog::debug("Processing worker event {}/{}: job_id={}, checkpoint_id={}", ++i, nw, e.job_id.debug_string(),
                    e.checkpoint_id);
      log_event_body("Worker", i, nw, e);
      const Stored stored = co_await store_event(state, repo, e, e.checkpoint_id, "worker", tally);
      if (stored == Stored::Not) continue;
      state.newest_checkpoint->stored(e.checkpoint_id);
      if (stored == Stored::Now) {
        stored_workers.push_back(&e);
        spdlog::debug("Worker event inserted successfully: job_id={}", e.job_id.debug_string());
      } else {
        spdlog::debug("Worker event {} was stored before: job_id={}", util::log_text(*e.event_id),
                      e.job_id.debug_string());
      }
    }
  }
  if (payload.user_events) {
    spdlog::debug("Processing {} user events", nu);
    UserEventRepository repo(state.pool);
    size_t i = 0;
    for (const auto& e : *payload.user_events) {
      spdlog::debug("Processing user event {}/{}: user_id={}, tx_type={}", ++i, nu, util::log_text(e.user_id),
                    models::debug_name(e.tx_type));
      log_event_body("User", i, nu, e);
      const Stored stored = co_await store_event(state, repo, e, guta_checkpoint(e), "user", tally);
      if (stored == Stored::Now) {
        stored_users.push_back(&e);
        spdlog::debug("User event inserted successfully: user_id={}, tx_type={}", util::log_text(e.user_id),
                      models::debug_name(e.tx_type));
      } else if (stored == Stored::Before) {
        spdlog::debug("User event {} was stored before: user_id={}, tx_type={}", util::log_text(*e.event_id),
                      util::log_text(e.user_id), models::debug_name(e.tx_type));
      }
    }
  }
  const size_t nc = payload.checkpoint_commits ? payload.checkpoint_commits->size() : 0;
  if (payload.checkpoint_commits) {
    // What a checkpoint's payment waits for; nothing of it goes to the feeds.
    spdlog::debug("Processing {} checkpoint commits", nc);
    CheckpointCommitRepository repo(state.pool);
    for (const auto& c : *payload.checkpoint_commits) {
      const Stored stored = co_await store_event(state, repo, c, c.checkpoint_id, "checkpoint commit", tally);
      if (stored == Stored::Not) continue;
      state.newest_checkpoint->stored(c.checkpoint_id);
      const char* outcome = stored == Stored::Now ? "inserted successfully" : "was stored before";
      if (c.realm_id)
        spdlog::debug("Checkpoint commit of realm {} {}: checkpoint_id={}, {} completed jobs", *c.realm_id, outcome,
                      c.checkpoint_id, c.completed_jobs.size());
      else
        spdlog::debug("Checkpoint commit {}: checkpoint_id={}, {} completed jobs, {} aggregates of {} realms", outcome,
                      c.checkpoint_id, c.completed_jobs.size(), c.aggregates, c.realms.size());
    }
  }
  if (payload.worker_events) {
    spdlog::debug("Broadcasting {} worker events to WebSocket subscribers", stored_workers.size());
    for (const auto* e : stored_workers) state.worker_event_manager->broadcast_event(*e);
  }
  if (payload.user_events) {
    spdlog::debug("Broadcasting {} user events to WebSocket subscribers", stored_users.size());
    for (const auto* e : stored_users) state.user_event_manager->broadcast_event(*e);
  }
  TelemetryAnswer answer{tally.status(), models::TelemetryResponse{tally.status() == 200, tally.stored},
                         tally.first_error};
  if (answer.status == 200)
    spdlog::debug("Telemetry processing completed successfully: processed {} events", tally.stored);
  else
    rpc::log_gated(spdlog::level::warn, {}, "Telemetry processing incomplete: stored {} of {} events", tally.stored,
                   nw + nu + nc);
  co_return answer;
}

namespace {

asio::awaitable<Reply> receive_events_handler(ApiService state, const rpc::HttpRequest& req) {
  // Only the network's watchers post, with the token they share with the service.
  if (*state.telemetry_token && !http::bearer_matches(req, **state.telemetry_token)) {
    rpc::log_gated(spdlog::level::warn, {}, "Refused telemetry post without a valid bearer token");
    co_return http::empty_reply(401);
  }
  auto body = http::json_body(req);
  if (!body) co_return std::move(body.error());
  auto payload = models::telemetry_payload_from_json(*body);
  if (!payload) co_return http::shape_rejection(payload.error());
  const TelemetryAnswer answer = co_await receive_events(state, *payload);
  models::Json reply = models::to_json(answer.response);
  if (answer.error) reply["error"] = *answer.error;
  co_return Reply{answer.status, {{"Content-Type", "application/json"}}, reply.dump()};
}

}  // namespace

std::expected<void, std::string> create_telemetry_router(Router& router, const ApiService& state) {
  auto r = router.add(boost::beast::http::verb::post, "/telemetry/events",
                      http::traced([state](const rpc::HttpRequest& req) { return receive_events_handler(state, req); }));
  if (!r) return std::unexpected(r.error().message);
  return {};
}

}  // namespace vyn_api_services::handlers
