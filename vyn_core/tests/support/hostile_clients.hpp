#pragma once
// A hostile client's table for the servers' tests: bodies made once per server (a byte-order
// mark and white space before a batch past its bound, distinct member names, deep nesting,
// one long string, the longest list a method takes, the most values a body may hold) sent to
// every method or route the server lists, and WebSocket clients that send and never read,
// one and several at once. Each row is held to what a client
// may cost a server: an answer within a few seconds and within the reply bound, resident
// growth (its peak, from /proc/<pid>/status) within 100 MB, and a control request answered
// afterwards. Plain sockets, so that a row sends exactly its bytes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "machine_load.hpp"
#include "memory_peak.hpp"

namespace vyn_testing::hostile {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr size_t MiB = size_t(1) << 20;
// What one row may leave a server holding, at its peak.
inline constexpr uint64_t RESIDENT_GROWTH_KIB = 100 * 1024;

// ---- bodies ---------------------------------------------------------------------------------

// A body in parts: the bulk is made once and shared by every method's body.
struct Body {
  std::string head;
  std::shared_ptr<const std::string> bulk;
  std::string tail;
  size_t size() const { return head.size() + (bulk ? bulk->size() : 0) + tail.size(); }
};

inline std::string call_head(std::string_view method) {
  return std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + std::string(method) + "\"";
}

// The server's bounds the bodies are made against.
struct Bounds {
  size_t body_limit = 10 * MiB;  // the largest body taken
  size_t max_elements = 262'144;  // values in one array below the top
  size_t max_tree_bytes = 40 * MiB;  // a body's value tree, as admission estimates it
  // What admission charges one more element of an array; none: the tree bound is not met.
  std::function<size_t(const std::string& element)> element_tree_bytes;
};

// What admission charges an empty object in an array (its slot and its map object), and an
// array for its vector object and its buffer's block: the most values a body may hold are
// the objects of full arrays, each array a power of two long (no room to grow in it).
inline constexpr size_t EMPTY_OBJECT_TREE_BYTES = 16 + 64;
inline constexpr size_t ARRAY_TREE_BYTES = 16 + 32 + 16;

// One body past nothing but what a row is about, each just within the body limit.
class Bodies {
 public:
  explicit Bodies(Bounds b) : bounds_(b) {
    const size_t room = b.body_limit - 4096;  // beside a method's name and parameters
    // A batch of zeros, as long as the body holds.
    auto zeros = std::make_shared<std::string>();
    zeros->reserve(room);
    while (zeros->size() + 2 <= room) zeros->append(",0");
    zeros_ = std::move(zeros);
    // Distinct names, all of them short.
    auto names = std::make_shared<std::string>();
    names->reserve(room);
    for (size_t i = 0; names->size() + 16 <= room; ++i) names->append(",\"m").append(std::to_string(i)).append("\":0");
    names_ = std::move(names);
    const size_t depth = std::min<size_t>(1'000'000, room / 2);
    deep_ = std::make_shared<const std::string>(std::string(depth, '[') + std::string(depth, ']'));
    long_ = std::make_shared<const std::string>(std::string(room, 's'));
    // Empty objects in arrays of a power of two, as many as the tree bound takes (beside a
    // call's few values).
    auto objects = std::make_shared<std::string>("[");
    size_t tree = 4096;
    for (size_t n = std::bit_floor(b.max_elements); n > 0 && objects->size() + 3 * n < room; n /= 2) {
      while (tree + ARRAY_TREE_BYTES + n * EMPTY_OBJECT_TREE_BYTES <= b.max_tree_bytes && objects->size() + 3 * n < room) {
        tree += ARRAY_TREE_BYTES + n * EMPTY_OBJECT_TREE_BYTES;
        objects->append(objects->size() > 1 ? ",[{}" : "[{}");
        for (size_t i = 1; i < n; ++i) objects->append(",{}");
        objects->push_back(']');
      }
    }
    objects->push_back(']');
    objects_ = std::move(objects);
  }

  // A mark and white space before a batch, of the method's call and zeros, past its bound.
  Body bom_batch(std::string_view method) const {
    return {"\xEF\xBB\xBF \t\r\n[" + call_head(method) + R"(,"params":[0]})", zeros_, "]"};
  }
  // One request object with hundreds of thousands of distinct member names.
  Body member_names(std::string_view method) const { return {call_head(method) + R"(,"params":[0])", names_, "}"}; }
  // Parameters nested a million levels deep (or as deep as the body holds).
  Body deep_nesting(std::string_view method) const { return {call_head(method) + R"(,"params":)", deep_, "}"}; }
  // One string parameter of nearly the whole body.
  Body long_string(std::string_view method) const { return {call_head(method) + R"(,"params":[")", long_, "\"]}"}; }
  // The most values admission takes: arrays of empty objects up to the tree bound.
  Body most_values(std::string_view method) const { return {call_head(method) + R"(,"params":)", objects_, "}"}; }
  // The longest list of `element` the body's bounds admit (or of `count` of them), between
  // `before` and `after` in the params (made once per element text and count).
  Body longest_list(std::string_view method, const std::string& element, std::string_view before,
                    std::string_view after, size_t count = 0) const {
    auto& list = lists_[element + "#" + std::to_string(count)];
    if (!list) {
      size_t fit = (bounds_.body_limit - 4096) / (element.size() + 1);
      // Within the tree bound too, a slot's room to grow counted.
      if (bounds_.element_tree_bytes)
        fit = std::min(fit, (bounds_.max_tree_bytes - 64 * 1024) / (bounds_.element_tree_bytes(element) + 16));
      const size_t n = std::min({bounds_.max_elements, fit, count ? count : fit});
      auto text = std::make_shared<std::string>("[");
      text->reserve(n * (element.size() + 1) + 2);
      for (size_t i = 0; i < n; ++i) text->append(i ? "," : "").append(element);
      text->push_back(']');
      list = std::move(text);
    }
    return {call_head(method) + R"(,"params":)" + std::string(before), list, std::string(after) + "}"};
  }
  // The same bodies for a plain route: JSON, without a method.
  Body route_bom_batch() const { return {"\xEF\xBB\xBF \t\r\n[0", zeros_, "]"}; }
  Body route_member_names() const { return {R"({"m":0)", names_, "}"}; }
  Body route_deep_nesting() const { return {"", deep_, ""}; }
  Body route_long_string() const { return {"{\"s\":\"", long_, "\"}"}; }
  Body route_most_values() const { return {"{\"v\":", objects_, "}"}; }

 private:
  Bounds bounds_;
  std::shared_ptr<const std::string> zeros_, names_, deep_, long_, objects_;
  mutable std::map<std::string, std::shared_ptr<const std::string>> lists_;
};

// ---- a plain HTTP/1.1 client over loopback --------------------------------------------------

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int status = 0;  // 0: no answer (`failed` says why)
  std::string head, body;
  Clock::duration took{};
  std::string failed;
};

class Socket {
 public:
  Socket() = default;
  // From `source`, a loopback address, when one is named.
  explicit Socket(uint16_t port, size_t rcvbuf = 0, const char* source = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf) {
      const int n = static_cast<int>(rcvbuf);
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &n, sizeof n);
    }
    if (source) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &from.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
  }
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept {
    close();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Socket() { close(); }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Closes the sending side only: the server sees the end of the stream, the answer can come.
  void half_close() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Writes every part, waiting at most `stall` for the peer to take more.
  bool write_all(std::vector<std::string_view> parts, std::chrono::milliseconds stall) {
    for (std::string_view p : parts) {
      while (!p.empty()) {
        pollfd w{fd_, POLLOUT, 0};
        if (::poll(&w, 1, static_cast<int>(stall.count())) <= 0) return false;
        const ssize_t n = ::send(fd_, p.data(), std::min<size_t>(p.size(), 1 << 20), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        p.remove_prefix(static_cast<size_t>(n));
      }
    }
    return true;
  }
  enum class Read { Data, Nothing, End };
  // Appends what arrives within `wait`.
  Read read_some(std::string& into, std::chrono::milliseconds wait) {
    pollfd r{fd_, POLLIN, 0};
    const int ready = ::poll(&r, 1, static_cast<int>(wait.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) return Read::Nothing;
    if (ready < 0) return Read::End;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Read::Nothing;
    if (n <= 0) return Read::End;
    into.append(buf, static_cast<size_t>(n));
    return Read::Data;
  }

 private:
  int fd_ = -1;
};

inline std::optional<size_t> content_length(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(lower.substr(at + 17));
}

// One request on a connection of its own; the answer's body is read up to `max_body` bytes
// (a longer one is a failure, and is not held).
inline Answer http(uint16_t port, std::string_view method, std::string_view target, const Body& body,
                   const Headers& headers = {}, std::chrono::seconds timeout = 60s, size_t max_body = 64 * MiB,
                   const char* source = nullptr) {
  Answer a;
  const auto t0 = Clock::now();
  Socket s(port, 0, source);
  if (!s.ok()) {
    a.failed = "cannot connect";
    return a;
  }
  std::string head = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  bool typed = false;
  for (const auto& [k, v] : headers) {
    head += k + ": " + v + "\r\n";
    typed = typed || k == "Content-Type" || k == "content-type";
  }
  if (!typed) head += "Content-Type: application/json\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  if (!s.write_all({head, body.head, body.bulk ? std::string_view(*body.bulk) : std::string_view(), body.tail},
                   std::chrono::duration_cast<std::chrono::milliseconds>(timeout))) {
    a.failed = "the body was not taken";
  }
  std::string in;
  const auto deadline = t0 + timeout;
  size_t end = std::string::npos;
  bool ended = false;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    if (Clock::now() >= deadline || s.read_some(in, 200ms) == Socket::Read::End) {
      a.took = Clock::now() - t0;
      if (a.failed.empty()) a.failed = in.empty() ? "no answer" : "a cut answer head";
      return a;
    }
  }
  a.head = in.substr(0, end);
  a.body = in.substr(end + 4);
  in.clear();
  const auto sp = a.head.find(' ');
  a.status = sp == std::string::npos ? 0 : std::atoi(a.head.c_str() + sp + 1);
  const auto length = content_length(a.head);
  while (!ended && (!length || a.body.size() < *length) && a.body.size() <= max_body && Clock::now() < deadline)
    ended = s.read_some(a.body, 200ms) == Socket::Read::End;
  a.took = Clock::now() - t0;
  if (a.body.size() > max_body) {
    a.failed = "an answer body over " + std::to_string(max_body) + " bytes";
    a.body.clear();
  } else if (length && a.body.size() < *length) {
    a.failed = "a cut answer body";
  }
  return a;
}

