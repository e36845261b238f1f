/*
 * Replaces files whole and checks where a package's target directory really lies. A write goes to
 * a temporary file beside the destination, which is renamed over it only once complete, so a
 * failure before that leaves the old file untouched.
 */
#include "files.hpp"

#include "commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace pelko {

namespace fs = std::filesystem;

std::expected<void, std::error_code> write_file_atomic(const fs::path& path_in, std::string_view bytes, AtLink at_link) {
  std::error_code ec;
  fs::path path = path_in;
  // rename() would replace the link itself, so writing through one means resolving it to its
  // target first.
  if (at_link == AtLink::WriteThrough && fs::is_symlink(path, ec)) {
    path = fs::weakly_canonical(path, ec);
    if (ec) return std::unexpected(ec);
  }
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(ec);
  }
  // lstat: a link being replaced lends the new file neither its target's mode nor a kind.
  struct stat old {};
  const bool existed = ::lstat(path.c_str(), &old) == 0 && !S_ISLNK(old.st_mode);
  if (existed && S_ISDIR(old.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));

  static std::atomic<unsigned> counter{0};
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter++);
  // The temporary file shares the destination's directory because rename() cannot cross file
  // systems. Process id and counter keep concurrent writers apart.
  const fs::path tmp = (parent.empty() ? fs::path(".") : parent) / name;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  // Takes the error number by value, since close() and unlink() may overwrite errno.
  auto fail = [&](int err) -> std::expected<void, std::error_code> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::error_code(err, std::system_category()));
  };
  // write() may accept fewer bytes than asked, so the loop goes on from where it stopped.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += std::size_t(n);
  }
  // Restores the old file's permission bits, which the umask may have narrowed at creation.
  if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
  // Data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  // `fail` is not used from here on: it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(std::error_code(err, std::system_category()));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(std::error_code(err, std::system_category()));
  }
  return {};
}

Outcome check_own_target_dir(const vyn_package::Workspace& workspace) {
  std::error_code ec;
  // Looks at the link itself, so a dangling link is not taken for a missing directory.
  const fs::file_status status = fs::symlink_status(workspace.target_dir, ec);
  if (!ec && status.type() == fs::file_type::not_found) return {};
  std::error_code root_ec;
  const fs::path real = fs::weakly_canonical(workspace.target_dir, ec);
  const fs::path root = fs::weakly_canonical(workspace.root_dir.empty() ? fs::path(".") : workspace.root_dir, root_ec);
  // Both paths are compared with links resolved, and a failure to resolve either one counts as a
  // refusal.
  if (!ec && !root_ec && vyn_package::starts_with(real, root)) return {};
  return std::unexpected(CliError::general(GeneralError{
      "Refusing target directory " + vyn_package::display_path(workspace.target_dir) + ": it leads out of the package", {}}));
}

}  // namespace pelko
