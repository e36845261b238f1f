#pragma once
// The change sets a processor keeps in its own state store until the backup task reports
// them uploaded: one key per change set, `prefix`, the checkpoint in 20 digits (so that
// keys sort by it), ':' and the part (a realm's sync 0, its block 1). They are read a page
// of checkpoints at a time, never all at once: a long backup outage leaves many behind.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kvv/cache/sync_cache.hpp"
#include "kvv/traits.hpp"

namespace vyn_node::backup {

// Checkpoints per page: a page holds the sets of at most this many checkpoints.
inline constexpr uint64_t KEPT_SET_PAGE_CHECKPOINTS = 100;

inline kvv::Bytes kept_set_key(std::string_view prefix, uint64_t checkpoint_id, int part) {
  const std::string k = fmt::format("{}{:020}:{}", prefix, checkpoint_id, part);
  return kvv::Bytes(k.begin(), k.end());
}

// The checkpoint a kept set's key names; none for a key of another shape.
inline std::optional<uint64_t> kept_set_checkpoint(std::string_view prefix, kvv::BytesView key) {
  const std::string_view text(reinterpret_cast<const char*>(key.data()), key.size());
  if (text.size() != prefix.size() + 22 || !text.starts_with(prefix) || text[prefix.size() + 20] != ':') return std::nullopt;
  const std::string_view digits = text.substr(prefix.size(), 20);
  uint64_t checkpoint_id = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), checkpoint_id);
  if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  return checkpoint_id;
}

// A decoded change set as a flush reports it: the pairs it sets and the keys it removes,
// each in key order.
inline kvv::FlushResult changes_of(kvv::CacheMap map) {
  kvv::FlushResult changes;
  for (auto& [k, v] : map) {
    if (auto* set = std::get_if<kvv::CacheValue>(&v)) changes.first.push_back({k, std::move(set->bytes)});
    else changes.second.push_back(k);
  }
  return changes;
}

// The first checkpoints of the pages holding kept sets up to `last`, oldest first: found
// newest first, one read each (a page start is a number).
inline kvv::KVVResult<std::vector<uint64_t>> kept_page_starts(const kvv::KVVBinaryStore& store, std::string_view prefix,
                                                              uint64_t last) {
  constexpr size_t SUFFIX = 22;  // digits, ':' and the part
  static_assert(KEPT_SET_PAGE_CHECKPOINTS == 100, "a page is the checkpoints sharing all digits but the last two");
  std::vector<uint64_t> starts;
  uint64_t bound = last;
  for (;;) {
    auto newest = store.get_leq_kv(kept_set_key(prefix, bound, 9), SUFFIX);
    if (!newest) return std::unexpected(std::move(newest.error()));
    if (!*newest) break;
    const auto checkpoint_id = kept_set_checkpoint(prefix, (*newest)->key);
    const uint64_t at = checkpoint_id ? std::min(*checkpoint_id, bound) : bound;
    const uint64_t start = at - at % KEPT_SET_PAGE_CHECKPOINTS;
    starts.push_back(start);
    // A key of another shape would be found again below every page: the walk ends there.
    if (start == 0 || !checkpoint_id) break;
    bound = start - 1;
  }
  std::reverse(starts.begin(), starts.end());
  return starts;
}

// The kept sets of the page starting at `start`, up to `last`, in key order.
inline kvv::KVVResult<std::vector<kvv::KVVPairBytes>> read_kept_page(const kvv::KVVBinaryStore& store,
                                                                     std::string_view prefix, uint64_t start,
                                                                     uint64_t last) {
  constexpr size_t PAGE_SUFFIX = 4;  // the last two digits, ':' and the part
  const uint64_t room = std::numeric_limits<uint64_t>::max() - start;
  const uint64_t top = std::min(last, start + std::min(room, KEPT_SET_PAGE_CHECKPOINTS - 1));
  return store.get_fuzzy_range_leq_kv(kept_set_key(prefix, top, 9), PAGE_SUFFIX);
}

// Hands `visit` the kept sets of checkpoints up to `last`, in key order, one page at a
// time, oldest first; a failed read ends the walk with its error.
inline kvv::KVVResult<void> for_each_kept_page(const kvv::KVVBinaryStore& store, std::string_view prefix, uint64_t last,
                                               const std::function<void(std::vector<kvv::KVVPairBytes>)>& visit) {
  auto starts = kept_page_starts(store, prefix, last);
  if (!starts) return std::unexpected(std::move(starts.error()));
  for (const uint64_t start : *starts) {
    auto page = read_kept_page(store, prefix, start, last);
    if (!page) return std::unexpected(std::move(page.error()));
    if (!page->empty()) visit(std::move(*page));
  }
  return {};
}

}  // namespace vyn_node::backup
