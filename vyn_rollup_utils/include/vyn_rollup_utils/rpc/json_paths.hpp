#pragma once
// The two paths of `parse_json`, for the checks that compare them. The fast one reads the
// common shapes of the wire (plain ASCII strings with one-letter escapes, 64-bit integers,
// literals; byte and field arrays are most of a proof's text) and gives up, with nothing,
// on anything else, malformed text included; the general one is the library's parser and
// gives every value and every error. Where the fast one answers, both build the same value.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_rollup_utils::rpc::detail {

std::optional<Json> parse_json_fast(std::string_view text);
std::expected<Json, std::string> parse_json_general(std::string_view text);
// `parse_json` without its nesting scan, for a text whose nesting is known to be within
// the bound (an admitted body).
std::expected<Json, std::string> parse_json_admitted(std::string_view text);
// The same into insertion-ordered values.
std::expected<nlohmann::ordered_json, std::string> parse_ordered_json_admitted(std::string_view text);

// The text of member `name` at the top of an object's text, as written, which the parser
// has read whole (it is not checked again); none when the object has no such member.
std::optional<std::string_view> member_text(std::string_view object_text, std::string_view name);

}  // namespace vyn_rollup_utils::rpc::detail
