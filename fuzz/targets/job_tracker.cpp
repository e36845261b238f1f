// The worker's job tracker file, read at start-up: whatever is read writes back as a
// text that reads again alike and writes back to the same text.
#include "driver.hpp"
#include "vyn_node/worker/job_tracker.hpp"

using namespace vyn_fuzz;
using vyn_node::worker::WorkerJobTracker;

namespace {

std::vector<Bytes> seeds() {
  WorkerJobTracker t;
  t.coordinator = {{8, {"0x01", "0x02"}}, {3, {"0x03"}}};
  t.realms = {{0, {{2048, {"0x0000000800"}}}}, {4294967295u, {}}};
  return {bytes_of(t.to_json_text()), bytes_of(WorkerJobTracker{}.to_json_text()),
          bytes_of(R"({"coordinator":{"1":["a"]},"realms":[{"id":1,"checkpoints":{}}]})")};
}

void run(std::span<const uint8_t> bytes) {
  auto t = WorkerJobTracker::from_json_text(text_of(bytes));
  if (!t) return;
  note_accepted();
  const std::string text = t->to_json_text();
  auto again = WorkerJobTracker::from_json_text(text);
  if (!again || !(*again == *t)) fault("a tracker does not survive its file form");
  if (again->to_json_text() != text) fault("a tracker has two file forms");
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"job_tracker", run, seeds,
                         {"\"coordinator\":", "\"realms\":", "\"id\":", "\"checkpoints\":", "4294967296",
                          "18446744073709551616", "{}", "[]"}},
                  argc, argv);
}
