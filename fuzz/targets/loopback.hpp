#pragma once
// A scripted peer on loopback for the client-side targets: a listening socket on a free
// port, and one accepted connection served by a script in a thread, joined per input.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vyn_fuzz {

class LoopbackPeer {
 public:
  explicit LoopbackPeer(int fd) : fd_(fd) {}
  // False when the client closed or stayed silent for 10 s.
  bool read_exact(size_t n, std::string& out) {
    while (buffered_.size() < n)
      if (!fill()) return false;
    out = buffered_.substr(0, n);
    buffered_.erase(0, n);
    return true;
  }
  bool send(std::string_view b) {
    while (!b.empty()) {
      const ssize_t n = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      b.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Ends the replies; reads on until the client closes, so that nothing it sent is reset.
  void finish() {
    ::shutdown(fd_, SHUT_WR);
    while (fill()) buffered_.clear();
  }

 private:
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return false;
    char buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buffered_;
};

class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackServer() { ::close(fd_); }
  uint16_t port() const { return port_; }

  // Serves the next connection with `script` while `client` runs on this thread.
  void serve(const std::function<void(LoopbackPeer&)>& script, const std::function<void()>& client) {
    std::thread t([&] {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) return;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      LoopbackPeer peer(c);
      script(peer);
      ::close(c);
    });
    client();
    t.join();
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vyn_fuzz
