#pragma once
// Finding a package's manifest.

#include <expected>
#include <filesystem>

#include "vyn_package/errors.hpp"

namespace vyn_package {

inline constexpr const char* kManifestFileName = "Pelko.toml";

// `dir`/Pelko.toml when anything exists there (links followed), else MissingFile(dir).
std::expected<std::filesystem::path, ManifestError> get_package_manifest(
    const std::filesystem::path& dir);

// The nearest of `start` and its ancestors that holds a manifest. A relative start is
// searched from its absolute (not canonical) form; the error names `start` as given.
std::expected<std::filesystem::path, ManifestError> find_file_manifest_root(
    const std::filesystem::path& start);

}  // namespace vyn_package
