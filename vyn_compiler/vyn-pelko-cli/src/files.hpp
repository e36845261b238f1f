#pragma once
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace pelko {

// Writes the whole file through a temporary sibling renamed over it, so a failed write
// never leaves it cut short. Missing parent directories are created; an existing file
// keeps its permission bits; a symbolic link is written through.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pelko
