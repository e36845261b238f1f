#include <spdlog/spdlog.h>

#include "http.hpp"
#include "vyn_api_services/handlers.hpp"

namespace vyn_api_services::handlers {

namespace asio = boost::asio;
namespace rpc = vyn_rollup_utils::rpc;
using http::Reply;
using models::DebugStyle;

asio::awaitable<models::TelemetryResponse> receive_events(const ApiService& state,
                                                          const models::TelemetryPayload& payload) {
  const size_t nw = payload.worker_events ? payload.worker_events->size() : 0;
  const size_t nu = payload.user_events ? payload.user_events->size() : 0;
  spdlog::info("Telemetry events received: worker_events={}, user_events={}", nw, nu);
  spdlog::info("Telemetry payload: {}", models::debug_string(payload));
  uint64_t processed = 0;
  if (payload.worker_events) {
    spdlog::info("Processing {} worker events", nw);
    WorkerEventRepository repo(state.pool);
    size_t i = 0;
    for (const auto& e : *payload.worker_events) {
      spdlog::info("Processing worker event {}/{}: {}", ++i, nw, models::debug_string(e));
      auto r = co_await repo.create(e);
      if (r) {
        ++processed;
        spdlog::info("Worker event inserted successfully: job_id={}", e.job_id.debug_string());
      } else {
        spdlog::error("Failed to insert worker event: {}", r.error().message);
      }
    }
  }
  if (payload.user_events) {
    spdlog::info("Processing {} user events", nu);
    UserEventRepository repo(state.pool);
    size_t i = 0;
    for (const auto& e : *payload.user_events) {
      spdlog::info("Processing user event {}/{}: {}", ++i, nu, models::debug_string(e));
      auto r = co_await repo.create(e);
      if (r) {
        ++processed;
        spdlog::info("User event inserted successfully: user_id={}, tx_type={}", e.user_id, models::debug_name(e.tx_type));
      } else {
        spdlog::error("Failed to insert user event: {}", r.error().message);
      }
    }
  }
  if (payload.worker_events) {
    spdlog::info("Broadcasting {} worker events to WebSocket subscribers", nw);
    for (const auto& e : *payload.worker_events) state.worker_event_manager->broadcast_event(e);
  }
  if (payload.user_events) {
    spdlog::info("Broadcasting {} user events to WebSocket subscribers", nu);
    for (const auto& e : *payload.user_events) state.user_event_manager->broadcast_event(e);
  }
  spdlog::info("Telemetry processing completed successfully: processed {} events", processed);
  co_return models::TelemetryResponse{true, processed};
}

namespace {

asio::awaitable<Reply> receive_events_handler(ApiService state, rpc::HttpRequest req) {
  auto body = http::json_body(req);
  if (!body) co_return std::move(body.error());
  auto payload = models::telemetry_payload_from_json(*body);
  if (!payload) co_return http::shape_rejection(payload.error());
  const models::TelemetryResponse reply = co_await receive_events(state, *payload);
  co_return Reply{200, {{"Content-Type", "application/json"}}, models::to_json_text(reply)};
}

}  // namespace

std::expected<void, std::string> create_telemetry_router(Router& router, const ApiService& state) {
  auto r = router.add(boost::beast::http::verb::post, "/telemetry/events",
                      http::traced([state](rpc::HttpRequest req) { return receive_events_handler(state, std::move(req)); }));
  if (!r) return std::unexpected(r.error().message);
  return {};
}

}  // namespace vyn_api_services::handlers
