#pragma once
#include <filesystem>

namespace vyn_package {

// Lexical normalisation: "." dropped, ".." removes the last component kept so far (none:
// nothing). Touches no file system and follows no links.
std::filesystem::path resolve_components(const std::filesystem::path& path);

// True when `path` is `base` or below it, compared component by component.
bool starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace vyn_package
