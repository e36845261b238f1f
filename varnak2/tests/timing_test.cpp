/*
 * Checks the scope trees that time work and count rows: how levels are inherited, which scope a
 * pop closes, and what gets printed. Scopes nest like a stack, with push opening a child of the
 * innermost open scope and pop closing that innermost scope, the root last. Printed output is read
 * back through CapturedTimingLog, which borrows the shared timing logger for its lifetime. The
 * tests therefore build their tree first and start the capture just before print.
 */
#include "varnak2/util/timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "varnak2/util/context_tree.hpp"

namespace varnak2 {
namespace {

// Captures the records of the timing target as "level|message" lines.
class CapturedTimingLog {
 public:
  // The logger is shared by the whole process, so its sinks and level are saved before being
  // replaced. Swapping sinks is not synchronised in spdlog, so no other thread may log through
  // this logger meanwhile.
  explicit CapturedTimingLog(spdlog::level::level_enum level) : log_(*target_logger("varnak2::util::timing")) {
    saved_sinks_ = log_.sinks();
    saved_level_ = log_.level();
    // The sink keeps a reference to out_, not a copy, so it must not stay attached to the logger
    // once this object is gone.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%l|%v");
    log_.sinks() = {sink};
    log_.set_level(level);
  }
  // This body runs before the members are destroyed, so the logger has dropped the sink by the
  // time out_ goes away.
  ~CapturedTimingLog() {
    log_.sinks() = saved_sinks_;
    log_.set_level(saved_level_);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  spdlog::logger& log_;
  std::vector<spdlog::sink_ptr> saved_sinks_;
  spdlog::level::level_enum saved_level_;
  std::ostringstream out_;
};

TEST(LogLevelTest, NumberingAndVerbosity) {
  EXPECT_EQ(static_cast<int>(LogLevel::Error), 1);
  EXPECT_EQ(static_cast<int>(LogLevel::Trace), 5);
  EXPECT_EQ(more_verbose(LogLevel::Info, LogLevel::Trace), LogLevel::Trace);
  EXPECT_EQ(more_verbose(LogLevel::Debug, LogLevel::Warn), LogLevel::Debug);
  // The two scales run in opposite directions: LogLevel grows with verbosity while spdlog's values
  // grow with severity. A plain cast would give wrong levels.
  EXPECT_EQ(to_spdlog_level(LogLevel::Error), spdlog::level::err);
  EXPECT_EQ(to_spdlog_level(LogLevel::Trace), spdlog::level::trace);
}

// A child gets the more verbose of its own level and those of the open scopes around it. B asks
// for Info but sits in A, so it becomes Trace. Once A is closed it no longer counts, and C takes
// Debug from the root.
TEST(TimingTreeTest, PushInheritsTheMostVerboseOpenLevel) {
  TimingTree t;  // root at debug
  EXPECT_EQ(t.name(), "root");
  EXPECT_EQ(t.level(), LogLevel::Debug);
  t.push("A", LogLevel::Trace);
  t.push("B", LogLevel::Info);
  ASSERT_EQ(t.children().size(), 1u);
  const TimingTree& a = t.children()[0];
  ASSERT_EQ(a.children().size(), 1u);
  EXPECT_EQ(a.level(), LogLevel::Trace);
  EXPECT_EQ(a.children()[0].name(), "B");
  EXPECT_EQ(a.children()[0].level(), LogLevel::Trace);
  t.pop();
  t.pop();
  t.push("C", LogLevel::Info);
  ASSERT_EQ(t.children().size(), 2u);
  EXPECT_EQ(t.children()[1].level(), LogLevel::Debug);
}

TEST(TimingTreeTest, PopClosesInnermostThenRoot) {
  TimingTree t("build", LogLevel::Info);
  t.push("step", LogLevel::Debug);
  t.pop();
  EXPECT_FALSE(t.children()[0].is_open());
  EXPECT_TRUE(t.is_open());
  t.pop();
  EXPECT_FALSE(t.is_open());
  // The death statement runs in a child process, so the tree here stays as it was for the next
  // check.
  EXPECT_DEATH(t.pop(), "assertion failed: self.is_open\\(\\)");
  EXPECT_DEATH(t.push("x", LogLevel::Info), "assertion failed: self.is_open\\(\\)");
}

TEST(TimingTreeTest, PrintFormatAndLevels) {
  TimingTree t("preprocess", LogLevel::Info);
  t.push("generate sigma polynomials", LogLevel::Debug);
  t.push("hidden", LogLevel::Trace);
  // This asks for Debug but inherits Trace from "hidden", which is why a capture at debug level
  // shows neither of them.
  t.push("below hidden", LogLevel::Debug);
  t.pop();
  t.pop();
  t.pop();
  t.push("second", LogLevel::Info);
  t.pop();
  t.pop();

  CapturedTimingLog log(spdlog::level::debug);
  t.print();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("info\\|[0-9]+\\.[0-9]{4}s to preprocess"))) << lines[0];
  // The first pipe comes from the capture pattern, the second from the nesting prefix. Times have
  // four decimals, as in "debug|| 0.0012s to ...".
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("debug\\|\\| [0-9]+\\.[0-9]{4}s to generate sigma polynomials")))
      << lines[1];
  // The trace scope and everything under it stay silent; the walk goes on to "second".
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("info\\|\\| [0-9]+\\.[0-9]{4}s to second"))) << lines[2];
}

