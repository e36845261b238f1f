#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../vyn_core/tests/support/child_process.hpp"
#include "vyn_common/log_file.hpp"
#include "vyn_common/logging.hpp"

namespace {

namespace fs = std::filesystem;

using vyn_testing::read_file;

class TempDir : public vyn_testing::TempDir {
 public:
  TempDir() : vyn_testing::TempDir("vyn_log_file") {}
};

std::shared_ptr<spdlog::logger> logger_on(std::shared_ptr<logging::RotatingLogFile> file) {
  auto l = std::make_shared<spdlog::logger>("file", std::move(file));
  l->set_formatter(logging::make_formatter());
  l->set_level(spdlog::level::trace);
  return l;
}

// The numbers of the "record <n>" lines of a text, in order.
std::vector<uint64_t> record_numbers(const std::string& text) {
  std::vector<uint64_t> out;
  for (size_t at = text.find("record "); at != std::string::npos; at = text.find("record ", at + 1))
    out.push_back(std::stoull(text.substr(at + 7)));
  return out;
}

}  // namespace

// Far more than the bound through the file: the files stay within the bound, each older file
// holds the records just before the next younger one, the newest record is in the newest file,
// and the records were written in batches, not one write each.
TEST(LogFile, AFloodKeepsTheBoundRotatesInOrderAndKeepsTheNewest) {
  // Each case writes at least ten times its bound; the smallest bound rotates at every record
  // (a rename and an open each: a few hundred of them).
  struct Case {
    uint64_t max_bytes;
    unsigned keep;
    uint64_t records;
  };
  for (const Case c : {Case{16 << 10, 3, 10'000}, Case{4 << 10, 1, 10'000}, Case{100, 2, 300}}) {
    SCOPED_TRACE("max " + std::to_string(c.max_bytes) + " keep " + std::to_string(c.keep));
    TempDir dir;
    logging::LogFileSettings s;
    s.path = dir.path() / "role" / "role.log";
    s.max_bytes = c.max_bytes;
    s.keep = c.keep;
    s.period = std::chrono::hours(1);  // only full buffers and warnings write
    auto file = logging::RotatingLogFile::open(s).value();
    auto log = logger_on(file);
    const std::string pad(40, 'x');
    const uint64_t RECORDS = c.records;
    for (uint64_t i = 0; i < RECORDS; ++i) log->info("record {} {}", i, pad);
    constexpr uint64_t longest = 100;  // a record's line: time stamp, level, "record <n>", the pad
    const uint64_t writes = file->writes();
    log->flush();
    uint64_t total = 0;
    std::vector<uint64_t> numbers;
    for (unsigned n = c.keep; n-- > 0;) {
      const fs::path p = logging::log_file_name(s.path, n);
      ASSERT_TRUE(fs::exists(p)) << p;
      const std::string text = read_file(p);
      EXPECT_LE(text.size(), std::max<uint64_t>(c.max_bytes, longest)) << p;
      total += text.size();
      for (auto v : record_numbers(text)) numbers.push_back(v);
    }
    EXPECT_FALSE(fs::exists(logging::log_file_name(s.path, c.keep)));
    EXPECT_LE(total, c.keep * c.max_bytes + longest);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), RECORDS - 1);
    for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "at " << i;
    // Records of about 100 bytes through a 64 KiB buffer, and a write before each rotation.
    EXPECT_LT(writes, RECORDS * 100 / (64 << 10) + RECORDS * 100 / c.max_bytes + 10);
  }
}

