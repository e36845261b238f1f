#include "varnak2/util/timing.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

#include "util/assert.hpp"

namespace varnak2 {

spdlog::level::level_enum to_spdlog_level(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Trace: return spdlog::level::trace;
  }
  util::fatal("invalid log level");
}

std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
  static std::mutex mutex;
  const std::string name(target);
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  std::shared_ptr<spdlog::logger> logger;
  if (auto def = spdlog::default_logger()) {
    // The sinks are shared, and so is their formatter: the registry's initialisation would
    // set its own pattern on them and change the default logger's records too.
    logger = std::make_shared<spdlog::logger>(name, def->sinks().begin(), def->sinks().end());
    logger->set_level(def->level());
    logger->flush_on(def->flush_level());
    spdlog::register_logger(logger);
  } else {
    logger = std::make_shared<spdlog::logger>(name);
    // Registers it and applies the levels that SPDLOG_LEVEL or set_level gave.
    spdlog::initialize_logger(logger);
  }
  return logger;
}

TimingTree::TimingTree(std::string name, LogLevel level)
    : name_(std::move(name)), level_(level), opened_at_(Clock::now()) {}

TimingTree& TimingTree::innermost_open(LogLevel* level) {
  VYN_ASSERT(is_open(), "assertion failed: self.is_open()");
  TimingTree* node = this;
  if (level) *level = more_verbose(*level, node->level_);
  while (!node->children_.empty() && node->children_.back().is_open()) {
    node = &node->children_.back();
    if (level) *level = more_verbose(*level, node->level_);
  }
  return *node;
}

void TimingTree::push(std::string name, LogLevel level) {
  TimingTree& parent = innermost_open(&level);
  parent.children_.emplace_back(std::move(name), level);
}

void TimingTree::pop() { innermost_open(nullptr).closed_at_ = Clock::now(); }

TimingTree::Clock::duration TimingTree::duration() const {
  const auto end = closed_at_.value_or(Clock::now());
  return end > opened_at_ ? end - opened_at_ : Clock::duration::zero();
}

void TimingTree::print() const { print_helper(*target_logger("varnak2::util::timing"), 0); }

void TimingTree::print_helper(spdlog::logger& logger, size_t depth) const {
  const auto lvl = to_spdlog_level(level_);
  if (logger.should_log(lvl)) {
    const auto d = duration();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    const double seconds = static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
    std::string prefix;
    prefix.reserve(2 * depth);
    for (size_t i = 0; i < depth; ++i) prefix += "| ";
    logger.log(lvl, "{}{:.4f}s to {}", prefix, seconds, name_);
  }
  for (const TimingTree& child : children_) child.print_helper(logger, depth + 1);
}

}  // namespace varnak2