TEST(TimingTreeTest, PrintLogsAtTheScopeLevelAndNestsPrefixes) {
  TimingTree t("r", LogLevel::Debug);
  t.push("a", LogLevel::Debug);
  // Both pushed scopes and the root are still open when printed, so print must not need a finished
  // tree. One "| " is added per depth, giving "trace|| | " for b.
  t.push("b", LogLevel::Trace);
  CapturedTimingLog log(spdlog::level::trace);
  t.print();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("debug|| ")) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("trace\\|\\| \\| [0-9]+\\.[0-9]{4}s to b"))) << lines[2];
}

TEST(TimingTreeTest, DurationOfOpenAndClosedScopes) {
  TimingTree t;
  t.push("slept", LogLevel::Debug);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  t.pop();
  const auto closed = t.children()[0].duration();
  EXPECT_GE(closed, std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The second sleep must not count towards a closed scope, whereas the open root covers both
  // sleeps, at least 20 + 5 ms.
  EXPECT_EQ(t.children()[0].duration(), closed);
  // Still open: measured up to now.
  EXPECT_GE(t.duration(), std::chrono::milliseconds(25));

  CapturedTimingLog log(spdlog::level::debug);
  t.print();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // Cutting the 8 characters of "debug|| " leaves text such as "0.0201s to slept", and stod stops
  // at the "s". The upper bound is wide to tolerate a busy machine.
  const double child = std::stod(lines[1].substr(std::string("debug|| ").size()));
  EXPECT_GE(child, 0.02);
  EXPECT_LT(child, 5.0);
}

TEST(TimingTreeTest, ScopeGuardPopsOnExit) {
  TimingTree t;
  {
    // The inner braces matter: the guard pops when it is destroyed at their end, and it closes its
    // own scope but not the root.
    TimingScope s(t, "guarded");
    EXPECT_TRUE(t.children()[0].is_open());
  }
  EXPECT_FALSE(t.children()[0].is_open());
  EXPECT_TRUE(t.is_open());
}

// The caller passes the current row count to push and pop, and the tree stores it with the scope
// being opened or closed.
TEST(ContextTreeTest, OpenStackAndRowCounts) {
  ContextTree c;
  EXPECT_EQ(c.open_stack(), "root");
  EXPECT_EQ(c.rows_at_open(), 0u);
  c.push("hash", LogLevel::Info, 12);
  EXPECT_EQ(c.open_stack(), "root > hash");
  EXPECT_EQ(c.children()[0].rows_at_open(), 12u);
  EXPECT_EQ(c.children()[0].level(), LogLevel::Debug);
  c.push("round", LogLevel::Trace, 13);
  EXPECT_EQ(c.open_stack(), "root > hash > round");
  // The innermost scope closes first, so 20 goes to "round" and 21 to "hash".
  c.pop(20);
  c.pop(21);
  EXPECT_EQ(c.children()[0].rows_at_close(), std::optional<uint64_t>(21));
  EXPECT_EQ(c.children()[0].children()[0].rows_at_close(), std::optional<uint64_t>(20));
  EXPECT_EQ(c.open_stack(), "root");
  c.push("next", LogLevel::Info, 30);
  // The path names open scopes only, so the closed "hash" is left out although it remains among
  // the children.
  EXPECT_EQ(c.open_stack(), "root > next");
  c.pop(30);
  c.pop(31);
  // With the root closed too, no name is left to print, and further pushes or pops abort.
  EXPECT_EQ(c.open_stack(), "");
  EXPECT_EQ(c.rows_at_close(), std::optional<uint64_t>(31));
  EXPECT_DEATH(c.pop(0), "assertion failed: self.is_open\\(\\)");
  EXPECT_DEATH(c.push("x", LogLevel::Info, 0), "assertion failed: self.is_open\\(\\)");
}

}  // namespace
}  // namespace varnak2
