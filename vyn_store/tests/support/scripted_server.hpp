#pragma once
// A misbehaving server for client tests: listens on a free loopback port and runs a
// script over raw bytes for each connection it accepts, each in its own thread. Reads
// wake up when the server stops, so a script that waits on a silent client never holds
// the test; the destructor closes every socket and joins every thread.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vyn_test {

class ScriptedPeer {
 public:
  ScriptedPeer(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}

  // Reads exactly `n` bytes; false when the client closed or the server stops.
  bool read_exact(size_t n, std::string& out) {
    out.clear();
    while (buffered_.size() < n)
      if (!fill()) return false;
    out = buffered_.substr(0, n);
    buffered_.erase(0, n);
    return true;
  }
  // Reads through the next `marker`.
  bool read_until(std::string_view marker, std::string& out) {
    size_t at;
    while ((at = buffered_.find(marker)) == std::string::npos)
      if (!fill()) return false;
    out = buffered_.substr(0, at + marker.size());
    buffered_.erase(0, at + marker.size());
    return true;
  }
  // One RESP command array from the client: its arguments.
  bool read_command(std::vector<std::string>& args) {
    args.clear();
    std::string line;
    if (!read_until("\r\n", line) || line.empty() || line[0] != '*') return false;
    const size_t n = number(line);
    for (size_t i = 0; i < n; ++i) {
      if (!read_until("\r\n", line) || line.empty() || line[0] != '$') return false;
      std::string arg;
      if (!read_exact(number(line) + 2, arg)) return false;
      arg.resize(arg.size() - 2);
      args.push_back(std::move(arg));
    }
    return true;
  }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Says nothing until the client closes or the server stops.
  void hold() {
    std::string ignored;
    while (fill()) buffered_.clear();
  }
  bool stopping() const { return stop_.load(); }

 private:
  static size_t number(std::string_view line) {
    size_t v = 0;
    std::from_chars(line.data() + 1, line.data() + line.size() - 2, v);
    return v;
  }
  bool fill() {
    char buf[16 * 1024];
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, 50);
      if (r < 0) return false;
      if (r == 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      buffered_.append(buf, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  int fd_;
  const std::atomic<bool>& stop_;
  std::string buffered_;
};

class ScriptedServer {
 public:
  using Script = std::function<void(ScriptedPeer&)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : sessions_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_fd_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  std::string redis_url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++accepted_;
      std::lock_guard lock(mutex_);
      fds_.push_back(fd);
      sessions_.emplace_back([this, fd] {
        ScriptedPeer peer(fd, stop_);
        script_(peer);
        // A script that ends closes its side, as a server that drops the client.
        ::shutdown(fd, SHUT_RDWR);
      });
    }
  }

  Script script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> sessions_;
  std::vector<int> fds_;
};

}  // namespace vyn_test
