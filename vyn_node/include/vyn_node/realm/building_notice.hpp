#pragma once
// While a realm processor has a block to build for the coordinator's next checkpoint (work
// queued once it has synced the one before, or the block in the making), it keeps a short-
// lived key in its Redis: "<checkpoint> <jobs its task store has completed>". The realm
// edge tells the coordinator from it, which then waits for the realm's aggregate.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vyn_node::realm {

inline std::string building_notice_key(std::string_view biz_key) { return fmt::format("REALMBUILDING-{}", biz_key); }

// The processor writes the key this often and it lives three times as long: a processor
// that stops leaves it for a moment only.
inline constexpr auto BUILDING_NOTICE_EVERY = std::chrono::milliseconds(500);
inline constexpr auto BUILDING_NOTICE_LIFE = std::chrono::milliseconds(1500);
// The edge passes a notice on at most this often.
inline constexpr auto BUILDING_NOTICE_SEND_EVERY = std::chrono::milliseconds(1000);

struct BuildingNotice {
  uint64_t checkpoint_id = 0;
  uint64_t completed_jobs = 0;
};

inline std::string building_notice_text(const BuildingNotice& n) {
  return fmt::format("{} {}", n.checkpoint_id, n.completed_jobs);
}

inline std::optional<BuildingNotice> parse_building_notice(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  BuildingNotice n;
  const char* end = text.data() + text.size();
  auto a = std::from_chars(text.data(), text.data() + space, n.checkpoint_id);
  auto b = std::from_chars(text.data() + space + 1, end, n.completed_jobs);
  if (a.ec != std::errc{} || a.ptr != text.data() + space || b.ec != std::errc{} || b.ptr != end) return std::nullopt;
  return n;
}

}  // namespace vyn_node::realm
