#pragma once
// An incremental RESP2 reader with bounds on what one server can make the client hold:
// bulk strings up to a set length, status/error/integer lines up to 64 KiB, aggregates
// up to 16 Mi elements and 8 levels deep, and a whole reply up to a set count of bytes,
// of elements over all its levels and of memory once read. Each bound is checked at the
// header that would cross it, before what it announces is allocated. Every byte is
// scanned once, however the replies are split across reads.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vyn_store/queue/connection.hpp"

namespace vyn_store::queue::detail {

class RespReader {
 public:
  static constexpr size_t MAX_LINE = 64 * 1024;
  static constexpr uint64_t MAX_ELEMENTS = 16u << 20;
  static constexpr size_t MAX_DEPTH = 8;

  explicit RespReader(const RedisConnectionLimits& limits)
      : max_bulk_(limits.max_bulk_length), max_reply_bytes_(limits.max_reply_bytes),
        max_reply_elements_(limits.max_reply_elements), max_reply_memory_(limits.max_reply_memory), buf_(64 * 1024) {
    recount();
  }
  ~RespReader();
  RespReader(const RespReader&) = delete;
  RespReader& operator=(const RespReader&) = delete;

  // Free space at the end of the buffer to read into (at least 4 KiB), and the count read.
  std::span<char> space();
  void commit(size_t n) { end_ += n; }

  enum class Status { Reply, NeedMore, Error };
  // The next whole reply into `out`, if the buffer holds one.
  Status next(RedisReply& out);
  const std::string& error() const { return error_; }
  // Bytes received beyond the replies read.
  bool has_unread() const { return pos_ < end_ || !stack_.empty(); }

 private:
  struct Open {
    RedisReply* array;
    uint64_t left;
  };
  Status fail(std::string what);
  // The next line's content (without its CRLF) at pos_, or nothing yet.
  bool line(std::string_view& out, Status& status);
  // Places a finished value; true when it completes the top-level reply.
  bool place(RedisReply&& v, RedisReply& out);
  // Appends to the innermost open aggregate.
  RedisReply& append(RedisReply&& v);
  // Counts `n` more bytes or elements of the reply being read; false past `max`.
  static bool charge(uint64_t& used, uint64_t n, uint64_t max);
  // Once every byte received is read, a buffer grown for one large reply goes back to
  // its start size.
  void settle();
  // Brings the process's gauge (`reply_bytes_held`) to the buffer and the reply's heap.
  void recount();

  uint64_t max_bulk_;
  uint64_t max_reply_bytes_;
  uint64_t max_reply_elements_;
  uint64_t max_reply_memory_;
  uint64_t reply_bytes_ = 0;     // announced so far by the reply being read
  uint64_t reply_elements_ = 0;
  uint64_t reply_memory_ = 0;
  uint64_t tree_heap_ = 0;  // allocated so far for the reply being read
  uint64_t counted_ = 0;    // what this reader holds in the gauge
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  size_t scanned_ = 0;       // bytes after pos_ already searched for a line end
  int64_t bulk_ = -1;        // the length of the bulk string whose header was read
  RedisReply root_;
  std::vector<Open> stack_;  // aggregates being filled, outermost first
  std::string error_;
};

}  // namespace vyn_store::queue::detail
