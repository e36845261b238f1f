#pragma once
// Checkouts of git dependencies under ~/pelko, made by the `git` program.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vyn_package {

struct GitOptions {
  // Quiet: git's standard input is /dev/null, its standard output goes to standard error
  // and it never prompts (the language server's protocol owns standard output).
  bool quiet = false;
  // Where checkouts live; unset: "pelko" in the home directory.
  std::optional<std::filesystem::path> checkout_root;
};

// "pelko" in $HOME (or the password database's home); a text when neither is known.
std::expected<std::filesystem::path, std::string> default_checkout_root();

// The checkout directory of a URL at a tag: host (or "localhost" for a URL without host),
// path and tag below the checkout root; a URL that does not parse gets "ssh-<md5>-<tag>".
// Refuses a location that would leave the checkout root.
std::expected<std::filesystem::path, std::string> git_checkout_location(
    std::string_view url, std::string_view tag, const std::filesystem::path& checkout_root,
    bool report_parse_failure = false);

// The checkout of `url` at `tag` (a branch or tag; "latest" is the default branch),
// cloned shallowly when nothing is at its location yet; else the failure text.
std::expected<std::filesystem::path, std::string> clone_git_repo(std::string_view url,
                                                                 std::string_view tag,
                                                                 const GitOptions& options = {});

// Ends every clone still running in this process, git and its helpers with it, and fails
// those and any started later: for a process that is about to end.
void end_clones();

// MD5 of a text as 32 lowercase hexadecimal digits.
std::string md5_hex(std::string_view text);

}  // namespace vyn_package
