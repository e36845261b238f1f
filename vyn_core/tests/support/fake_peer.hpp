#pragma once
// A peer on a free loopback port that reads each HTTP request whole and then does what
// the test scripts: answer with a body, hold the connection, or close it unanswered. The
// client programs are pointed at it to show what a broken or hostile peer does to them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vyn_testing {

class FakePeer {
 public:
  // Called with the connection and the request's body; the connection closes after it.
  using Script = std::function<void(int fd, const std::string& body)>;

  explicit FakePeer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;
  ~FakePeer() {
    stop_ = true;
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
    ::close(listener_);
  }

  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Requests read whole so far.
  size_t requests() const { return requests_.load(); }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  bool stopping() const { return stop_.load(); }

  // Writes all of `bytes`; false once the client has gone.
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // A 200 reply of `body` (JSON), the connection closed after it.
  static bool reply(int fd, std::string_view body) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    return send_all(fd, head) && send_all(fd, body);
  }
  // A JSON-RPC reply of id 1 whose result is `result_text`, as written.
  static std::string result_body(std::string_view result_text, uint64_t id = 1) {
    std::string out = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)";
    out += result_text;
    out += '}';
    return out;
  }
  // The request's id, when it is a plain number (the clients' own form).
  static uint64_t request_id(const std::string& body) {
    const auto at = body.find("\"id\":");
    return at == std::string::npos ? 1 : std::strtoull(body.c_str() + at + 5, nullptr, 10);
  }
  // `[{},{},...]` of at most `bytes` bytes.
  static std::string empty_objects(size_t bytes) {
    std::string list = "[";
    list.reserve(bytes);
    while (list.size() + 3 <= bytes) list += "{},";
    if (list.size() == 1) list += ']';
    else list.back() = ']';
    return list;
  }
  // A result of empty objects filling a reply of at most `bytes` bytes, its frame included.
  static std::string empty_objects_body(size_t bytes, uint64_t id = 1) {
    const size_t frame = result_body("", id).size();
    return result_body(empty_objects(bytes - frame), id);
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string in;
    char buf[65536];
    size_t body_at = std::string::npos, length = 0;
    while (!stop_) {
      if (body_at == std::string::npos) {
        const auto end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
          body_at = end + 4;
          for (const char* name : {"Content-Length:", "content-length:"}) {
            const auto h = in.find(name);
            if (h != std::string::npos && h < end) length = std::strtoull(in.c_str() + h + std::string_view(name).size(), nullptr, 10);
          }
        }
      }
      if (body_at != std::string::npos && in.size() >= body_at + length) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      in.append(buf, static_cast<size_t>(n));
    }
    if (body_at == std::string::npos) {
      ::close(fd);
      return;
    }
    std::string body = in.substr(body_at, length);
    {
      std::lock_guard lock(mu_);
      bodies_.push_back(body);
    }
    ++requests_;
    script_(fd, body);
    ::close(fd);
  }

  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> requests_{0};
  mutable std::mutex mu_;
  std::vector<std::string> bodies_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace vyn_testing
