#pragma once
// A TCP forwarder in front of an HTTP peer, for sweeps of a role's peer steps: it counts
// the requests it forwards (on new or kept connections), and the nth one after `arm` fails
// once: Refuse = it is answered "503" and goes no further; LoseReply = it is forwarded and
// the connection breaks just before the reply's end, so the peer has acted and the caller
// has no answer. (A connection closed before any reply would be tried again by the HTTP
// client itself, unseen by the role.)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vyn_store/fault.hpp"

namespace vyn_test {

class FaultProxy {
 public:
  explicit FaultProxy(uint16_t upstream) : upstream_(upstream) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0)
      throw std::runtime_error("fault proxy: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
  }
  ~FaultProxy() {
    acceptor_.request_stop();
    acceptor_.join();
    std::lock_guard l(mu_);
    for (auto& t : handlers_) t.request_stop();
    handlers_.clear();  // joins
    ::close(listener_);
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  uint16_t port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void arm(uint64_t nth, vyn_store::fault::Mode mode) {
    std::lock_guard l(mu_);
    count_ = 0;
    armed_ = nth;
    mode_ = mode;
    fired_ = false;
  }
  void disarm() {
    std::lock_guard l(mu_);
    armed_ = 0;
  }
  bool fired() const { return fired_.load(); }
  uint64_t count() const {
    std::lock_guard l(mu_);
    return count_;
  }
  void reset_count() {
    std::lock_guard l(mu_);
    count_ = 0;
  }

 private:
  enum class Strike { None, Refuse, LoseReply };

  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  void accept_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard l(mu_);
      handlers_.emplace_back([this, client](std::stop_token s) { serve(client, s); });
    }
  }
  // A request starts with the client's first bytes after a reply (or on a new connection).
  Strike next_request() {
    std::lock_guard l(mu_);
    if (++count_ != armed_ || armed_ == 0) return Strike::None;
    armed_ = 0;
    return mode_ == vyn_store::fault::Mode::Refuse ? Strike::Refuse : Strike::LoseReply;
  }
  void serve(int client, std::stop_token stop) {
    const int up = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(upstream_);
    if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(up);
      ::close(client);
      return;
    }
    char buf[16384];
    bool client_open = true, up_open = true, awaiting_request = true;
    Strike strike = Strike::None;
    while (!stop.stop_requested() && (client_open || up_open)) {
      pollfd p[2] = {{client, static_cast<short>(client_open ? POLLIN : 0), 0},
                     {up, static_cast<short>(up_open ? POLLIN : 0), 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[0].revents) {
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) {
          client_open = false;
          ::shutdown(up, SHUT_WR);
        } else {
          if (awaiting_request) {
            awaiting_request = false;
            strike = next_request();
            if (strike == Strike::Refuse) {
              static constexpr std::string_view REFUSED =
                  "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
              (void)write_all(client, REFUSED.data(), REFUSED.size());
              fired_ = true;
              break;
            }
          }
          if (!write_all(up, buf, static_cast<size_t>(n))) break;
        }
      }
      if (p[1].revents) {
        const ssize_t n = ::read(up, buf, sizeof buf);
        // "100 Continue" asks for the body: the reply is still to come.
        const bool interim = n > 0 && std::string_view(buf, static_cast<size_t>(n)).starts_with("HTTP/1.1 100");
        if (n > 0 && !interim && strike == Strike::LoseReply) {
          // All of its first piece but the last byte: a reply broken off, which no client
          // takes for a dead kept connection (tried again unseen) nor for a whole reply.
          (void)write_all(client, buf, static_cast<size_t>(n) - 1);
          fired_ = true;
          break;
        }
        if (n <= 0) {
          up_open = false;
          ::shutdown(client, SHUT_WR);
          if (!client_open) break;
        } else {
          if (!interim) awaiting_request = true;
          if (!write_all(client, buf, static_cast<size_t>(n))) break;
        }
      }
    }
    ::close(up);
    ::close(client);
  }
  static bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  uint16_t upstream_;
  uint16_t port_ = 0;
  int listener_ = -1;
  mutable std::mutex mu_;
  uint64_t count_ = 0;
  uint64_t armed_ = 0;
  vyn_store::fault::Mode mode_ = vyn_store::fault::Mode::Refuse;
  std::atomic<bool> fired_{false};
  std::vector<std::jthread> handlers_;
  std::jthread acceptor_;
};

}  // namespace vyn_test
