/*
 * Checks the text of log records, the parsing of level filters, the set-up of the default logger
 * and the lap timer. Record format is tested on a private logger that writes to a string, while
 * the set-up test captures real standard output. The filter and set-up tests change the process
 * environment, so each puts SPDLOG_LEVEL into a known state first.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>

#include "vyn_common/logging.hpp"

namespace {

std::string render(spdlog::level::level_enum level, bool with_source) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  spdlog::logger logger("test", sink);
  logger.set_formatter(logging::make_formatter());
  // The lowest level is let through, so a record of any level asked for reaches the stream.
  logger.set_level(spdlog::level::trace);
  if (with_source)
    logger.log(spdlog::source_loc{"src/node/main.cpp", 42, "main"}, level, "started {} workers", 3);
  else
    logger.log(level, "no source");
  return out.str();
}

}  // namespace

TEST(Logging, RecordFormat) {
  // Level names are padded on the left to five characters, hence two spaces before WARN but one
  // before ERROR. The time has six fraction digits and ends in Z.
  const std::regex line(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  WARN src/node/main\.cpp:42: started 3 workers\n$)");
  EXPECT_TRUE(std::regex_match(render(spdlog::level::warn, true), line)) << render(spdlog::level::warn, true);
  const std::pair<spdlog::level::level_enum, std::string> levels[] = {
      {spdlog::level::trace, "Z TRACE "}, {spdlog::level::debug, "Z DEBUG "}, {spdlog::level::info, "Z  INFO "},
      {spdlog::level::warn, "Z  WARN "},  {spdlog::level::err, "Z ERROR "},
  };
  for (const auto& [level, text] : levels) {
    auto s = render(level, true);
    EXPECT_NE(s.find(text), std::string::npos) << s;
    // Terminal colour codes begin with the escape character, so its absence shows the text is
    // plain.
    EXPECT_EQ(s.find('\x1b'), std::string::npos);
    EXPECT_EQ(s.find("test"), std::string::npos);  // no logger name
  }
  auto bare = render(spdlog::level::info, false);
  EXPECT_TRUE(bare.ends_with("Z  INFO no source\n")) << bare;
}

TEST(Logging, LevelFilter) {
  using L = spdlog::level::level_enum;
  EXPECT_EQ(logging::parse_level_filter("debug"), L::debug);
  EXPECT_EQ(logging::parse_level_filter("WARN"), L::warn);
  // An entry for a named target does not alter the result: "trace,net=off" gives trace. With only
  // such an entry, as in the next case, the result is info.
  EXPECT_EQ(logging::parse_level_filter("trace,net=off"), L::trace);
  EXPECT_EQ(logging::parse_level_filter("net=debug"), L::info);
  EXPECT_EQ(logging::parse_level_filter("verbose"), std::nullopt);
  EXPECT_EQ(logging::parse_level_filter(""), std::nullopt);
  EXPECT_EQ(logging::parse_level_filter("=debug"), std::nullopt);
  // Text that does not parse falls back to info, just as an unset variable does.
  setenv("SPDLOG_LEVEL", "{not a filter", 1);
  EXPECT_EQ(logging::level_from_env(), L::info);
  unsetenv("SPDLOG_LEVEL");
  EXPECT_EQ(logging::level_from_env(), L::info);
}

TEST(Logging, SetupOnceToStandardOutput) {
  unsetenv("SPDLOG_LEVEL");
  testing::internal::CaptureStdout();
  logging::setup_logging();
  logging::setup_logging();  // harmless
  SPDLOG_DEBUG("hidden record");
  SPDLOG_INFO("shown record");
  logging::DebugTimer timer("prove");
  // The lap returns its time even though its debug record is filtered out at the info level.
  uint64_t first = timer.lap("step");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("hidden record"), std::string::npos);
  EXPECT_EQ(out.find("prove - step"), std::string::npos);  // laps are debug records
  EXPECT_NE(out.find(" INFO "), std::string::npos) << out;
  EXPECT_NE(out.find("logging_test.cpp:"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("shown record\n")) << out;
  EXPECT_LT(first, 1000u);
}

TEST(Logging, LapsMeasureDisjointIntervals) {
  logging::DebugTimer timer("t");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  uint64_t a = timer.lap("a");
  // Each lap starts a new interval. Were time counted from construction, this second value would
  // include the 30 ms sleep as well.
  uint64_t b = timer.lap("b");
  EXPECT_GE(a, 30u);
  EXPECT_LT(b, 30u);
}
