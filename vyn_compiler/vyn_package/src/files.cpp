#include "vyn_package/files.hpp"

#include <system_error>
#include <vector>

namespace vyn_package {

namespace fs = std::filesystem;

std::expected<fs::path, ManifestError> get_package_manifest(const fs::path& dir) {
  fs::path manifest = dir / kManifestFileName;
  std::error_code ec;
  if (fs::exists(manifest, ec) && !ec) return manifest;
  return std::unexpected(ManifestError::missing_file(dir));
}

std::expected<fs::path, ManifestError> find_file_manifest_root(const fs::path& start) {
  std::error_code ec;
  fs::path absolute = start.is_absolute() ? start : fs::absolute(start, ec);
  if (ec) return std::unexpected(ManifestError::missing_file(start));
  // Components without "." and empty ones, so that "./" and "a/b/" have the parents a
  // reader expects; ".." stays as written (no canonical form).
  fs::path root = absolute.root_path();
  std::vector<fs::path> parts;
  for (const fs::path& c : absolute.relative_path()) {
    if (c.empty() || c == ".") continue;
    parts.push_back(c);
  }
  for (std::size_t n = parts.size() + 1; n-- > 0;) {
    fs::path dir = root;
    for (std::size_t i = 0; i < n; ++i) dir /= parts[i];
    if (get_package_manifest(dir)) return dir;
  }
  return std::unexpected(ManifestError::missing_file(start));
}

}  // namespace vyn_package
