/*
 * Stores which items refer to which in a graph with numbered nodes, and maps source offsets back
 * to those nodes. LocationIndices keeps one RangeMap per file, whose ranges are half-open and
 * never overlap, so a lookup finds at most one node.
 */
#include "vyn_sema/reference.hpp"

#include "vyn_common/internal_error.hpp"

namespace vyn_sema {

std::size_t ReferenceIdHash::operator()(const ReferenceId& r) const noexcept {
  // Seeding with the alternative's index makes equal numbers in different alternatives start from
  // different states.
  std::uint64_t h = r.kind.index() * 0x9E3779B97F4A7C15ull;
  auto mix = [&](std::uint64_t v) { h = (h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2))); };
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ReferenceId::Site>) {
          mix(k.is_self);
          mix(k.location.file_id.value);
          mix(k.location.start);
          mix(k.location.end);
        } else {
          mix(k.value);
        }
      },
      r.kind);
  return static_cast<std::size_t>(h);
}

// nodes_, out_ and in_ grow together, so one index is valid in all three. The largest index handed
// out is 0xFFFFFFFE.
std::uint32_t ReferenceGraph::add_node(ReferenceId weight) {
  PELKO_CHECK(nodes_.size() < 0xFFFF'FFFFull, "reference graph is full");
  nodes_.push_back(std::move(weight));
  out_.emplace_back();
  in_.emplace_back();
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

// Repeated edges are stored and counted again. An index that add_node never returned makes at()
// throw.
void ReferenceGraph::add_edge(std::uint32_t from, std::uint32_t to) {
  out_.at(from).push_back(to);
  in_.at(to).push_back(from);
  ++edge_count_;
}

// The newest range wins. With [0, 10) mapped to 1, inserting [3, 5) as 2 leaves [0, 3) as 1, [3,
// 5) as 2 and [5, 10) as 1. Inserting it as 1 merges everything back into [0, 10).
void RangeMap::insert(std::uint64_t start, std::uint64_t end, std::uint32_t value) {
  if (start >= end) return;
  // Cut the ranges that overlap [start, end), keeping their parts outside it.
  auto it = ranges_.lower_bound(start);
  // As ranges never overlap, only the one directly before can reach past start.
  if (it != ranges_.begin()) {
    auto prev = std::prev(it);
    if (prev->second.end > start) it = prev;
  }
  std::vector<std::pair<std::uint64_t, Entry>> keep;
  while (it != ranges_.end() && it->first < end) {
    const std::uint64_t s = it->first;
    const Entry e = it->second;
    if (s < start) keep.push_back({s, Entry{start, e.value}});
    if (e.end > end) keep.push_back({end, Entry{e.end, e.value}});
    it = ranges_.erase(it);
  }
  for (auto& [s, e] : keep) ranges_.emplace(s, e);
  auto [pos, ok] = ranges_.emplace(start, Entry{end, value});
  // Merge with touching neighbours of the same value.
  if (pos != ranges_.begin()) {
    auto prev = std::prev(pos);
    if (prev->second.end == start && prev->second.value == value) {
      prev->second.end = pos->second.end;
      ranges_.erase(pos);
      pos = prev;
    }
  }
  auto next = std::next(pos);
  if (next != ranges_.end() && next->first == pos->second.end && next->second.value == value) {
    pos->second.end = next->second.end;
    ranges_.erase(next);
  }
}

std::optional<std::uint32_t> RangeMap::get(std::uint64_t offset) const {
  auto it = ranges_.upper_bound(offset);
  if (it == ranges_.begin()) return std::nullopt;
  // The last range starting at or before offset is the only candidate. Its end is exclusive.
  --it;
  if (offset < it->second.end) return it->second.value;
  return std::nullopt;
}

std::vector<RangeMap::Segment> RangeMap::segments() const {
  std::vector<Segment> out;
  for (const auto& [s, e] : ranges_) out.push_back({s, e.end, e.value});
  return out;
}

void LocationIndices::insert_span(const Location& location, std::uint32_t node) {
  // Returning before files[] keeps empty spans from creating an entry for the file.
  if (location.start == location.end) return;
  files[location.file_id].insert(location.start, location.end, node);
}

std::optional<std::uint32_t> LocationIndices::lookup(vyn_common::FileId file,
                                                     std::uint64_t offset) const {
  auto it = files.find(file);
  if (it == files.end()) return std::nullopt;
  return it->second.get(offset);
}

}  // namespace vyn_sema