inline Answer post(uint16_t port, const std::string& body, const Headers& headers = {}, std::string_view target = "/") {
  return http(port, "POST", target, Body{body, nullptr, ""}, headers);
}

// ---- a WebSocket client that never reads ----------------------------------------------------

// Connects with a small receive buffer, so that what the server sends piles up on its side,
// and sends text frames without reading a byte of what comes back.
class NeverReads {
 public:
  bool connect(uint16_t port, std::string_view target, const Headers& headers = {}, const char* source = nullptr) {
    s_ = Socket(port, 4096, source);
    if (!s_.ok()) return false;
    std::string req = "GET " + std::string(target) +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    req += "\r\n";
    if (!s_.write_all({req}, 5000ms)) return false;
    // The upgrade's answer is the one thing read.
    std::string in;
    const auto deadline = Clock::now() + 10s;
    while (in.find("\r\n\r\n") == std::string::npos)
      if (Clock::now() >= deadline || s_.read_some(in, 200ms) == Socket::Read::End) return false;
    return in.starts_with("HTTP/1.1 101");
  }

  // A masked text frame.
  static std::string frame(std::string_view text) {
    std::string f;
    f.push_back(char(0x81));
    if (text.size() < 126) {
      f.push_back(char(0x80 | text.size()));
    } else if (text.size() < 65536) {
      f.push_back(char(0x80 | 126));
      f.push_back(char(text.size() >> 8));
      f.push_back(char(text.size() & 0xFF));
    } else {
      f.push_back(char(0x80 | 127));
      for (int i = 7; i >= 0; --i) f.push_back(char((uint64_t(text.size()) >> (8 * i)) & 0xFF));
    }
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(key, 4);
    for (size_t i = 0; i < text.size(); ++i) f.push_back(char(text[i] ^ key[i % 4]));
    return f;
  }

  struct Flooded {
    size_t frames = 0;
    bool stalled = false;  // the server stopped taking them
  };
  // Sends the frames in turn, over and over, until the server takes nothing for `stall`,
  // `at_most` has passed or `max_bytes` are sent.
  Flooded flood(const std::vector<std::string>& frames, std::chrono::seconds at_most, size_t max_bytes,
                std::chrono::milliseconds stall = 2000ms) {
    Flooded out;
    size_t bytes = 0;
    const auto deadline = Clock::now() + at_most;
    while (Clock::now() < deadline && bytes < max_bytes) {
      const std::string& f = frames[out.frames % frames.size()];
      if (!s_.write_all({f}, stall)) {
        out.stalled = true;
        break;
      }
      ++out.frames;
      bytes += f.size();
    }
    return out;
  }
  // Bytes as they are, a part of a frame among them.
  bool send_raw(const std::string& bytes, std::chrono::milliseconds stall) { return s_.write_all({bytes}, stall); }
  void close() { s_.close(); }
  // Connected, and the server has neither closed nor sent anything (a quiet session's state).
  bool still_quiet() const {
    if (!s_.ok()) return false;
    pollfd r{s_.fd(), POLLIN, 0};
    return ::poll(&r, 1, 0) == 0;
  }
  // A masked frame with the given first byte (FIN and opcode): a piece of a message.
  static std::string piece(uint8_t first, std::string_view text) {
    std::string f = frame(text);
    f[0] = static_cast<char>(first);
    return f;
  }

 private:
  Socket s_;
};

// ---- the rows -------------------------------------------------------------------------------

// What a row found on one method or route.
struct Figure {
  std::string row, target;
  Clock::duration took{};
  uint64_t growth_kib = 0;
};

// Runs one row against `server`: `send` (on a thread of its own, while the server's output is
// read so that its log never fills the pipe), then the control request. Checks the answer's
// time and the peak resident growth; `check` checks the answer itself.
class Table {
 public:
  Table(Child& server, std::chrono::milliseconds answer_bound, std::function<void()> control)
      : server_(server), answer_bound_(answer_bound), control_(std::move(control)) {}

  pid_t pid() const { return server_.pid(); }
  // A figure beside a row's own: what the server kept after it, say.
  void note(const std::string& row, const std::string& target, uint64_t kib) { figures_.push_back({row, target, {}, kib}); }
  // A time beside a row's own: a client's slowest answer while it ran, say.
  void timed(const std::string& row, const std::string& target, Clock::duration took) {
    figures_.push_back({row, target, took, 0});
  }

  // `work`: what the row makes the server do beside its fixed waits, timed on this machine
  // now (so that a load stretches it as much as the row), added to the bound.
  void row(const std::string& row, const std::string& target, const std::function<Answer()>& send,
           const std::function<void(const Answer&)>& check, Clock::duration work = {}) {
    SCOPED_TRACE(row + " to " + target);
    const pid_t pid = server_.pid();
    const uint64_t before = status_kib(pid, "VmRSS");
    const bool peaks = reset_peak(pid);
    Answer answer;
    // Light: rows of big bodies run for seconds, beside other tests.
    Stretch stretch(20ms);
    pumping([&] { answer = send(); });
    const double load = stretch.stop();
    const uint64_t after = peaks ? status_kib(pid, "VmHWM") : status_kib(pid, "VmRSS");
    const uint64_t growth = after > before ? after - before : 0;
    figures_.push_back({row, target, answer.took, growth});
    EXPECT_NE(answer.status, 0) << answer.failed;
    EXPECT_TRUE(answer.failed.empty()) << answer.failed;
    const auto bound = under_load(answer_bound_, load) + std::chrono::duration_cast<std::chrono::milliseconds>(work);
    EXPECT_LT(answer.took, bound) << std::chrono::duration<double>(answer.took).count() << " s, bound "
                                  << bound.count() << " ms under a load of " << load_factor() << " per core, stretch "
                                  << load;
    EXPECT_LT(growth, RESIDENT_GROWTH_KIB) << "resident " << before << " KiB before, peak " << after << " KiB";
    if (answer.status != 0) check(answer);
    pumping([&] {
      SCOPED_TRACE("the control request after " + row + " to " + target);
      control_();
    });
    // What the server logged is not kept past its row.
    server_.out.clear();
    server_.err.clear();
  }

  // Runs `work` on a thread while the server's output is read.
  void pumping(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done = true;
    });
    while (!done) server_.drain(20ms);
    t.join();
  }

  // The slowest answer and the largest growth of each row, for the test's report.
  void report(const std::string& server) const {
    std::map<std::string, Figure> worst;
    for (const Figure& f : figures_) {
      Figure& w = worst[f.row];
      w.row = f.row;
      if (f.took > w.took) w.took = f.took;
      if (f.growth_kib > w.growth_kib) {
        w.growth_kib = f.growth_kib;
        w.target = f.target;
      }
    }
    for (const auto& [name, w] : worst) {
      std::printf("[%s] %-28s slowest %7.0f ms, most growth %7llu KiB (%s)\n", server.c_str(), name.c_str(),
                  std::chrono::duration<double, std::milli>(w.took).count(), static_cast<unsigned long long>(w.growth_kib),
                  w.target.c_str());
      ::testing::Test::RecordProperty(server + " " + name + " ms",
                                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(w.took).count()));
      ::testing::Test::RecordProperty(server + " " + name + " KiB", std::to_string(w.growth_kib));
    }
    std::fflush(stdout);
  }

 private:
  Child& server_;
  std::chrono::milliseconds answer_bound_;
  std::function<void()> control_;
  std::vector<Figure> figures_;
};

// A JSON-RPC error of `code` with `message`, in the answer's body.
inline void expect_rpc_error(const Answer& a, int64_t code, const std::string& message) {
  EXPECT_EQ(a.status, 200) << a.head;
  const auto j = nlohmann::json::parse(a.body, nullptr, false);
  ASSERT_TRUE(j.is_object()) << a.body.substr(0, 300);
  EXPECT_EQ(j["error"]["code"], code) << a.body.substr(0, 300);
  EXPECT_EQ(j["error"]["message"], message) << a.body.substr(0, 300);
}

