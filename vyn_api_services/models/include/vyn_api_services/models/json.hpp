#pragma once
// JSON reading for the telemetry records: one text parser that refuses repeated members
// and deep nesting, and value readers whose errors name the member by its path
// ("worker_events[0].status: unknown variant ...").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vyn_api_services/models/time.hpp"
#include "vyn_api_services/models/uuid.hpp"

namespace vyn_api_services::models {

// Objects keep their members in the order read or written.
using Json = nlohmann::ordered_json;

inline constexpr size_t MAX_JSON_DEPTH = 512;

struct JsonError {
  std::string path;  // empty at the top level
  std::string message;

  // "path: message", or the message alone at the top level.
  std::string text() const { return path.empty() ? message : path + ": " + message; }
  JsonError& under(std::string_view member);
  JsonError& under_index(size_t index);
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

enum class JsonTextErrorKind {
  Syntax,  // not JSON, or nested deeper than the bound
  Data,    // JSON, but a member is repeated (the reader's data error)
};

struct JsonTextError {
  JsonTextErrorKind kind;
  JsonError error;
};

// Parses one JSON text; only white space may follow the value.
std::expected<Json, JsonTextError> parse_json_text(std::string_view text, size_t max_depth = MAX_JSON_DEPTH);

// "string \"abc\"", "integer `5`", "map", ...: how a value is named in type errors.
std::string describe_json(const Json& j);
JsonError invalid_type(const Json& j, std::string_view expected);
JsonError missing_field(std::string_view name);

JsonResult<int64_t> read_i64(const Json& j);
JsonResult<uint64_t> read_u64(const Json& j);
JsonResult<uint32_t> read_u32(const Json& j);
JsonResult<uint8_t> read_u8(const Json& j);
JsonResult<bool> read_bool(const Json& j);
JsonResult<std::string> read_string(const Json& j);
JsonResult<UtcTime> read_time(const Json& j);
JsonResult<Uuid> read_uuid(const Json& j);

// The members of a record read from an object (members by name, others ignored) or from
// the positional array form (`names.size()` elements in order, or as few as
// `positional_min`: the trailing ones are then absent). An absent member is a null pointer.
JsonResult<std::vector<const Json*>> record_members(const Json& j, std::string_view record_name,
                                                    const std::vector<std::string_view>& names,
                                                    size_t positional_min = SIZE_MAX);

}  // namespace vyn_api_services::models
