#pragma once
// A failure as a tool's user reads it: a refusal, which the network clients carry in its
// debug form, becomes one line naming who refused (the node, the prove proxy) with the
// refusal's own text shown as text, and every key in it is written as the tools print keys.

#include <string>

#include "vyn_core/cli/report.hpp"

namespace vyn_core::cli {

std::string user_words(const std::string& text);
ErrorReport user_words(ErrorReport report);

}  // namespace vyn_core::cli
