#pragma once
// UTC instants: nanoseconds in memory, RFC 3339 text on the wire.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vyn_api_services::models {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class UtcSuffix { Z, Offset };

// "2025-06-15T08:30:00Z", with a fraction of 3, 6 or 9 digits only when it is not zero;
// `UtcSuffix::Offset` writes "+00:00" instead of "Z".
std::string format_rfc3339(UtcTime t, UtcSuffix suffix = UtcSuffix::Z);

// Any RFC 3339 date-time with its offset ("Z", "z" or "+hh:mm"/"-hh:mm"), converted to UTC.
// Fractions beyond nanoseconds are cut off.
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

UtcTime utc_now();

// Microsecond resolution, as the database stores instants.
int64_t to_unix_micros(UtcTime t);
UtcTime from_unix_micros(int64_t us);

}  // namespace vyn_api_services::models
