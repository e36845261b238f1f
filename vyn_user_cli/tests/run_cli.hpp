#pragma once
// Runs the built user tool as a child process with its own environment and working
// directory, reads both output streams as they come, and can signal it mid-run.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace user_cli_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "user_cli_test_XXXXXX").string();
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

// Environment changes: a value sets the variable, nullopt removes it.
using Env = std::map<std::string, std::optional<std::string>>;

class Child {
 public:
  Child(const std::vector<std::string>& args, const fs::path& cwd, const Env& env = {},
        const std::string& program = VYN_USER_CLI_BIN) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["HOME"] = (cwd / ".home").string();
    for (const char* name : {"PRIVATE_KEY", "RPC_CONFIG", "CHECKPOINT_ID", "USER_ID", "PUB_KEY", "CONTRACT_ID", "HEIGHT",
                             "LEAF_ID", "LEAF_INDEX", "ROOT_LEVEL", "LEAF_LEVEL", "FUNCTION_ID", "DEPOSIT_ID",
                             "WITHDRAWAL_ID", "LEAF_CHECKPOINT_ID", "SIGN_TYPE", "SPDLOG_LEVEL", "METHOD_NAME",
                             "INPUTS", "CONTRACT_CALLS", "PROVER_LISTEN_ADDR", "PROVE_PROXY_LISTEN_ADDR"})
      vars.erase(name);
    for (const auto& [k, v] : env) {
      if (v) vars[k] = *v; else vars.erase(k);
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> full = {program};
    full.insert(full.end(), args.begin(), args.end());
    for (auto& s : full) argv.push_back(s.data());
    argv.push_back(nullptr);
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      // No controlling terminal: a password prompt must fail, never wait.
      ::setsid();
      const int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, 0);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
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

  void signal(int sig) { ::kill(pid_, sig); }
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
    ::waitpid(pid_, &ws, 0);
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return *status_;
  }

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
    if (::poll(p, n, timeout_ms) < 0) return false;
    for (int k = 0; k < n; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t got = ::read(p[k].fd, buf, sizeof buf);
      if (got > 0) {
        (which[k] == 0 ? out : err).append(buf, std::size_t(got));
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
};

struct Result {
  int status;
  std::string out, err;
};

inline Result run(const std::vector<std::string>& args, const fs::path& cwd, const Env& env = {}) {
  Child c(args, cwd, env);
  int status = c.finish();
  return {status, c.out, c.err};
}

}  // namespace user_cli_test
