// Servers a test starts later, or stops and starts again, bind the port they were handed
// seconds before: no other socket of the machine, nor another test process, may take it.

#include "support/loopback_port.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <vector>

namespace {

TEST(LoopbackPort, AClaimedPortIsOutOfTheKernelsReachAndHeldByNoOtherLiveProcess) {
  const unsigned low = vyn_testing::loopback_port_detail::ephemeral_low();
  if (low <= 11000) GTEST_SKIP() << "no room below the ephemeral range " << low;
  // Enough claims on each side that picks blind to each other would meet many times over.
  constexpr int kEach = 2000;
  std::set<uint16_t> ours;
  for (int i = 0; i < kEach; ++i) {
    const uint16_t port = vyn_testing::loopback_port();
    EXPECT_GE(port, 10000u);
    EXPECT_LT(port, low) << "a port of the range every bind to port 0 and every connection draws from";
    EXPECT_TRUE(ours.insert(port).second) << port << " handed twice";
  }

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    for (int i = 0; i < kEach; ++i) {
      const uint16_t port = vyn_testing::loopback_port();
      if (::write(fds[1], &port, sizeof port) != sizeof port) ::_exit(2);
    }
    std::exit(0);  // its claims go with it
  }
  ::close(fds[1]);
  std::vector<uint16_t> theirs;
  uint16_t port = 0;
  while (::read(fds[0], &port, sizeof port) == sizeof port) theirs.push_back(port);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(theirs.size(), static_cast<size_t>(kEach));
  size_t shared = 0;
  for (uint16_t p : theirs) shared += ours.contains(p);
  EXPECT_EQ(shared, 0u) << "ports claimed by this live process handed to another";
}

}  // namespace
