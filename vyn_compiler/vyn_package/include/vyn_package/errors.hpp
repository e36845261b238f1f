#pragma once
// The package manager's error values and their messages.

#include <filesystem>
#include <string>

namespace vyn_package {

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

struct SemverError {
  std::string package_name;
  std::string error;
  std::string message() const;
};

enum class ManifestErrorKind {
  MissingFile,
  ReadFailed,
  MissingParent,
  MissingPackageType,
  InvalidPackageType,
  MalformedFile,
  InvalidPackageName,
  InvalidDependencyName,
  InvalidDirectory,
  GitError,
  MissingNameField,
  SemverError,
  CyclicDependency,
  InvalidEntry,
};

// One failure of the manifest search, reading or resolution. Only the fields that the
// kind names are filled in.
struct ManifestError {
  ManifestErrorKind kind;
  std::filesystem::path path;       // the file or directory the message names
  std::filesystem::path directory;  // InvalidDirectory; InvalidEntry: the entry as written
  std::string text;  // type, name, reader error, git text or cycle, by kind
  SemverError semver;

  static ManifestError missing_file(std::filesystem::path p);
  static ManifestError read_failed(std::filesystem::path p);
  static ManifestError missing_parent();
  static ManifestError missing_package_type(std::filesystem::path p);
  static ManifestError invalid_package_type(std::filesystem::path p, std::string type);
  static ManifestError malformed_file(std::string reader_error);
  static ManifestError invalid_package_name(std::filesystem::path toml, std::string name);
  static ManifestError invalid_dependency_name(std::filesystem::path toml, std::string name);
  static ManifestError invalid_directory(std::filesystem::path toml, std::filesystem::path dir);
  static ManifestError git_error(std::string text);
  static ManifestError missing_name_field(std::filesystem::path toml);
  static ManifestError semver_error(SemverError e);
  static ManifestError cyclic_dependency(std::string cycle);
  static ManifestError invalid_entry(std::filesystem::path toml, std::filesystem::path entry);

  std::string message() const;
};

}  // namespace vyn_package
