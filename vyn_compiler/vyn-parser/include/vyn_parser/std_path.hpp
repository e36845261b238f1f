#pragma once
// Finds the standard library's source file.

#include <expected>
#include <filesystem>

#include "vyn_parser/error.hpp"

namespace vyn_parser {

// In this order: $PELKO_STD_PATH as given; vyn_compiler/vyn-std/std.vyn below the working
// folder; beside the parser's source folder named by $VYN_PARSER_MANIFEST_DIR (canonical).
// Nothing found: StdNotFound. Searches again on every call.
std::expected<std::filesystem::path, Error> std_path();

}  // namespace vyn_parser
