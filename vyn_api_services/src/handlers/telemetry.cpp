#include <spdlog/spdlog.h>

#include "http.hpp"
#include "vyn_api_services/handlers.hpp"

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
    spdlog::debug("{} event {}/{}: {}", kind, i, n, http::log_excerpt(models::debug_string(e)));
}

}  // namespace

asio::awaitable<TelemetryAnswer> receive_events(const ApiService& state, const models::TelemetryPayload& payload) {
  const size_t nw = payload.worker_events ? payload.worker_events->size() : 0;
  const size_t nu = payload.user_events ? payload.user_events->size() : 0;
  spdlog::info("Telemetry events received: worker_events={}, user_events={}", nw, nu);
  if (spdlog::should_log(spdlog::level::debug))
    spdlog::debug("Telemetry payload: {}", http::log_excerpt(models::debug_string(payload)));
  Tally tally;
  // Only what was stored reaches the feeds.
  std::vector<const models::WorkerEvent*> stored_workers;
  std::vector<const models::UserEvent*> stored_users;
  if (payload.worker_events) {
    spdlog::info("Processing {} worker events", nw);
    WorkerEventRepository repo(state.pool);
    size_t i = 0;
    for (const auto& e : *payload.worker_events) {
      spdlog::info("Processing worker event {}/{}: job_id={}, checkpoint_id={}", ++i, nw, e.job_id.debug_string(),
                   e.checkpoint_id);
      log_event_body("Worker", i, nw, e);
      // A checkpoint far ahead would make every checkpoint before it payable at once.
      auto newest = co_await state.newest_checkpoint->refuses(state.pool, e.checkpoint_id);
      if (newest && *newest) {
        auto why = fmt::format("checkpoint_id {} is beyond the newest known checkpoint {} + 1", e.checkpoint_id, **newest);
        spdlog::warn("Refused worker event: {}", why);
        tally.refuse(std::move(why));
        continue;
      }
      DbResult<WorkerEvent> r = std::unexpected(DbError{});
      if (newest) r = co_await repo.create(e);
      else r = std::unexpected(newest.error());
      if (r) {
        ++tally.stored;
        state.newest_checkpoint->stored(e.checkpoint_id);
        stored_workers.push_back(&e);
        spdlog::info("Worker event inserted successfully: job_id={}", e.job_id.debug_string());
      } else {
        spdlog::error("Failed to insert worker event: {}", r.error().message);
        tally.fail(r.error().message);
      }
    }
  }
  if (payload.user_events) {
    spdlog::info("Processing {} user events", nu);
    UserEventRepository repo(state.pool);
    size_t i = 0;
    for (const auto& e : *payload.user_events) {
      spdlog::info("Processing user event {}/{}: user_id={}, tx_type={}", ++i, nu, e.user_id,
                   models::debug_name(e.tx_type));
      log_event_body("User", i, nu, e);
      auto r = co_await repo.create(e);
      if (r) {
        ++tally.stored;
        stored_users.push_back(&e);
        spdlog::info("User event inserted successfully: user_id={}, tx_type={}", e.user_id, models::debug_name(e.tx_type));
      } else {
        spdlog::error("Failed to insert user event: {}", r.error().message);
        tally.fail(r.error().message);
      }
    }
  }
  if (payload.worker_events) {
    spdlog::info("Broadcasting {} worker events to WebSocket subscribers", stored_workers.size());
    for (const auto* e : stored_workers) state.worker_event_manager->broadcast_event(*e);
  }
  if (payload.user_events) {
    spdlog::info("Broadcasting {} user events to WebSocket subscribers", stored_users.size());
    for (const auto* e : stored_users) state.user_event_manager->broadcast_event(*e);
  }
  TelemetryAnswer answer{tally.status(), models::TelemetryResponse{tally.status() == 200, tally.stored},
                         tally.first_error};
  if (answer.status == 200)
    spdlog::info("Telemetry processing completed successfully: processed {} events", tally.stored);
  else
    spdlog::warn("Telemetry processing incomplete: stored {} of {} events", tally.stored, nw + nu);
  co_return answer;
}

namespace {

asio::awaitable<Reply> receive_events_handler(ApiService state, rpc::HttpRequest req) {
  // Only the network's watchers post, with the token they share with the service.
  if (*state.telemetry_token && !http::bearer_matches(req, **state.telemetry_token)) {
    spdlog::warn("Refused telemetry post without a valid bearer token");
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
                      http::traced([state](rpc::HttpRequest req) { return receive_events_handler(state, std::move(req)); }));
  if (!r) return std::unexpected(r.error().message);
  return {};
}

}  // namespace vyn_api_services::handlers
