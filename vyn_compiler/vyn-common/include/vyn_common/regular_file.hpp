#pragma once
// Reading a whole file that came from outside: only regular files, and only up to a bound,
// so that a link to a device or a pipe, or a huge file, cannot stall or exhaust the reader.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

namespace vyn_common {

// Refusals of read_regular_file; their category is file_refusal_category().
enum class FileRefusal { NotRegularFile = 1, TooLarge = 2 };

const std::error_category& file_refusal_category();
std::error_code make_error_code(FileRefusal refusal);

// The whole content of a regular file of at most `max_bytes` bytes (links followed). A
// directory fails with std::errc::is_a_directory, any other file that is not regular with
// NotRegularFile, a longer file with TooLarge; other failures are the system's.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes);

// The file as the file system knows it, whatever name it was opened by.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The same, also giving the identity of the file that was read.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes, FileIdentity& identity);

}  // namespace vyn_common

template <>
struct std::is_error_code_enum<vyn_common::FileRefusal> : std::true_type {};
