#pragma once
// Threads for work that blocks (proofs, circuit builds, wallet operations), so that no
// I/O thread of a server ever waits on one. A coroutine awaits its job and resumes on its
// own executor.

#include <cstddef>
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

class BlockingPool {
 public:
  explicit BlockingPool(size_t threads = DEFAULT_BLOCKING_THREADS) : pool_(threads == 0 ? 1 : threads) {}
  ~BlockingPool() { pool_.join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // The job's value, or why the job did not complete.
  template <class F>
  boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> run(F f) {
    using R = std::invoke_result_t<F&>;
    auto job = [f = std::move(f)]() mutable -> boost::asio::awaitable<std::expected<R, std::string>> {
      std::expected<R, std::string> out = call(f);
      co_return out;
    };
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
};

}  // namespace vyn_prover::local::native
