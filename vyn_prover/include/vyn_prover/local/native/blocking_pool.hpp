#pragma once
// Threads for work that blocks (proofs, circuit builds, wallet operations), so that no
// I/O thread of a server ever waits on one. A coroutine awaits its job and resumes on its
// own executor.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vyn_prover::local::native {

inline constexpr size_t DEFAULT_BLOCKING_THREADS = 4;
// Jobs queued or running at most; a server answers "busy" past it rather than let a
// client's burst queue work without end.
inline constexpr size_t DEFAULT_BLOCKING_QUEUE = 64;
// The JSON-RPC error of a request the pool has no room for.
inline constexpr int64_t BUSY_ERROR_CODE = -32000;
inline constexpr const char* BUSY_MESSAGE = "busy: too many requests are waiting, try again later";

class BlockingPool {
 public:
  explicit BlockingPool(size_t threads = DEFAULT_BLOCKING_THREADS, size_t max_pending = DEFAULT_BLOCKING_QUEUE)
      : pool_(threads == 0 ? 1 : threads), max_pending_(max_pending == 0 ? 1 : max_pending) {}
  ~BlockingPool() { pool_.join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // True while queued and running jobs fill the pool's bound; a request that would add one
  // is answered "busy" at once.
  bool full() const { return pending_.load(std::memory_order_relaxed) >= max_pending_; }

  // The job's value, or why the job did not complete.
  template <class F>
  boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> run(F f) {
    using R = std::invoke_result_t<F&>;
    auto job = [f = std::move(f)]() mutable -> boost::asio::awaitable<std::expected<R, std::string>> {
      std::expected<R, std::string> out = call(f);
      co_return out;
    };
    pending_.fetch_add(1, std::memory_order_relaxed);
    struct Done {
      std::atomic<size_t>& n;
      ~Done() { n.fetch_sub(1, std::memory_order_relaxed); }
    } done{pending_};
    std::expected<R, std::string> r =
        co_await boost::asio::co_spawn(pool_.get_executor(), std::move(job), boost::asio::use_awaitable);
    co_return r;
  }

 private:
  template <class F>
  static std::expected<std::invoke_result_t<F&>, std::string> call(F& f) {
    try {
      return f();
    } catch (const std::exception& e) {
      return std::unexpected(std::string("the job failed: ") + e.what());
    } catch (...) {
      return std::unexpected(std::string("the job failed"));
    }
  }

  boost::asio::thread_pool pool_;
  size_t max_pending_;
  std::atomic<size_t> pending_{0};
};

}  // namespace vyn_prover::local::native
