#pragma once
// The worker's record of the jobs whose proofs it returned, by origin and goal id: the
// file "<public-key hash>.json" that the reward claims read. Saved atomically: a kill
// mid-write leaves the previous file whole.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vyn_core/job/id.hpp"
#include "vyn_node/common/error.hpp"

namespace vyn_node::worker {

// Where a task claims its jobs: the coordinator, or one realm.
struct JobLocation {
  bool is_realm = false;
  uint64_t realm_id = 0;

  static JobLocation coordinator() { return {}; }
  static JobLocation realm(uint64_t id) { return {true, id}; }
  // "Coordinator" or "Realm(<id>)".
  std::string debug() const;
  friend bool operator==(const JobLocation&, const JobLocation&) = default;
};

// Goal id -> job-id texts, in insertion order.
using CheckpointJobs = std::vector<std::pair<uint64_t, std::vector<std::string>>>;

struct RealmJobData {
  uint32_t id = 0;
  CheckpointJobs checkpoints;
  friend bool operator==(const RealmJobData&, const RealmJobData&) = default;
};

// Circuit types that count for rewards.
bool is_reward_circuit_type(vyn_core::ProvingJobCircuitType t);

struct WorkerJobTracker {
  CheckpointJobs coordinator;
  std::vector<RealmJobData> realms;

  // "<public-key text>.json" in `dir`. A missing file gives an empty tracker; a file that
  // cannot be read or parsed is an error and is left as it is.
  static NodeResult<WorkerJobTracker> load_from_file(const std::string& public_key_text,
                                                     const std::filesystem::path& dir = ".");
  // Temporary file (mode 0600), fsync, rename over the file, fsync the folder.
  NodeResult<void> save_to_file(const std::string& public_key_text, const std::filesystem::path& dir = ".") const;
  void add_completed_job(const vyn_core::VProvingJobDataID& id, const JobLocation& location);

  // The file form: pretty-printed, two spaces, no final newline.
  std::string to_json_text() const;
  static NodeResult<WorkerJobTracker> from_json_text(std::string_view text);
  friend bool operator==(const WorkerJobTracker&, const WorkerJobTracker&) = default;
};

std::filesystem::path tracker_path(const std::string& public_key_text, const std::filesystem::path& dir);

}  // namespace vyn_node::worker
