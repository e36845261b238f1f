// Proving jobs of the task queues: the job message (compact binary, as it sits in a layer
// queue, and JSON, as it travels to a worker), its status record and the task-id forms.
// The first byte picks the reader; whatever is read must write back and read again alike.
#include <algorithm>

#include "driver.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

using namespace vyn_fuzz;
using namespace vyn_store::queue::task_queue;

namespace {

VJob sample_job(bool with_parent) {
  VJob j;
  j.job_id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
  j.job_id.task_index = 5;
  if (with_parent) {
    j.parent = j.job_id;
    j.parent->task_index = 2;
  }
  j.layer_id = parse_task_id("0192d7c4-55aa-7c3e-9a4b-112233445566").value();
  j.msg_id = with_parent ? "m1" : "";
  return j;
}

std::vector<Bytes> seeds() {
  auto tagged = [](uint8_t tag, const Bytes& body) {
    Bytes b{tag};
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  VJobStatus done = VJobStatus::new_processing(sample_job(false).job_id, "worker-1");
  done.mark_completed();
  return {
      tagged(0, sample_job(true).to_bytes()),
      tagged(0, sample_job(false).to_bytes()),
      tagged(1, bytes_of(sample_job(true).to_json_text())),
      tagged(1, bytes_of(R"(["0x00", "0192d7c4-55aa-7c3e-9a4b-112233445566", null])")),
      tagged(2, done.to_bytes().value()),
      tagged(3, bytes_of("0192D7C4-55AA-7C3E-9A4B-112233445566")),
  };
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const auto body = bytes.subspan(1);
  switch (bytes[0] % 4) {
    case 0: {
      auto j = VJob::from_bytes(body);
      if (!j) return;
      note_accepted();
      auto again = VJob::from_bytes(j->to_bytes());
      if (!again || !(*again == *j)) fault("a job does not survive its binary form");
      break;
    }
    case 1: {
      auto j = VJob::from_json_text(text_of(body));
      if (!j) return;
      note_accepted();
      auto again = VJob::from_json_text(j->to_json_text());
      if (!again || !(*again == *j)) fault("a job does not survive its JSON form");
      (void)j->display();
      break;
    }
    case 2: {
      auto s = VJobStatus::from_bytes(body);
      if (!s) return;
      note_accepted();
      auto b = s->to_bytes();
      if (!b) fault("a status that was read cannot be written");
      auto again = VJobStatus::from_bytes(*b);
      if (!again || !(*again == *s)) fault("a status does not survive its binary form");
      (void)s->debug_string();
      break;
    }
    default: {
      auto id = parse_task_id(text_of(body));
      auto raw = task_id_from_bytes(body);
      if (id) note_accepted();
      if (raw) {
        const auto b = task_id_bytes(*raw);
        if (!std::equal(b.begin(), b.end(), body.begin(), body.end())) fault("a task id writes back to other bytes");
      }
    }
  }
}

// A job of 100,000 fields, each read once: the reader of the JSON form stays linear.
std::vector<Bytes> large() {
  std::string text = "{";
  for (int i = 0; i < 100'000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("job_id":["0x00"],"layer_id":"0192d7c4-55aa-7c3e-9a4b-112233445566"})";
  Bytes b{1};
  b.insert(b.end(), text.begin(), text.end());
  return {b};
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"task_jobs", run, seeds,
                         {"\"job_id\":", "\"layer_id\":", "\"parent\":", "\"msg_id\":", "null", "\x10\0\0\0\0\0\0\0",
                          "\xff\xff\xff\xff\xff\xff\xff\xff"},
                         large},
                  argc, argv);
}
