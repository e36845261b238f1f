// Every vyn_core record's JSON reader: first byte the record type, the rest the text.
#include "records.hpp"

using namespace vyn_fuzz;
using namespace vyn_core;

namespace {

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  for (size_t i = 0; i < RECORD_TYPES; ++i)
    with_record_type(i, [&]<class T>() {
      // The tag is the type's index in RecordTypes, which run takes modulo RECORD_TYPES, so each
      // seed reaches the reader of the type that wrote it.
      Bytes b{static_cast<uint8_t>(i)};
      auto text = to_json_string(T{});
      b.insert(b.end(), text.begin(), text.end());
      out.push_back(std::move(b));
    });
  return out;
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  // With exceptions off, malformed text yields a discarded value instead of a throw, so it must be
  // ruled out before any record reader sees it.
  auto j = record::Json::parse(text_of(bytes.subspan(1)), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return;
  // The tuple holds 15 types, so byte 17 selects index 2, the same reader as byte 2.
  with_record_type(bytes[0] % RECORD_TYPES, [&]<class T>() {
    auto v = from_json_value<T>(j);
    if (v) note_accepted(), check_round_trips(*v);
  });
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"records_json", run, seeds,
                         {"\"slots\":", "\"precompiles\":", "\"contracts\":", "\"users\":", "\"0\":", "\"01\":",
                          "null", "true", "[", "]", "{", "}", ","}},
                  argc, argv);
}
