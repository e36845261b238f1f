#pragma once
// The user tool's words for a failure: the tools' shared rewrite.

#include "vyn_core/cli/user_words.hpp"

namespace vyn_user_cli {

using vyn_core::cli::user_words;

}  // namespace vyn_user_cli
