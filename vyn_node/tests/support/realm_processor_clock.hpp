#pragma once
// A fast slot clock for tests and for the role program the tests run.

#include <chrono>
#include <cstdint>

#include "vyn_node/realm/processor/types.hpp"

namespace realm_test {

namespace rp = vyn_node::realm::processor;

// A clock that runs `speed` times faster than the wall clock from a fixed start.
class FastClock final : public rp::Clock {
 public:
  explicit FastClock(uint64_t speed, uint64_t start_ms = rp::SLOT_EPOCH_MS + 6000 * 1000)
      : speed_(speed), start_ms_(start_ms), origin_(std::chrono::steady_clock::now()) {}
  uint64_t get_current_timestamp() const override {
    const auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_);
    return start_ms_ + static_cast<uint64_t>(real.count()) * speed_ / 1000;
  }
  boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) const override {
    co_await rp::LocalClock().sleep_for(std::chrono::milliseconds(d.count() / static_cast<int64_t>(speed_) + 1));
  }

 private:
  uint64_t speed_;
  uint64_t start_ms_;
  std::chrono::steady_clock::time_point origin_;
};

}  // namespace realm_test
