/*
 * While a capture object lives, its logger replaces spdlog's default one, so messages logged
 * through the default logger are stored in memory and do not reach the previous sinks. Logging
 * threads append to one list and wake waiters; test threads read it under the same mutex. Lines
 * are only ever appended, so an index stays valid and can serve as the `from` of a later search.
 */
#pragma once
// Captures the log lines of the test process, so that tests can wait for a line and check
// the order of lines.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace vyn_api_services::pgtest {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // A new spdlog logger starts at info, which would drop debug and trace lines.
    logger->set_level(spdlog::level::trace);
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(logger);
  }
  // Captures that overlap must end in reverse order, or this puts back the wrong logger.
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  std::vector<std::string> lines() const {
    std::lock_guard lk(sink_->lines_mu);
    return sink_->lines;
  }
  // Waits (at most 30 s) until a line contains `text`; its index or -1.
  int wait_for(const std::string& text, size_t from = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock lk(sink_->lines_mu);
    while (true) {
      // Scanning comes before waiting, so a line logged before the call is found too. Each wake-up
      // scans again from `from`.
      for (size_t i = from; i < sink_->lines.size(); ++i)
        if (sink_->lines[i].find(text) != std::string::npos) return int(i);
      if (sink_->cv.wait_until(lk, deadline) == std::cv_status::timeout) return -1;
    }
  }
  int find(const std::string& text, size_t from = 0) const {
    std::lock_guard lk(sink_->lines_mu);
    for (size_t i = from; i < sink_->lines.size(); ++i)
      if (sink_->lines[i].find(text) != std::string::npos) return int(i);
    return -1;
  }
  size_t count(const std::string& text) const {
    std::lock_guard lk(sink_->lines_mu);
    size_t n = 0;
    // Adds one per matching line, however often the text occurs in it.
    for (const auto& l : sink_->lines) n += l.find(text) != std::string::npos;
    return n;
  }
  // Taken before an action and passed as `from`, this limits a search to later lines.
  size_t size() const {
    std::lock_guard lk(sink_->lines_mu);
    return sink_->lines.size();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      // The level name and the bare message, without time or logger name: spdlog::info("ready") is
      // stored as "info ready". The text is copied because the payload is only a view into the
      // caller's buffer.
      std::string line = std::string(spdlog::level::to_string_view(msg.level).data(),
                                     spdlog::level::to_string_view(msg.level).size()) +
                         " " + std::string(msg.payload.data(), msg.payload.size());
      {
        std::lock_guard lk(lines_mu);
        lines.push_back(std::move(line));
      }
      cv.notify_all();
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace vyn_api_services::pgtest
