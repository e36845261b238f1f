// The API service's readers of client text: the telemetry body and reply, the feeds'
// filter messages and RFC 3339 times. First byte picks the reader, the rest is the text.
#include "driver.hpp"
#include "vyn_api_services/feeds.hpp"
#include "vyn_api_services/models/models.hpp"

using namespace vyn_fuzz;
using namespace vyn_api_services;

namespace {

// This payload fills both event lists, so mutations begin from text that already has the nested
// job id, metadata and time fields. The times differ on purpose in form: one has a fraction and a
// +02:00 offset, the others end in Z.
constexpr const char* kPayload =
    R"({"worker_events":[{"id":"123e4567-e89b-12d3-a456-426614174000","realm_id":-3,"public_key":"k","status":"COMPLETED",)"
    R"("source":"REALM","job_id":{"topic":0,"goal_id":7,"circuit_type":12,"group_id":1,"sub_group_id":2,"task_index":3,)"
    R"("data_type":8,"data_index":4},"checkpoint_id":7,"duration":5,"metadata":{"a":[1,2]},)"
    R"("timestamp":"2025-06-15T10:30:00.123+02:00","created_at":"2025-06-15T08:30:00Z","updated_at":"2025-06-15T08:30:00Z",)"
    R"("event_id":"hpkdkjdsa6omN2byjCIkIfu8PvejAHKM"}],)"
    R"("user_events":[{"user_id":"u","public_key":"k","tx_type":"GUTA","metadata":null,)"
    R"("timestamp":"2025-01-01T00:00:00Z","created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:00Z"}]})";

// Small enough for the inputs to cross them.
const FeedFilterBounds kBounds{4, 64};

std::vector<Bytes> seeds() {
  // Puts the reader's number in front of the text, where `run` takes it off again. The braces
  // matter: `Bytes b{kind}` is one byte holding `kind`, while parentheses would make `kind` zero
  // bytes.
  auto with = [](uint8_t kind, std::string_view text) {
    Bytes b{kind};
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  // Each of the five readers has at least one seed, so none depends on a mutation of the first
  // byte to be reached.
  return {with(0, kPayload), with(0, "[[],null]"),
          with(0, R"({"checkpoint_commits":[{"checkpoint_id":3,"completed_jobs":[[0,3,8,0,0,1,0,0]],"aggregates":2,)"
                  R"("timestamp":"2025-08-01T12:00:00Z","event_id":"e"}]})"), with(1, R"({"success":true,"processed_count":3})"),
          with(2, R"({"filters":{"realm_id":"7","worker_pubkey":["a"]}})"), with(3, R"([["u"]])"),
          with(4, "2024-02-29T23:59:59.999999999-01:30")};
}

void run(std::span<const uint8_t> bytes) {
  // An empty input has no selector, and both `subspan(1)` and `bytes[0]` need at least one byte.
  if (bytes.empty()) return;
  const std::string_view text = text_of(bytes.subspan(1));
  // The remainder gives every byte value a reader, so a mutated selector is never wasted: 7 picks
  // case 2 and 255 picks case 0.
  switch (bytes[0] % 5) {
    case 0: {
      auto p = models::telemetry_payload_from_text(text);
      if (!p) return;
      note_accepted();
      // The check compares values, not texts, because an accepted input may differ from the
      // written form in spacing or member order.
      auto again = models::telemetry_payload_from_text(models::to_json_text(*p));
      if (!again || !(*again == *p)) fault("telemetry payload does not read back what it writes");
      (void)models::debug_string(*p, models::DebugStyle::Pretty);
      // The results are dropped: these calls are here to run the writers on accepted data. An
      // absent list becomes an empty one, and the loop keeps the temporary from `value_or` alive
      // until it ends.
      for (const auto& e : p->worker_events.value_or(std::vector<models::WorkerEvent>{}))
        (void)models::to_sorted_json(models::to_json(e)).dump();
      return;
    }
    case 1: {
      auto r = models::telemetry_response_from_text(text);
      if (!r) return;
      auto again = models::telemetry_response_from_text(models::to_json_text(*r));
      if (!again || !(*again == *r)) fault("telemetry response does not read back what it writes");
      return;
    }
    case 2: {
      auto f = parse_worker_event_configuration(text, kBounds);
      if (!f) return;
      note_accepted();
      // Adds up the realm id and all keys, since the byte bound covers them together: realm id "7"
      // with the one key "a" counts 2. Inside this case the name `bytes` hides the input span.
      size_t bytes = f->realm_id ? f->realm_id->size() : 0;
      for (const auto& k : f->worker_pubkey.value_or(WorkerKeySet{})) bytes += k.size();
      // Both bounds are inclusive: a filter exactly at a bound passes, and one key or one byte
      // more is a fault.
      if ((f->worker_pubkey && f->worker_pubkey->size() > kBounds.max_keys) || bytes > kBounds.max_bytes)
        fault("worker filters past their bounds were accepted");
      return;
    }
    case 3: {
      auto f = parse_user_event_configuration(text, kBounds);
      if (!f) return;
      note_accepted();
      // This filter holds a single string, so only the byte bound applies.
      if (f->user_id && f->user_id->size() > kBounds.max_bytes) fault("a user filter past its bound was accepted");
      return;
    }
    default: {
      auto t = models::parse_rfc3339(text);
      if (!t) return;
      note_accepted();
      // Compares the two parsed times, so the writer is free to spell the same time otherwise than
      // the input did.
      auto again = models::parse_rfc3339(models::format_rfc3339(*t));
      if (!again || *again != *t) fault("time does not read back what it writes");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"api_telemetry", run, seeds,
                         {"\"worker_events\":", "\"user_events\":", "\"checkpoint_commits\":", "\"completed_jobs\":",
                          "\"status\":", "\"job_id\":", "\"filters\":",
                          "\"realm_id\":", "\"event_id\":", "\"worker_pubkey\":", "null", "[", "]", "{", "}", ",",
                          "Z", "+00:00", ".999999999"}},
                  argc, argv);
}
