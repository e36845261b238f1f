#pragma once
// Captures the records of one log target for the duration of a test.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "varnak2/util/timing.hpp"

namespace vyn_test {

class LogCapture {
 public:
  explicit LogCapture(const std::string& target)
      : logger_(varnak2::target_logger(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    sink_->set_pattern("%l|%v");
    logger_->sinks().push_back(sink_);
    logger_->sinks().push_back(tally_);
    old_level_ = logger_->level();
    logger_->set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
    std::erase(sinks, tally_);
    logger_->set_level(old_level_);
  }
  // "level|text" lines, oldest first.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  bool contains(const std::string& line) const {
    for (auto& l : lines())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }
  size_t count(const std::string& part) const {
    size_t n = 0;
    for (auto& l : lines()) n += l.find(part) != std::string::npos;
    return n;
  }
  // Every record logged since the start and the bytes of their texts, past what the ring keeps.
  size_t records() const { return tally_->records; }
  size_t bytes() const { return tally_->bytes; }

 private:
  struct Tally final : spdlog::sinks::base_sink<std::mutex> {
    std::atomic<size_t> records{0}, bytes{0};
    void sink_it_(const spdlog::details::log_msg& msg) override {
      ++records;
      bytes += msg.payload.size();
    }
    void flush_() override {}
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<Tally> tally_ = std::make_shared<Tally>();
  spdlog::level::level_enum old_level_;
};

}  // namespace vyn_test