// A JSON-RPC server as the table sees it.
struct RpcServer {
  uint16_t port = 0;
  std::string target = "/";
  Headers headers;
  size_t reply_limit = 10 * MiB;
  // Whether one string may take nearly the whole body (it then reaches the method).
  bool long_strings = false;
  // The element of the list row, and where a method takes its list in its params ("[" and
  // "]" around it, the first parameter, unless named here with its own element and, for a
  // list its method bounds itself, the length one past that bound).
  std::string list_element = "0";
  struct ListAt {
    std::string before, after, element;
    size_t count = 0;
  };
  std::map<std::string, ListAt> list_at;
};

// The rows of the table over every method of `methods` (the server's own table, so that a
// method added later is covered too): a bound is refused with one small -32600 naming it,
// anything else is answered within the reply bound.
inline void every_method(Table& t, const Bodies& bodies, const RpcServer& s, const std::vector<std::string>& methods) {
  ASSERT_FALSE(methods.empty());
  const auto send = [&](Body b) { return [&s, b = std::move(b)] { return http(s.port, "POST", s.target, b, s.headers); }; };
  const auto refused = [](std::string message) {
    return [message](const Answer& a) {
      EXPECT_LT(a.body.size(), 4096u);
      expect_rpc_error(a, -32600, message);
    };
  };
  const auto answered = [&s](const Answer& a) {
    EXPECT_EQ(a.status, 200) << a.head;
    EXPECT_LE(a.body.size(), s.reply_limit + 64 * 1024);
    const auto j = nlohmann::json::parse(a.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << a.body.substr(0, 300);
    EXPECT_EQ(j["id"], 1) << a.body.substr(0, 300);
    EXPECT_TRUE(j.contains("result") != j.contains("error")) << a.body.substr(0, 300);
  };
  for (const std::string& m : methods) {
    t.row("mark before a long batch", m, send(bodies.bom_batch(m)), refused("batch too large"));
    t.row("distinct member names", m, send(bodies.member_names(m)), refused("too many members"));
    t.row("deep nesting", m, send(bodies.deep_nesting(m)), refused("nesting too deep"));
    if (s.long_strings) t.row("one long string", m, send(bodies.long_string(m)), answered);
    else t.row("one long string", m, send(bodies.long_string(m)), refused("string too long"));
    const auto at = s.list_at.find(m);
    RpcServer::ListAt where{"[", "]", s.list_element};
    if (at != s.list_at.end()) where = at->second;
    if (where.element.empty()) where.element = s.list_element;
    t.row("the longest list", m, send(bodies.longest_list(m, where.element, where.before, where.after, where.count)),
          answered);
    t.row("the most values", m, send(bodies.most_values(m)), answered);
  }
}

// A plain route of a server, with the headers a caller of it sends.
struct Route {
  std::string verb, target;
  Headers headers;
};

// The same rows over every route: a bound is answered 400 with its sentence, a long string
// (which a route's bound may admit) within the reply bound.
inline void every_route(Table& t, const Bodies& bodies, uint16_t port, const std::vector<Route>& routes,
                        size_t reply_limit) {
  ASSERT_FALSE(routes.empty());
  const auto refused = [](std::string sentence) {
    return [sentence](const Answer& a) {
      EXPECT_EQ(a.status, 400) << a.head;
      EXPECT_NE(a.body.find(sentence), std::string::npos) << a.body.substr(0, 300);
      EXPECT_LT(a.body.size(), 4096u);
    };
  };
  for (const Route& r : routes) {
    const auto send = [&](Body b) { return [&, b = std::move(b)] { return http(port, r.verb, r.target, b, r.headers); }; };
    const std::string name = r.verb + " " + r.target;
    t.row("mark before a long batch", name, send(bodies.route_bom_batch()), refused("an array holds at most"));
    t.row("distinct member names", name, send(bodies.route_member_names()), refused("an object holds at most"));
    t.row("deep nesting", name, send(bodies.route_deep_nesting()), refused("JSON nested deeper than"));
    t.row("one long string", name, send(bodies.route_long_string()),
          [reply_limit](const Answer& a) { EXPECT_LE(a.body.size(), reply_limit); });
    t.row("the most values", name, send(bodies.route_most_values()),
          [reply_limit](const Answer& a) { EXPECT_LE(a.body.size(), reply_limit); });
  }
}

// A WebSocket client at `target` that sends `messages` over and over and never reads: a
// JSON-RPC route (`replies`) stops reading it once its replies pile up, its growth stays
// within the bound, and the server answers other clients meanwhile (the control request).
// `also`, when given, runs while the client is connected (a broadcast it does not read).
inline void never_read(Table& t, uint16_t port, const std::string& target, const std::vector<std::string>& messages,
                       bool replies, const Headers& headers = {}, std::function<void()> also = {}) {
  std::vector<std::string> frames;
  for (const auto& m : messages) frames.push_back(NeverReads::frame(m));
  NeverReads ws;
  NeverReads::Flooded sent;
  t.row("a stream never read", "ws " + target, [&] {
    Answer a;
    const auto t0 = Clock::now();
    if (!ws.connect(port, target, headers)) {
      a.failed = "no upgrade";
      return a;
    }
    // A raw endpoint reads on whatever it queues: a few rounds of the messages are enough.
    sent = ws.flood(frames, 10s, replies ? 64 * MiB : 16 * MiB);
    if (also) also();
    a.status = 101;
    a.took = Clock::now() - t0;
    return a;
  }, [&](const Answer&) {
    EXPECT_GT(sent.frames, 0u);
    if (replies) EXPECT_TRUE(sent.stalled) << "read on after " << sent.frames << " requests whose replies were never read";
  });
  ws.close();
}

// The requests a server's WebSocket session answers at once (its default).
inline constexpr size_t IN_FLIGHT = 16;

// Several WebSocket clients at `target` at once, each sending `message` (a batch of the
// largest replies) over and over and reading none (those past the server's budget are
// answered busy, in small replies): its peak growth stays within the bound while they are
// connected, and once they close it keeps little of what it held for them (it waits up to
// `settle` for that).
inline void never_read_together(Table& t, uint16_t port, const std::string& target, const std::string& message,
                                size_t clients, const Headers& headers = {}, std::chrono::seconds settle = 5s) {
  const std::string frame = NeverReads::frame(message);
  std::vector<NeverReads> ws(clients);
  std::vector<NeverReads::Flooded> sent(clients);
  // What the server may take from them before it stops reading: each client's requests in
  // flight, each the work of the message, timed alone (the load average lags a load that has
  // just begun: in a run's first minute the row took 6 to 7.5 s against a bound of 5).
  std::vector<Clock::duration> alone;
  for (int i = 0; i < 3; ++i) alone.push_back(http(port, "POST", target, Body{message, nullptr, ""}, headers).took);
  std::sort(alone.begin(), alone.end());
  const Clock::duration work = clients * IN_FLIGHT * alone[1];
  const uint64_t before = status_kib(t.pid(), "VmRSS");
  const std::string row = std::to_string(clients) + " streams never read";
  t.row(row, "ws " + target, [&] {
    Answer a;
    const auto t0 = Clock::now();
    for (auto& w : ws)
      if (!w.connect(port, target, headers)) {
        a.failed = "no upgrade";
        return a;
      }
    std::vector<std::thread> floods;
    for (size_t i = 0; i < clients; ++i)
      floods.emplace_back([&, i] { sent[i] = ws[i].flood({frame}, 10s, 16 * MiB); });
    for (auto& f : floods) f.join();
    a.status = 101;
    a.took = Clock::now() - t0;
    return a;
  }, [&](const Answer&) {
    // What the server made for them is the row's growth; how far each was read depends on
    // the sockets' buffers beside it.
    for (size_t i = 0; i < clients; ++i) EXPECT_GT(sent[i].frames, 0u) << "client " << i;
  }, work);
  for (auto& w : ws) w.close();
  // What the server keeps once they are gone.
  uint64_t kept = 0;
  const auto deadline = Clock::now() + settle;
  do {
    t.pumping([] { std::this_thread::sleep_for(200ms); });
    const uint64_t now = status_kib(t.pid(), "VmRSS");
    kept = now > before ? now - before : 0;
  } while (kept > RESIDENT_GROWTH_KIB / 4 && Clock::now() < deadline);
  t.note(row + ", kept after", "ws " + target, kept);
  EXPECT_LT(kept, RESIDENT_GROWTH_KIB / 4) << "resident " << before << " KiB before the clients, " << kept
                                            << " KiB more once they closed";
}


// ---- the transport rows -----------------------------------------------------------------------

// What the transport rows need of a server: where it listens, what it may hold at most (its
// memory ceiling setting), how many connections one client may open, and the largest body,
// batch reply and WebSocket message it takes.
struct Transport {
  uint16_t port = 0;
  std::string target = "/";
  Headers headers;  // what every attacker's request carries (none: a stranger)
  uint64_t ceiling_kib = 0;
  size_t connections = 0;
  // How many connections the rows that hold much open, from as many addresses as their
  // shares take (a quarter of the slots, or one share where that is more, less the room).
  size_t held = 0;
  // The server's connections and WebSocket sessions at once, one address's share of the
  // sessions, and how long a slow or idle one keeps its slot from a newcomer.
  size_t max_connections = 0;
  size_t ws_per_address = 0;
  std::chrono::milliseconds yield_after{0};
  // The least rate a body may arrive at, in bytes a second.
  size_t min_body_rate = 0;
  size_t body_limit = 0;
  std::string largest_reply_body;  // a body whose reply is the largest the server sends (empty: no row)
  // The requests the server works on at once as its program runs it (0: no row of batches in parallel).
  size_t parallel = 0;
  std::string ws_target;           // empty: the server takes no WebSocket
  size_t ws_sessions = 0;      // the sessions a row opens
  size_t ws_max_sessions = 0;  // the server's bound (0: none)
  size_t ws_message_limit = 0;
  // A feed at `feed_target` that sends every subscriber what `broadcast` makes happen (one
  // round of large events, say) (empty: no row).
  std::string feed_target;
  std::function<void()> broadcast;
  // A request a keep-alive client repeats, whole (empty: "{}" posted to `target`, padded).
  std::string repeated_call;
  // Where a body is posted and answered on a connection kept alive (empty: `target`).
  std::string keep_alive_target;
  // The server's real clients, each one call as its program makes it (the user tool, a
  // worker's claim, a realm edge's client), which fails the test when it is not answered:
  // made while the shed-by-use rows' attacks run, their slowest time in the rows' figures.
  struct Client {
    std::string name;
    std::function<void()> call;
  };
  std::vector<Client> clients;
  // A worker's signed request as the worker sends it, the whole HTTP request, signed anew for
  // each call: by a key the server trusts, and by a fresh key (none: no row).
  std::function<std::string()> trusted_request, fresh_request;
};

// The rows as a server's own limits set them: its ceiling, one address's share of
// connections (less room for the control request), its largest body and message.
template <class Limits>
Transport transport_of(uint16_t port, const Limits& limits) {
  Transport t;
  t.port = port;
  t.ceiling_kib = limits.memory_ceiling / 1024;
  t.connections = limits.max_connections_per_address - 16;
  t.held = std::max(limits.max_connections / 4, limits.max_connections_per_address) - 16;
  t.max_connections = limits.max_connections;
  t.ws_per_address = limits.ws_max_sessions_per_address;
  t.yield_after = limits.slot_yield_after;
  t.min_body_rate = limits.min_body_rate;
  t.body_limit = limits.body_limit;
  // Rows whose sessions each hold much take the ceiling with a few dozen: what each holds,
  // not their number, is what they try.
  if (limits.ws_max_sessions) {
    t.ws_max_sessions = *limits.ws_max_sessions;
    t.ws_sessions = std::min<size_t>(t.ws_max_sessions, 64);
  }
  t.ws_message_limit = limits.ws_message_limit;
  return t;
}

inline std::string request_head(const Transport& s, std::string_view extra) {
  std::string head = "POST " + s.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  for (const auto& [k, v] : s.headers) head += k + ": " + v + "\r\n";
  return head + std::string(extra);
}

// A call's time, and how far the machine's load stretched a runnable thread's work while it
// ran (`Stretch`).
struct Timed {
  Clock::duration took{};
  double stretch = 1;
};

inline Timed timed(const std::function<void()>& call) {
  Stretch probe;
  const auto t0 = Clock::now();
  call();
  const Clock::duration took = Clock::now() - t0;
  return {took, probe.stop()};
}

// A call's times alone, three of them, shortest first, and the stretch they were taken
// under: the work a load stretches as much as a row's.
struct Alone {
  std::vector<Clock::duration> times;
  double stretch = 1;
  Clock::duration median() const { return times[1]; }
};

// What `call` may take during a row: a second on a quiet machine, stretched by the load at
// its moment, beside four times its median alone, stretched by as much more as the load at
// its moment is than the one it was taken under.
inline Clock::duration allowance(const Alone& alone, const Timed& call) {
  const double more = std::max(1.0, call.stretch / alone.stretch);
  return under_load(std::chrono::milliseconds(1000), call.stretch) +
         std::chrono::duration_cast<Clock::duration>(4 * alone.median() * more);
}

// One attack held open while a control request is made: the control is answered within
// the bound, the server's peak growth stays within its ceiling and 100 MB, and once the
// attackers have closed it keeps little.
// The control's time is returned, with the load's stretch at its moment.
// `before_control`, when given, runs in place of the half second the attack is given first.
inline Timed attack_row(Table& t, const std::string& row, const Transport& s,
                                  const std::function<void()>& control,
                                  const std::function<void(std::atomic<bool>& stop)>& attack,
                                  const std::function<void()>& before_control = {}) {
  SCOPED_TRACE(row);
  const pid_t pid = t.pid();
  const uint64_t before = status_kib(pid, "VmRSS");
  const bool peaks = reset_peak(pid);
  std::atomic<bool> stop{false};
  std::thread attacker([&] { attack(stop); });
  Timed took;
  t.pumping([&] {
    // The attack under way first.
    if (before_control) before_control();
    else std::this_thread::sleep_for(500ms);
    took = timed(control);
  });
  stop = true;
  t.pumping([&] { attacker.join(); });
  const uint64_t peak = peaks ? status_kib(pid, "VmHWM") : status_kib(pid, "VmRSS");
  const uint64_t growth = peak > before ? peak - before : 0;
  t.note(row, "peak growth", growth);
  EXPECT_LT(took.took, under_load(5s, took.stretch)) << "the control request during " << row << ", stretch " << took.stretch;
  EXPECT_LT(growth, s.ceiling_kib + RESIDENT_GROWTH_KIB) << "resident " << before << " KiB before, peak " << peak;
  // Calls a server had started for the attackers still run once they have gone, each
  // stopped at its result: a thousand waiting for an edge's store drain for some seconds
  // (17 s on a quiet machine), what they hold falling as they do.
  uint64_t kept = 0;
  const auto deadline = Clock::now() + under_load(30s);
  do {
    t.pumping([] { std::this_thread::sleep_for(200ms); });
    const uint64_t now = status_kib(pid, "VmRSS");
    kept = now > before ? now - before : 0;
  } while (kept > RESIDENT_GROWTH_KIB && Clock::now() < deadline);
  EXPECT_LT(kept, RESIDENT_GROWTH_KIB) << "kept after " << row;
  return took;
}

// Sends `body` and reads its answer whole into nothing (by its Content-Length); false when
// the server closed or took longer than `wait`.
inline bool round_trip(Socket& sock, const std::string& head, const std::string& body, std::chrono::milliseconds wait) {
  if (!sock.write_all({head, body}, wait)) return false;
  std::string in;
  const auto deadline = Clock::now() + wait;
  size_t end = std::string::npos;
  while ((end = in.find("\r\n\r\n")) == std::string::npos)
    if (Clock::now() >= deadline || sock.read_some(in, 200ms) == Socket::Read::End) return false;
  const size_t length = content_length(std::string_view(in).substr(0, end)).value_or(0);
  // What came is not kept: only its length matters.
  size_t got = in.size() - end - 4;
  while (got < length) {
    in.clear();
    if (Clock::now() >= deadline || sock.read_some(in, 200ms) == Socket::Read::End) return false;
    got += in.size();
  }
  return true;
}

// Many clients' costly batches at once, each answer read: the server runs them on all its
// threads, so another client waits for a few of them, not for all (served on one strand, a
// client waited 5.9 s behind others' batches on an idle machine). The control's wait is
// weighed against one batch's time alone, which a loaded machine stretches as much; the
// row's own batches, running on every lane at once, stretch each other besides.
inline void batches_in_parallel_row(Table& t, const Transport& s, const std::function<void()>& control) {
  constexpr size_t CLIENTS = 16;
  const std::string head = request_head(s, "Content-Length: " + std::to_string(s.largest_reply_body.size()) + "\r\n\r\n");
  Alone alone;
  {
    Socket sock(s.port);
    Stretch stretch;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      ASSERT_TRUE(round_trip(sock, head, s.largest_reply_body, 60000ms)) << "a batch alone";
      alone.times.push_back(Clock::now() - t0);
    }
    alone.stretch = stretch.stop();
  }
  std::sort(alone.times.begin(), alone.times.end());
  const Clock::duration one = alone.median();
  const std::string row = std::to_string(CLIENTS) + " clients' batches at once";
  std::atomic<size_t> answered{0};
  const Timed control_timed = attack_row(t, row, s, control, [&](std::atomic<bool>& stop) {
    std::vector<std::thread> clients;
    for (size_t i = 0; i < CLIENTS; ++i)
      clients.emplace_back([&] {
        Socket sock(s.port);
        while (!stop && round_trip(sock, head, s.largest_reply_body, 60000ms)) ++answered;
      });
    for (auto& c : clients) c.join();
  });
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const Clock::duration took = control_timed.took;
  std::printf("[%s] control %lld ms, one batch alone %lld ms, %zu batches answered meanwhile\n", row.c_str(),
              static_cast<long long>(ms(took)), static_cast<long long>(ms(one)), answered.load());
  // Its wait is for the batches ahead of it on its lane, about CLIENTS / s.parallel of them,
  // each of which takes longer while every lane builds one (on a loaded machine up to three
  // times one alone); served one at a time it waited for them all. The bound: less than half
  // of them all, as one alone takes under the load of the control's moment against the one
  // it was timed under.
  const double more = std::max(1.0, control_timed.stretch / alone.stretch);
  EXPECT_LT(took, std::chrono::duration_cast<Clock::duration>(CLIENTS * one / 2 * more))
      << ms(took) << " ms for the control, " << ms(one) << " ms for one batch alone, " << answered
      << " batches answered meanwhile, " << s.parallel << " lanes, the load's stretch " << alone.stretch << " alone and "
      << control_timed.stretch << " then";
}

