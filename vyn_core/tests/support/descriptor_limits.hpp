#pragma once
// A server's program started under a descriptor limit of 1,024 (a login's and a service's
// usual, as `prlimit --nofile=1024:1024` sets it), held by a stranger's idle connections from
// a few addresses up to and past the limit: its start line says it fitted its bounds, another
// client is answered (200 or 503) within a second beside what it takes alone, the role takes
// no core while nobody asks, keeps room for its own files and never logs their failure.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "hostile_clients.hpp"
#include "machine_load.hpp"

namespace vyn_testing::descriptor_limits {

using namespace std::chrono_literals;
using hostile::Clock;

constexpr size_t LIMIT = 1024;
// The stranger's addresses and its connections in all: a quarter past the limit.
constexpr size_t STRANGER_ADDRESSES = 4;
constexpr size_t HELD = LIMIT + LIMIT / 4;
constexpr const char* CONTROL_ADDRESS = "127.0.0.2";
// What the role keeps free for its own files while it is held: room to open some.
constexpr size_t OWN_ROOM = 64;

inline ChildOptions under_the_limit() {
  ChildOptions o;
  o.descriptor_limit = LIMIT;
  return o;
}

inline size_t open_descriptors(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return 0;
  size_t n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n;
}

// Each thread's CPU time so far, in clock ticks (user and system).
inline std::map<std::string, uint64_t> thread_ticks(pid_t pid) {
  std::map<std::string, uint64_t> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: the state is the 3rd field, utime and stime the 14th and 15th.
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    uint64_t utime = 0, stime = 0;
    for (int i = 3; fields >> f && i <= 15; ++i) {
      if (i == 14) utime = std::stoull(f);
      if (i == 15) stime = std::stoull(f);
    }
    out[e->d_name] = utime + stime;
  }
  ::closedir(dir);
  return out;
}

// The shares of a core the busiest thread of `pid` and all of them take over `interval`.
struct CpuShares {
  double busiest = 0, all = 0;
};
inline CpuShares cpu_shares(pid_t pid, std::chrono::milliseconds interval) {
  const auto before = thread_ticks(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(interval);
  const auto after = thread_ticks(pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  CpuShares shares;
  for (const auto& [tid, ticks] : after) {
    const auto was = before.find(tid);
    const uint64_t used = ticks - (was == before.end() ? 0 : was->second);
    const double share = static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
    shares.busiest = std::max(shares.busiest, share);
    shares.all += share;
  }
  return shares;
}

// One server of the program as it runs, and how it is spoken to.
struct Role {
  std::string name;
  vyn_testing::Child* child = nullptr;
  uint16_t port = 0;
  std::string start_line;       // what its start line says
  std::string held_request;     // a whole request a held connection sends once
  std::function<hostile::Answer(const char* source)> control;
};

// Runs `work` while the role's output is read, so that its log never fills the pipe.
inline void pumping(vyn_testing::Child& child, const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    work();
    done = true;
  });
  while (!done) child.drain(20ms);
  t.join();
}

inline void holds_at_its_limit(const Role& r) {
  SCOPED_TRACE(r.name);
  // The bounds are lowered to fit, and the start line says so.
  EXPECT_NE(r.start_line.find("to fit " + std::to_string(LIMIT) + " descriptors"), std::string::npos)
      << "start line: " << r.start_line;
  hostile::Alone alone;
  pumping(*r.child, [&] {
    alone = hostile::control_alone([&] {
      const hostile::Answer a = r.control(CONTROL_ADDRESS);
      EXPECT_EQ(a.status, 200) << "the control alone: " << a.failed << a.head;
    });
  });

  std::vector<hostile::Socket> held;
  held.reserve(HELD);
  pumping(*r.child, [&] {
    for (size_t i = 0; i < HELD; ++i) {
      held.emplace_back(r.port, 0, hostile::attacker_address(i % STRANGER_ADDRESSES).c_str());
      if (held.back().ok()) (void)held.back().write_all({r.held_request}, 10ms);
    }
  });
  // Until the role has taken what it takes: its descriptors steady over a few looks.
  size_t last = 0, steady = 0;
  for (int i = 0; i < 200 && steady < 5; ++i) {
    r.child->drain(100ms);
    const size_t now = open_descriptors(r.child->pid());
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  const size_t open = open_descriptors(r.child->pid());
  EXPECT_LE(open + OWN_ROOM, LIMIT) << "the role's descriptors while held: no room for its own files";

  // The serving loop moves between the pool's threads: all of them together, with nobody asking.
  CpuShares cpu;
  pumping(*r.child, [&] { cpu = cpu_shares(r.child->pid(), 2s); });
  EXPECT_LT(cpu.all, 0.5) << "the role's share of a core while the stranger holds its connections idle (busiest thread "
                          << cpu.busiest << ")";

  for (int i = 0; i < 3; ++i) {
    hostile::Answer a;
    const hostile::Timed at = hostile::timed([&] { pumping(*r.child, [&] { a = r.control(CONTROL_ADDRESS); }); });
    EXPECT_TRUE(a.status == 200 || a.status == 503) << "control " << i << ": " << a.failed << a.head;
    EXPECT_LT(a.took, hostile::allowance(alone, at))
        << "control " << i << ": " << std::chrono::duration<double>(a.took).count() << " s, the load's stretch "
        << at.stretch;
  }
  std::printf("[%s] started on%s\n[%s] %zu descriptors open while %zu connections were tried; %.0f %% of a core (busiest "
              "thread %.0f %%)\n",
              r.name.c_str(), r.start_line.c_str(), r.name.c_str(), open, HELD, 100 * cpu.all, 100 * cpu.busiest);
  held.clear();
  r.child->drain(200ms);
  EXPECT_EQ(r.child->out.find("Too many open files"), std::string::npos) << r.child->out.substr(0, 2000);
  EXPECT_EQ(r.child->err.find("Too many open files"), std::string::npos) << r.child->err.substr(0, 2000);
}

// Lets this process hold more than the role may: the stranger's sockets are its own. False
// when its hard limit does not allow it.
inline bool room_for_the_stranger() {
    // The stranger's sockets are this process's: it needs more than the role may have.
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_max < 2 * HELD + 256) return false;
  now.rlim_cur = now.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &now) == 0;
}

}  // namespace vyn_testing::descriptor_limits
