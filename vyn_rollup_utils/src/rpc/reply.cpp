#include "vyn_rollup_utils/rpc/reply.hpp"

#include "util/log_text.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"

namespace vyn_rollup_utils::rpc {

JsonBounds reply_bounds(size_t max_reply_bytes) {
  // Names keep the requests' bound: an ordered object finds each name by a scan, so many
  // names in one object would cost their square.
  JsonBounds b;
  b.max_elements = max_reply_bytes;
  b.max_string_bytes = max_reply_bytes;
  b.max_tree_bytes = 2 * max_reply_bytes;
  return b;
}

namespace {

template <class J, class Parse>
std::expected<J, std::string> admitted_then(std::string_view body, const JsonBounds& bounds, Parse parse) {
  if (auto admitted = admit_json(body, bounds); !admitted) return std::unexpected(admitted.error().what());
  // The parser's words may quote the text (a repeated name): cut, as they enter errors.
  auto parsed = parse(body);
  if (!parsed) return std::unexpected(util::log_text(parsed.error()));
  return parsed;
}

}  // namespace

std::expected<Json, std::string> read_reply_json(std::string_view body, const JsonBounds& bounds) {
  return admitted_then<Json>(body, bounds, detail::parse_json_admitted);
}

std::expected<OrderedJson, std::string> read_reply_ordered_json(std::string_view body, const JsonBounds& bounds) {
  return admitted_then<OrderedJson>(body, bounds, detail::parse_ordered_json_admitted);
}

std::optional<ErrorObject> peer_error_object(const Json& j) {
  auto e = error_object_from_json(j);
  if (!e) return e;
  e->message = util::log_text(e->message);
  if (e->data && !e->data->is_number() && !e->data->is_boolean() && !e->data->is_null()) {
    std::string text = e->data->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > util::LOG_TEXT_LIMIT) e->data = Json(util::log_text(text));
  }
  return e;
}

}  // namespace vyn_rollup_utils::rpc
