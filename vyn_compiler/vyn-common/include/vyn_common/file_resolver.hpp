#pragma once
// Numbers the source files a program reads and keeps each file's canonical path and text
// under its number. Files are only ever added; each is read from disk once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vyn_common/indexmap.hpp"

namespace vyn_common {

// Registration number of a file: the first file registered is 0.
struct FileId {
  std::uint64_t value = 0;

  static constexpr FileId from_index(std::size_t index) {
    return FileId{static_cast<std::uint64_t>(index)};
  }
  constexpr std::size_t index() const { return static_cast<std::size_t>(value); }

  friend constexpr bool operator==(FileId, FileId) = default;
  friend constexpr auto operator<=>(FileId, FileId) = default;
};

// "FileId(0)"
std::string to_string(FileId id);
std::ostream& operator<<(std::ostream& os, FileId id);

struct PathHash {
  std::size_t operator()(const std::filesystem::path& p) const {
    return std::filesystem::hash_value(p);
  }
};

// Source files above this size are refused unless a resolver is told otherwise.
inline constexpr std::size_t kDefaultMaxSourceBytes = std::size_t{16} << 20;

class FileResolver {
 public:
  FileResolver();

  // Canonicalises the path (it must exist) and returns its id, registering and reading
  // the file on first sight. Only a regular file of at most max_file_bytes() is read; a
  // refusal is a FileRefusal code (vyn_common/regular_file.hpp), other errors are the
  // system's, passed up unchanged; text that is not UTF-8 fails with
  // std::errc::illegal_byte_sequence. A failure registers nothing.
  //
  // Registration goes through a const resolver on purpose: code that holds the program
  // shared (the parser driver) registers the files it parses. It must not run
  // concurrently with any other use of the resolver.
  std::expected<FileId, std::error_code> resolve_file(std::filesystem::path path) const;

  // The id registered for the path, or nothing (also when the path does not canonicalise).
  // Never reads or registers a file.
  std::optional<FileId> resolve_id(const std::filesystem::path& path) const;

  // The canonical path stored under the id, or nothing for an id never handed out.
  std::optional<std::filesystem::path> path(FileId id) const;

  // The text stored under the id; valid until the resolver is dropped. The id must have
  // been handed out by this resolver.
  std::string_view text(FileId id) const;

  std::size_t file_count() const { return paths_.size(); }

  std::size_t max_file_bytes() const { return max_file_bytes_; }
  void set_max_file_bytes(std::size_t bytes) { max_file_bytes_ = bytes; }

 private:
  // Texts are held by pointer so that registering more files never moves an earlier one;
  // they never change, so a copied resolver shares them.
  mutable std::vector<std::shared_ptr<const std::string>> texts_;
  mutable IndexMap<std::filesystem::path, FileId, PathHash> ids_;
  mutable std::vector<std::filesystem::path> paths_;
  std::size_t max_file_bytes_ = kDefaultMaxSourceBytes;
};

}  // namespace vyn_common

template <>
struct std::hash<vyn_common::FileId> {
  std::size_t operator()(vyn_common::FileId id) const noexcept {
    return std::hash<std::uint64_t>{}(id.value);
  }
};
