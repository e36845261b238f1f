#pragma once
// The bytes of committed change sets handed to the backup task and not yet uploaded: in
// the channel, in the task's queue and in flight alike, held within one bound. A sender
// takes room before it hands a set over and the task gives it back once the set is stored.
// While storage is down the backlog stops at the bound; a commit never waits for room: its
// set is already kept in the state store, and the sets past the bound are handed over from
// there, in order, as room comes back (`hand_over_kept_from`).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

#include <spdlog/spdlog.h>

#include "vyn_node/backup/kept_sets.hpp"

namespace vyn_node::backup {

inline constexpr size_t DEFAULT_BACKUP_ROOM_BYTES = size_t{256} << 20;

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

// The kept sets from the one under `from` on, in key order, each handed to `hand`
// (checkpoint id, its changes) until one finds no room: the key of that set, which waits
// with every later one, or none once every kept set has gone. A set that cannot be read
// is logged and left in place.
template <class Hand>
kvv::KVVResult<std::optional<kvv::Bytes>> hand_over_kept_from(const kvv::KVVBinaryStore& store, std::string_view prefix,
                                                               const kvv::Bytes& from, const Hand& hand) {
  const uint64_t last = std::numeric_limits<uint64_t>::max();
  const uint64_t first = kept_set_checkpoint(prefix, from).value_or(0);
  auto starts = kept_page_starts(store, prefix, last);
  if (!starts) return std::unexpected(std::move(starts.error()));
  for (const uint64_t start : *starts) {
    if (start + (KEPT_SET_PAGE_CHECKPOINTS - 1) < first) continue;
    auto page = read_kept_page(store, prefix, start, last);
    if (!page) return std::unexpected(std::move(page.error()));
    for (auto& [key, value] : *page) {
      if (key < from) continue;
      const auto checkpoint_id = kept_set_checkpoint(prefix, key);
      auto map = kvv::decode_cache_map(value);
      if (!checkpoint_id || !map) {
        spdlog::error("❌ Kept backup change set {} cannot be read, left in place",
                      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
        continue;
      }
      value = {};
      auto changes = changes_of(std::move(*map));
      if (hand(*checkpoint_id, changes) == HandOver::NoRoom) return std::optional<kvv::Bytes>(std::move(key));
    }
  }
  return std::optional<kvv::Bytes>();
}

}  // namespace vyn_node::backup
