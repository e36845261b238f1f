/*
 * Builds manifest errors and turns them into the text a user reads. Each factory starts from an
 * empty error of one kind and fills only the fields that kind needs; message() later picks the
 * wording by kind and reads the same fields back. A factory and its case in message() must
 * therefore agree on which field holds what. Paths stay as raw file system paths until then, when
 * display_path makes them printable.
 */
#include "vyn_package/errors.hpp"

#include <utility>

namespace vyn_package {

// Copies a path's bytes, replacing what is not valid UTF-8 with U+FFFD, so the result is valid
// UTF-8 whatever bytes a file name holds. The output is for display only: two different paths can
// give the same text.
std::string display_path(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  const auto* s = reinterpret_cast<const unsigned char*>(raw.data());
  const std::size_t n = raw.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    unsigned cp = 0;
    if (c < 0x80) { out.push_back(char(c)); ++i; continue; }
    // The lead byte gives the sequence length and the top bits of the code point. A stray
    // continuation byte such as 0xAF matches no pattern and leaves len at 0, which marks it
    // invalid.
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    // The length check comes first, so a sequence cut off by the end of the path is never read
    // past the end.
    bool ok = len != 0 && i + len <= n;
    // Each continuation byte adds six bits: E2 82 AC starts with cp 0x2, becomes 0x82, then
    // 0x20AC, the euro sign.
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (ok) {
      // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
      static constexpr unsigned kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      // kMin is indexed by sequence length, which is 2 to 4 here. C0 AF decodes to 0x2F, below the
      // 0x80 minimum for two bytes, so it is rejected.
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so decoding resumes at the very next byte and a valid character
      // after a broken lead survives. C0 AF thus yields two replacement characters.
      ++i;
    }
  }
  return out;
}

std::string SemverError::message() const {
  return "Could not parse the package version for package " + package_name +
         " in Pelko.toml. Error: " + error;
}

namespace {
// The empty braces are positional, one for each field after the kind, so a change to the fields of
// ManifestError must be matched here.
ManifestError make(ManifestErrorKind k) { return ManifestError{k, {}, {}, {}, {}}; }
}  // namespace

ManifestError ManifestError::missing_file(std::filesystem::path p) {
  auto e = make(ManifestErrorKind::MissingFile);
  e.path = std::move(p);
  return e;
}
ManifestError ManifestError::read_failed(std::filesystem::path p) {
  auto e = make(ManifestErrorKind::ReadFailed);
  e.path = std::move(p);
  return e;
}
ManifestError ManifestError::missing_parent() { return make(ManifestErrorKind::MissingParent); }
ManifestError ManifestError::missing_package_type(std::filesystem::path p) {
  auto e = make(ManifestErrorKind::MissingPackageType);
  e.path = std::move(p);
  return e;
}
ManifestError ManifestError::invalid_package_type(std::filesystem::path p, std::string type) {
  auto e = make(ManifestErrorKind::InvalidPackageType);
  e.path = std::move(p);
  e.text = std::move(type);
  return e;
}
ManifestError ManifestError::malformed_file(std::string reader_error) {
  auto e = make(ManifestErrorKind::MalformedFile);
  e.text = std::move(reader_error);
  return e;
}
ManifestError ManifestError::invalid_package_name(std::filesystem::path toml, std::string name) {
  auto e = make(ManifestErrorKind::InvalidPackageName);
  e.path = std::move(toml);
  e.text = std::move(name);
  return e;
}
ManifestError ManifestError::invalid_dependency_name(std::filesystem::path toml, std::string name) {
  auto e = make(ManifestErrorKind::InvalidDependencyName);
  e.path = std::move(toml);
  e.text = std::move(name);
  return e;
}
ManifestError ManifestError::invalid_directory(std::filesystem::path toml, std::filesystem::path dir) {
  auto e = make(ManifestErrorKind::InvalidDirectory);
  e.path = std::move(toml);
  e.directory = std::move(dir);
  return e;
}
ManifestError ManifestError::git_error(std::string text) {
  auto e = make(ManifestErrorKind::GitError);
  e.text = std::move(text);
  return e;
}
ManifestError ManifestError::missing_name_field(std::filesystem::path toml) {
  auto e = make(ManifestErrorKind::MissingNameField);
  e.path = std::move(toml);
  return e;
}
ManifestError ManifestError::semver_error(SemverError s) {
  auto e = make(ManifestErrorKind::SemverError);
  e.semver = std::move(s);
  return e;
}
ManifestError ManifestError::cyclic_dependency(std::string cycle) {
  auto e = make(ManifestErrorKind::CyclicDependency);
  e.text = std::move(cycle);
  return e;
}

ManifestError ManifestError::invalid_entry(std::filesystem::path toml, std::filesystem::path entry) {
  auto e = make(ManifestErrorKind::InvalidEntry);
  e.path = std::move(toml);
  // The entry path travels in the directory field, which message() reads back for this kind as
  // well as for InvalidDirectory.
  e.directory = std::move(entry);
  return e;
}

std::string ManifestError::message() const {
  // Computed for every kind; those that carry no path get an empty string and do not use it.
  const std::string p = display_path(path);
  switch (kind) {
    case ManifestErrorKind::MissingFile: return "cannot find a Pelko.toml for " + p;
    case ManifestErrorKind::ReadFailed: return "Cannot read file " + p + " - does it exist?";
    case ManifestErrorKind::MissingParent: return "Pelko.toml is missing a parent directory";
    case ManifestErrorKind::MissingPackageType: return "Missing `type` field in " + p;
    case ManifestErrorKind::InvalidPackageType:
      return "Cannot use `" + text + "` for `type` field in " + p;
    case ManifestErrorKind::MalformedFile:
      return "Pelko.toml is badly formed, could not parse.\n\n " + text;
    case ManifestErrorKind::InvalidPackageName:
      if (text.empty()) return "Empty package name found in " + p;
      return "Invalid package name `" + text + "` found in " + p;
    case ManifestErrorKind::InvalidDependencyName:
      if (text.empty()) return "Empty dependency name found in " + p;
      return "Invalid dependency name `" + text + "` found in " + p;
    case ManifestErrorKind::InvalidDirectory:
      return "Invalid directory path " + display_path(directory) + " in " + p +
             ": It must point to a subdirectory";
    // The text passes through unchanged, so whoever creates a git error must supply a complete
    // message.
    case ManifestErrorKind::GitError: return text;
    case ManifestErrorKind::MissingNameField: return "Missing `name` field in " + p;
    case ManifestErrorKind::SemverError: return semver.message();
    case ManifestErrorKind::CyclicDependency:
      return "Cyclic package dependency found when processing " + text;
    case ManifestErrorKind::InvalidEntry:
      return "Invalid entry path " + display_path(directory) + " in " + p + ": It must point to a file inside the package";
  }
  // Reached only if kind holds a value that none of the cases names.
  return {};
}

}  // namespace vyn_package
