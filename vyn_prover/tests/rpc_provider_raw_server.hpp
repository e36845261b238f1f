/*
 * Runs one thread that accepts connections and one thread per connection, both waiting in short
 * polls that also watch a stop flag. A connection thread collects a request by its Content-Length,
 * records the body, calls the current handler and carries out the RawReply it returns, then waits
 * for the next request on the same connection unless told to close. Handler, recorded bodies and
 * thread list share one mutex, which is not held while the handler runs. Stopping joins the accept
 * thread first and the connection threads after it.
 */
#pragma once
// A loopback HTTP server for the client's tests that answers with whatever bytes a test
// hands it: well-formed replies, broken ones, half a reply, silence. It records every
// request body it reads, so tests can check the bytes sent and count the requests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rpc_test {

// The bytes and close_after matter only for Action::Reply. The member order matters too: reply()
// fills in the first member by position.
struct RawReply {
  enum class Action { Reply, CloseWithoutReply, Silence };
  std::string bytes;  // the whole HTTP response
  Action action = Action::Reply;
  bool close_after = false;  // close the connection after `bytes`
};

// Content-Length always matches the body, so a test that wants a wrong length must build the bytes
// itself.
inline std::string http_response(const std::string& body, int status = 200, std::string_view type = "application/json") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
inline RawReply reply(const std::string& body, int status = 200) { return {http_response(body, status)}; }
// The text is pasted in as it stands, so a string result must bring its own quotes.
inline RawReply result_reply(const std::string& result_json) {
  return reply(R"({"jsonrpc":"2.0","id":1,"result":)" + result_json + "}");
}

class RawServer {
 public:
  using Handler = std::function<RawReply(const std::string& body)>;

  explicit RawServer(Handler h) : handler_(std::move(h)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because the thread uses the listening socket at once.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~RawServer() { stop(); }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  void stop() {
    // Only the first call does the work, so an explicit stop() followed by the destructor is fine.
    if (stopped_.exchange(true)) return;
    // Nothing else adds to threads_, so the list is final after this join.
    accept_thread_.join();
    std::vector<std::thread> ts;
    {
      std::lock_guard l(mu_);
      // Joined outside the lock, since a connection thread may still need mu_ to finish.
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
    ::close(fd_);
  }

  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> bodies() const {
    std::lock_guard l(mu_);
    return bodies_;
  }
  size_t requests() const {
    std::lock_guard l(mu_);
    return bodies_.size();
  }
  // Applies from the next request on; one already being answered keeps its copy.
  void set_handler(Handler h) {
    std::lock_guard l(mu_);
    handler_ = std::move(h);
  }

 private:
  bool wait_readable(int fd) const {
    while (!stopped_) {
      pollfd p{fd, POLLIN, 0};
      // The 50 ms timeout bounds how long a stop goes unnoticed.
      const int r = ::poll(&p, 1, 50);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void accept_loop() {
    while (wait_readable(fd_)) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard l(mu_);
      threads_.emplace_back([this, c] { serve(c); });
    }
  }

  void send_all(int c, const std::string& bytes) const {
    size_t off = 0;
    while (off < bytes.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
      // the test process.
      const ssize_t n = ::send(c, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  void serve(int c) {
    std::string buf;
    char tmp[65536];
    for (;;) {
      size_t header_end;
      while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!wait_readable(c)) return (void)::close(c);
        const ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return (void)::close(c);
        buf.append(tmp, static_cast<size_t>(n));
      }
      std::string head = buf.substr(0, header_end);
      for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t length = 0;
      // 15 is the length of "content-length:"; without that header the body counts as empty.
      if (auto p = head.find("content-length:"); p != std::string::npos) length = std::stoul(head.substr(p + 15));
      while (buf.size() < header_end + 4 + length) {
        if (!wait_readable(c)) return (void)::close(c);
        const ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return (void)::close(c);
        buf.append(tmp, static_cast<size_t>(n));
      }
      const std::string body = buf.substr(header_end + 4, length);
      // Keeps bytes that already belong to the next request.
      buf.erase(0, header_end + 4 + length);
      Handler h;
      {
        std::lock_guard l(mu_);
        bodies_.push_back(body);
        // Copied so the call runs unlocked, letting a handler use requests() or set_handler()
        // without deadlock. Its own request is already counted.
        h = handler_;
      }
      const RawReply r = h(body);
      if (r.action == RawReply::Action::CloseWithoutReply) return (void)::close(c);
      if (r.action == RawReply::Action::Silence) {
        while (!stopped_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return (void)::close(c);
      }
      send_all(c, r.bytes);
      if (r.close_after) return (void)::close(c);
    }
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopped_{false};
  std::thread accept_thread_;
  mutable std::mutex mu_;
  std::vector<std::thread> threads_;
  std::vector<std::string> bodies_;
};

}  // namespace rpc_test
