/*
 * Purely textual path helpers that work on components rather than characters.
 */
#include "vyn_package/fm.hpp"

#include <vector>

namespace vyn_package {

namespace fs = std::filesystem;

fs::path resolve_components(const fs::path& path) {
  fs::path root;
  std::vector<fs::path> parts;
  for (const fs::path& c : path) {
    if (c == "/" || (c.has_root_directory() && c.relative_path().empty())) {
      root = c;
    } else if (c == "." || c.empty()) {
      continue;
    } else if (c == "..") {
      // The root is kept apart from parts, so ".." cannot remove it: "/../a" gives "/a", and
      // "a/../../b" gives "b".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(c);
    }
  }
  fs::path out = root;
  for (const auto& p : parts) out /= p;
  return out;
}

bool starts_with(const fs::path& path, const fs::path& base) {
  auto pi = path.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi) {
    if (bi->empty()) continue;  // trailing separator
    while (pi != path.end() && pi->empty()) ++pi;
    // Whole components must match, so "/a/bc" is not below "/a/b". A ".." is compared as written,
    // not resolved.
    if (pi == path.end() || *pi != *bi) return false;
    ++pi;
  }
  return true;
}

}  // namespace vyn_package
