/*
 * Times nested scopes of work as a tree and logs a line per node. A push opens a child under the
 * deepest open node and a pop closes that node, so the two must nest like brackets. Printing walks
 * down from the root and writes through a named logger, whose sink passes records on to the
 * program's default logger.
 */
#include "varnak2/util/timing.hpp"

#include <mutex>

#include <spdlog/sinks/sink.h>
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

namespace {

// Hands every record to the default logger of the moment, which formats and filters it:
// a named logger then prints as the program set its logging up, and follows a default
// logger replaced later (tests capture records that way).
class DefaultLoggerSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    if (auto* def = spdlog::default_logger_raw()) def->log(msg.source, msg.level, msg.payload);
  }
  void flush() override {
    if (auto* def = spdlog::default_logger_raw()) def->flush();
  }
  // Records are passed on unformatted, so a pattern set here would have no effect.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

}  // namespace

std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
  static std::mutex mutex;
  static const auto sink = std::make_shared<DefaultLoggerSink>();
  const std::string name(target);
  // Held over both lookup and registration: otherwise two threads could each miss the same new
  // name, and spdlog throws on a duplicate registration.
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, sink);
  // Registers it and applies the levels that SPDLOG_LEVEL or set_level gave.
  spdlog::initialize_logger(logger);
  return logger;
}

TimingTree::TimingTree(std::string name, LogLevel level)
    : name_(std::move(name)), level_(level), opened_at_(Clock::now()) {}

// Looking at the last child is enough: push adds only under the innermost open node, so earlier
// siblings are closed. A non-null level is folded with that of each node on the path.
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

// The last pop closes the root; a push or pop after that trips the assertion.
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
    // A duration of 1.5 s splits into 1 s and 500000000 ns and prints as 1.5000s.
    const double seconds = static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
    std::string prefix;
    prefix.reserve(2 * depth);
    for (size_t i = 0; i < depth; ++i) prefix += "| ";
    logger.log(lvl, "{}{:.4f}s to {}", prefix, seconds, name_);
  }
  // Outside the level check, so children of a filtered node are still visited and keep their true
  // depth.
  for (const TimingTree& child : children_) child.print_helper(logger, depth + 1);
}

}  // namespace varnak2
