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

// Ingestion of one payload: inserts, then broadcasts; what the telemetry route answers.
boost::asio::awaitable<models::TelemetryResponse> receive_events(const ApiService& state,
                                                                 const models::TelemetryPayload& payload);

// The registration message that the signature signs.
std::string registration_message(std::string_view public_key, std::string_view twitter_handle,
                                 std::string_view label);

}  // namespace handlers

}  // namespace vyn_api_services
