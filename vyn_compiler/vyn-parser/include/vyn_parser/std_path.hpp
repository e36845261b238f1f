#pragma once
// Finds the standard library's source file.

#include <expected>
#include <filesystem>
#include <optional>

#include "vyn_parser/error.hpp"

namespace vyn_parser {

// In this order: the process-wide override; $PELKO_STD_PATH as given; vyn_compiler/vyn-std/std.vyn
// below the working folder; beside the parser's source folder named by $VYN_PARSER_MANIFEST_DIR
// (canonical); std.vyn beside the running program. Nothing found: StdNotFound. Searches again
// on every call.
std::expected<std::filesystem::path, Error> std_path();

// The override wins over the environment; it is set instead of the environment variable, which
// cannot be changed safely while other threads run. nullopt clears it.
void set_std_path_override(std::optional<std::filesystem::path> path);
std::optional<std::filesystem::path> std_path_override();

}  // namespace vyn_parser
