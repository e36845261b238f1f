/*
 * Exercises WorkerJobTracker through its public calls and the file it writes. Completed jobs go in
 * with a location, are grouped by realm or coordinator and then by checkpoint, and come back out
 * as JSON text. The tests check that text, the round trip through it, how loading treats absent or
 * malformed files, and that a process killed during a save leaves a loadable file. The file tests
 * use one key, so what keeps them apart is a temporary folder per test.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vyn_node/worker/job_tracker.hpp"

using namespace vyn_node::worker;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VProvingJobDataID;

namespace {

// The process id and the object's own address form the folder name, so test runs at the same time,
// or two live instances in one process, do not collide. The destructor deletes the folder with all
// its contents.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("vyn_tracker_" + std::to_string(::getpid()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

const std::string PK = std::string(63, '0') + "1";

// The goal becomes the checkpoint key in the tracker, and the task index tells apart jobs that
// otherwise have the same goal and circuit type.
VProvingJobDataID out_id(uint64_t goal, ProvingJobCircuitType t, uint32_t task = 0) {
  VProvingJobDataID id;
  id.goal_id = goal;
  id.circuit_type = t;
  id.task_index = task;
  id.data_type = vyn_core::ProvingJobDataType::OutputProof;
  return id;
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(JobTracker, FileFormAndGrouping) {
  WorkerJobTracker t;
  EXPECT_EQ(t.to_json_text(), "{\n  \"coordinator\": {},\n  \"realms\": []\n}");
  t.add_completed_job(out_id(12, ProvingJobCircuitType::GUTATwoEndCap), JobLocation::realm(3));
  t.add_completed_job(out_id(12, ProvingJobCircuitType::GUTATwoEndCap, 1), JobLocation::realm(3));
  t.add_completed_job(out_id(13, ProvingJobCircuitType::GUTATwoEndCap), JobLocation::realm(3));
  t.add_completed_job(out_id(4, ProvingJobCircuitType::AppendUserRegistrationTree), JobLocation::coordinator());
  t.add_completed_job(out_id(4, ProvingJobCircuitType::GenerateRollupStateTransitionProof), JobLocation::coordinator());
  t.add_completed_job(out_id(4, ProvingJobCircuitType::AggUserRegisterDeployContractsGUTA), JobLocation::coordinator());
  t.add_completed_job(out_id(4, ProvingJobCircuitType::AppendUserRegistrationTree), JobLocation::coordinator());
  // The location value has bit 32 set above the 3, so it must join realm 3 as its third
  // checkpoint, after 12 and 13.
  t.add_completed_job(out_id(1, ProvingJobCircuitType::GUTANoChange), JobLocation::realm((1ull << 32) | 3));

  ASSERT_EQ(t.realms.size(), 1u);  // only the low 32 bits name the realm
  ASSERT_EQ(t.realms[0].checkpoints.size(), 3u);
  EXPECT_EQ(t.realms[0].checkpoints[0].first, 12u);
  EXPECT_EQ(t.realms[0].checkpoints[0].second.size(), 2u);
  EXPECT_EQ(t.realms[0].checkpoints[1].first, 13u);
  ASSERT_EQ(t.coordinator.size(), 1u);
  // Four jobs were added under checkpoint 4, and the two left are both AppendUserRegistrationTree,
  // one being the repeat.
  EXPECT_EQ(t.coordinator[0].second.size(), 2u);  // repeats kept, types 32 and 40 skipped
  const std::string text = t.to_json_text();
  // The expected prefix is exactly 36 characters long, so this pins the indentation down to the
  // first entry.
  EXPECT_EQ(text.substr(0, 36), "{\n  \"coordinator\": {\n    \"4\": [\n    ");
  EXPECT_NE(text.find("\"realms\": [\n    {\n      \"id\": 3,\n      \"checkpoints\": {\n        \"12\": [\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(WorkerJobTracker::from_json_text(text).value(), t);
  // Keys stay in file order, not sorted.
  WorkerJobTracker order;
  // Sorting by number would put 3 before 20. Sorting as text would leave this pair alone, but the
  // 12, 13, 1 order in the first tracker covers that case.
  order.add_completed_job(out_id(20, ProvingJobCircuitType::GUTATwoGUTA), JobLocation::coordinator());
  order.add_completed_job(out_id(3, ProvingJobCircuitType::GUTATwoGUTA), JobLocation::coordinator());
  EXPECT_EQ(WorkerJobTracker::from_json_text(order.to_json_text()).value(), order);
  EXPECT_TRUE(t.realms[0].checkpoints[0].second[0].ends_with("0800"));
}

TEST(JobTracker, LoadMissingMalformedAndSave) {
  TempDir d;
  const auto path = tracker_path(PK, d.path);
  // No file exists yet, and that loads as an empty tracker, not as an error.
  EXPECT_EQ(WorkerJobTracker::load_from_file(PK, d.path).value(), WorkerJobTracker{});

  // In order: no realms, cut-off text, a checkpoint key that is not a number, a realm without
  // checkpoints, then two repeated names.
  for (const std::string bad : {std::string(R"({"coordinator":{}})"), std::string("{"), std::string(R"({"coordinator":{"x":[]},"realms":[]})"),
                                std::string(R"({"coordinator":{},"realms":[{"id":1}]})"),
                                // a repeated name: which copy counts would be the reader's choice
                                std::string(R"({"coordinator":{"1":["a"],"1":["b"]},"realms":[]})"),
                                std::string(R"({"coordinator":{},"realms":[],"realms":[]})")}) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load. Opening it truncates the previous case.
    std::ofstream(path) << bad;
    auto r = WorkerJobTracker::load_from_file(PK, d.path);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message.find("Failed to parse job tracker from"), std::string::npos);
    EXPECT_EQ(read(path), bad);  // left untouched
  }

  WorkerJobTracker t;
  t.add_completed_job(out_id(1, ProvingJobCircuitType::GUTATwoGUTA), JobLocation::coordinator());
  // The last malformed text is still at this path, so the save has to replace an existing file
  // without needing to parse it.
  ASSERT_TRUE(t.save_to_file(PK, d.path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(WorkerJobTracker::load_from_file(PK, d.path).value(), t);
  EXPECT_FALSE(std::filesystem::exists(d.path / (PK + ".json.tmp")));
  // Saving reports failure when the folder is absent; it does not create it.
  EXPECT_FALSE(t.save_to_file(PK, d.path / "missing-folder"));
}

// A child keeps adding one job and saving; killed at random moments, it must always leave
// a file that parses as a prefix of its jobs.
TEST(JobTracker, SurvivesKillsMidSave) {
  TempDir d;
  std::mt19937 rng(12345);
  size_t last = 0;
  for (int round = 0; round < 100; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto t = WorkerJobTracker::load_from_file(PK, d.path);
      // _exit skips destructors, so the child cannot delete the folder the parent still uses.
      // Codes 3 and 4 tell a failed load from a failed save in the parent's message.
      if (!t) ::_exit(3);
      for (;;) {
        // The count already saved is the next task index, so a new child carries on where the
        // killed one stopped and entry i always holds task i.
        const uint32_t n = static_cast<uint32_t>(t->coordinator.empty() ? 0 : t->coordinator[0].second.size());
        t->add_completed_job(out_id(1, ProvingJobCircuitType::GUTATwoGUTA, n), JobLocation::coordinator());
        if (!t->save_to_file(PK, d.path)) ::_exit(4);
      }
    }
    // The wait is 500 to 8499 microseconds. The fixed seed repeats the waits, though scheduling
    // still moves the point where the kill lands.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 8000));
    ::kill(pid, SIGKILL);
    // Waiting for the child makes sure it has stopped writing before the file is read.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    auto t = WorkerJobTracker::load_from_file(PK, d.path);
    if (round == 0 && !t) continue;
    ASSERT_TRUE(t) << t.error().debug();
    const size_t n = t->coordinator.empty() ? 0 : t->coordinator[0].second.size();
    // A job seen in one round must still be there in the next, so the count may stay level but
    // never drop.
    ASSERT_GE(n, last);
    for (uint32_t i = 0; i < n; ++i)
      ASSERT_EQ(t->coordinator[0].second[i], out_id(1, ProvingJobCircuitType::GUTATwoGUTA, i).to_hex_string());
    last = n;
  }
  // Without this the test would pass even if no child had ever finished a save.
  EXPECT_GT(last, 0u);
}
