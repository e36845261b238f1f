#pragma once
// The bytes of committed change sets handed to the backup task and not yet uploaded: in
// the channel, in the task's queue and in flight alike, held within one bound. A sender
// takes room before it hands a set over and the task gives it back once the set is stored;
// while storage is down the backlog stops at the bound and the sender waits for room
// (each set is also kept in the state store, so nothing is lost meanwhile).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

namespace vyn_node::backup {

inline constexpr size_t DEFAULT_BACKUP_ROOM_BYTES = size_t{256} << 20;
// How often a sender waiting for room looks again.
inline constexpr std::chrono::milliseconds BACKUP_ROOM_POLL{20};

class BackupRoom {
 public:
  explicit BackupRoom(size_t bound = DEFAULT_BACKUP_ROOM_BYTES) : bound_(bound) {}
  BackupRoom(const BackupRoom&) = delete;
  BackupRoom& operator=(const BackupRoom&) = delete;

  // Takes `bytes` when they fit; a set larger than the whole bound fits an empty room, so
  // that it goes alone instead of never.
  bool try_take(size_t bytes) {
    std::lock_guard l(mutex_);
    if (held_ != 0 && (bytes > bound_ || held_ > bound_ - bytes)) return false;
    held_ += bytes;
    if (held_ > peak_) peak_ = held_;
    return true;
  }
  void release(size_t bytes) {
    std::lock_guard l(mutex_);
    held_ -= bytes < held_ ? bytes : held_;
  }
  size_t held() const {
    std::lock_guard l(mutex_);
    return held_;
  }
  size_t peak() const {
    std::lock_guard l(mutex_);
    return peak_;
  }
  size_t bound() const { return bound_; }

 private:
  const size_t bound_;
  mutable std::mutex mutex_;
  size_t held_ = 0;
  size_t peak_ = 0;
};

// What a change set holds in memory, counted the same on both sides of the hand-over:
// its keys' and values' bytes and a fixed cost per entry.
template <class Pairs, class Keys>
size_t change_set_bytes(const Pairs& pairs, const Keys& removed) {
  constexpr size_t ENTRY = 48;
  size_t n = 0;
  for (const auto& p : pairs) {
    const auto& [k, v] = p;
    n += k.size() + v.size() + ENTRY;
  }
  for (const auto& k : removed) n += k.size() + ENTRY;
  return n;
}

enum class HandOver { Sent, NoRoom, Closed };

// Hands a set over once there is room: `try_send` answers each try; between tries the
// caller's coroutine pauses (it never waits on storage itself, only for room). Ends with
// NoRoom when `stopping` says so first. (Both by reference: callers pass named locals, as
// GCC 12 destroys a temporary's captures twice across a co_await.)
template <class TrySend, class Stopping>
boost::asio::awaitable<HandOver> send_when_room(const TrySend& try_send, const Stopping& stopping, const BackupRoom& room,
                                                uint64_t checkpoint_id, std::chrono::milliseconds pause) {
  bool waited = false;
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const HandOver out = try_send();
    if (out != HandOver::NoRoom || stopping()) {
      if (waited && out == HandOver::Sent)
        spdlog::info("Backup of checkpoint {} handed over after {} ms waiting for room", checkpoint_id,
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
      co_return out;
    }
    if (!waited)
      spdlog::warn("⏳ Backups not yet uploaded hold {} of their {} bytes: checkpoint {} waits for room", room.held(),
                   room.bound(), checkpoint_id);
    waited = true;
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, pause);
    co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

}  // namespace vyn_node::backup
