#pragma once
// Resolved packages and the names and types of the package manager.

#include <compare>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vyn_package {

// A package or dependency name: ASCII letters, digits and '_', at least one. The name
// becomes a file name (the build artifact's) and a name in source, so nothing else may
// pass. Copies share one immutable buffer.
class CrateName {
 public:
  static constexpr std::string_view kInvalidMessage =
      "Package names must be non-empty and cannot contain hyphens";
  static constexpr std::string_view kInvalidCharactersMessage =
      "Package names may hold only ASCII letters, digits and underscores";

  static std::expected<CrateName, std::string> parse(std::string_view text);

  std::string_view text() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  std::string str() const { return std::string(text()); }
  std::string debug() const;  // CrateName("text")

  friend bool operator==(const CrateName& a, const CrateName& b) { return a.text() == b.text(); }
  friend std::strong_ordering operator<=>(const CrateName& a, const CrateName& b) {
    return a.text() <=> b.text();
  }
  friend std::ostream& operator<<(std::ostream& os, const CrateName& n) { return os << n.text(); }

 private:
  explicit CrateName(std::shared_ptr<const std::string> t) : text_(std::move(t)) {}
  std::shared_ptr<const std::string> text_;
};

enum class PackageType { Library, Binary };

std::string_view display(PackageType t);  // "lib" / "bin"
std::string_view debug(PackageType t);    // "Library" / "Binary"

struct Package;

// Packages are immutable once resolved; one reached through several dependents is one
// shared value.
struct Dependency {
  enum class Kind { Local, Remote };
  Kind kind;
  std::shared_ptr<const Package> package;
};

struct Package {
  std::optional<std::string> version;
  std::filesystem::path root_dir;
  PackageType package_type;
  std::filesystem::path entry_path;
  CrateName name;
  std::map<CrateName, Dependency> dependencies;

  // root_dir joined with entry_path: the crate graph's key of this package.
  std::filesystem::path entry_canonical_path() const { return root_dir / entry_path; }
};

}  // namespace vyn_package
