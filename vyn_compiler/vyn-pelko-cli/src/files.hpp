#pragma once
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace pelko {

// What to do when the file to write is a symbolic link.
enum class AtLink {
  Replace,       // the link itself is replaced: a link in a cloned package leads nowhere
  WriteThrough,  // the file it points at is written (a source file the user named)
};

// Writes the whole file through a temporary sibling renamed over it, so a failed write
// never leaves it cut short. Missing parent directories are created; an existing file
// keeps its permission bits.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                       AtLink at_link = AtLink::Replace);

}  // namespace pelko
