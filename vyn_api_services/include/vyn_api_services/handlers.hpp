#pragma once
// The three routers of the service: REST, telemetry ingestion and the live feeds, each
// added to the server's route table with a copy of the state.

#include <expected>

#include "vyn_api_services/service.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"

namespace vyn_api_services {

using Router = vyn_rollup_utils::rpc::Routes;

// The largest request body taken (413 beyond it).
inline constexpr size_t BODY_LIMIT = 2 * 1024 * 1024;

namespace handlers {

std::expected<void, std::string> create_router(Router& router, const ApiService& state);
std::expected<void, std::string> create_telemetry_router(Router& router, const ApiService& state);
std::expected<void, std::string> create_websocket_router(Router& router, const ApiService& state);
// The three together: every route the service serves.
std::expected<void, std::string> create_routes(Router& router, const ApiService& state);

// What the telemetry route answers: 200 when every event was stored; 207 when some were
// (`success` false); 503 when none was for a database failure, 422 when none was
// because each was refused (a checkpoint beyond the newest + 1). `error` names the first
// failure.
struct TelemetryAnswer {
  unsigned status = 200;
  models::TelemetryResponse response;
  std::optional<std::string> error;
};

// Ingestion of one payload: inserts, then broadcasts what was stored.
boost::asio::awaitable<TelemetryAnswer> receive_events(const ApiService& state, const models::TelemetryPayload& payload);

// The registration message that the signature signs.
std::string registration_message(std::string_view public_key, std::string_view twitter_handle,
                                 std::string_view label);

}  // namespace handlers

}  // namespace vyn_api_services
