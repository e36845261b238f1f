// The watcher's reader of the scheduled tasks it finds in Redis (JSON): a task that was
// read must write back and read again alike. Queue messages have the codec's own target;
// here only the dead-letter entry of each seed message is written. Selector 3: the API
// service's refusal bodies, whose reading decides whether an event is given up.
#include <algorithm>

#include "driver.hpp"
#include "vyn_node/watcher/api_client.hpp"
#include "vyn_node/watcher/events.hpp"
#include "vyn_node/watcher/schedule_tasks.hpp"

using namespace vyn_fuzz;
namespace w = vyn_node::watcher;
namespace ws = vyn_node::watcher_service;

namespace {

std::vector<Bytes> seeds() {
  auto tagged = [](uint8_t tag, const Bytes& body) {
    Bytes b{tag};
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  vyn_core::VProvingJobDataID id;
  id.goal_id = 9;
  nlohmann::json payload = nlohmann::json::object();
  payload["job_id"] = id;
  const w::ScheduledTask t{"delete_proof_x", {w::TaskType::Kind::DeleteProof, {}}, w::AfterBlocks{7}, payload, 1, 0};
  const w::ScheduledTask c{"h", w::TaskType::custom_task("health_check"), w::AtTimestamp{5}, nullptr, 2, 1};
  const ws::WatcherMessage m = ws::JobCompletedEvent{id, "w", 1, 2, 1};
  const ws::WatcherMessage g = ws::UserGutaSubmissionEvent{3, {1, 2, {"a", "b", "c", "d"}, {4}, "", "x"}, {}};
  return {tagged(0, bytes_of(w::to_stored_form(t))), tagged(0, bytes_of(w::to_stored_form(c))),
          tagged(1, ws::encode_watcher_message(m)), tagged(1, ws::encode_watcher_message(g)),
          tagged(3, bytes_of(R"({"success":false,"processed_count":0,"error":"checkpoint_id 9 is beyond the newest known checkpoint 0 + 1"})"))};
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const auto body = bytes.subspan(1);
  if (bytes[0] == 3) {
    const std::string_view text = text_of(body);
    // Only a 4xx other than 408 and 429 may refuse for good, whatever the body says.
    for (long status : {200L, 408L, 429L, 500L, 503L})
      if (w::refuses_for_good(status, text)) fault("a status that may pass refuses for good");
    if (!w::refuses_for_good(400, text)) fault("a 400 may pass");
    if (w::refuses_for_good(422, text)) note_accepted();
    return;
  }
  if (bytes[0] % 2 == 0) {
    auto t = w::from_stored_form(text_of(body));
    if (!t) return;
    note_accepted();
    auto again = w::from_stored_form(w::to_stored_form(*t));
    if (!again || !(*again == *t)) fault("a stored task does not survive its stored form");
    (void)w::debug_string(t->task_type);
    (void)w::debug_string(t->execute_at);
    return;
  }
  // Only the seeds' messages: their bodies are exact encodings, so the codec's first byte
  // after the selector is the tag.
  static const auto known = [] {
    std::vector<Bytes> out;
    for (auto& s : seeds())
      if (s[0] == 1) out.emplace_back(s.begin() + 1, s.end());
    return out;
  }();
  for (const auto& k : known) {
    if (!std::equal(k.begin(), k.end(), body.begin(), body.end())) continue;
    auto m = ws::decode_watcher_message(body);
    if (!m) fault("a seed message does not decode");
    note_accepted();
    const std::string entry = w::dead_letter_entry("id", *m, "error \xff", 1, "node");
    if (entry.empty() || entry.front() != '{') fault("a dead-letter entry is no JSON object");
  }
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"watcher_records", run, seeds,
                         {"\"task_id\":", "\"task_type\":", "\"execute_at\":", "\"AfterBlocks\":", "\"AtTimestamp\":",
                          "\"Custom\":", "\"payload\":", "\"created_at\":", "\"retry_count\":", "null",
                          "\x08\0\0\0\0\0\0\0"}},
                  argc, argv);
}
