#pragma once
// A CQL session: a pool of connections to one node, statements prepared once per text,
// requests multiplexed over stream ids. Every request carries the session's consistency
// and ends within its time-out, and an execute() of many pages within the call's own;
// nothing is retried, except one new PREPARE and resend when the node no longer knows a
// prepared id. A connection whose node stops in the middle of a frame, lets requests
// time out again and again or keeps too few stream ids free, is closed and opened again
// in the background.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vyn_store/store/scylla/cql/protocol.hpp"

namespace vyn_store::store::scylla::cql {

template <class T>
using Awaitable = boost::asio::awaitable<CqlResult<T>>;

struct SessionOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 9042;
  Consistency consistency = Consistency::One;
  std::chrono::milliseconds timeout{30000};  // of each request; 0: none
  uint32_t pool_size = 10;
  int32_t page_size = 0;  // 0: unpaged requests
  // What one query() or execute() may gather from the node, over all its pages.
  uint32_t max_pages = 1u << 16;
  uint64_t max_rows = 4ull << 20;
  uint64_t max_result_bytes = 1ull << 30;
  // What its rows may take in memory once decoded (`rows_memory`), over all its pages.
  uint64_t max_result_memory = DEFAULT_MAX_RESULT_MEMORY;
  // How long one execute() may take over all its pages; 0: four times `timeout`.
  std::chrono::milliseconds call_timeout{0};
};

// "host:port" (port 9042 when absent; "[v6]:port" for IPv6).
CqlResult<std::pair<std::string, uint16_t>> parse_contact_point(std::string_view uri);

struct Prepared {
  std::string text;
  Bytes id;
};
using PreparedPtr = std::shared_ptr<const Prepared>;

struct BatchEntry {
  PreparedPtr statement;
  std::vector<BytesView> values;
};

class Connection;

class Session : public std::enable_shared_from_this<Session> {
 public:
  static Awaitable<std::shared_ptr<Session>> connect(boost::asio::any_io_executor executor, SessionOptions options);
  ~Session();

  // One unprepared statement without values, its result within the options' bounds.
  Awaitable<ResultMessage> query(std::string text);
  // Prepared once per text; later calls answer from the cache.
  Awaitable<PreparedPtr> prepare(std::string text);
  // Runs a prepared statement; every page of the result is fetched when paging is on
  // (an unpaged request answered with more pages is an error, as are pages whose
  // columns differ, a paging state given twice, a result past the options' bounds, and
  // pages still coming at the call's deadline).
  Awaitable<Rows> execute(PreparedPtr statement, std::span<const BytesView> values);
  Awaitable<void> batch(BatchType type, std::span<const BatchEntry> entries);

  const SessionOptions& options() const { return options_; }
  void close();

 private:
  explicit Session(SessionOptions options) : options_(std::move(options)) {}
  std::shared_ptr<Connection> pick();
  void reconnect(size_t slot);
  Awaitable<PreparedPtr> prepare_on(std::shared_ptr<Connection> conn, std::string text, bool force,
                                    std::chrono::milliseconds timeout);
  // The time one execute() may take, if any.
  std::optional<std::chrono::milliseconds> call_timeout() const;

  SessionOptions options_;
  boost::asio::any_io_executor executor_;
  std::mutex connections_mutex_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<bool> reconnecting_;
  bool closing_ = false;
  std::atomic<uint64_t> next_{0};
  std::mutex mutex_;
  std::map<std::string, PreparedPtr, std::less<>> prepared_;
};

}  // namespace vyn_store::store::scylla::cql
