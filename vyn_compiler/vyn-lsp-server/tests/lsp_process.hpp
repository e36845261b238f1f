/*
 * Starts the server binary as a child and turns its two pipes into blocking calls for a test.
 * Messages go out on the calling thread, while a reader thread cuts standard output into JSON
 * messages and stores each one twice under one mutex: in a queue that waits consume and in a log
 * that keeps them. A wait pops the queue until its predicate matches, so a message it passes over
 * is gone for later waits. Declare the temporary directory before the server object, because the
 * server's stderr file lies in the home directory it is given and is read and removed there.
 */
#pragma once
// Drives the built server as an editor would: a child process on pipes, frames written
// and read with a strict framing of the test's own, a temporary workspace.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>


#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace lsp_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Caps the waits that name no patience of their own. They return as soon as their message or exit
// comes, so only a hang costs this long.
inline constexpr auto kDeadline = 60s;

struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("vyn_lsp_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
    // Resolves symlinks, so that paths and URIs built from here have one spelling. The directory
    // has to exist first, since canonical throws on a missing path.
    path = fs::canonical(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // The destructor deletes the tree, so a copy would delete it under the other owner.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path write(const std::string& relative, const std::string& text) const {
    const fs::path p = path / relative;
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

inline std::string file_uri(const fs::path& p) { return "file://" + p.string(); }

class ServerProcess {
 public:
  // With `set_std` false the server finds the standard library on its own; `extra_env`
  // ("NAME=value") replaces the inherited variables of those names.
  explicit ServerProcess(const fs::path& home, bool set_std = true, const std::vector<std::string>& extra_env = {}) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    // The pid separates test processes and the counter separates servers within one, so servers
    // sharing a home do not truncate each other's file.
    stderr_path_ = home / ("server_stderr_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++) + ".txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after the dup2 actions, which need these descriptors open. If the child kept its copy
    // of in[1], it would hold its own input open and never see the end of it.
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      // Variables of the developer's shell that would change what the server finds are dropped;
      // HOME, and the library path if asked for, are added again below.
      if (v.starts_with("PELKO_STD_PATH=") || v.starts_with("HOME=") || v.starts_with("VYN_PARSER_MANIFEST_DIR=")) continue;
      bool replaced = false;
      // The prefix keeps the '=', so PELKO_MAX_MEMORY=67108864 replaces PELKO_MAX_MEMORY but not a
      // longer name that starts alike. Each entry needs its '=': without one the prefix is empty
      // and matches every variable.
      for (const std::string& x : extra_env) replaced = replaced || v.starts_with(x.substr(0, x.find('=') + 1));
      if (!replaced) env.emplace_back(v);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    if (set_std) env.push_back(std::string("PELKO_STD_PATH=") + VYN_STD_FILE);
    env.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    // These pointers reach into the strings of env, which must not change from here until the
    // spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = VYN_LSP_SERVER_BINARY;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      throw std::runtime_error("spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_server_ = in[1];
    from_server_ = out[0];
    // Started last, because the thread uses from_server_, the mutex and the queues at once.
    reader_ = std::thread([this] { read_frames(); });
  }

  ~ServerProcess() {
    close_input();
    // An exit status already collected by wait_exit frees the pid for reuse, so it must not be
    // signalled again.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    // The join relies on the child being gone: its end of the pipe is then closed and the blocked
    // read returns. The descriptor is closed only after that, as the thread still reads from it.
    if (reader_.joinable()) reader_.join();
    if (from_server_ >= 0) ::close(from_server_);
    std::error_code ec;
    fs::remove(stderr_path_, ec);
  }

  void send_raw(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A pipe may take only part of the bytes, so the loop goes on from where the last write
      // stopped.
      const ssize_t n = ::write(to_server_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("write to server failed");
      }
      done += static_cast<std::size_t>(n);
    }
  }
  void send_body(std::string_view body) {
    send_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    send_raw(body);
  }
  void send(const json& message) { send_body(message.dump()); }
  void notify(const std::string& method, json params) {
    send(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }
  // Sends a request and waits for its answer.
  json request(const std::string& method, json params) {
    const int id = next_id_++;
    send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    return wait_response(json(id));
  }
  json wait_response(const json& id) {
    // A request from the server may carry the same id, hence the test for "method". A missing id
    // counts as null, so waiting for null finds both.
    return wait_for([&](const json& m) { return !m.contains("method") && m.value("id", json()) == id; });
  }
  // The next message that matches; the ones skipped stay seen in `received()`.
  json wait_for(const std::function<bool(const json&)>& match) {
    auto m = wait_for(match, kDeadline);
    if (!m) throw std::runtime_error("no matching message in time; stderr:\n" + stderr_text());
    return std::move(*m);
  }
  // As above, or nothing when none came within `patience`.
  std::optional<json> wait_for(const std::function<bool(const json&)>& match, std::chrono::milliseconds patience) {
    // The predicate runs with this mutex held, so it must not call received(), take_pending() or
    // stdout_clean().
    std::unique_lock lock(mutex_);
    // Fixed once, so a stream of messages that do not match cannot extend the wait.
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
      while (!pending_.empty()) {
        json m = std::move(pending_.front());
        pending_.pop_front();
        if (match(m)) return m;
      }
      // Checked only once the queue is empty, so messages read before the output closed can still
      // be matched.
      if (closed_) throw std::runtime_error("server output closed; stderr:\n" + stderr_text());
      // A message may arrive just as the time runs out; the queue is then looked through once
      // more.
      if (cv_.wait_until(lock, until) == std::cv_status::timeout && pending_.empty()) return std::nullopt;
    }
  }
  // Sends a request; its answer, or nothing when none came within `patience`.
  std::optional<json> request_within(const std::string& method, json params, std::chrono::milliseconds patience) {
    const int id = next_id_++;
    send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    return wait_for([&](const json& m) { return !m.contains("method") && m.value("id", json()) == json(id); },
                    patience);
  }
  json wait_notification(const std::string& method) {
    return wait_for([&](const json& m) { return m.value("method", "") == method; });
  }
  // Messages read so far that no wait has taken.
  std::vector<json> take_pending() {
    std::lock_guard lock(mutex_);
    std::vector<json> out(pending_.begin(), pending_.end());
    pending_.clear();
    return out;
  }
  std::vector<json> received() {
    std::lock_guard lock(mutex_);
    return all_;
  }

  void close_input() {
    if (to_server_ >= 0) {
      ::close(to_server_);
      to_server_ = -1;
    }
  }
  // The exit status, or -1 when it did not end in time.
  int wait_exit(std::chrono::milliseconds patience = kDeadline) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // A status can be collected once. After a success, another call finds no child and returns
      // -1 when its patience ends.
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        // Death by a signal is told apart as in a shell: SIGKILL, 9, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  pid_t pid() const { return pid_; }
  bool stdout_clean() {
    std::lock_guard lock(mutex_);
    return clean_;
  }
  std::string stderr_text() const {
    std::ifstream in(stderr_path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }

  // Strict: every byte of standard output belongs to "Content-Length: N\r\n\r\n" + body.
  void read_frames() {
    std::string buf;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(from_server_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      // One read can hold several frames or end inside one, so complete frames are taken and the
      // rest stays in buf for the next read.
      for (;;) {
        const std::size_t end = buf.find("\r\n\r\n");
        if (end == std::string::npos) break;
        const std::string header = buf.substr(0, end);
        if (!header.starts_with("Content-Length: ") || header.find("\r\n") != std::string::npos) {
          mark_unclean();
          return;
        }
        const std::size_t length = std::stoul(header.substr(16));
        // With "Content-Length: 42" end is 18, the body starts at 22, and the frame is complete at
        // 64 bytes.
        if (buf.size() < end + 4 + length) break;
        json m = json::parse(buf.substr(end + 4, length), nullptr, false);
        buf.erase(0, end + 4 + length);
        if (m.is_discarded()) {
          mark_unclean();
          return;
        }
        std::lock_guard lock(mutex_);
        all_.push_back(m);
        pending_.push_back(std::move(m));
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    // Bytes left over at the end of output are a frame cut short or stray text.
    if (!buf.empty()) clean_ = false;
    closed_ = true;
    cv_.notify_all();
  }
  // Takes the mutex itself, so the caller must not hold it. Setting closed_ wakes a waiting test
  // with an exception instead of leaving it to its deadline.
  void mark_unclean() {
    std::lock_guard lock(mutex_);
    clean_ = false;
    closed_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int to_server_ = -1;
  int from_server_ = -1;
  int next_id_ = 1;
  fs::path stderr_path_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<json> pending_;
  std::vector<json> all_;
  bool closed_ = false;
  bool clean_ = true;
};

inline json text_document(const std::string& uri) { return json{{"uri", uri}}; }
inline json position_params(const std::string& uri, int line, int character) {
  return json{{"textDocument", text_document(uri)}, {"position", {{"line", line}, {"character", character}}}};
}
inline json initialize_params(const std::string& root_uri) {
  return json{{"processId", nullptr}, {"rootUri", root_uri}, {"capabilities", json::object()}};
}

}  // namespace lsp_test