// Streams `bulk` after `head` until the server closes or stops taking it, at most `at_most`
// bytes: how much it took.
inline size_t stream_until_refused(Socket& sock, const std::string& head, size_t at_most, std::atomic<bool>& stop) {
  if (!sock.write_all({head}, 5000ms)) return 0;
  const std::string bulk(MiB, 'a');
  size_t sent = 0;
  while (sent < at_most && !stop && sock.write_all({bulk}, 2000ms)) sent += bulk.size();
  return sent;
}

// Connects every one of `ws` to `target`, eight at a time, and runs `then` on each that
// upgraded; stops early once `stop` is set.
inline void connect_sessions(std::vector<NeverReads>& ws, const Transport& s, const std::string& target,
                             const std::atomic<bool>& stop, const std::function<void(NeverReads&)>& then = {}) {
  std::vector<std::thread> connecting;
  std::atomic<size_t> next{0};
  for (int k = 0; k < 8; ++k)
    connecting.emplace_back([&] {
      for (size_t i = next++; i < ws.size() && !stop; i = next++)
        if (ws[i].connect(s.port, target, s.headers) && then) then(ws[i]);
    });
  for (auto& th : connecting) th.join();
}

// The loopback address of the `i`th attacking address: 127.0.0.3 and up (127.0.0.1 and .2
// are the controls').
inline std::string attacker_address(size_t i) {
  return "127." + std::to_string((i + 3) / 65536 % 256) + "." + std::to_string((i + 3) / 256 % 256) + "." +
         std::to_string((i + 3) % 256);
}

