#pragma once
// A peer's reply as every client reads it: admitted by the pass a server runs over a
// request, bounded for what the method's result may hold, then parsed once into the value
// tree its caller keeps. A reply under the byte cap never builds a tree past the bound.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "vyn_rollup_utils/rpc/admission.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"

namespace vyn_rollup_utils::rpc {

using OrderedJson = nlohmann::ordered_json;

// A reply whose result is one small record: a hash, a number, a merkle path, a job, a
// state record (at most some 60 values, each string 64 hex digits or a peer's error
// message). Nesting keeps the one bound of every reader, which costs no memory.
inline constexpr JsonBounds RECORD_REPLY_BOUNDS{MAX_JSON_DEPTH, 256, 4096, 65'536, 1024 * 1024};

// Any other reply of at most `max_reply_bytes`: lists and strings as long as the bytes
// allow, objects of the requests' width, the value tree at most twice the bytes (a proof's
// tree is smaller than its text).
JsonBounds reply_bounds(size_t max_reply_bytes);

// Admits `body` under `bounds`, then parses it (repeated names refused). The error is the
// admission's sentence or the parser's.
std::expected<Json, std::string> read_reply_json(std::string_view body, const JsonBounds& bounds);
// The same into insertion-ordered values, the records' form, without a second tree.
std::expected<OrderedJson, std::string> read_reply_ordered_json(std::string_view body, const JsonBounds& bounds);

// A peer's error object as an error value keeps it: the message cut to a log line's bound
// and the data, when its text is longer, replaced by its cut text. Every later log, error
// and forwarded answer of it is then small, whatever the peer sent.
std::optional<ErrorObject> peer_error_object(const Json& j);

}  // namespace vyn_rollup_utils::rpc
