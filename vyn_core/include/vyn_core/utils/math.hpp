#pragma once
#include "util/math.hpp"

namespace vyn_core::utils::math {
using ::util::ceil_div_usize;
}  // namespace vyn_core::utils::math