// A warning is in the file when its call returns, the records gathered before it with it; an
// info record after a quiet period too; a busy run of info records waits for the period.
TEST(LogFile, WarningsAndQuietRecordsAreWrittenAtOnce) {
  TempDir dir;
  logging::LogFileSettings s;
  s.path = dir.path() / "a.log";
  s.period = std::chrono::milliseconds(200);
  auto file = logging::RotatingLogFile::open(s).value();
  auto log = logger_on(file);
  std::this_thread::sleep_for(s.period);
  log->info("record 1 quiet");
  EXPECT_NE(read_file(s.path).find("record 1 quiet"), std::string::npos);
  log->info("record 2 gathered");
  log->warn("record 3 warned");
  const std::string text = read_file(s.path);
  EXPECT_NE(text.find("record 2 gathered"), std::string::npos) << text;
  EXPECT_NE(text.find("record 3 warned"), std::string::npos) << text;
  // The writer thread writes a gathered record within its period.
  log->info("record 4 later");
  for (int i = 0; i < 200 && read_file(s.path).find("record 4 later") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(read_file(s.path).find("record 4 later"), std::string::npos);
}

// A file that is there is written on, and rotated once the bound is reached: a restarted role
// keeps one log.
TEST(LogFile, AnExistingFileIsAppendedToAndCounted) {
  TempDir dir;
  const fs::path p = dir.path() / "r.log";
  std::ofstream(p) << std::string(949, 'o') << "\n";
  logging::LogFileSettings s;
  s.path = p;
  s.max_bytes = 1000;
  s.keep = 2;
  {
    auto log = logger_on(logging::RotatingLogFile::open(s).value());
    log->info("record 1");
    log->info("record 2");
  }
  // 950 bytes and a record of about 45 stay within 1000; the second record starts a new file.
  const std::string older = read_file(logging::log_file_name(p, 1));
  EXPECT_EQ(older.substr(0, 949), std::string(949, 'o'));
  EXPECT_NE(older.find("record 1"), std::string::npos);
  EXPECT_EQ(record_numbers(read_file(p)), std::vector<uint64_t>{2});
}

// A path that cannot be a file: the error names it (the set-up then keeps standard output).
TEST(LogFile, APathThatCannotBeOpenedIsAnError) {
  TempDir dir;
  std::ofstream(dir.path() / "plain") << "a file, not a folder";
  logging::LogFileSettings s;
  s.path = dir.path() / "plain" / "edge.log";
  auto file = logging::RotatingLogFile::open(s);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().find("cannot open the log file " + s.path.string()), std::string::npos) << file.error();
}

TEST(LogFile, SettingsFromTheEnvironment) {
  std::vector<std::string> problems;
  ::unsetenv("LOG_FILE");
  EXPECT_FALSE(logging::log_file_from_env(problems));
  ::setenv("LOG_FILE", "x/edge.log", 1);
  ::unsetenv("LOG_FILE_MAX_BYTES");
  ::unsetenv("LOG_FILE_KEEP");
  auto d = logging::log_file_from_env(problems).value();
  EXPECT_EQ(d.path, fs::path("x/edge.log"));
  EXPECT_EQ(d.max_bytes, uint64_t{64} << 20);
  EXPECT_EQ(d.keep, 4u);
  EXPECT_TRUE(problems.empty());
  ::setenv("LOG_FILE_MAX_BYTES", "65536", 1);
  ::setenv("LOG_FILE_KEEP", "2", 1);
  auto set = logging::log_file_from_env(problems).value();
  EXPECT_EQ(set.max_bytes, 65536u);
  EXPECT_EQ(set.keep, 2u);
  for (const char* bad : {"0", "-1", "12k", ""}) {
    problems.clear();
    ::setenv("LOG_FILE_MAX_BYTES", bad, 1);
    ::setenv("LOG_FILE_KEEP", bad, 1);
    auto v = logging::log_file_from_env(problems).value();
    EXPECT_EQ(v.max_bytes, uint64_t{64} << 20) << bad;
    EXPECT_EQ(v.keep, 4u) << bad;
    EXPECT_EQ(problems.size(), 2u) << bad;
  }
  ::unsetenv("LOG_FILE");
  ::unsetenv("LOG_FILE_MAX_BYTES");
  ::unsetenv("LOG_FILE_KEEP");
}

// A process that aborts right after a burst of info records, whose period has not come:
// the records are in its file.
TEST(LogFileDeathTest, AnAbortWritesWhatIsGathered) {
  TempDir dir;
  const fs::path p = dir.path() / "crash.log";
  EXPECT_EXIT(
      {
        ::setenv("LOG_FILE", p.c_str(), 1);
        logging::setup_logging();
        for (int i = 0; i < 50; ++i) SPDLOG_INFO("record {} before the crash", i);
        std::abort();
      },
      testing::KilledBySignal(SIGABRT), "");
  const std::string text = read_file(p);
  EXPECT_NE(text.find("record 49 before the crash"), std::string::npos) << text;
}
