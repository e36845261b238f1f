/*
 * Finds the root file of the standard library by trying sources in a fixed order: the in-process
 * override, an environment variable, a built-in path, folders near a manifest directory, and last
 * a file beside the executable. The override is one slot for the whole process, and its setter and
 * getter take the same lock.
 */
#include "vyn_parser/std_path.hpp"

#include <array>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#include "vyn_ast/program.hpp"

namespace vyn_parser {

namespace {

// An environment value that is not valid UTF-8 counts as unset.
std::optional<std::string_view> env_text(const char* name) {
  // The returned view points into the environment's own storage, so it has to be used before the
  // environment changes.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  if (vyn_ast::display_path(std::filesystem::path(std::string(text))) != text) {
    return std::nullopt;
  }
  return text;
}

// A function-local static is built on first use, so the override also works when it is set during
// static initialisation elsewhere.
std::mutex& override_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::filesystem::path>& override_slot() {
  static std::optional<std::filesystem::path> slot;
  return slot;
}

}  // namespace

// Passing nullopt clears the override and brings the normal search back.
void set_std_path_override(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(override_mutex());
  override_slot() = std::move(path);
}

// Returns a copy made under the lock, so the caller holds no reference into the shared slot.
std::optional<std::filesystem::path> std_path_override() {
  std::lock_guard lock(override_mutex());
  return override_slot();
}

std::expected<std::filesystem::path, Error> std_path() {
  namespace fs = std::filesystem;
  // The override and the explicit variable are returned without looking at the disk; a wrong path
  // shows up when the file is read.
  if (auto set = std_path_override()) return *set;
  if (auto explicit_path = env_text("PELKO_STD_PATH")) return fs::path(std::string(*explicit_path));

  std::error_code ec;
  const fs::path relative(VYN_PARSER_STD_RELATIVE);
  if (fs::exists(relative, ec) && !ec) return relative;

  if (auto dir = env_text("VYN_PARSER_MANIFEST_DIR")) {
    static constexpr std::array<std::string_view, 5> kCandidates = {
        "../vyn-std/std.vyn", "../../vyn-std/std.vyn", "../../../vyn-std/std.vyn",
        "../vyn_compiler/vyn-std/std.vyn", "../../vyn_compiler/vyn-std/std.vyn"};
    for (std::string_view candidate : kCandidates) {
      const fs::path p = fs::path(std::string(*dir)) / candidate;
      // Each candidate starts with a cleared error, and one that cannot be checked or resolved is
      // passed over for the next.
      ec.clear();
      if (!fs::exists(p, ec) || ec) continue;
      fs::path canonical = fs::canonical(p, ec);
      if (!ec) return canonical;
    }
  }
  // The copy shipped beside the program.
  ec.clear();
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = exe.parent_path() / "std.vyn";
    ec.clear();
    if (fs::exists(beside, ec) && !ec) return beside;
  }
  return std::unexpected(Error::of(ErrorKind::StdNotFound));
}

}  // namespace vyn_parser