// A byte to each open socket every 200 ms until `stop`; `pass_ns` keeps the longest pass.
inline void trickle(std::vector<Socket>& socks, const std::atomic<bool>& stop, std::atomic<int64_t>& pass_ns) {
  while (!stop) {
    const auto p0 = Clock::now();
    for (auto& sock : socks)
      if (sock.ok() && !sock.write_all({" "}, 10ms)) sock.close();
    const int64_t pass = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - p0).count();
    if (pass > pass_ns) pass_ns = pass;
    std::this_thread::sleep_for(200ms);
  }
}

// The control's times alone.
inline Alone control_alone(const std::function<void()>& control) {
  Alone alone;
  Stretch stretch;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    control();
    alone.times.push_back(Clock::now() - t0);
  }
  alone.stretch = stretch.stop();
  std::sort(alone.times.begin(), alone.times.end());
  return alone;
}

// Every slot taken by many addresses, each at its share: connections whose bodies trickle in
// below the least rate, and idle WebSocket sessions. A slow or idle one gives its slot to a
// newcomer from another address: the control is answered within a second (beside what it
// takes alone), and another address's upgrade is taken. And a batch whose client closes its
// sending side once it is sent is answered.
inline void slot_rows(Table& t, const Transport& s, const std::function<void()>& control) {
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const Alone alone = control_alone(control);
  const size_t per_address = s.connections + 16;
  if (s.max_connections > 0 && per_address > 0) {
    const size_t addresses = (s.max_connections + per_address - 1) / per_address;
    const std::string row = std::to_string(addresses) + " addresses' trickled bodies at every slot";
    std::atomic<bool> ready{false};
    // The control waits behind the attackers' connections in the listen queue and shares the
    // cores with the server's reads of their bytes: the time the attackers took to connect,
    // and their longest pass of one byte to each, are stretched by a load as much as it.
    std::atomic<int64_t> pass_ns{0}, connect_ns{0};
    const Timed took = attack_row(t, row, s, control, [&](std::atomic<bool>& stop) {
      std::vector<Socket> socks;
      const std::string head = request_head(s, "Content-Length: " + std::to_string(s.body_limit) + "\r\n\r\n[");
      const auto c0 = Clock::now();
      for (size_t i = 0; i < s.max_connections && !stop; ++i) {
        const std::string from = attacker_address(i / per_address);
        socks.emplace_back(s.port, 4096, from.c_str());
        (void)socks.back().write_all({head}, 1000ms);
      }
      connect_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - c0).count();
      ready = true;
      trickle(socks, stop, pass_ns);
    }, [&] {
      const auto deadline = Clock::now() + under_load(60s);
      while (!ready && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
      std::this_thread::sleep_for(s.yield_after + 300ms);
    });
    const Clock::duration pass{std::chrono::nanoseconds(pass_ns.load())};
    const Clock::duration connecting{std::chrono::nanoseconds(connect_ns.load())};
    EXPECT_LT(took.took, allowance(alone, took) + connecting + pass)
        << row << ": the control took " << ms(took.took) << " ms, alone " << ms(alone.median())
        << " ms, the attackers took " << ms(connecting) << " ms to connect and " << ms(pass)
        << " ms for their longest pass, the load's stretch " << took.stretch;
  }
  if (s.max_connections > 0 && per_address > 0 && s.min_body_rate > 0) {
    // Many addresses, each at its share, each body started with two seconds' worth of the
    // least rate and trickling on: none is slow yet, so none gives way, and another address
    // is answered at once only when their shares together leave it a slot (at a quarter of
    // the slots each, four addresses took them all and the control was refused).
    constexpr size_t ADDRESSES = 8;
    const std::string row = std::to_string(ADDRESSES) + " addresses at their share, trickling";
    const std::string start(2 * s.min_body_rate, ' ');
    std::atomic<bool> ready{false};
    std::atomic<int64_t> pass_ns{0};
    const Timed took = attack_row(t, row, s, control, [&](std::atomic<bool>& stop) {
      std::vector<Socket> socks;
      const std::string head = request_head(s, "Content-Length: " + std::to_string(s.body_limit) + "\r\n\r\n[");
      // Connected first, their requests begun together after: each is as far from slow as
      // its start makes it when the control comes.
      for (size_t i = 0; i < ADDRESSES * per_address && !stop; ++i) {
        const std::string from = attacker_address(i / per_address);
        socks.emplace_back(s.port, 4096, from.c_str());
      }
      for (auto& sock : socks)
        if (sock.ok() && !sock.write_all({head, start}, 1000ms)) sock.close();
      ready = true;
      trickle(socks, stop, pass_ns);
    }, [&] {
      const auto deadline = Clock::now() + under_load(60s);
      while (!ready && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    });
    // The control shares the cores with the server's reads of the trickle: their longest pass
    // is stretched by a load as much as it.
    const Clock::duration pass{std::chrono::nanoseconds(pass_ns.load())};
    EXPECT_LT(took.took, allowance(alone, took) + pass)
        << row << ": the control took " << ms(took.took) << " ms, alone " << ms(alone.median())
        << " ms, the attackers' longest pass took " << ms(pass) << " ms, the load's stretch " << took.stretch;
  }
  if (!s.ws_target.empty() && s.ws_max_sessions > 0 && s.ws_per_address > 0) {
    const size_t addresses = (s.ws_max_sessions + s.ws_per_address - 1) / s.ws_per_address;
    const std::string row = std::to_string(addresses) + " addresses' idle sessions at every slot";
    std::atomic<bool> ready{false};
    bool upgraded = false;
    const Timed took = attack_row(t, row, s, control, [&](std::atomic<bool>& stop) {
      std::vector<NeverReads> ws(s.ws_max_sessions);
      for (size_t i = 0; i < ws.size() && !stop; ++i)
        (void)ws[i].connect(s.port, s.ws_target, s.headers, attacker_address(i / s.ws_per_address).c_str());
      ready = true;
      while (!stop) std::this_thread::sleep_for(50ms);
    }, [&] {
      const auto deadline = Clock::now() + under_load(60s);
      while (!ready && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
      std::this_thread::sleep_for(s.yield_after + 300ms);
      NeverReads newcomer;
      upgraded = newcomer.connect(s.port, s.ws_target, s.headers, "127.0.0.2");
    });
    EXPECT_TRUE(upgraded) << row << ": another address's upgrade was refused";
    EXPECT_LT(took.took, allowance(alone, took)) << row << ": the control took " << ms(took.took) << " ms, alone "
                                                 << ms(alone.median()) << " ms, the load's stretch " << took.stretch;
  }
  if (!s.largest_reply_body.empty()) {
    SCOPED_TRACE("a batch whose client half-closes");
    Socket sock(s.port, 0, "127.0.0.2");
    const std::string head = request_head(s, "Content-Length: " + std::to_string(s.largest_reply_body.size()) + "\r\n\r\n");
    ASSERT_TRUE(sock.write_all({head, s.largest_reply_body}, 5000ms));
    sock.half_close();
    std::string in;
    const auto deadline = Clock::now() + under_load(60s);
    // Past any interim answer, the final one's head.
    for (;;) {
      const size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos && in.starts_with("HTTP/1.1 1")) {
        in.erase(0, end + 4);
        continue;
      }
      if (end != std::string::npos) break;
      if (Clock::now() >= deadline || sock.read_some(in, 200ms) == Socket::Read::End) break;
    }
    EXPECT_TRUE(in.starts_with("HTTP/1.1 200")) << "a half-closed client's batch: " << in.substr(0, 200);
  }
}

// Calls back to back on every one of `socks`, three in flight, the next sent as each answer
// is read (a connection so is always in a request), each reconnected from its
// address when it is cut, until `stop`. `ready` is set once all are connected.
inline void calls_back_to_back(const Transport& s, const std::vector<std::string>& from, const std::string& call,
                               const std::atomic<bool>& stop, std::atomic<bool>& ready) {
  std::vector<Socket> socks(from.size());
  std::vector<std::string> in(from.size());
  const auto open = [&](size_t i) {
    socks[i] = Socket(s.port, 0, from[i].c_str());
    in[i].clear();
    if (socks[i].ok() && !socks[i].write_all({call, call, call}, 1000ms)) socks[i].close();
  };
  for (size_t i = 0; i < socks.size() && !stop; ++i) open(i);
  ready = true;
  std::vector<pollfd> fds(socks.size());
  while (!stop) {
    for (size_t i = 0; i < socks.size(); ++i) {
      if (!socks[i].ok()) open(i);
      fds[i] = {socks[i].fd(), POLLIN, 0};
    }
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (size_t i = 0; i < socks.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (socks[i].read_some(in[i], 0ms) == Socket::Read::End) {
        socks[i].close();
        continue;
      }
      // Each whole answer read brings the next call.
      for (;;) {
        const size_t end = in[i].find("\r\n\r\n");
        if (end == std::string::npos) break;
        const size_t whole = end + 4 + content_length(std::string_view(in[i]).substr(0, end)).value_or(0);
        if (in[i].size() < whole) break;
        in[i].erase(0, whole);
        if (!socks[i].write_all({call}, 1000ms)) {
          socks[i].close();
          break;
        }
      }
    }
  }
}

// One whole answer on a kept-alive socket, its head and body; empty when none came in `within`.
inline std::string read_whole_answer(Socket& sock, std::chrono::milliseconds within) {
  std::string in;
  const auto deadline = Clock::now() + within;
  for (;;) {
    const size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t whole = end + 4 + content_length(std::string_view(in).substr(0, end)).value_or(0);
      if (in.size() >= whole) return in.substr(0, whole);
    }
    if (Clock::now() >= deadline || sock.read_some(in, 100ms) == Socket::Read::End) return {};
  }
}

