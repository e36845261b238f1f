#pragma once
// The I/O context that a network backend owns, with threads of its own, and the bridge
// through which blocking callers run one asynchronous operation there and wait.

#include <future>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "util/assert.hpp"

namespace vyn_store::store {

class IoRuntime {
 public:
  explicit IoRuntime(unsigned threads);
  ~IoRuntime();
  IoRuntime(const IoRuntime&) = delete;
  IoRuntime& operator=(const IoRuntime&) = delete;

  boost::asio::io_context& context() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }
  bool in_runtime_thread() const;

  // Runs the operation on this context and blocks the calling thread until it is done.
  // Called from one of the context's own threads it would wait on itself: fatal.
  template <class T>
  T block_on(boost::asio::awaitable<T> op) {
    VYN_ASSERT(!in_runtime_thread(), "blocking store call made from a thread of the store's own I/O context");
    std::promise<T> done;
    auto fut = done.get_future();
    boost::asio::co_spawn(io_, std::move(op), [&done](std::exception_ptr e, T value) {
      if (e)
        done.set_exception(e);
      else
        done.set_value(std::move(value));
    });
    return fut.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace vyn_store::store

#include <memory>

#include "kvv/traits.hpp"

namespace vyn_store::store {

// The blocking interface over an asynchronous store that runs on its own I/O context.
class BlockingBridge final : public kvv::KVVBinaryStore {
 public:
  BlockingBridge(std::shared_ptr<kvv::KVVBinaryStoreAsync> store, std::shared_ptr<IoRuntime> runtime)
      : store_(std::move(store)), runtime_(std::move(runtime)) {}

  using Bytes = kvv::Bytes;
  using BytesView = kvv::BytesView;
  template <class T>
  using R = kvv::KVVResult<T>;

  R<std::optional<Bytes>> get_exact_if_exists(BytesView key) const override;
  R<Bytes> get_exact(BytesView key) const override;
  R<std::optional<Bytes>> get_leq(BytesView key, size_t fuzzy_bytes) const override;
  R<std::optional<kvv::KVVPairBytes>> get_leq_kv(BytesView key, size_t fuzzy_bytes) const override;
  R<std::vector<std::optional<Bytes>>> get_many_leq(std::span<const Bytes> keys, size_t fuzzy_bytes) const override;
  R<std::vector<std::optional<kvv::KVVPairBytes>>> get_many_leq_kv(std::span<const Bytes> keys,
                                                                   size_t fuzzy_bytes) const override;
  R<std::vector<kvv::KVVPairBytes>> get_fuzzy_range_leq_kv(BytesView key, size_t fuzzy_bytes) const override;
  R<void> set(Bytes key, Bytes value) override;
  R<void> set_many_vec(std::vector<kvv::KVVPairBytes> pairs) override;
  R<void> set_many_ref(std::span<const kvv::KVVPairRef> pairs) override;
  R<void> set_many_split_ref(std::span<const Bytes> keys, std::span<const Bytes> values) override;
  R<bool> delete_(BytesView key) override;
  R<std::vector<bool>> delete_many(std::span<const Bytes> keys) override;
  R<void> set_and_delete_many(std::span<const kvv::KVVPairRef> pairs, std::span<const Bytes> keys) override;

  const std::shared_ptr<IoRuntime>& runtime() const { return runtime_; }

 private:
  std::shared_ptr<kvv::KVVBinaryStoreAsync> store_;
  std::shared_ptr<IoRuntime> runtime_;
};

}  // namespace vyn_store::store
