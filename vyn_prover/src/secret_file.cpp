#include "vyn_prover/secret_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace vyn_prover {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

std::string temporary_suffix() {
  static constexpr char digits[] = "0123456789abcdef";
  std::random_device rd;
  std::string s = ".tmp-";
  for (int i = 0; i < 4; ++i) {
    uint32_t w = rd();
    for (int k = 0; k < 8; ++k, w >>= 4) s += digits[w & 15];
  }
  return s;
}

// Writes `contents` to a fresh temporary file beside `path` (mode 0600, synced), then puts
// it in place: renamed over `path`, or moved there only while nothing is there, in the one
// call that checks it, so a file that appears meanwhile is never replaced.
std::error_code write_into_place(const std::filesystem::path& path, std::string_view contents, bool replace) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string tmp_name = ".";
  tmp_name.append(path.filename().string()).append(temporary_suffix());
  const std::filesystem::path tmp = dir / tmp_name;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  std::error_code ec;
  // The umask may only narrow the mode given to open; set it outright.
  if (::fchmod(fd, 0600) != 0) ec = last_error();
  for (size_t done = 0; !ec && done < contents.size();) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  bool moved = false;
  if (!ec) {
    if (replace) {
      if (::rename(tmp.c_str(), path.c_str()) != 0) ec = last_error();
      moved = !ec;
    } else if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      moved = true;
    } else if (errno != EINVAL && errno != ENOSYS) {
      ec = last_error();
    } else if (::link(tmp.c_str(), path.c_str()) != 0) {
      // A file system without the no-replace rename: a link fails as it would.
      ec = last_error();
    }
  }
  if (!moved) ::unlink(tmp.c_str());
  if (ec) return ec;
  return sync_directory(dir);
}

}  // namespace

std::error_code write_secret_file(const std::filesystem::path& path, std::string_view contents) {
  return write_into_place(path, contents, true);
}

std::error_code create_secret_file(const std::filesystem::path& path, std::string_view contents) {
  return write_into_place(path, contents, false);
}

std::error_code create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto e = create_private_directories(dir.parent_path())) return e;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST && std::filesystem::is_directory(dir, ec)) return {};
    return last_error();
  }
  if (::chmod(dir.c_str(), 0700) != 0) return last_error();
  return {};
}

}  // namespace vyn_prover
