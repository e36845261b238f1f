#pragma once
// A long-running loop's view of one step that talks to a store or a peer: while the step
// keeps failing, the pause before its next try grows (up to a ceiling), and the log has one
// line when the outage starts and one when it ends, never one per try. A loop keeps one
// `Outage` per step and pauses in its own way (its clock, its stop signal).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "util/log_text.hpp"

namespace vyn_node {

struct BackoffPolicy {
  std::chrono::milliseconds first{200};
  std::chrono::milliseconds most{5000};
};

// The count of failures in a row is the plain counter's; this adds the back-off and the log.
class Outage : private util::Outage {
 public:
  // `step` names the step in the log ("reading the latest block state").
  explicit Outage(std::string step, BackoffPolicy policy = {}, spdlog::logger* logger = nullptr)
      : step_(std::move(step)), policy_(policy), logger_(logger) {}

  // The step failed: the first failure of an outage is logged as an error, later ones only
  // at debug level. Returns the pause before the next try.
  std::chrono::milliseconds failed(std::string_view error) {
    if (util::Outage::failed()) {
      started_ = std::chrono::steady_clock::now();
      logger().error("❌ {} failed: {}; retrying until it succeeds", step_, error);
    } else {
      logger().debug("{} failed again (try {}): {}", step_, failures(), error);
    }
    return pause();
  }

  // The step succeeded: an ongoing outage ends, logged once with its length.
  void succeeded() {
    if (!ongoing()) return;
    const auto lasted =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    logger().info("✅ {} works again after {} failed tries ({} ms)", step_, recovered(), lasted.count());
  }

  bool ongoing() const { return failures() > 0; }
  using util::Outage::failures;

  // The pause after the failures so far: `first`, doubled per failure, at most `most`.
  std::chrono::milliseconds pause() const {
    const uint64_t n = failures();
    if (n == 0) return std::chrono::milliseconds(0);
    const uint64_t shift = n - 1 < 20 ? n - 1 : 20;
    const uint64_t first = static_cast<uint64_t>(std::max<int64_t>(1, policy_.first.count()));
    const uint64_t most = static_cast<uint64_t>(std::max<int64_t>(1, policy_.most.count()));
    return std::chrono::milliseconds(std::min(first << shift, std::max(first, most)));
  }

 private:
  spdlog::logger& logger() const { return logger_ ? *logger_ : *spdlog::default_logger_raw(); }

  std::string step_;
  BackoffPolicy policy_;
  spdlog::logger* logger_;
  std::chrono::steady_clock::time_point started_{};
};

}  // namespace vyn_node
