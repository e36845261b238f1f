#pragma once
// The error of the tree models' argument checks.

#include <string>
#include <utility>

#include "kvv/traits.hpp"

namespace vyn_data::kvv_merkle {

inline kvv::KVVError invalid(std::string message) { return {kvv::KVVErrorKind::Invalid, std::move(message)}; }

}  // namespace vyn_data::kvv_merkle
