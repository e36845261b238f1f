#pragma once
// The package manager: manifest records, workspace resolution and the standard library.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vyn_common/regular_file.hpp"
#include "vyn_package/errors.hpp"
#include "vyn_package/files.hpp"
#include "vyn_package/fm.hpp"
#include "vyn_package/git.hpp"
#include "vyn_package/package.hpp"
#include "vyn_package/workspace.hpp"

namespace vyn_package {

struct PackageMetadata {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> package_type;
  std::optional<std::filesystem::path> entry;
  std::optional<std::string> description;
  std::optional<std::string> license;
  std::optional<std::vector<std::string>> authors;
};

struct DependencyConfig {
  struct Github {
    std::string git;
    std::string tag;
    std::optional<std::string> directory;
  };
  struct Path {
    std::string path;
  };
  std::variant<Github, Path> form;
};

// The state of one workspace resolution: the manifests whose resolution is in progress,
// outermost first (the cycle check), and the packages resolved so far, so that a package
// several dependents name is resolved once and shared between them. A manifest is known by
// its normalised path and, for the names links give it, by the file with its folder: links
// to one folder under many names are one package.
struct ResolutionChain {
  struct Open {
    std::string text;  // as the dependent built it, for the cycle's description
    const std::filesystem::path* folder;
    vyn_common::FileIdentity manifest;
  };
  std::vector<Open> in_progress;
  std::unordered_map<std::string, std::shared_ptr<const Package>> resolved;  // by normalised path
  // By the device and inode of the manifest; the package's root is its folder.
  std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<const Package>> by_file;
};

struct ResolveOptions {
  GitOptions git;
  // Repositories of the standard library; unset: $PELKO_STD_GIT_HTTPS / $PELKO_STD_GIT_SSH.
  // With neither, no checkout is made and the parser's own search finds the library.
  std::optional<std::string> std_https;
  std::optional<std::string> std_ssh;
};

struct PackageConfig {
  PackageMetadata package;
  std::map<std::string, DependencyConfig> dependencies;

  std::expected<Package, ManifestError> resolve_to_package(const std::filesystem::path& root_dir,
                                                           ResolutionChain& chain,
                                                           const ResolveOptions& options = {}) &&;
};

inline constexpr std::string_view kStdBranch = "feature/vyn-lang-realms";
inline constexpr std::string_view kStdFileInCheckout = "vyn_compiler/vyn-std/std.vyn";

// A manifest is a few hundred bytes. Past these bounds it is refused before the TOML
// reader sees it: the reader's walk and destructors recurse once per level of nesting, and
// its own depth limit does not cover dotted keys or table headers.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
// Levels of tables and arrays the text can build: each segment of a table header counts
// twice (it may name an array of tables), each segment of a dotted key and each inline
// table or array once.
inline constexpr std::size_t kMaxManifestDepth = 64;

// A manifest text as a configuration; the error text is the reader's (syntax), the bound
// passed (size, nesting), or "data did not match any variant of untagged enum Config"
// (shape).
std::expected<PackageConfig, std::string> parse_manifest_text(std::string_view text,
                                                              std::string_view source_name = {});

// The normalised manifest's directory and its configuration.
std::expected<std::pair<std::filesystem::path, PackageConfig>, ManifestError> read_toml(
    const std::filesystem::path& manifest);

std::expected<std::shared_ptr<const Package>, ManifestError> resolve_package_from_toml(
    const std::filesystem::path& manifest, ResolutionChain& chain, const ResolveOptions& options = {});

std::expected<Workspace, ManifestError> resolve_workspace_from_toml(
    const std::filesystem::path& manifest, const ResolveOptions& options = {});

// A checkout of the standard library at `tag`, HTTPS first, then SSH.
std::expected<std::filesystem::path, ManifestError> try_clone_std(std::string_view tag,
                                                                  const ResolveOptions& options = {});

// The standard library file found by the package manager, kept for the whole process
// (never put into the environment: other threads read it). The parser's search reads it
// before $PELKO_STD_PATH.
void set_std_path_setting(std::filesystem::path path);
std::optional<std::filesystem::path> std_path_setting();

}  // namespace vyn_package