// Each real client's call while an attack runs, timed: the slowest in the row's figures, each
// call within its allowance beside what the client took alone (`alone`, measured before the
// attack).
inline void real_clients_answered(Table& t, const std::string& row, const Transport& s, const std::vector<Alone>& alone) {
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  for (size_t i = 0; i < s.clients.size(); ++i) {
    SCOPED_TRACE(row + ": " + s.clients[i].name);
    Clock::duration slowest{}, allowed{};
    double stretch = 1;
    for (int n = 0; n < 3; ++n) {
      const Timed call = timed(s.clients[i].call);
      if (call.took > slowest) {
        slowest = call.took;
        allowed = allowance(alone[i], call);
        stretch = call.stretch;
      }
      EXPECT_LT(call.took, allowance(alone[i], call))
          << s.clients[i].name << " took " << ms(call.took) << " ms, alone " << ms(alone[i].median())
          << " ms, the load's stretch " << alone[i].stretch << " alone and " << call.stretch << " then";
    }
    t.timed(row + ": " + s.clients[i].name, "slowest", slowest);
    std::printf("[%s: %s] slowest %lld ms of %lld allowed, alone %lld ms, the load's stretch %.2f alone and %.2f then\n",
                row.c_str(), s.clients[i].name.c_str(), static_cast<long long>(ms(slowest)),
                static_cast<long long>(ms(allowed)), static_cast<long long>(ms(alone[i].median())), alone[i].stretch,
                stretch);
  }
}

// Three calls of each real client, alone; each weighed by its slowest.
inline std::vector<Alone> real_clients_alone(const Transport& s) {
  std::vector<Alone> alone;
  for (const auto& c : s.clients) {
    alone.push_back(control_alone(c.call));
    alone.back().times.assign(3, alone.back().times.back());
  }
  return alone;
}

