#pragma once
// A Redis reply string as the bytes the queues hand out.

#include <string>

#include "kvv/traits.hpp"

namespace vyn_store::queue::detail {

inline kvv::Bytes to_bytes(const std::string& s) { return kvv::Bytes(s.begin(), s.end()); }

}  // namespace vyn_store::queue::detail
