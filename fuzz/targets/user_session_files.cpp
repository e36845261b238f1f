// The user tool's own files: a batch of contract calls (first byte 'b') or a worker's job
// tracker (any other first byte). Whatever is read writes back as a text that reads again
// alike; deep nesting and repeats are refused, never a crash.
#include <nlohmann/json.hpp>

#include "driver.hpp"
#include "vyn_prover/local/args/args.hpp"

using namespace vyn_fuzz;
namespace args = vyn_prover::local::args;

namespace {

// Each call becomes an object whose members keep the order given here, because ordered_json does
// not sort keys. A batch therefore has one text per value, which the text comparison in run
// depends on. Starting from array() makes an empty batch dump as [] and not as null.
std::string write_calls(const std::vector<args::ContractCallArgs>& calls) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& c : calls) {
    nlohmann::ordered_json inputs = nlohmann::ordered_json::array();
    for (const auto& v : c.inputs) inputs.push_back(v.value);
    out.push_back({{"contract_id", c.contract_id}, {"method_name", c.method_name}, {"inputs", inputs}});
  }
  return out.dump();
}

// Checkpoint ids become decimal strings, since JSON object keys must be strings: id 1 is written
// as "1" however the input spelled it. Starting from object() keeps a tracker without jobs at {}
// where a default value would dump null.
nlohmann::ordered_json write_jobs(const args::CheckpointJobs& jobs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [id, texts] : jobs) out[std::to_string(id)] = texts;
  return out;
}

std::string write_tracker(const args::WorkerJobTracker& t) {
  nlohmann::ordered_json realms = nlohmann::ordered_json::array();
  for (const auto& r : t.realms) realms.push_back({{"id", r.id}, {"checkpoints", write_jobs(r.checkpoints)}});
  return nlohmann::ordered_json{{"coordinator", write_jobs(t.coordinator)}, {"realms", realms}}.dump();
}

std::vector<Bytes> seeds() {
  // The second batch orders its members differently from write_calls and carries an extra x, so
  // its rewritten text differs from the input. The tracker seeds cover both an object and a
  // positional array.
  return {bytes_of("b[]"), bytes_of("b[{\"inputs\":[],\"method_name\":\"m\",\"contract_id\":0,\"x\":{\"y\":[1]}}]"),
          bytes_of("t{\"coordinator\":{},\"realms\":[]}"),
          bytes_of("t[{\"18446744073709551615\":[\"a\"],\"+1\":[]},[{\"id\":4294967295,\"checkpoints\":{\"1\":[\"b\"],\"1\":[]}}]]")};
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::string_view text = text_of(bytes.subspan(1));
  if (bytes[0] == 'b') {
    auto calls = args::read_contract_calls(text);
    if (!calls) return;
    note_accepted();
    for (const auto& call : *calls)
      for (const auto& input : call.inputs)
        if (input.value >= field::GoldilocksField::ORDER) fault("a call input at or past the modulus was taken");
    // The input may be spelled in many ways, so it is not compared with this text; only the first
    // and second writings must match. The checks rely on fault not returning, as *again is
    // dereferenced right after a failed read would be reported.
    const std::string written = write_calls(*calls);
    auto again = args::read_contract_calls(written);
    if (!again || !(*again == *calls)) fault("a batch does not survive its file form");
    if (write_calls(*again) != written) fault("a batch has two file forms");
    return;
  }
  auto tracker = args::read_worker_job_tracker(text);
  if (!tracker) return;
  note_accepted();
  // Same two steps as for a batch: equal values first, then equal texts, which also catches a
  // difference that operator== does not look at.
  const std::string written = write_tracker(*tracker);
  auto again = args::read_worker_job_tracker(written);
  if (!again || !(*again == *tracker)) fault("a tracker does not survive its file form");
  if (write_tracker(*again) != written) fault("a tracker has two file forms");
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"user_session_files", run, seeds,
                         {"\"contract_id\":", "\"method_name\":", "\"inputs\":", "\"coordinator\":", "\"realms\":", "\"id\":",
                          "\"checkpoints\":", "18446744073709551616", "4294967296", "-1", "1.5", "{}", "[]", "[[[[[[[["}},
                  argc, argv);
}
