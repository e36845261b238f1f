/*
 * Turns a Redis byte stream into replies without blocking on a partial one. The caller reads into
 * `space()`, reports the count with `commit()`, then calls `next()` until it says NeedMore.
 * Between calls the read offsets, the pending bulk length and the stack of open aggregates keep
 * the parse position, so a reply may be cut at any byte. Finished values pass through `place()`,
 * which either hands out a top-level reply or fills the innermost open aggregate. What a reader
 * holds is also mirrored into one process-wide counter, which `reply_bytes_held()` reads.
 */
#include "resp_reader.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

#include "memory_cost.hpp"

namespace vyn_store::queue::detail {

using vyn_store::detail::string_heap_bytes;

namespace {
constexpr size_t MIN_SPACE = 4096;
constexpr size_t START_SIZE = 64 * 1024;
// A buffer grown for one large reply goes back to its start size once drained.
constexpr size_t KEEP_SIZE = 1 << 20;

std::atomic<uint64_t> held_for_replies{0};

// The whole text must be a number: an empty string, "12x", "+5" and values outside int64 are
// refused.
bool parse_int(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc{} && p == s.data() + s.size();
}
}  // namespace

// `counted_` is exactly this reader's share of the gauge, so taking it off leaves the other
// readers' shares intact.
RespReader::~RespReader() { held_for_replies.fetch_sub(counted_, std::memory_order_relaxed); }

// Applies only the difference since the last count. A buffer grown from 65536 to 131072 bytes adds
// 65536. The values are unsigned, hence a separate branch for shrinking.
void RespReader::recount() {
  const uint64_t now = buf_.capacity() + tree_heap_;
  if (now == counted_) return;  // most replies: one shared line left untouched
  if (now > counted_) held_for_replies.fetch_add(now - counted_, std::memory_order_relaxed);
  else held_for_replies.fetch_sub(counted_ - now, std::memory_order_relaxed);
  counted_ = now;
}

void RespReader::settle() {
  if (pos_ != end_) return;
  pos_ = end_ = 0;
  // In the middle of a reply the large buffer is kept, since the rest of that reply may need the
  // room again.
  if (buf_.size() > KEEP_SIZE && stack_.empty() && bulk_ < 0) {
    buf_.resize(START_SIZE);
    buf_.shrink_to_fit();
    recount();
  }
}

std::span<char> RespReader::space() {
  settle();
  if (buf_.size() - end_ < MIN_SPACE) {
    // Moving the unread rest pays off once at least as much has been read past.
    if (pos_ > 0 && pos_ >= end_ - pos_) {
      // With 65536 bytes, pos_ 40000 and end_ 64000, only 1536 are free; moving the 24000 unread
      // bytes to the front frees 41536. `scanned_` counts from pos_, so it stays right after the
      // move.
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (buf_.size() - end_ < MIN_SPACE) {
      // Resizing may move the buffer, so spans and line views taken earlier no longer hold.
      buf_.resize(std::max(buf_.size() * 2, end_ + MIN_SPACE));
      recount();
    }
  }
  return {buf_.data() + end_, buf_.size() - end_};
}

RespReader::Status RespReader::fail(std::string what) {
  error_ = std::move(what);
  return Status::Error;
}

// On success `out` points into the buffer and is good only until the buffer next changes. On
// false, `status` tells a missing line end from a line that is too long.
bool RespReader::line(std::string_view& out, Status& status) {
  const char* base = buf_.data() + pos_;
  const size_t avail = end_ - pos_;
  size_t from = scanned_;
  while (from < avail) {
    const void* hit = std::memchr(base + from, '\r', avail - from);
    if (!hit) {
      from = avail;
      break;
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - base);
    if (at + 1 == avail) {
      from = at;  // the CR may be followed by its LF in the next read
      break;
    }
    if (base[at + 1] == '\n') {
      // `at` includes the type byte, so content of exactly 65536 bytes, with `at` at 65537, still
      // passes.
      if (at > MAX_LINE + 1) {
        status = fail("reply line longer than 64 KiB");
        return false;
      }
      out = std::string_view(base, at);
      pos_ += at + 2;
      scanned_ = 0;
      return true;
    }
    // A CR without an LF is ordinary content; the search goes on behind it.
    from = at + 1;
  }
  scanned_ = from;
  // 65538 bytes without a line end can still be a full-length line: type byte, 65536 of content
  // and the CR. One more byte rules that out.
  status = avail > MAX_LINE + 2 ? fail("reply line longer than 64 KiB") : Status::NeedMore;
  return false;
}

// The array reserved its full count when it was opened and takes no more than that, so push_back
// never reallocates. The pointers in `stack_` to nested arrays, and the reference returned here,
// rely on this.
inline RedisReply& RespReader::append(RedisReply&& v) {
  Open& top = stack_.back();
  top.array->elements.push_back(std::move(v));
  --top.left;
  return top.array->elements.back();
}

bool RespReader::place(RedisReply&& v, RedisReply& out) {
  if (stack_.empty()) {
    out = std::move(v);
  } else {
    append(std::move(v));
    while (!stack_.empty() && stack_.back().left == 0) stack_.pop_back();
    // One value can close several levels. In an array of 1 and a nested array holding 2, the 2
    // fills the inner array; the outer one counted the inner when it was appended, so both are
    // popped.
    if (!stack_.empty()) return false;
    out = std::move(root_);
    root_ = RedisReply{};
  }
  reply_bytes_ = reply_elements_ = reply_memory_ = 0;
  // Handed out: the caller holds the reply now. A buffer grown for it stays, counted, until
  // the next command (given back at once, every large reply paid for its growth again).
  tree_heap_ = 0;
  recount();
  return true;
}

// `used` never exceeds `max`, so the subtraction cannot wrap, whereas `used + n` could. With max
// 100 and used 90, a charge of 20 is refused and used stays 90.
bool RespReader::charge(uint64_t& used, uint64_t n, uint64_t max) {
  if (n > max - used) return false;
  used += n;
  return true;
}

RespReader::Status RespReader::next(RedisReply& out) {
  const auto bytes_bound = [this] { return "reply of more than " + std::to_string(max_reply_bytes_) + " bytes"; };
  const auto memory_bound = [this] {
    return "reply taking more than " + std::to_string(max_reply_memory_) + " bytes of memory";
  };
  for (;;) {
    // The header was already read and charged, so a resumed call goes straight to waiting for the
    // content and its CRLF.
    if (bulk_ >= 0) {
      const auto n = static_cast<size_t>(bulk_);
      if (end_ - pos_ < n + 2) {
        recount();
        return Status::NeedMore;
      }
      const char* p = buf_.data() + pos_;
      if (p[n] != '\r' || p[n + 1] != '\n') return fail("bulk string not terminated by CRLF");
      RedisReply v;
      v.type = RedisReply::Type::String;
      v.str.assign(p, n);
      pos_ += n + 2;
      bulk_ = -1;
      // A top-level string is handed out at once by `place()`; only strings inside an unfinished
      // aggregate add to the held tree.
      if (!stack_.empty()) tree_heap_ += string_heap_bytes(n);
      if (place(std::move(v), out)) return Status::Reply;
      continue;
    }
    std::string_view l;
    Status status = Status::NeedMore;
    if (!line(l, status)) {
      // Counted once a read's worth, not an atomic a value.
      if (status == Status::NeedMore) recount();
      return status;
    }
    if (l.empty()) return fail("empty reply line");
    const std::string_view body = l.substr(1);
    RedisReply v;
    switch (l[0]) {
      case '+':
      case '-':
        if (!charge(reply_bytes_, body.size(), max_reply_bytes_)) return fail(bytes_bound());
        if (!charge(reply_memory_, string_heap_bytes(body.size()), max_reply_memory_)) return fail(memory_bound());
        v.type = l[0] == '+' ? RedisReply::Type::Status : RedisReply::Type::Error;
        v.str.assign(body);
        break;
      case ':':
        v.type = RedisReply::Type::Integer;
        if (!parse_int(body, v.integer)) return fail("invalid integer reply");
        break;
      case '$': {
        int64_t n = 0;
        if (!parse_int(body, n) || n < -1) return fail("invalid bulk string length");
        if (static_cast<uint64_t>(std::max<int64_t>(n, 0)) > max_bulk_)
          return fail("bulk string of " + std::to_string(n) + " bytes is above the limit of " +
                      std::to_string(max_bulk_));
        if (n > 0 && !charge(reply_bytes_, static_cast<uint64_t>(n), max_reply_bytes_)) return fail(bytes_bound());
        if (n > 0 && !charge(reply_memory_, string_heap_bytes(static_cast<uint64_t>(n)), max_reply_memory_))
          return fail(memory_bound());
        if (n >= 0) {
          bulk_ = n;
          continue;
        }
        break;  // nil
      }
      case '*': {
        int64_t n = 0;
        if (!parse_int(body, n) || n < -1) return fail("invalid aggregate length");
        if (n > static_cast<int64_t>(MAX_ELEMENTS))
          return fail("aggregate of " + std::to_string(n) + " elements is above the limit of " +
                      std::to_string(MAX_ELEMENTS));
        if (n <= 0) {
          if (n == 0) v.type = RedisReply::Type::Array;
          break;
        }
        // Only aggregates with elements take a level, as empty and nil ones never reach the stack.
        if (stack_.size() >= MAX_DEPTH) return fail("aggregates nested deeper than 8 levels");
        if (!charge(reply_elements_, static_cast<uint64_t>(n), max_reply_elements_))
          return fail("reply of more than " + std::to_string(max_reply_elements_) + " elements");
        if (!charge(reply_memory_, static_cast<uint64_t>(n) * sizeof(RedisReply), max_reply_memory_))
          return fail(memory_bound());
        v.type = RedisReply::Type::Array;
        // Exactly the count charged: grown step by step, the elements would take up to
        // twice as much. Untouched until the elements come, the pages cost nothing yet.
        v.elements.reserve(static_cast<size_t>(n));
        tree_heap_ += static_cast<uint64_t>(n) * sizeof(RedisReply);
        RedisReply* slot;
        // The array is put in its final place before its elements arrive, and they are then
        // appended to it there.
        if (stack_.empty()) {
          root_ = std::move(v);
          slot = &root_;
        } else {
          slot = &append(std::move(v));
        }
        stack_.push_back({slot, static_cast<uint64_t>(n)});
        continue;
      }
      default: {
        const auto c = static_cast<unsigned char>(l[0]);
        return fail("unknown reply type byte 0x" + std::string(1, "0123456789abcdef"[c >> 4]) +
                    std::string(1, "0123456789abcdef"[c & 15]));
      }
    }
    if (place(std::move(v), out)) return Status::Reply;
  }
}

}  // namespace vyn_store::queue::detail

namespace vyn_store::queue {

uint64_t reply_bytes_held() { return detail::held_for_replies.load(std::memory_order_relaxed); }

// Counts heap memory only: the elements' own objects are included, but the outermost reply object
// is not.
uint64_t reply_memory(const RedisReply& reply) {
  uint64_t m = detail::string_heap_bytes(reply.str.size());
  for (const auto& e : reply.elements) m += sizeof(RedisReply) + reply_memory(e);
  return m;
}

}  // namespace vyn_store::queue
