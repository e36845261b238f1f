#pragma once
// Files that hold secrets (keystores, a worker's reward record): written so that a kill
// at any moment leaves either the old file or the new one, readable by the owner only.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vyn_prover {

// Writes a temporary file beside `path` with mode 0600, syncs it, renames it over `path`
// and syncs the directory. On failure the temporary file is removed and the old file is
// left as it was.
std::error_code write_secret_file(const std::filesystem::path& path, std::string_view contents);

// The same for a file that must not replace anything: written beside `path` as above, then
// linked into place, so that a file already there, or one another process puts there
// meanwhile, is left as it was and the error is EEXIST.
std::error_code create_secret_file(const std::filesystem::path& path, std::string_view contents);

// Creates the directory and its missing ancestors with mode 0700; existing ones are left
// as they are.
std::error_code create_private_directories(const std::filesystem::path& dir);

}  // namespace vyn_prover
