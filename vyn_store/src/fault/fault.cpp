/*
 * Counts commands and picks the one to fail: arming zeroes the count and stores a target position,
 * and each later command takes the next position and strikes when the two are equal. The strike
 * happens once, unless the slot was armed as down, when later commands are refused too. Disarming
 * leaves the count and the fired flag readable.
 */
#include "vyn_store/fault.hpp"

#include <mutex>

#include "fault/hook.hpp"

namespace vyn_store::fault {

namespace detail {

std::atomic<bool> g_counting{false};

namespace {
// Commands come from several threads; the counter and the armed slot change together.
std::mutex g_mutex;
uint64_t g_count = 0;
uint64_t g_nth = 0;  // 0: nothing armed
Mode g_mode = Mode::Refuse;
bool g_fired = false;
bool g_down = false;
}  // namespace

thread_local bool t_exempt = false;

Strike next_command_slow() {
  // Exempt threads return before the increment, so they do not shift the target position.
  if (t_exempt) return Strike::None;
  std::lock_guard lock(g_mutex);
  ++g_count;
  if (g_nth != 0 && g_fired && g_down) return Strike::Refuse;
  // Armed with 3, positions 1 and 2 pass, 3 strikes, and 4 passes again because g_fired is set.
  if (g_nth == 0 || g_fired || g_count != g_nth) return Strike::None;
  g_fired = true;
  return g_mode == Mode::Refuse ? Strike::Refuse : Strike::LoseReply;
}

}  // namespace detail

namespace {
void arm_as(uint64_t nth, Mode mode, bool down) {
  std::lock_guard lock(detail::g_mutex);
  detail::g_count = 0;
  detail::g_nth = nth;
  detail::g_mode = mode;
  detail::g_fired = false;
  detail::g_down = down;
  detail::g_counting.store(true, std::memory_order_relaxed);
}
}  // namespace

void arm(uint64_t nth, Mode mode) { arm_as(nth, mode, false); }
void arm_down(uint64_t nth, Mode mode) { arm_as(nth, mode, true); }

void disarm() {
  std::lock_guard lock(detail::g_mutex);
  detail::g_nth = 0;
  detail::g_down = false;
}

uint64_t count() {
  std::lock_guard lock(detail::g_mutex);
  return detail::g_count;
}

void reset_count() {
  std::lock_guard lock(detail::g_mutex);
  detail::g_count = 0;
  detail::g_counting.store(true, std::memory_order_relaxed);
}

void exempt_this_thread() { detail::t_exempt = true; }

bool fired() {
  std::lock_guard lock(detail::g_mutex);
  return detail::g_fired;
}

}  // namespace vyn_store::fault
