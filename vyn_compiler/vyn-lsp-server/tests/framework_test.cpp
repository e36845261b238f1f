// The serving loop in process, over pipes: at most four messages in progress at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "framework.hpp"

using namespace vyn_lsp;
using namespace std::chrono_literals;

// Runs a Server on its own thread, fed through one pipe and answering into another. Each "wait"
// handler counts itself in and then polls a shared flag, so the handlers pile up until the test
// sets it. The test sends initialize and ten waits, checks the count while they are held, then
// releases them and reads the answers after the thread has joined.
TEST(LspFramework, AtMostFourMessagesInProgress) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  std::atomic<int> running{0}, most{0}, done{0};
  std::atomic<bool> release{false};

  Handlers h;
  h.initialize = [](json) -> asio::awaitable<RpcResult> { co_return json::object(); };
  h.shutdown = [](json) -> asio::awaitable<RpcResult> { co_return json(nullptr); };
  h.requests["wait"] = [&](json) -> asio::awaitable<RpcResult> {
    const int now = ++running;
    // A failed exchange reloads seen, so the loop ends once most is at least now, and a concurrent
    // higher value is never lowered.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    while (!release.load()) {
      timer.expires_after(1ms);
      // Suspends the coroutine instead of blocking its thread, so other handlers can start
      // meanwhile.
      co_await timer.async_wait(asio::use_awaitable);
    }
    --running;
    ++done;
    co_return json(nullptr);
  };

  std::thread serving([&] {
    Server server(in[0], out[1]);
    server.serve(std::move(h));
  });
  auto send = [&](const json& m) {
    const std::string frame = encode_frame(m);
    ASSERT_EQ(::write(in[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  };
  send(json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", json::object()}});
  for (int i = 1; i <= 10; ++i) send(json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "wait"}});

  const auto until = std::chrono::steady_clock::now() + 30s;
  while (running.load() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // a fifth would have started by now
  EXPECT_EQ(running.load(), 4);
  release = true;
  while (done.load() < 10 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done.load(), 10);
  // Still 4 after the later six ran, so the peak covers both waves.
  EXPECT_EQ(most.load(), 4);

  send(json{{"jsonrpc", "2.0"}, {"method", "exit"}});
  serving.join();
  ::close(in[1]);
  ::close(out[1]);
  // Eleven answers, each a whole frame.
  std::string all;
  char buf[4096];
  // Ends at end of file, which needs the write end closed first.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::close(in[0]);
  FrameReader reader;
  std::vector<FrameEvent> frames;
  reader.feed(all, frames);
  // One for initialize and ten for the waits; exit carries no id.
  EXPECT_EQ(frames.size(), 11u);
  EXPECT_FALSE(reader.mid_frame());
}
