/*
 * Loads source files once each and hands out small ids for them. A path is first made canonical,
 * so two spellings of one file share an id; a new file is read within the size bound, checked as
 * UTF-8 and then appended. The id is the position in both texts_ and paths_, so these two must
 * grow together and never lose an entry.
 */
#include "vyn_common/file_resolver.hpp"

#include <ostream>

#include "vyn_common/internal_error.hpp"
#include "vyn_common/regular_file.hpp"

namespace vyn_common {
namespace {

constexpr std::size_t kInitialRoom = 20;

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    std::uint32_t min;
    if ((b & 0xE0) == 0xC0) {
      n = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its continuation bytes are read.
    if (static_cast<std::size_t>(end - p) < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. The bytes C0 80 decode
    // to 0, which is below the two-byte minimum of 0x80, so they fail here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n;
  }
  return true;
}

}  // namespace

std::string to_string(FileId id) { return "FileId(" + std::to_string(id.value) + ")"; }

std::ostream& operator<<(std::ostream& os, FileId id) { return os << to_string(id); }

FileResolver::FileResolver() {
  texts_.reserve(kInitialRoom);
  paths_.reserve(kInitialRoom);
}

std::expected<FileId, std::error_code> FileResolver::resolve_file(
    std::filesystem::path path) const {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(ec);
  if (const FileId* id = ids_.find(canonical)) return *id;

  auto text = read_regular_file(canonical, max_file_bytes_);
  if (!text) return std::unexpected(text.error());
  if (!is_valid_utf8(*text)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));

  // Taken before the pushes, while the size is still the index the new entry will get. Failures
  // have all returned by now, so a refused file uses up no id.
  const FileId id = FileId::from_index(paths_.size());
  texts_.push_back(std::make_shared<const std::string>(std::move(*text)));
  paths_.push_back(canonical);
  ids_.try_emplace(canonical, id);
  return id;
}

std::optional<FileId> FileResolver::resolve_id(const std::filesystem::path& path) const {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  if (const FileId* id = ids_.find(canonical)) return *id;
  return std::nullopt;
}

std::optional<std::filesystem::path> FileResolver::path(FileId id) const {
  if (id.index() >= paths_.size()) return std::nullopt;
  return paths_[id.index()];
}

// The view points into a string held by shared pointer, so it stays good when texts_ grows and
// moves its pointers.
std::string_view FileResolver::text(FileId id) const {
  if (id.index() >= texts_.size()) [[unlikely]] {
    vyn_common::internal_error("file id " + std::to_string(id.value) + " out of bounds (count " +
                std::to_string(texts_.size()) + ")");
  }
  return *texts_[id.index()];
}

}  // namespace vyn_common
