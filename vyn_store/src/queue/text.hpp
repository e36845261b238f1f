#pragma once
// Text checks shared by the two Redis pools.

#include <string_view>

namespace vyn_store::queue::detail {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

}  // namespace vyn_store::queue::detail
