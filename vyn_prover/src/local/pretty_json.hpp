#pragma once
// A record as the client's log records show it: JSON indented by two spaces, text that is
// not valid UTF-8 written with replacement characters.

#include <string>

#include "vyn_core/data/record_codec.hpp"

namespace vyn_prover::local::detail {

std::string pretty(const auto& record) {
  return vyn_core::to_json_value(record).dump(2, ' ', false, vyn_core::record::Json::error_handler_t::replace);
}

}  // namespace vyn_prover::local::detail
