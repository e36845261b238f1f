#pragma once
// What both sources of the coordinator processor context write with: a record as indented
// JSON for the debug records, and the error of a value the context refuses.

#include <string>
#include <utility>

#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/error.hpp"

namespace vyn_node::coordinator::state::detail {

template <class V>
std::string pretty(const V& v) {
  return vyn_core::to_json_value(v).dump(2, ' ', false, vyn_core::record::Json::error_handler_t::replace);
}

inline vyn_core::CoreError error(std::string message) {
  return vyn_core::CoreError{vyn_core::CoreErrorKind::InvalidValue, std::move(message)};
}

}  // namespace vyn_node::coordinator::state::detail
