/*
 * The parent prepares argument and environment arrays, forks, and drains both pipes until each
 * reaches end of file or the deadline passes; only then does it reap the child and fill in the
 * result. Whatever allocates memory happens before the fork, since the child may only make plain
 * system calls. Reading both streams in one loop keeps a child that fills one pipe from blocking
 * while the parent waits on the other.
 */
#pragma once
// Runs a built program as a child whose address space is capped before it starts, and
// reports what it wrote, how it ended, how long it took and its peak resident size.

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
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace pelko_test {

struct Limited {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  std::uint64_t peak_rss_bytes = 0;
  std::chrono::duration<double> elapsed{};
};

inline Limited run_limited(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::map<std::string, std::string>& vars,
                           std::uint64_t address_space_bytes, std::chrono::seconds timeout) {
  std::vector<std::string> env_strings, full = {program};
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  full.insert(full.end(), args.begin(), args.end());
  // These arrays point into env_strings and full, so both must be complete by now and stay
  // unchanged until execve.
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : full) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string dir = cwd.string();
  int out_pipe[2], err_pipe[2];
  // Close-on-exec drops the original descriptors in the new program, while the dup2 copies at 1
  // and 2 survive. End of file then depends on those copies alone.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const rlimit cap{address_space_bytes, address_space_bytes};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(125);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null_fd, 0);
    // The folder changes before execve, so a relative program path is looked up from cwd.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Limited r;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&r.out, &r.err};
  const auto deadline = start + timeout;
  while (fds[0] >= 0 || fds[1] >= 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p[2];
    int which[2], n = 0;
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    // The 200 ms limit brings the loop back to the deadline check even when the child is silent.
    // After EINTR, revents is still 0 and nothing is read.
    if (::poll(p, n, 200) < 0 && errno != EINTR) break;
    for (int k = 0; k < n; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t got = ::read(fds[which[k]], buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, std::size_t(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[which[k]]);
        fds[which[k]] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  int ws = 0;
  rusage usage{};
  while (::wait4(pid, &ws, 0, &usage) < 0 && errno == EINTR) {
  }
  r.elapsed = std::chrono::steady_clock::now() - start;
  // A child killed at the deadline ends by signal 9, giving 128 + 9 = 137.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  // Linux reports ru_maxrss in kilobytes: 2048 becomes 2097152 bytes.
  r.peak_rss_bytes = std::uint64_t(usage.ru_maxrss) * 1024;
  return r;
}

}  // namespace pelko_test
