#include "vyn_package/vyn_package.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>

#include <toml++/toml.h>

#include "vyn_common/file_resolver.hpp"
#include "vyn_common/regular_file.hpp"
#include "vyn_package/semver.hpp"
#include "vyn_parser/std_path.hpp"

namespace vyn_package {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kShapeError = "data did not match any variant of untagged enum Config";

struct Shape {};  // thrown-free marker: the manifest does not have the expected shape

template <class T>
using Shaped = std::expected<T, Shape>;

Shaped<std::optional<std::string>> opt_string(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return std::optional<std::string>();
  const auto* s = n->as_string();
  if (s == nullptr) return std::unexpected(Shape{});
  return std::optional<std::string>(s->get());
}

Shaped<PackageMetadata> read_metadata(const toml::table& t) {
  PackageMetadata m;
  auto name = opt_string(t, "name");
  auto version = opt_string(t, "version");
  auto type = opt_string(t, "type");
  auto package_type = opt_string(t, "package_type");
  auto entry = opt_string(t, "entry");
  auto description = opt_string(t, "description");
  auto license = opt_string(t, "license");
  if (!name || !version || !type || !package_type || !entry || !description || !license) {
    return std::unexpected(Shape{});
  }
  if (*type && *package_type) return std::unexpected(Shape{});  // a key and its synonym
  m.name = *name;
  m.version = *version;
  m.package_type = *type ? *type : *package_type;
  if (*entry) m.entry = fs::path(**entry);
  m.description = *description;
  m.license = *license;
  if (const toml::node* a = t.get("authors")) {
    const auto* arr = a->as_array();
    if (arr == nullptr) return std::unexpected(Shape{});
    std::vector<std::string> authors;
    for (const toml::node& item : *arr) {
      const auto* s = item.as_string();
      if (s == nullptr) return std::unexpected(Shape{});
      authors.push_back(s->get());
    }
    m.authors = std::move(authors);
  }
  return m;
}

// The git form first; a table that does not fit it may still be a path dependency.
Shaped<DependencyConfig> read_dependency(const toml::node& n) {
  const auto* t = n.as_table();
  if (t == nullptr) return std::unexpected(Shape{});
  auto git = opt_string(*t, "git");
  auto tag = opt_string(*t, "tag");
  auto directory = opt_string(*t, "directory");
  if (git && tag && directory && *git && *tag) {
    return DependencyConfig{DependencyConfig::Github{**git, **tag, *directory}};
  }
  auto path = opt_string(*t, "path");
  if (path && *path) return DependencyConfig{DependencyConfig::Path{**path}};
  return std::unexpected(Shape{});
}

std::string toml_error_text(const toml::parse_error& e) {
  std::ostringstream os;
  os << "TOML parse error at line " << e.source().begin.line << ", column "
     << e.source().begin.column << ": " << e.description();
  return os.str();
}

bool valid_utf8(std::string_view s) {
  return display_path(fs::path(std::string(s))) == s;
}

std::mutex& std_mutex() {
  static std::mutex m;
  return m;
}
std::optional<fs::path>& std_slot() {
  static std::optional<fs::path> p;
  return p;
}

std::optional<std::string> env_or(const std::optional<std::string>& given, const char* name) {
  if (given) return given->empty() ? std::nullopt : given;
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Step 3 of a package's resolution: make sure the standard library can be found.
std::expected<void, ManifestError> ensure_std(const ResolveOptions& options) {
  if (std_path_setting()) return {};
  if (const char* v = std::getenv("PELKO_STD_PATH"); v != nullptr && valid_utf8(v)) return {};
  if (!env_or(options.std_https, "PELKO_STD_GIT_HTTPS") && !env_or(options.std_ssh, "PELKO_STD_GIT_SSH")) {
    return {};  // the shipped std.vyn is the parser's to find
  }
  auto dir = try_clone_std(kStdBranch, options);
  if (!dir) return std::unexpected(dir.error());
  set_std_path_setting(*dir / std::string(kStdFileInCheckout));
  return {};
}

}  // namespace

void set_std_path_setting(fs::path path) {
  std::lock_guard lock(std_mutex());
  vyn_parser::set_std_path_override(path);
  std_slot() = std::move(path);
}

std::optional<fs::path> std_path_setting() {
  std::lock_guard lock(std_mutex());
  return std_slot();
}

namespace {

// The index of the last byte of the string that opens at `i` (or the text's end when it is
// not closed), counting the line feeds inside it. Basic strings ("...", """...""") take
// escapes, literal ones ('...', '''...''') none; a multi-line string may end in up to
// two quotes of its own before its closing three. A single-line string stops at a line
// feed, which is left for the caller: the reader reports it.
std::size_t string_end(std::string_view text, std::size_t i, std::size_t& line) {
  const char q = text[i];
  const std::size_t n = text.size();
  const bool basic = q == '"';
  const bool multi = i + 2 < n && text[i + 1] == q && text[i + 2] == q;
  std::size_t j = i + (multi ? 3 : 1);
  while (j < n) {
    const char c = text[j];
    if (basic && c == '\\') {
      if (j + 1 < n && text[j + 1] == '\n') {
        if (!multi) return j;
        ++line;
      }
      j += 2;
      continue;
    }
    if (c == '\n') {
      if (!multi) return j - 1;
      ++line;
      ++j;
      continue;
    }
    if (c != q) {
      ++j;
      continue;
    }
    if (!multi) return j;
    std::size_t run = 0;
    while (j + run < n && text[j + run] == q) ++run;
    if (run >= 3) return j + std::min<std::size_t>(run, 5) - 1;
    j += run;
  }
  return n - 1;
}

// The first line at which the text nests deeper than kMaxManifestDepth, counted as the
// bound's comment says, outside strings and comments. An upper bound of what the reader
// would build: text it rejects may count too, which only refuses it earlier.
std::optional<std::size_t> too_deep_at(std::string_view text) {
  struct Open {
    bool table;         // an inline table: keys after "{" and ","
    std::size_t depth;  // of the container itself
  };
  std::vector<Open> open;
  std::size_t line = 1;
  std::size_t base = 0;   // the current table header's depth
  std::size_t depth = 0;  // of the key being read, or of the value being read
  bool in_key = true;     // a key (or a header at the start of a line) comes next
  bool line_start = true;
  const std::size_t n = text.size();
  const auto deeper = [&](std::size_t d) { return d > kMaxManifestDepth; };
  // The first segment of a key lies one level below the table it is in.
  const auto key_starts = [&] {
    if (depth == (open.empty() ? base : open.back().depth)) ++depth;
    return deeper(depth);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      if (open.empty()) {
        line_start = in_key = true;
        depth = base;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '#') {
      while (i + 1 < n && text[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      if (in_key && key_starts()) return line;
      i = string_end(text, i, line);
      line_start = false;
      continue;
    }
    if (line_start && open.empty() && c == '[') {
      // A table header: its segments, each maybe an array of tables.
      std::size_t segments = 1;
      for (++i; i < n && text[i] != '\n' && text[i] != ']'; ++i) {
        if (text[i] == '.') ++segments;
        if (text[i] == '"' || text[i] == '\'') {
          const char q = text[i];
          for (++i; i < n && text[i] != q && text[i] != '\n'; ++i) {
            if (q == '"' && text[i] == '\\') ++i;
          }
        }
      }
      if (i < n && text[i] == '\n') --i;
      base = depth = 2 * segments;
      if (deeper(base)) return line;
      line_start = false;
      in_key = false;
      continue;
    }
    line_start = false;
    if (in_key) {
      if (c == '=') {
        in_key = false;
        continue;
      }
      if (c == '.') {
        if (deeper(++depth)) return line;
        continue;
      }
      if (key_starts()) return line;
      continue;
    }
    if (c == '[' || c == '{') {
      if (deeper(++depth)) return line;
      open.push_back({c == '{', depth});
      in_key = c == '{';
      continue;
    }
    if (c == ']' || c == '}') {
      if (!open.empty()) open.pop_back();
      depth = open.empty() ? base : open.back().depth;
      in_key = false;
      continue;
    }
    if (c == ',' && !open.empty()) {
      depth = open.back().depth;
      in_key = open.back().table;
      continue;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<PackageConfig, std::string> parse_manifest_text(std::string_view text,
                                                              std::string_view source_name) {
  if (text.size() > kMaxManifestBytes) {
    return std::unexpected("the manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
  }
  if (auto line = too_deep_at(text)) {
    return std::unexpected("keys, tables and arrays nest deeper than " + std::to_string(kMaxManifestDepth) +
                           " levels at line " + std::to_string(*line));
  }
  toml::table root;
  try {
    root = toml::parse(text, source_name);
  } catch (const toml::parse_error& e) {
    return std::unexpected(toml_error_text(e));
  }
  const auto shape = std::unexpected(std::string(kShapeError));
  const toml::node* pkg = root.get("package");
  if (pkg == nullptr || !pkg->is_table()) return shape;
  auto meta = read_metadata(*pkg->as_table());
  if (!meta) return shape;
  PackageConfig config{std::move(*meta), {}};
  if (const toml::node* deps = root.get("dependencies")) {
    const auto* t = deps->as_table();
    if (t == nullptr) return shape;
    for (const auto& [key, value] : *t) {
      auto dep = read_dependency(value);
      if (!dep) return shape;
      config.dependencies.emplace(std::string(key.str()), std::move(*dep));
    }
  }
  return config;
}

namespace {

// read_toml of a manifest path already normalised with resolve_components.
std::expected<std::pair<fs::path, PackageConfig>, ManifestError> read_normalised_toml(
    const fs::path& p, vyn_common::FileIdentity& identity) {
  // A manifest from a cloned package may be a link to a device or a pipe.
  auto text = vyn_common::read_regular_file(p, kMaxManifestBytes, identity);
  if (!text && text.error() == vyn_common::FileRefusal::TooLarge) {
    return std::unexpected(ManifestError::malformed_file("the manifest is larger than " +
                                                         std::to_string(kMaxManifestBytes) + " bytes"));
  }
  if (!text || !valid_utf8(*text)) return std::unexpected(ManifestError::read_failed(p));
  if (!p.has_relative_path()) return std::unexpected(ManifestError::missing_parent());
  fs::path root_dir = p.parent_path();
  auto config = parse_manifest_text(*text, p.native());
  if (!config) return std::unexpected(ManifestError::malformed_file(config.error()));
  return std::pair{std::move(root_dir), std::move(*config)};
}

// True when the path the reader of `root` / `written` opens, links resolved, lies in `root`.
bool really_inside(const fs::path& root, const fs::path& written) {
  std::error_code ec, root_ec;
  const fs::path real = fs::weakly_canonical(root / written, ec);
  const fs::path real_root = fs::canonical(root.empty() ? fs::path(".") : root, root_ec);
  return !ec && !root_ec && starts_with(real, real_root);
}

// True when `written`, read from `root` (a normalised path), stays inside `root`, as
// written and with links resolved: a link in a cloned package must not lead the reader
// elsewhere. Links are resolved only when a component below the root is one; a missing
// file is the reader's to report.
bool stays_inside(const fs::path& root, const fs::path& written) {
  if (written.is_absolute()) return false;
  for (const fs::path& c : written) {
    // ".." is rare, and after a link it leaves the link's target, not the link's folder:
    // only the path the reader will open tells.
    if (c == "..") return really_inside(root, written);
  }
  std::string at = root.native();
  for (const fs::path& c : written) {
    if (c.empty() || c == ".") continue;
    if (!at.empty() && at.back() != '/') at += '/';
    at += c.native();
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return true;
    if (S_ISLNK(st.st_mode)) return really_inside(root, written);
  }
  return true;
}

// Two names of one folder (folders have no hard links, so this is their canonical path).
bool same_folder(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.empty() ? "." : a.c_str(), &sa) == 0 && ::stat(b.empty() ? "." : b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::expected<std::pair<fs::path, PackageConfig>, ManifestError> read_toml(const fs::path& manifest) {
  vyn_common::FileIdentity unused;
  return read_normalised_toml(resolve_components(manifest), unused);
}

std::expected<Package, ManifestError> PackageConfig::resolve_to_package(const fs::path& root_dir,
                                                                        ResolutionChain& chain,
                                                                        const ResolveOptions& options) && {
  const fs::path manifest = root_dir / kManifestFileName;
  if (!package.name) return std::unexpected(ManifestError::missing_name_field(manifest));
  auto name = CrateName::parse(*package.name);
  if (!name) return std::unexpected(ManifestError::invalid_package_name(manifest, *package.name));

  if (auto s = ensure_std(options); !s) return std::unexpected(s.error());

  std::map<CrateName, Dependency> resolved;
  for (auto& [dep_name, config] : dependencies) {
    auto crate = CrateName::parse(dep_name);
    if (!crate) return std::unexpected(ManifestError::invalid_dependency_name(manifest, dep_name));
    if (auto* p = std::get_if<DependencyConfig::Path>(&config.form)) {
      auto dep = resolve_package_from_toml(root_dir / p->path / kManifestFileName, chain, options);
      if (!dep) return std::unexpected(dep.error());
      resolved.emplace(std::move(*crate), Dependency{Dependency::Kind::Local, std::move(*dep)});
      continue;
    }
    const auto& g = std::get<DependencyConfig::Github>(config.form);
    auto checkout = clone_git_repo(g.git, g.tag, options.git);
    if (!checkout) return std::unexpected(ManifestError::git_error(checkout.error()));
    fs::path dir = *checkout;
    if (g.directory) {
      dir = resolve_components(*checkout / *g.directory);
      if (!starts_with(dir, *checkout) || !stays_inside(*checkout, dir.lexically_relative(*checkout))) {
        return std::unexpected(ManifestError::invalid_directory(manifest, *g.directory));
      }
    }
    auto dep = resolve_package_from_toml(dir / kManifestFileName, chain, options);
    if (!dep) return std::unexpected(dep.error());
    resolved.emplace(std::move(*crate), Dependency{Dependency::Kind::Remote, std::move(*dep)});
  }

  if (!package.package_type) return std::unexpected(ManifestError::missing_package_type(manifest));
  PackageType type;
  if (*package.package_type == "lib") {
    type = PackageType::Library;
  } else if (*package.package_type == "bin") {
    type = PackageType::Binary;
  } else {
    return std::unexpected(ManifestError::invalid_package_type(manifest, *package.package_type));
  }

  const fs::path written = package.entry ? *package.entry
                                          : fs::path("src") / (type == PackageType::Library ? "lib.vyn" : "main.vyn");
  fs::path entry = root_dir / written;
  if (!stays_inside(root_dir, written)) return std::unexpected(ManifestError::invalid_entry(manifest, written));

  if (package.version) {
    if (auto v = parse_semver_compatible_version(*package.version); !v) {
      return std::unexpected(ManifestError::semver_error(SemverError{name->str(), v.error()}));
    }
  }
  return Package{package.version, root_dir, type, std::move(entry), std::move(*name), std::move(resolved)};
}

std::expected<std::shared_ptr<const Package>, ManifestError> resolve_package_from_toml(
    const fs::path& manifest, ResolutionChain& chain, const ResolveOptions& options) {
  const std::string text = manifest.string();
  auto& open = chain.in_progress;
  const auto cycle_from = [&](auto it) {
    std::string cycle;
    for (; it != open.end(); ++it) cycle += display_path(it->text) + " referencing ";
    cycle += display_path(text);
    return std::unexpected(ManifestError::cyclic_dependency(std::move(cycle)));
  };
  if (auto it = std::find_if(open.begin(), open.end(), [&](const auto& o) { return o.text == text; }); it != open.end()) {
    return cycle_from(it);
  }
  const fs::path normalised = resolve_components(manifest);
  if (auto done = chain.resolved.find(normalised.native()); done != chain.resolved.end()) return done->second;
  vyn_common::FileIdentity identity;
  auto read = read_normalised_toml(normalised, identity);
  if (!read) return std::unexpected(read.error());
  // Another name of a manifest already met is the same package only in the same folder
  // (a manifest may be a link, or a hard link, to another folder's): checked only then.
  const fs::path& folder = read->first;
  if (auto it = std::find_if(open.begin(), open.end(),
                             [&](const auto& o) { return o.manifest == identity && same_folder(*o.folder, folder); });
      it != open.end()) {
    return cycle_from(it);
  }
  const std::pair file{identity.device, identity.inode};
  for (auto [k, end] = chain.by_file.equal_range(file); k != end; ++k) {
    if (!same_folder(k->second->root_dir, folder)) continue;
    chain.resolved.emplace(normalised.native(), k->second);
    return k->second;
  }
  open.push_back({text, &folder, identity});
  auto result = std::move(read->second).resolve_to_package(read->first, chain, options);
  open.erase(std::find_if(open.begin(), open.end(), [&](const auto& o) { return o.text == text; }));
  if (!result) return std::unexpected(result.error());
  auto package = std::make_shared<const Package>(std::move(*result));
  chain.resolved.emplace(normalised.native(), package);
  chain.by_file.emplace(file, package);
  return package;
}

std::expected<Workspace, ManifestError> resolve_workspace_from_toml(const fs::path& manifest,
                                                                    const ResolveOptions& options) {
  auto read = read_toml(manifest);
  if (!read) return std::unexpected(read.error());
  ResolutionChain chain;
  auto package = std::move(read->second).resolve_to_package(read->first, chain, options);
  if (!package) return std::unexpected(package.error());
  fs::path target = resolve_components(read->first / "target");
  return Workspace{read->first, std::move(target), std::move(*package)};
}

std::expected<fs::path, ManifestError> try_clone_std(std::string_view tag, const ResolveOptions& options) {
  const auto https = env_or(options.std_https, "PELKO_STD_GIT_HTTPS");
  const auto ssh = env_or(options.std_ssh, "PELKO_STD_GIT_SSH");
  const std::string unset = "no repository set";
  auto first = https ? clone_git_repo(*https, tag, options.git)
                     : std::expected<fs::path, std::string>(std::unexpected(unset));
  if (first) return *first;
  std::cerr << "[VYN] HTTPS clone failed: " << first.error() << "\n";
  auto second = ssh ? clone_git_repo(*ssh, tag, options.git)
                    : std::expected<fs::path, std::string>(std::unexpected(unset));
  if (second) return *second;
  std::cerr << "[VYN] SSH clone failed: " << second.error() << "\n";
  return std::unexpected(ManifestError::git_error("Both HTTPS and SSH clone failed for vyn-std (tag = " +
                                                  std::string(tag) + ")"));
}

}  // namespace vyn_package