// Every slot and session taken by many addresses whose requests and frames never slow: the
// slot given up for a newcomer is the one used least for what the server serves, wherever it
// is in its request, and the server's quiet sessions are the last given up.
inline void shed_by_use_rows(Table& t, const Transport& s, const std::function<void()>& control) {
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  // Each call's second is stretched by the load at its moment, as the attack's own work is:
  // the controls' times alone were measured before it began.
  const Alone alone = control_alone(control);
  const std::vector<Alone> clients_alone = real_clients_alone(s);
  const size_t per_address = s.connections + 16;
  if (s.max_connections > 0 && per_address > 0) {
    // Each address at its share (a sixteenth of the slots), each of its connections always in
    // a call: none is slow and none between requests (58 of 61 newcomers were reset).
    const size_t addresses = (s.max_connections + per_address - 1) / per_address;
    const std::string row = std::to_string(addresses) + " addresses' calls back to back at every slot";
    std::atomic<bool> ready{false};
    // Padded: each takes its connection's reads a while.
    const std::string padding(16 * 1024, ' ');
    const std::string call = s.repeated_call.empty() ? request_head(s, "Content-Length: " + std::to_string(padding.size() + 2) +
                                                                          "\r\n\r\n") + padding + "{}"
                                                     : s.repeated_call;
    size_t newcomers = 0;
    const Timed took = attack_row(t, row, s, control, [&](std::atomic<bool>& stop) {
      std::vector<std::string> from;
      for (size_t i = 0; i < s.max_connections; ++i) from.push_back(attacker_address(i / per_address));
      calls_back_to_back(s, from, call, stop, ready);
    }, [&] {
      const auto deadline = Clock::now() + under_load(60s);
      while (!ready && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
      // Newcomers from addresses of their own, each answered.
      for (int i = 0; i < 8; ++i) {
        const std::string from = "127.0.1." + std::to_string(i + 1);
        const int status = http(s.port, "POST", s.target, Body{"{}", nullptr, ""}, s.headers, 10s, MiB, from.c_str()).status;
        newcomers += status != 0 && status != 503;
      }
      real_clients_answered(t, row, s, clients_alone);
    });
    EXPECT_EQ(newcomers, 8u) << row << ": newcomers unanswered";
    EXPECT_LT(took.took, allowance(alone, took)) << row << ": the control took " << ms(took.took) << " ms, alone "
                                                 << ms(alone.median()) << " ms, the load's stretch " << took.stretch;
  }
  if (s.trusted_request && s.fresh_request && s.max_connections > 0 && per_address > 2) {
    // A worker whose key the server trusts keeps its connections against strangers though its
    // address holds a full share and uses it least; a fresh key's claim earns no such share
    // (keys are free: a signature proves only that one exists).
    const size_t addresses = (s.max_connections + per_address - 1) / per_address;
    const std::string row = "a trusted and a fresh worker key among " + std::to_string(addresses) + " addresses at every slot";
    const auto open_workers = [&](const std::function<std::string()>& request, const char* from) {
      std::vector<Socket> socks;
      size_t answered = 0;
      for (size_t i = 0; i < per_address; ++i) {
        socks.emplace_back(s.port, 0, from);
        const std::string claim = request();
        if (!socks.back().write_all({claim}, 1000ms)) continue;
        const std::string answer = read_whole_answer(socks.back(), under_load(10s));
        answered += answer.starts_with("HTTP/1.1 200") && answer.find("\"result\"") != std::string::npos;
      }
      EXPECT_EQ(answered, per_address) << row << ": workers' claims from " << from << " unanswered";
      return socks;
    };
    std::vector<Socket> trusted = open_workers(s.trusted_request, "127.0.4.1");
    std::vector<Socket> fresh = open_workers(s.fresh_request, "127.0.5.1");
    std::atomic<bool> ready{false};
    const std::string padding(16 * 1024, ' ');
    const std::string call = s.repeated_call.empty() ? request_head(s, "Content-Length: " + std::to_string(padding.size() + 2) +
                                                                          "\r\n\r\n") + padding + "{}"
                                                     : s.repeated_call;
    const std::string again = request_head(s, "Content-Length: 2\r\n\r\n") + "{}";
    // Newcomers that keep their connections: each takes a slot of another.
    constexpr size_t NEWCOMERS = 8;
    std::vector<Socket> newcomers;
    size_t answered = 0;
    attack_row(t, row, s, control, [&](std::atomic<bool>& stop) {
      // More than the slots the workers leave, each reconnected as it is cut: the server stays full.
      std::vector<std::string> from;
      for (size_t i = 0; i + 2 * per_address < s.max_connections + 64; ++i) from.push_back(attacker_address(i / per_address));
      calls_back_to_back(s, from, call, stop, ready);
    }, [&] {
      const auto deadline = Clock::now() + under_load(60s);
      while (!ready && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
      for (size_t i = 0; i < NEWCOMERS; ++i) {
        newcomers.emplace_back(s.port, 0, ("127.0.6." + std::to_string(i + 1)).c_str());
        answered += newcomers.back().write_all({again}, 1000ms) &&
                    read_whole_answer(newcomers.back(), under_load(10s)).starts_with("HTTP/1.1 200");
      }
    });
    EXPECT_EQ(answered, NEWCOMERS) << row << ": newcomers unanswered";
    const auto still_served = [&](std::vector<Socket>& socks) {
      size_t served = 0;
      for (auto& sock : socks)
        served += sock.write_all({again}, 1000ms) && read_whole_answer(sock, under_load(5s)).starts_with("HTTP/1.1 200");
      return served;
    };
    const size_t trusted_kept = still_served(trusted), fresh_kept = still_served(fresh);
    t.note(row + ": trusted key's connections kept", "connections", trusted_kept);
    t.note(row + ": fresh key's connections kept", "connections", fresh_kept);
    EXPECT_EQ(trusted_kept, per_address) << row << ": a trusted worker's connections cut";
    EXPECT_LT(fresh_kept, per_address) << row << ": a fresh key's claims kept its address's slots from newcomers";
  }
  if (!s.ws_target.empty() && s.ws_max_sessions > 0 && s.ws_per_address > 0) {
    // Quiet sessions, then the rest of the sessions from attackers each sending the frames of a
    // message that never ends: they yield, the quiet ones are kept (each address's frames every
    // half second held every session; the quiet ones were cut, then every upgrade refused).
    constexpr size_t QUIET = 4;
    const size_t attackers = s.ws_max_sessions - QUIET;
    const size_t addresses = (attackers + s.ws_per_address - 1) / s.ws_per_address;
    const std::string row = std::to_string(addresses) + " addresses' endless messages at every session";
    std::vector<NeverReads> quiet(QUIET);
    for (size_t i = 0; i < QUIET; ++i)
      ASSERT_TRUE(quiet[i].connect(s.port, s.ws_target, s.headers, ("127.0.2." + std::to_string(i + 1)).c_str()))
          << row << ": a quiet session";
    std::atomic<bool> ready{false};
    size_t upgraded = 0;
    const Timed took = attack_row(t, row, s, control, [&](std::atomic<bool>& stop) {
      std::vector<NeverReads> ws(attackers);
      for (size_t i = 0; i < ws.size() && !stop; ++i)
        if (ws[i].connect(s.port, s.ws_target, s.headers, attacker_address(i / s.ws_per_address).c_str()))
          (void)ws[i].send_raw(NeverReads::piece(0x01, "["), 1000ms);
      ready = true;
      while (!stop) {
        for (auto& w : ws) (void)w.send_raw(NeverReads::piece(0x00, " "), 10ms);
        std::this_thread::sleep_for(200ms);
      }
    }, [&] {
      const auto deadline = Clock::now() + under_load(60s);
      while (!ready && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
      std::this_thread::sleep_for(s.yield_after + 300ms);
      for (int i = 0; i < 8; ++i) {
        NeverReads newcomer;
        upgraded += newcomer.connect(s.port, s.ws_target, s.headers, ("127.0.3." + std::to_string(i + 1)).c_str());
      }
    });
    EXPECT_EQ(upgraded, 8u) << row << ": newcomers' upgrades refused";
    size_t kept = 0;
    for (const auto& q : quiet) kept += q.still_quiet();
    EXPECT_EQ(kept, QUIET) << row << ": quiet sessions cut";
    EXPECT_LT(took.took, allowance(alone, took)) << row << ": the control took " << ms(took.took) << " ms, alone "
                                                 << ms(alone.median()) << " ms, the load's stretch " << took.stretch;
  }
}

// What connections make the server hold once they are idle or gone: 4,096 idle keep-alive
// connections after one 64 KiB request each, and round after round of 2,048 that declare a
// body of 1 MiB, send 64 KiB of it and close, until the server's size levels. (Idle ones held
// +360 MiB outside the account; each round left 20 to 40 MiB more.)
inline void held_after_rows(Table& t, const Transport& s, const std::function<void()>& control) {
  if (s.max_connections == 0) return;
  const size_t per_address = s.connections + 16;
  const size_t idle = std::min<size_t>(4096, s.max_connections - 64);
  const std::string padding(64 * 1024 - 64, ' ');
  Transport kept = s;
  if (!s.keep_alive_target.empty()) kept.target = s.keep_alive_target;
  const std::string call = request_head(kept, "Content-Length: " + std::to_string(padding.size() + 2) + "\r\n\r\n") + padding + "{}";
  std::atomic<bool> ready{false};
  std::atomic<size_t> answered{0};
  attack_row(t, std::to_string(idle) + " idle connections after a 64 KiB request each", s, control, [&](std::atomic<bool>& stop) {
    std::vector<Socket> socks;
    for (size_t i = 0; i < idle && !stop; ++i) {
      socks.push_back(Socket(s.port, 0, attacker_address(i / per_address).c_str()));
      std::string in;
      if (!socks.back().write_all({call}, 1000ms)) continue;
      const auto deadline = Clock::now() + 5s;
      while (in.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline)
        if (socks.back().read_some(in, 200ms) == Socket::Read::End) break;
      // Answered, and kept alive.
      std::string head = in.substr(0, in.find("\r\n\r\n"));
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      answered += in.find("\r\n\r\n") != std::string::npos && head.find("connection: close") == std::string::npos;
    }
    ready = true;
    while (!stop) std::this_thread::sleep_for(50ms);
  }, [&] {
    const auto deadline = Clock::now() + under_load(120s);
    while (!ready && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  });
  EXPECT_GE(answered, idle * 9 / 10) << "idle connections' requests unanswered";
  constexpr size_t ROUND = 2048, MAX_ROUNDS = 16;
  const std::string opening = request_head(s, "Content-Length: " + std::to_string(MiB) + "\r\n\r\n") + std::string(64 * 1024, ' ');
  const pid_t pid = t.pid();
  const uint64_t before = status_kib(pid, "VmRSS");
  std::vector<uint64_t> growth;
  for (size_t round = 0; round < MAX_ROUNDS; ++round) {
    t.pumping([&] {
      for (size_t i = 0; i < ROUND; ++i) {
        Socket sock(s.port, 0, attacker_address(i / per_address).c_str());
        (void)sock.write_all({opening}, 1000ms);
      }
    });
    const uint64_t now = status_kib(pid, "VmRSS");
    growth.push_back(now > before ? now - before : 0);
    // Levelled: the last three rounds grew it by less than a tenth of a round's bodies.
    if (growth.size() >= 4 && growth.back() <= growth[growth.size() - 4] + ROUND * 64 / 10) break;
  }
  t.note(std::to_string(ROUND) + " connections leaving mid-body, rounds", "rounds", growth.size());
  t.note(std::to_string(ROUND) + " connections leaving mid-body, growth", "last round", growth.back());
  std::string rounds;
  for (const uint64_t g : growth) rounds += " " + std::to_string(g / 1024);
  EXPECT_LT(growth.size(), MAX_ROUNDS) << "still growing, MiB after each round:" << rounds;
  EXPECT_LT(growth.back(), s.ceiling_kib + RESIDENT_GROWTH_KIB) << "MiB after each round:" << rounds;
}

// The `i`th of the connections of a row that holds much, its address's share at a time.
inline Socket held_connection(const Transport& s, size_t i, size_t rcvbuf = 0) {
  return Socket(s.port, rcvbuf, attacker_address(i / (s.connections + 16)).c_str());
}

// The rows, each on the server of `s`; `control` is another client's request and its check.
inline void transport_rows(Table& t, const Transport& s, const std::function<void()>& control) {
  constexpr size_t GiB = size_t(1) << 30;
  if (!s.largest_reply_body.empty() && s.parallel > 1) batches_in_parallel_row(t, s, control);
  // What a refusal at the header limit lets through: the socket buffers on both sides.
  constexpr size_t REFUSED_EARLY = 64 * MiB;
  for (const auto& [row, head] : std::vector<std::pair<std::string, std::string>>{
           {"a chunk-size line of 1 GiB", request_head(s, "Transfer-Encoding: chunked\r\n\r\n1;x=")},
           {"a trailer section of 1 GiB", request_head(s, "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n0\r\nX-a: ")}}) {
    size_t sent = 0;
    attack_row(t, row, s, control, [&, head = head](std::atomic<bool>& stop) {
      Socket sock(s.port);
      sent = stream_until_refused(sock, head, GiB, stop);
    });
    EXPECT_LT(sent, REFUSED_EARLY) << row << ": the server read on";
  }

  attack_row(t, std::to_string(s.held) + " declared bodies, nothing sent", s, control, [&](std::atomic<bool>& stop) {
    std::vector<Socket> socks;
    const std::string head = request_head(s, "Content-Length: " + std::to_string(s.body_limit) + "\r\n\r\n");
    for (size_t i = 0; i < s.held && !stop; ++i) {
      socks.push_back(held_connection(s, i));
      (void)socks.back().write_all({head}, 1000ms);
    }
    while (!stop) std::this_thread::sleep_for(50ms);
  });

  if (!s.ws_target.empty()) {
    attack_row(t, std::to_string(s.ws_sessions) + " upgrades carrying a body", s, control, [&](std::atomic<bool>& stop) {
      std::vector<Socket> socks;
      const std::string body(MiB, ' ');
      std::string head = "GET " + s.ws_target +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
      for (const auto& [k, v] : s.headers) head += k + ": " + v + "\r\n";
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      for (size_t i = 0; i < s.ws_sessions && !stop; ++i) {
        socks.emplace_back(s.port, 4096);
        (void)socks.back().write_all({head, body}, 1000ms);
      }
      while (!stop) std::this_thread::sleep_for(50ms);
    });
  }

  if (!s.largest_reply_body.empty()) {
    attack_row(t, std::to_string(s.held) + " largest replies never read", s, control, [&](std::atomic<bool>& stop) {
      std::vector<Socket> socks;
      const std::string head = request_head(s, "Content-Length: " + std::to_string(s.largest_reply_body.size()) + "\r\n\r\n");
      for (size_t i = 0; i < s.held && !stop; ++i) {
        socks.push_back(held_connection(s, i, 4096));
        (void)socks.back().write_all({head, s.largest_reply_body}, 1000ms);
      }
      while (!stop) std::this_thread::sleep_for(50ms);
    });
  }

  if (!s.ws_target.empty()) {
    attack_row(t, std::to_string(s.ws_sessions) + " messages all but 1 KiB sent", s, control, [&](std::atomic<bool>& stop) {
      std::vector<NeverReads> ws(s.ws_sessions);
      const size_t length = s.ws_message_limit;
      std::string frame = NeverReads::frame(std::string(length, ' '));
      frame.resize(frame.size() - 1024);
      connect_sessions(ws, s, s.ws_target, stop, [&](NeverReads& w) { (void)w.send_raw(frame, 2000ms); });
      while (!stop) std::this_thread::sleep_for(50ms);
    });
  }

  slot_rows(t, s, control);
  shed_by_use_rows(t, s, control);
  held_after_rows(t, s, control);

  if (!s.feed_target.empty()) {
    // Every subscriber is sent each event and reads none of it: what the server holds for
    // them is the queues' bytes, past the ceiling the largest cut first.
    attack_row(t, std::to_string(s.ws_sessions) + " feed subscribers never reading", s, control, [&](std::atomic<bool>& stop) {
      std::vector<NeverReads> ws(s.ws_sessions);
      // Every subscriber connects whatever the control's timing: the events are the attack.
      const std::atomic<bool> never{false};
      connect_sessions(ws, s, s.feed_target, never);
      for (int round = 0; round < 4; ++round) s.broadcast();
      while (!stop) std::this_thread::sleep_for(50ms);
    });
  }
}

// ---- many addresses of one WebSocket session each ---------------------------------------

// A WebSocket client on a plain socket: masked frames out, the server's frames read whole.
class WsClient {
 public:
  bool open(uint16_t port, const std::string& target, const std::string& from) {
    s_ = Socket(port, 0, from.c_str());
    in_.clear();
    if (!s_.ok()) return false;
    const std::string req = "GET " + target +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!s_.write_all({req}, 2000ms)) return false;
    const auto deadline = Clock::now() + vyn_testing::under_load(10s);
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos)
      if (Clock::now() >= deadline || s_.read_some(in_, 100ms) == Socket::Read::End) return false;
    const bool upgraded = in_.starts_with("HTTP/1.1 101");
    in_.erase(0, end + 4);
    return upgraded;
  }
  bool send(const std::string& text) { return s_.ok() && s_.write_all({NeverReads::frame(text)}, 200ms); }
  // What has come is dropped; false once the server has closed.
  bool drain() {
    for (;;) {
      in_.clear();
      const auto r = s_.read_some(in_, 0ms);
      if (r == Socket::Read::End) return false;
      if (r == Socket::Read::Nothing) return true;
    }
  }
  // A ping answered with a pong, whatever came before it: the session is served.
  bool answers_ping() {
    if (!s_.ok() || !s_.write_all({NeverReads::piece(0x89, "ping")}, 2000ms)) return false;
    const auto deadline = Clock::now() + vyn_testing::under_load(5s);
    for (;;) {
      while (in_.size() >= 2) {
        size_t length = static_cast<unsigned char>(in_[1]) & 0x7f, at = 2;
        if (length == 126) {
          if (in_.size() < 4) break;
          length = (static_cast<unsigned char>(in_[2]) << 8) | static_cast<unsigned char>(in_[3]);
          at = 4;
        } else if (length == 127) {
          if (in_.size() < 10) break;
          length = 0;
          for (size_t i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(in_[i]);
          at = 10;
        }
        if (in_.size() < at + length) break;
        const int opcode = static_cast<unsigned char>(in_[0]) & 0x0f;
        in_.erase(0, at + length);
        if (opcode == 0x0a) return true;
        if (opcode == 0x08) return false;
      }
      if (Clock::now() >= deadline || s_.read_some(in_, 100ms) == Socket::Read::End) return false;
    }
  }
  bool ok() const { return s_.ok(); }

 private:
  Socket s_;
  std::string in_;
};

// The `i`th address of a row of many: 127.2.<i / 250>.<i % 250 + 1>.
inline std::string address_of(size_t i) { return "127.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// What the strangers of `many_addresses_of_one_session` do once their sessions are open.
enum class Strangers {
  Silent,     // nothing
  Calling,    // the subscriber's message every third of the yield time, reconnecting when cut
  Listening,  // the subscriber's message once, then nothing, as a subscriber does
};

// Addresses of one session each beside two subscribers that were served and listen: the
// subscribers are kept, and newcomers, from addresses of their own and from a subscriber's,
// are taken and kept, whether they wait, send the subscriber's message at once or make
// their first calls at once, and whatever strangers come after them. Silent and calling
// strangers are more than the server's sessions; listening ones are the 64 sessions and 16
// more that four addresses or 64 took of a server whose sessions were a small count, and
// take a server whose bound is what its account holds no session.
inline void many_addresses_of_one_session(uint16_t port, const std::string& target, const std::string& subscribe,
                                          size_t sessions, std::chrono::milliseconds yield, Strangers kind) {
  SCOPED_TRACE(kind == Strangers::Silent ? "silent" : kind == Strangers::Calling ? "calling" : "listening");
  const bool chatty = kind == Strangers::Calling;
  const size_t addresses = kind == Strangers::Listening ? 64 + 16 : sessions + 16;
  const auto every = yield / 3;
  std::vector<WsClient> subscribers(2);
  for (size_t i = 0; i < subscribers.size(); ++i) {
    ASSERT_TRUE(subscribers[i].open(port, target, "127.0.7." + std::to_string(i + 1)));
    ASSERT_TRUE(subscribers[i].send(subscribe));
    ASSERT_TRUE(subscribers[i].answers_ping());
  }
  std::this_thread::sleep_for(yield + 300ms);
  std::atomic<bool> stop{false};
  std::atomic<size_t> started{0};
  constexpr size_t THREADS = 8;
  std::vector<std::thread> attackers;
  for (size_t t = 0; t < THREADS; ++t)
    attackers.emplace_back([&, t] {
      std::vector<std::pair<std::string, std::unique_ptr<WsClient>>> mine;
      for (size_t i = t; i < addresses; i += THREADS) mine.emplace_back(address_of(i), nullptr);
      bool first = true;
      while (!stop) {
        for (auto& [from, ws] : mine) {
          if (stop) break;
          if (ws && chatty && (!ws->drain() || !ws->send(subscribe))) ws.reset();
          if (!ws && (first || chatty)) {
            ws = std::make_unique<WsClient>();
            if (!ws->open(port, target, from) || (kind == Strangers::Listening && !ws->send(subscribe))) ws.reset();
          }
        }
        if (first) ++started;
        first = false;
        std::this_thread::sleep_for(every);
      }
    });
  const auto deadline = Clock::now() + vyn_testing::under_load(60s);
  while (started < THREADS && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (started < THREADS) {
    stop = true;
    for (auto& a : attackers) a.join();
    FAIL() << "the strangers' sessions were not all opened";
  }
  // Listening strangers have been quiet for the yield time.
  std::this_thread::sleep_for(kind == Strangers::Listening ? yield + 300ms : 2 * every);
  // Newcomers that send the subscriber's message at once, that make three calls at once, and
  // that wait, each from an address of its own and from a subscriber's; each newcomer that
  // speaks is followed by others, and strangers from addresses of their own come after them
  // all, while the speakers' messages are the newest the server has had.
  const std::vector<size_t> says = {1, 3, 0, 1, 3, 0};
  std::vector<WsClient> newcomers(says.size());
  size_t upgraded = 0, spoken = 0;
  for (size_t i = 0; i < newcomers.size(); ++i) {
    const std::string from = i < 3 ? "127.0.6." + std::to_string(i + 1) : "127.0.7." + std::to_string(i % 2 + 1);
    if (!newcomers[i].open(port, target, from)) continue;
    ++upgraded;
    bool sent = true;
    for (size_t m = 0; m < says[i]; ++m) sent = newcomers[i].send(subscribe) && sent;
    // Its pong comes after its messages were read.
    spoken += says[i] > 0 && sent && newcomers[i].answers_ping();
  }
  EXPECT_EQ(upgraded, newcomers.size()) << "newcomers' upgrades refused";
  EXPECT_EQ(spoken, 4u) << "newcomers that speak were not heard";
  std::vector<WsClient> late(4);
  for (size_t i = 0; i < late.size(); ++i) (void)late[i].open(port, target, address_of(addresses + i));
  // The strangers go on meanwhile.
  std::this_thread::sleep_for(2s);
  size_t kept = 0;
  std::string cut;
  for (auto& sub : subscribers) kept += sub.answers_ping();
  for (size_t i = 0; i < newcomers.size(); ++i)
    if (!newcomers[i].answers_ping()) cut += " " + std::to_string(i) + " (" + std::to_string(says[i]) + " messages)";
  EXPECT_EQ(kept, subscribers.size()) << "subscribers cut";
  EXPECT_EQ(cut, "") << "newcomers cut:" << cut;
  stop = true;
  for (auto& a : attackers) a.join();
}

}  // namespace vyn_testing::hostile
