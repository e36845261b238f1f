// Events on the watcher queue, as the watcher reads them from any sender: whatever is
// read writes back to the same bytes and reads again alike.
#include "driver.hpp"
#include "vyn_node/watcher_service/watcher.hpp"

using namespace vyn_fuzz;
using namespace vyn_node::watcher_service;

namespace {

VProvingJobDataID sample_id() {
  VProvingJobDataID id;
  id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
  id.goal_id = 7;
  id.task_index = 3;
  return id;
}

UtcTime at(int64_t seconds, int64_t nanos = 0) {
  return UtcTime(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

// The list pairs set and unset optionals, empty and filled lists, and times with and without a
// fraction, so that both sides of those encodings are seeded. The random task id makes the
// JobStartedEvent seed differ between calls.
std::vector<Bytes> seeds() {
  const std::vector<WatcherMessage> all = {
      UserRegistrationEvent{"pk", at(1754049600, 5)},
      UserDeployContractEvent{"dep", {16, 3, "root", "", "coordinator"}, at(1754049600)},
      UserGutaSubmissionEvent{4, {3, 8, {"a", "b", "c", "d"}, {1, 2}, "n", "coordinator"}, at(1, 250'000'000)},
      JobStartedEvent{sample_id(), "w", 10, vyn_core::TaskId::new_random()},
      JobCompletedEvent{sample_id(), "w", 10, 20, 10},
      JobTimeoutEvent{sample_id(), std::nullopt, 10, 30},
      BackupProofEvent{sample_id(), {1, 2, 3}, 4, 5},
      BackupWitnessEvent{sample_id(), {}, 4, 5},
      CheckpointCommittedEvent{7, {sample_id(), sample_id()}, 2, at(1754049600, 5), {}, std::nullopt},
      CheckpointCommittedEvent{7, {sample_id()}, 2, at(1754049600), {0, 3}, std::nullopt},
      CheckpointCommittedEvent{7, {sample_id()}, 0, at(1754049600), {}, 1},
  };
  std::vector<Bytes> out;
  for (const auto& m : all) out.push_back(encode_watcher_message(m));
  return out;
}

// There is no selector byte: the whole input, even an empty one, goes to the decoder, and a
// refusal is a normal end.
void run(std::span<const uint8_t> bytes) {
  auto m = decode_watcher_message(bytes);
  if (!m) return;
  note_accepted();
  // This text is compared with the writing of the message read back from it, so a field that
  // operator== ignores but the encoder writes unsteadily still shows.
  const auto written = encode_watcher_message(*m);
  auto again = decode_watcher_message(written);
  if (!again || !(*again == *m)) fault("a watcher message does not survive its binary form");
  if (encode_watcher_message(*again) != written) fault("a watcher message has two binary forms");
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"watcher_messages", run, seeds, {"coordinator", "realm", "Z", "T"}}, argc, argv);
}
