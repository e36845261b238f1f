#include "vyn_rollup_utils/rpc/reply.hpp"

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
  return parse(body);
}

}  // namespace

std::expected<Json, std::string> read_reply_json(std::string_view body, const JsonBounds& bounds) {
  return admitted_then<Json>(body, bounds, detail::parse_json_admitted);
}

std::expected<OrderedJson, std::string> read_reply_ordered_json(std::string_view body, const JsonBounds& bounds) {
  return admitted_then<OrderedJson>(body, bounds, detail::parse_ordered_json_admitted);
}

}  // namespace vyn_rollup_utils::rpc
