// The programs' shared start and end: .env, command-line statuses, error reports, decimals.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vyn_core/cli/decimal.hpp"
#include "vyn_core/cli/dotenv.hpp"
#include "vyn_core/cli/entry.hpp"
#include "vyn_core/cli/report.hpp"

namespace fs = std::filesystem;
using namespace vyn_core::cli;

namespace {

// The marker keeps an unset variable apart from one set to an empty text, which the tests below
// must tell apart.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "<unset>";
}

// A directory of its own for one test, removed with its contents when the object goes out of
// scope. The random suffix keeps runs at the same time from sharing a directory.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("vyn_cli_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// The temporary stream is closed at the end of the statement, so the text is on file when the
// caller goes on.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

TEST(Dotenv, FormsOfALine) {
  ::setenv("VYNT_KEEP", "from-env", 1);
  ::setenv("VYNT_BASE", "base", 1);
  // One text covers all the forms, because later lines build on earlier ones: VYNT_I expands
  // VYNT_A, which this same text has just assigned. VYNT_KEEP and VYNT_BASE have to be in the
  // environment before the call.
  auto out = apply_dotenv(
      "# comment\n"
      "\n"
      "VYNT_A=plain\n"
      "export VYNT_B=exported\n"
      "  VYNT_C = spaced value  \n"
      "VYNT_D='single ${VYNT_BASE} # kept'\n"
      "VYNT_E=\"double\\n${VYNT_BASE}-$VYNT_BASE\"\n"
      "VYNT_F=bare # trailing comment\n"
      "VYNT_G=a#b\n"
      "VYNT_KEEP=from-file\n"
      "VYNT_H=\"multi\nline\"\r\n"
      "VYNT_I=${VYNT_A}/x\n"
      "VYNT_J=\n");
  EXPECT_FALSE(out.stopped);
  // Ten names from VYNT_A to VYNT_J plus VYNT_KEEP, which is counted although its existing value
  // stays.
  EXPECT_EQ(out.assigned, 11u);
  EXPECT_EQ(env("VYNT_A"), "plain");
  EXPECT_EQ(env("VYNT_B"), "exported");
  EXPECT_EQ(env("VYNT_C"), "spaced value");
  // Single quotes keep both the reference and the hash sign as text, while double quotes, in the
  // next check, expand references and turn backslash-n into a line break.
  EXPECT_EQ(env("VYNT_D"), "single ${VYNT_BASE} # kept");
  EXPECT_EQ(env("VYNT_E"), "double\nbase-base");
  EXPECT_EQ(env("VYNT_F"), "bare");
  // A hash sign starts a comment after a space, as for VYNT_F, but not inside a word.
  EXPECT_EQ(env("VYNT_G"), "a#b");
  EXPECT_EQ(env("VYNT_KEEP"), "from-env");
  EXPECT_EQ(env("VYNT_H"), "multi\nline");
  EXPECT_EQ(env("VYNT_I"), "plain/x");
  EXPECT_EQ(env("VYNT_J"), "");
}

// Lines before the bad one stay applied, the bad line assigns nothing and lines after it are not
// reached. The variables are cleared for each case because the environment outlives the loop turn.
TEST(Dotenv, AMalformedLineStopsTheReading) {
  struct Case {
    const char* bad_line;
  };
  for (Case c : {Case{"no equals sign"}, Case{"1NAME=x"}, Case{"VYNT_S2='unclosed"}, Case{"VYNT_S2=\"x\" y"},
                 Case{"VYNT_S2=${UNCLOSED"}, Case{"=value"}}) {
    ::unsetenv("VYNT_S1");
    ::unsetenv("VYNT_S2");
    ::unsetenv("VYNT_S3");
    auto out = apply_dotenv(std::string("VYNT_S1=before\n") + c.bad_line + "\nVYNT_S3=after\n");
    EXPECT_TRUE(out.stopped) << c.bad_line;
    EXPECT_EQ(env("VYNT_S1"), "before") << c.bad_line;
    EXPECT_EQ(env("VYNT_S2"), "<unset>") << c.bad_line;
    EXPECT_EQ(env("VYNT_S3"), "<unset>") << c.bad_line;
  }
}

TEST(Dotenv, TheNearestRegularFileUpwardsWins) {
  TempDir t;
  fs::create_directories(t.path / "a" / "b" / "c");
  write(t.path / ".env", "X=top\n");
  EXPECT_EQ(find_dotenv(t.path / "a" / "b" / "c"), t.path / ".env");
  write(t.path / "a" / ".env", "X=near\n");
  // Both files exist by now, and the one two levels up from the start beats the one three levels
  // up.
  EXPECT_EQ(find_dotenv(t.path / "a" / "b" / "c"), t.path / "a" / ".env");
  // A directory named .env is passed over.
  fs::create_directories(t.path / "a" / "b" / ".env");
  EXPECT_EQ(find_dotenv(t.path / "a" / "b" / "c"), t.path / "a" / ".env");
}

