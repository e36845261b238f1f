#pragma once
// A loopback port for a server a test starts later, or stops and starts again on it.
//
// A port of the kernel's ephemeral range can go to any socket in the gap (every bind to
// port 0 and every outgoing connection draws from it), so these come from below that range,
// where only test processes pick. Each pick is claimed by a file naming the picking process,
// taken under one lock shared by every test process of the machine: two processes never hold
// the same port while both live, and a dead process's claims are taken over. No descriptor
// is held between picks, so tests that count a process's descriptors see none of this.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vyn_testing {

namespace loopback_port_detail {

inline bool bindable(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

inline uint16_t kernel_pick() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline unsigned ephemeral_low() {
  unsigned low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  return low;
}

// Whether the claim file names a process that still runs.
inline bool claimed_by_a_live_process(const std::filesystem::path& file) {
  std::ifstream in(file);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// This process's claims, removed when it exits normally (a killed one's are taken over).
class Claims {
 public:
  static Claims& of_this_process() {
    static Claims claims;
    return claims;
  }
  ~Claims() {
    // A forked child exiting leaves its parent's claims.
    std::error_code ec;
    for (const auto& [pid, f] : files_)
      if (pid == ::getpid()) std::filesystem::remove(f, ec);
  }
  std::mutex mutex;
  void add(std::filesystem::path f) { files_.emplace_back(::getpid(), std::move(f)); }

 private:
  Claims() = default;
  std::vector<std::pair<pid_t, std::filesystem::path>> files_;
};

inline std::filesystem::path claims_dir() {
  auto dir = std::filesystem::temp_directory_path() / "vyn-test-ports";
  std::error_code ec;
  if (std::filesystem::create_directory(dir, ec))
    std::filesystem::permissions(dir, std::filesystem::perms::all | std::filesystem::perms::sticky_bit, ec);
  return dir;
}

}  // namespace loopback_port_detail

// A loopback port nothing listens on, claimed for this process until it exits.
inline uint16_t loopback_port() {
  namespace d = loopback_port_detail;
  constexpr unsigned first = 10000;
  const unsigned low = d::ephemeral_low();
  if (low <= first + 1000) return d::kernel_pick();

  auto& claims = d::Claims::of_this_process();
  std::lock_guard in_process(claims.mutex);
  const auto dir = d::claims_dir();
  const int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock < 0) return d::kernel_pick();
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::random_device seed;
  std::mt19937 draw(seed());
  uint16_t port = 0;
  for (int attempt = 0; attempt < 2000 && port == 0; ++attempt) {
    const auto candidate = static_cast<uint16_t>(first + draw() % (low - first));
    const auto file = dir / std::to_string(candidate);
    if (d::claimed_by_a_live_process(file) || !d::bindable(candidate)) continue;
    std::ofstream out(file, std::ios::trunc);
    out << ::getpid() << '\n';
    out.close();
    if (!out) continue;
    claims.add(file);
    port = candidate;
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return port != 0 ? port : d::kernel_pick();
}

}  // namespace vyn_testing
