#pragma once
// Helpers shared by the table stores: error conversion and concurrent chunks.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vyn_store/store/scylla/instance.hpp"

namespace vyn_store::store::scylla::detail {

inline kvv::KVVError to_kvv(const cql::CqlError& e) { return kvv::backend_error(e.what()); }
inline kvv::KVVError not_found() { return {kvv::KVVErrorKind::NotFound, "Key not found"}; }

template <class T>
kvv::KVVResult<T> lift(cql::CqlResult<T> r) {
  if (!r) return std::unexpected(to_kvv(r.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

// Holds one permit for its lifetime.
class PermitGuard {
 public:
  explicit PermitGuard(Permits& p) : p_(&p) {}
  PermitGuard(const PermitGuard&) = delete;
  ~PermitGuard() { p_->release(); }

 private:
  Permits* p_;
};

// Runs n chunk operations at once and waits for all of them; the first failure in the
// order of finishing is the result, else the chunk results in chunk order.
template <class T, class Make>
boost::asio::awaitable<kvv::KVVResult<std::vector<T>>> run_chunks(size_t n, Make make) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  struct State {
    std::vector<std::optional<kvv::KVVResult<T>>> results;
  };
  auto state = std::make_shared<State>();
  state->results.resize(n);
  auto done = std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code, size_t)>>(ex, n);
  for (size_t i = 0; i < n; ++i) {
    asio::co_spawn(ex, make(i), [state, done, i](std::exception_ptr e, kvv::KVVResult<T> r) {
      if (e) r = std::unexpected(kvv::backend_error("chunk operation failed unexpectedly"));
      state->results[i] = std::move(r);
      done->try_send(boost::system::error_code{}, i);
    });
  }
  std::optional<kvv::KVVError> first;
  for (size_t k = 0; k < n; ++k) {
    size_t idx = co_await done->async_receive(asio::use_awaitable);
    if (!first && !*state->results[idx]) first = state->results[idx]->error();
  }
  if (first) co_return std::unexpected(std::move(*first));
  std::vector<T> out;
  out.reserve(n);
  for (auto& r : state->results) out.push_back(std::move(**r));
  co_return out;
}

inline size_t chunk_count(size_t n) { return (n + BATCH_SIZE - 1) / BATCH_SIZE; }

// Shares the first `prefix` bytes.
inline bool same_prefix(BytesView a, BytesView b, size_t prefix) {
  return a.size() >= prefix && b.size() >= prefix && std::equal(a.begin(), a.begin() + prefix, b.begin());
}

inline BytesView view(const std::optional<Bytes>& cell) { return cell ? BytesView(*cell) : BytesView{}; }

}  // namespace vyn_store::store::scylla::detail