TEST(Report, CausesAreIndentedOrNumbered) {
  EXPECT_EQ(format_report({"top", {}}), "top");
  EXPECT_EQ(format_report({"top", {"only"}}), "top\n\nCaused by:\n    only");
  // A single cause stands without a number; from two on they are numbered from 0, and further
  // lines of a cause are indented to line up with its text.
  EXPECT_EQ(format_report({"top", {"one", "two\nmore"}}),
            "top\n\nCaused by:\n    0: one\n    1: two\n       more");
  ErrorReport many{"top", {}};
  for (int i = 0; i < 11; ++i) many.causes.push_back("c");
  // Numbers are right-aligned: index 10 has three spaces before it where index 0 has four, so the
  // colons stay in one column.
  EXPECT_NE(format_report(many).find("\n   10: c"), std::string::npos);
}

// Each width is tried at its largest value and one past it, so wrapping round to 0 would be
// noticed. Leading zeros are fine, but signs, spaces, points and hex prefixes are not.
TEST(Decimal, RangesAndDigits) {
  EXPECT_EQ(parse_decimal<uint8_t>("255").value(), 255);
  EXPECT_FALSE(parse_decimal<uint8_t>("256"));
  EXPECT_EQ(parse_decimal<uint32_t>("4294967295").value(), 4294967295u);
  EXPECT_FALSE(parse_decimal<uint32_t>("4294967296"));
  EXPECT_EQ(parse_decimal<uint64_t>("18446744073709551615").value(), UINT64_MAX);
  EXPECT_EQ(parse_decimal<uint64_t>("18446744073709551616").error(), "number too large to fit in target type");
  EXPECT_EQ(parse_decimal<uint64_t>("007").value(), 7u);
  for (const char* bad : {"", "-1", "+1", "1.0", "0x10", " 1", "1 "}) EXPECT_FALSE(parse_decimal<uint64_t>(bad)) << bad;
}

TEST(CommandLine, StatusesOfHelpAndUsageErrors) {
  // Builds a new parser for each case, so no case sees options parsed by another.
  auto make = [] {
    auto app = std::make_unique<CLI::App>("", "prog");
    app->require_subcommand(1);
    auto* run = app->add_subcommand("run", "Run it");
    run->add_option("--count", "How many")->required();
    add_help_subcommand(*app);
    return app;
  };
  struct Case {
    std::vector<const char*> argv;
    // No value means that parsing succeeded and the program should carry on; a number is the
    // status to exit with.
    std::optional<int> status;
    bool help_on_stdout;
  };
  for (const Case& c : {Case{{"prog"}, 2, false}, Case{{"prog", "--help"}, 0, true}, Case{{"prog", "run", "-h"}, 0, true},
                        Case{{"prog", "help"}, 0, true}, Case{{"prog", "help", "run"}, 0, true},
                        Case{{"prog", "nope"}, 2, false}, Case{{"prog", "run"}, 2, false},
                        Case{{"prog", "run", "--count", "3"}, std::nullopt, false}}) {
    auto app = make();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto status = parse_command_line(*app, static_cast<int>(c.argv.size()), c.argv.data());
    // Both captures end before the first check, so that failure messages are not swallowed by
    // them.
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.argv.size();
    EXPECT_EQ(!out.empty(), c.help_on_stdout) << out;
    if (c.status == 2) {
      EXPECT_FALSE(err.empty());
    }
  }
}

TEST(Entry, OutcomeBecomesStatus) {
  EXPECT_EQ(run_entry([](boost::asio::io_context& ctx) -> boost::asio::awaitable<Outcome> {
              // The wait makes the coroutine suspend, so status 0 also shows that the context is
              // run until the coroutine has finished.
              boost::asio::steady_timer t(ctx, std::chrono::milliseconds(5));
              co_await t.async_wait(boost::asio::use_awaitable);
              co_return std::nullopt;
            }, 4),
            0);
  testing::internal::CaptureStderr();
  int status = run_entry([](boost::asio::io_context&) -> boost::asio::awaitable<Outcome> {
    co_return ErrorReport{"it failed", {"because"}};
  }, 2);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: it failed\n\nCaused by:\n    because\n");
  testing::internal::CaptureStderr();
  status = run_entry([](boost::asio::io_context&) -> boost::asio::awaitable<Outcome> {
    // The co_return after the throw is never reached but makes the lambda a coroutine, so the
    // exception surfaces when it runs rather than from the call that creates it.
    throw std::runtime_error("thrown");
    co_return std::nullopt;
  }, 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: thrown\n");
}
