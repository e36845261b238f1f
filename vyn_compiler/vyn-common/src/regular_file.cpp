/*
 * Reads a whole file into memory, but only a regular one within a given size. Both checks are made
 * on the open descriptor, not on the path, so they concern the very file that is read. Refusals of
 * its own travel as error codes in a separate category beside the system's errors.
 */
#include "vyn_common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vyn_common {

namespace {

class FileRefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file refusal"; }
  std::string message(int value) const override {
    switch (static_cast<FileRefusal>(value)) {
      case FileRefusal::NotRegularFile: return "not a regular file";
      case FileRefusal::TooLarge: return "file larger than the size bound";
    }
    return "refused file";
  }
};

// Must be called before anything else can change errno; as an argument to fail it is evaluated
// before the close.
std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

// Error codes compare categories by address, so there must be one object, made on first use.
const std::error_category& file_refusal_category() {
  static const FileRefusalCategory category;
  return category;
}

std::error_code make_error_code(FileRefusal refusal) {
  return {static_cast<int>(refusal), file_refusal_category()};
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  FileIdentity unused;
  return read_regular_file(path, max_bytes, unused);
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes, FileIdentity& identity) {
  // Non-blocking, so that opening a pipe does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_error());
  // Every failure after the open leaves through here, so the descriptor is closed once.
  auto fail = [fd](std::error_code ec) -> std::expected<std::string, std::error_code> {
    ::close(fd);
    return std::unexpected(ec);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_error());
  if (S_ISDIR(st.st_mode)) return fail(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return fail(FileRefusal::NotRegularFile);
  // Refuses a large file before any memory is reserved for it; a file of exactly the bound is
  // accepted.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail(FileRefusal::TooLarge);
  // Device and inode together tell whether two paths lead to the same file. It is set before the
  // reading, so a later failure leaves it filled in.
  identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    // The file may have grown since it was measured.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) return fail(FileRefusal::TooLarge);
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace vyn_common
