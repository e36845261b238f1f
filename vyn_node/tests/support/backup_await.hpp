#pragma once
// The backup tests' way to run one awaitable to its end, to read back what s3rver has only
// just written, and to hand a backup task items one by one.

#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "vyn_node/backup/task.hpp"

namespace vyn_test {

// Results without an empty state cannot travel through a future: the coroutine hands it over.
template <class T>
T await(boost::asio::awaitable<T> a) {
  boost::asio::io_context ctx;
  std::optional<T> out;
  auto body = [&]() -> boost::asio::awaitable<void> {
    auto v = co_await std::move(a);
    out.emplace(std::move(v));
  };
  boost::asio::co_spawn(ctx, body, [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  ctx.run();
  return std::move(*out);
}

// s3rver writes an object's bytes and its metadata apart: a read right after a replacing
// write may fail its digest for a moment (`stale` tells that error). Real S3 reads its writes.
template <class Make, class Stale>
auto settled(Make make, Stale stale) {
  auto r = await(make());
  for (int i = 0; i < 100 && !r && stale(r.error()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r = await(make());
  }
  return r;
}

// What a processor would hand the backup task, sent by the test; the task polls it.
struct BackupItemSource {
  std::mutex mu;
  std::deque<vyn_node::backup::BackupItem> items;
  bool closed = false;
  void send(vyn_node::backup::BackupItem i) {
    std::lock_guard l(mu);
    items.push_back(std::move(i));
  }
  void close() {
    std::lock_guard l(mu);
    closed = true;
  }
  bool drained() {
    std::lock_guard l(mu);
    return items.empty();
  }
  vyn_node::backup::BackupSource source() {
    return {[this]() -> std::optional<vyn_node::backup::BackupItem> {
              std::lock_guard l(mu);
              if (items.empty()) return std::nullopt;
              auto i = std::move(items.front());
              items.pop_front();
              return i;
            },
            [this] {
              std::lock_guard l(mu);
              return closed && items.empty();
            }};
  }
};

}  // namespace vyn_test
