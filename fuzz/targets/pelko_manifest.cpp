// Package manifests through the TOML reader and the manifest shape check.
#include "driver.hpp"
#include "vyn_package/semver.hpp"
#include "vyn_package/vyn_package.hpp"

using namespace vyn_fuzz;

namespace {

std::vector<Bytes> seeds() {
  // The seeds cover path and git dependencies, inline and as a table of their own, both git
  // address styles, and a broken header followed by a byte that is not UTF-8.
  return {bytes_of("[package]\nname = \"demo\"\ntype = \"bin\"\nversion = \"1.2.3-beta+b\"\nauthors = [\"\"]\n\n"
                   "[dependencies]\nlib = { path = \"../lib\" }\nstd2 = { git = \"https://h/o/r\", tag = \"v1\", "
                   "directory = \"sub\" }\n"),
          bytes_of("[package]\nname = 'x'\npackage_type = \"lib\"\nentry = \"a/b.vyn\"\n[dependencies.d]\n"
                   "git = \"me@h:o/r.git\"\ntag = \"latest\"\n"),
          bytes_of("[package\nname = \"\xff\"\n")};
}

void run(std::span<const uint8_t> bytes) {
  auto config = vyn_package::parse_manifest_text(text_of(bytes), "Pelko.toml");
  if (!config) {
    // Refusing a manifest is fine, but the refusal has to say why.
    if (config.error().empty()) fault("an error without text");
    return;
  }
  note_accepted();
  for (const auto& [name, dep] : config->dependencies) {
    // Only git dependencies have a checkout location; the other forms are skipped. The strings
    // come straight from the manifest, and the result is dropped because the call only has to cope
    // with them.
    if (const auto* g = std::get_if<vyn_package::DependencyConfig::Github>(&dep.form)) {
      (void)vyn_package::git_checkout_location(g->git, g->tag, "/root/pelko");
    }
  }
  // Version and name are optional, so each is tested before use. An accepted manifest may still
  // carry a version or name that these parsers refuse, hence the ignored results.
  if (config->package.version) (void)vyn_package::parse_semver_compatible_version(*config->package.version);
  if (config->package.name) (void)vyn_package::CrateName::parse(*config->package.name);
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"pelko_manifest", run, seeds,
                         {"[package]", "[dependencies]", "name", "type", "package_type", "git", "tag", "path",
                          "directory", "version", "=", "\"", "'", "\"\"\"", "'''", "\\", "{", "}", "[", "]", "\n", ".", "..", ":", "//"}},
                  argc, argv);
}
