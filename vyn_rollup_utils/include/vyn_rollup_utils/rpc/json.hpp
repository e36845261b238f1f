#pragma once
// JSON reading shared by every server and client of the system: one nesting bound and
// the limits on bodies and replies.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyn_rollup_utils::rpc {

using Json = nlohmann::json;

inline constexpr size_t MAX_JSON_DEPTH = 512;
inline constexpr size_t DEFAULT_BODY_LIMIT = 10'485'760;     // 10 MiB
inline constexpr size_t NODE_REPLY_LIMIT = 10'485'760;       // the node roles' clients
inline constexpr size_t DEFAULT_REPLY_LIMIT = 67'108'864;    // 64 MiB
inline constexpr uint64_t GOLDILOCKS_P = 0xFFFF'FFFF'0000'0001ULL;

// Deepest nesting of arrays and objects in a JSON text (strings skipped); stops counting
// once past `limit`.
size_t json_nesting_depth(std::string_view text, size_t limit = MAX_JSON_DEPTH);

// Parses a JSON text, refusing one nested deeper than `max_depth` and an object that
// repeats a member name (readers would disagree on which one counts). A leading UTF-8
// byte-order mark is taken; a NUL byte is not (the library's parser would end the text
// there and drop what follows). The error is a readable message (the parser's, "JSON
// nested deeper than N levels", "duplicate field `name`" or "invalid JSON: a NUL byte at
// byte N").
std::expected<Json, std::string> parse_json(std::string_view text, size_t max_depth = MAX_JSON_DEPTH);

// A field word on the wire: an unsigned JSON integer below p.
std::expected<uint64_t, std::string> read_field_word(const Json& j);

}  // namespace vyn_rollup_utils::rpc
