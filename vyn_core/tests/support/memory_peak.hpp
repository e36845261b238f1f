#pragma once
// What the memory tests share: a process's resident sizes from /proc/<pid>/status, its peak
// set back to now, the peak of one step of this process, and an awaitable run to its end on
// a context of its own (the step a client test measures).

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace vyn_testing {

// A "<field>: N kB" line of /proc/<pid>/status; 0 when absent.
inline uint64_t status_kib(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stoull(line.substr(field.size() + 1));
  return 0;
}

// Sets the process's peak resident size back to its current one, so that the next peak is a
// step's own; false where the kernel does not allow it (growth is then read after the step).
inline bool reset_peak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  out.flush();
  return out.good();
}

// This process's resident size before a step and its peak during it, in KiB.
struct Peak {
  uint64_t before_kib = 0;
  uint64_t peak_kib = 0;
  uint64_t grown_bytes() const { return peak_kib > before_kib ? (peak_kib - before_kib) * 1024 : 0; }
};

template <class Step>
Peak peak_of(Step&& step) {
  Peak p;
  p.before_kib = status_kib(::getpid(), "VmRSS");
  (void)reset_peak(::getpid());
  std::forward<Step>(step)();
  p.peak_kib = status_kib(::getpid(), "VmHWM");
  return p;
}

// Runs `a` on an io_context of its own, on this thread, to its end; its result.
template <class T>
T run_awaitable(boost::asio::awaitable<T> a) {
  boost::asio::io_context ioc;
  auto f = boost::asio::co_spawn(ioc, std::move(a), boost::asio::use_future);
  ioc.run();
  return f.get();
}

}  // namespace vyn_testing
