#pragma once
// A failure as the user reads it: a node's refusal, which the network client carries in its
// debug form, becomes one line with the refusal's own text, and every key in it is written
// as the tool prints keys.

#include <string>

#include "vyn_core/cli/report.hpp"

namespace vyn_user_cli {

std::string user_words(const std::string& text);
vyn_core::cli::ErrorReport user_words(vyn_core::cli::ErrorReport report);

}  // namespace vyn_user_cli
