// The loops' outage helper: one error line when an outage starts, one line when it ends,
// whatever the number of failed tries between; the pause doubles up to its ceiling.

#include <gtest/gtest.h>

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "vyn_node/common/outage.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Outage, LogsOncePerOutageAndBacksOff) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  spdlog::logger logger("outage-test", sink);
  logger.set_level(spdlog::level::info);
  logger.set_pattern("%l|%v");
  vyn_node::Outage o("Reading the store", {100ms, 700ms}, &logger);
  EXPECT_FALSE(o.ongoing());
  o.succeeded();  // no outage: nothing to say
  const std::chrono::milliseconds expected[] = {100ms, 200ms, 400ms, 700ms, 700ms, 700ms};
  for (const auto want : expected) EXPECT_EQ(o.failed("timed out"), want);
  EXPECT_TRUE(o.ongoing());
  EXPECT_EQ(o.failures(), 6u);
  o.succeeded();
  EXPECT_FALSE(o.ongoing());
  EXPECT_EQ(o.failed("refused"), 100ms);  // a new outage starts from the first pause
  logger.flush();
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u) << out.str();
  EXPECT_EQ(lines[0], "error|❌ Reading the store failed: timed out; retrying until it succeeds");
  EXPECT_EQ(lines[1].rfind("info|✅ Reading the store works again after 6 failed tries (", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "error|❌ Reading the store failed: refused; retrying until it succeeds");
}

}  // namespace
