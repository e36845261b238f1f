#pragma once
// Records that hash to one four-element value.

#include <concepts>

#include "vyn_core/data/vhashout.hpp"

namespace vyn_crypto::hash {

template <class T>
concept VFieldHashable = requires(const T& t) {
  { t.vfhash() } -> std::same_as<vyn_core::VHashOut>;
};

}  // namespace vyn_crypto::hash
