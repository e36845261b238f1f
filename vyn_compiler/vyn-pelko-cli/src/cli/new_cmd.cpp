/*
 * Creates the manifest and first source file of a package, either in a new directory or in the
 * existing program directory. Both commands settle the package name first, from the option or from
 * a path, then share one writing routine. They refuse existing destinations before calling it,
 * since the routine itself replaces what it finds.
 */
#include <iostream>
#include <system_error>

#include "commands.hpp"
#include "files.hpp"

namespace pelko {

namespace fs = std::filesystem;
using vyn_package::CrateName;
using vyn_package::PackageType;

namespace {

constexpr std::string_view kBinTemplate =
    "fn main(x: Felt, y: Felt) {\n"
    "    assert(x == y, \"x != y\");\n"
    "}\n"
    "\n"
    "#[test]\n"
    "fn test_main() {\n"
    "    main(1, 1);\n"
    "\n"
    "    // Uncomment to make test fail\n"
    "    // main(1, 2);\n"
    "}\n"
    "\n";

constexpr std::string_view kLibTemplate =
    "fn not_equal(x: Felt, y: Felt) -> bool {\n"
    "    x != y\n"
    "}\n"
    "\n"
    "#[test]\n"
    "fn test_not_equal() {\n"
    "    assert(not_equal(1, 2), \"1 != 2\");\n"
    "}\n";

// Used both to look for an existing source file and to write the new one, so the two always mean
// the same path.
fs::path source_file(const fs::path& dir, PackageType type) {
  return dir / "src" / (type == PackageType::Library ? "lib.vyn" : "main.vyn");
}

// The last component of a path as typed; "" when it is not a plain name.
std::string last_name(const fs::path& p) {
  // A trailing slash makes the iteration end with an empty component; skipping it lets "demo/"
  // give "demo".
  fs::path last;
  for (const auto& c : p) {
    if (!c.empty()) last = c;
  }
  const std::string s = last.string();
  if (s == "." || s == ".." || s == "/" || s.empty()) return {};
  // A name that display_path would show differently counts as not plain, so what the user reads is
  // exactly what is used.
  return vyn_package::display_path(last) == s ? s : std::string();
}

std::expected<CrateName, CliError> default_name(const fs::path& p) {
  std::string text = last_name(p);
  if (text.empty()) {
    // "./" and the like: the directory's own name, as the user sees it.
    std::error_code ec;
    // Normalising works on the text alone and follows no links: "." inside /work/demo gives
    // "demo". If the absolute path cannot be had the result is empty, and the name is refused
    // below.
    const fs::path abs = fs::absolute(p, ec).lexically_normal();
    text = last_name(abs);
    if (text.empty()) return std::unexpected(CliError::invalid_package_name(vyn_package::display_path(p)));
  }
  auto name = CrateName::parse(text);
  if (!name) return std::unexpected(CliError::invalid_package_name(text));
  return *name;
}

}  // namespace

// The caller must have checked that the files may be written. The manifest goes first, and stays
// in place if writing the source then fails.
Outcome initialize_project(const fs::path& dir, const CrateName& name, PackageType type) {
  const std::string manifest = "[package]\nname = \"" + name.str() + "\"\ntype = \"" +
                               std::string(vyn_package::display(type)) + "\"\nauthors = [\"\"]\n\n[dependencies]";
  if (auto w = write_file_atomic(dir / "Pelko.toml", manifest); !w) return std::unexpected(CliError::io(w.error()));
  const std::string_view source = type == PackageType::Library ? kLibTemplate : kBinTemplate;
  if (auto w = write_file_atomic(source_file(dir, type), source); !w) return std::unexpected(CliError::io(w.error()));
  std::cout << "Project successfully created! It is located at " << vyn_package::display_path(dir) << "\n";
  return {};
}

namespace new_cmd {

Outcome run(NewCommand cmd, PelkoConfig config) {
  const fs::path dir = config.program_dir / cmd.path;
  std::error_code ec;
  // exists() follows links and reports a dangling one as absent, so the link itself is tested as
  // well.
  if (fs::exists(dir, ec) || fs::is_symlink(dir, ec)) return std::unexpected(CliError::destination_exists(dir));
  std::optional<CrateName> name = cmd.name;
  if (!name) {
    // Only the path as typed supplies the name here; there is no fallback to the absolute path as
    // in init.
    const std::string text = last_name(cmd.path);
    auto parsed = CrateName::parse(text);
    if (!parsed) return std::unexpected(CliError::invalid_package_name(text));
    name = *parsed;
  }
  return initialize_project(dir, *name, cmd.lib ? PackageType::Library : PackageType::Binary);
}

}  // namespace new_cmd

namespace init_cmd {

Outcome run(InitCommand cmd, PelkoConfig config) {
  std::optional<CrateName> name = cmd.name;
  if (!name) {
    auto d = default_name(config.program_dir);
    if (!d) return std::unexpected(d.error());
    name = *d;
  }
  // The type decides which source file is checked: with --lib an existing src/main.vyn does not
  // stop the command, an existing src/lib.vyn does.
  const PackageType type = cmd.lib ? PackageType::Library : PackageType::Binary;
  // An existing manifest or source file is the user's work: never replace it.
  for (const fs::path& p : {config.program_dir / "Pelko.toml", source_file(config.program_dir, type)}) {
    std::error_code ec;
    if (fs::exists(p, ec) || fs::is_symlink(p, ec)) return std::unexpected(CliError::destination_exists(p));
  }
  return initialize_project(config.program_dir, *name, type);
}

}  // namespace init_cmd

}  // namespace pelko
