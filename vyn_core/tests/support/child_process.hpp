#pragma once
// Runs a built program as a child process for the programs' tests: its own environment
// and working directory, standard input from /dev/null, both output streams read as they
// come (so a child never blocks on a full pipe), waits for a line, signals. A child still
// running when its object goes is killed and reaped, so a failing test leaves none behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vyn_testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vyn_test") {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

// Environment changes: a value sets the variable, nullopt removes it.
using Env = std::map<std::string, std::optional<std::string>>;

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// This process's environment without the variables the program reads (so the test
// runner's own settings never leak in), HOME in the working directory (so nothing reads
// the user's files), then the test's changes.
inline std::map<std::string, std::string> child_environment(const fs::path& cwd, std::initializer_list<std::string_view> cleared,
                                                            const Env& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string_view::npos) vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const std::string_view name : cleared) vars.erase(std::string(name));
  vars["HOME"] = (cwd / ".home").string();
  for (const auto& [k, v] : changes) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  return vars;
}

// What a child of this (threaded) process is handed, made before the fork: between fork and
// exec the child may only make async-signal-safe calls, and an allocation, setenv or
// execvp's path search there can wait for good on a lock another thread held at the fork.

// A program's path as the search path finds it; a name with a slash as it is, and the name
// itself where nothing is found (the exec then fails and the child ends with 127).
inline std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return name;
    rest.remove_prefix(colon + 1);
  }
}

// This process's environment with `changes`, as NAME=value strings for execve.
inline std::vector<std::string> environment_with(const Env& changes) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view kv(*e);
    const auto eq = kv.find('=');
    if (eq == std::string_view::npos || changes.contains(std::string(kv.substr(0, eq)))) continue;
    vars.emplace_back(kv);
  }
  for (const auto& [k, v] : changes)
    if (v) vars.push_back(k + "=" + *v);
  return vars;
}

// Null-terminated pointers into `strings` (which must outlive them), for execve.
inline std::vector<char*> exec_pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct ChildOptions {
  // A session of its own: no controlling terminal, so a password prompt fails at once.
  bool new_session = false;
  // Caps the child's address space (RLIMIT_AS) before it starts; 0 leaves it as it is.
  std::uint64_t address_space_bytes = 0;
  // Sets both descriptor limits (RLIMIT_NOFILE, as `prlimit --nofile=N:N` does); 0 leaves them.
  std::uint64_t descriptor_limit = 0;
};

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
        const std::map<std::string, std::string>& vars, ChildOptions options = {}) {
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> full = {program};
    full.insert(full.end(), args.begin(), args.end());
    for (auto& s : full) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string dir = cwd.string();

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec: the test process has threads.
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      if (options.new_session) ::setsid();
      if (options.address_space_bytes != 0) {
        const rlimit cap{options.address_space_bytes, options.address_space_bytes};
        if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(125);
      }
      if (options.descriptor_limit != 0) {
        const rlimit cap{options.descriptor_limit, options.descriptor_limit};
        if (::setrlimit(RLIMIT_NOFILE, &cap) != 0) ::_exit(125);
      }
      const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::dup2(null_fd, 0);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    fds_[0] = out_pipe[0];
    fds_[1] = err_pipe[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      finish(std::chrono::seconds(30));
    }
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }

  // Reads until `text` shows in either stream or the deadline passes.
  bool wait_for(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.find(text) == std::string::npos && err.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !read_some(200)) return false;
    }
    return true;
  }

  // Reads until a line that starts with `prefix` is complete; its rest, or nullopt.
  std::optional<std::string> line_after(const std::string& prefix, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const std::string* s : {&out, &err}) {
        const auto at = s->find(prefix);
        if (at == std::string::npos) continue;
        const auto end = s->find('\n', at);
        if (end != std::string::npos) return s->substr(at + prefix.size(), end - at - prefix.size());
      }
      if (std::chrono::steady_clock::now() >= deadline || !read_some(200)) return std::nullopt;
    }
  }

  // Reads what the child writes within `timeout`, so that its pipes never fill while a test
  // waits on something else.
  void drain(std::chrono::milliseconds timeout) { read_some(static_cast<int>(timeout.count())); }

  // Once reaped, the id may belong to another process: nothing is sent then.
  void signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }
  pid_t pid() const { return pid_; }

  // Reads both streams to their end and reaps the child: its exit status, or 128 + signal.
  int finish(std::chrono::seconds timeout = std::chrono::seconds(120)) {
    if (status_) return *status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (read_some(500)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);  // a hang: the deadline only bounds it
        break;
      }
    }
    int ws = 0;
    rusage usage{};
    while (::wait4(pid_, &ws, 0, &usage) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    peak_rss_bytes_ = std::uint64_t(usage.ru_maxrss) * 1024;
    return *status_;
  }

  // The child's peak resident size, once finished.
  std::uint64_t peak_rss_bytes() const { return peak_rss_bytes_; }

  std::string out, err;

 private:
  // False once both streams have ended.
  bool read_some(int timeout_ms) {
    pollfd p[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (fds_[i] >= 0) {
        p[n] = {fds_[i], POLLIN, 0};
        which[n++] = i;
      }
    if (n == 0) return false;
    // A signal to this thread is no end of the streams.
    if (::poll(p, n, timeout_ms) < 0) return errno == EINTR;
    for (int k = 0; k < n; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t got = ::read(p[k].fd, buf, sizeof buf);
      if (got > 0) {
        (which[k] == 0 ? out : err).append(buf, std::size_t(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        ::close(fds_[which[k]]);
        fds_[which[k]] = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  std::optional<int> status_;
  std::uint64_t peak_rss_bytes_ = 0;
};

// Runs the program to its end (or the deadline, which only bounds a hang).
inline Result run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                  const std::map<std::string, std::string>& vars, std::chrono::seconds timeout = std::chrono::seconds(120),
                  ChildOptions options = {}) {
  Child c(program, args, cwd, vars, options);
  Result r;
  r.status = c.finish(timeout);
  r.out = std::move(c.out);
  r.err = std::move(c.err);
  return r;
}

}  // namespace vyn_testing
