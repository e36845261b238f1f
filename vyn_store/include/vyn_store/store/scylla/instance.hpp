#pragma once
// What every ScyllaDB table store offers the routing: the asynchronous key-value
// interface and its qualified table name.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "kvv/traits.hpp"
#include "vyn_store/store/scylla/cql/session.hpp"

namespace vyn_store::store::scylla {

using kvv::Bytes;
using kvv::BytesView;
using kvv::KVVPairBytes;
using kvv::KVVPairRef;
template <class T>
using Op = boost::asio::awaitable<kvv::KVVResult<T>>;

inline constexpr size_t BATCH_SIZE = 15;
inline constexpr size_t BATCH_PERMITS = 30;

class ScyllaStoreInstance : public kvv::KVVBinaryStoreAsync {
 public:
  virtual const std::string& table_name() const = 0;
};

// A counting semaphore for coroutines.
class Permits {
 public:
  Permits(boost::asio::any_io_executor ex, size_t count);
  boost::asio::awaitable<void> acquire();
  void release();
  size_t count() const { return count_; }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> tokens_;
  size_t count_;
};

}  // namespace vyn_store::store::scylla
