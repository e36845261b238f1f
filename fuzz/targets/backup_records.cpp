// The backup objects read back from object storage: change sets and recovery indexes.
#include "driver.hpp"
#include "vyn_node/backup/records.hpp"

using namespace vyn_fuzz;
using namespace vyn_node::backup;

namespace {

std::vector<Bytes> seeds() {
  // One seed for each of the four record shapes. They carry no selector byte, because `run` gives
  // the whole input to every reader.
  return {bytes_of(R"({"checkpoint_id":7,"timestamp":1,"pair_to_set":[[[1,2],[9]]],"removed_keys":[[3,4]]})"),
          bytes_of(R"({"checkpoint_id":7,"realm_id":3,"timestamp":1,"pair_to_set":[],"removed_keys":[]})"),
          bytes_of(R"({"latest_checkpoint":3,"last_update_timestamp":9,"checkpoints_available":[1,2,3]})"),
          bytes_of(R"({"realm_id":2,"latest_checkpoint":3,"last_update_timestamp":9,"checkpoints_available":[]})")};
}

std::vector<Bytes> large() {
  std::string big = R"({"checkpoint_id":1,"timestamp":2,"pair_to_set":[)";
  // The comma goes before every pair but the first. One operand must be a `std::string`, as two
  // literals cannot be joined with `+`. The 20000 pairs of 33 characters come to about 680 KB of
  // text.
  for (int i = 0; i < 20000; ++i) big += (i ? "," : "") + std::string("[[1,2,3,4,5,6,7,8],[255,0,255,0]]");
  return {bytes_of(big + R"(],"removed_keys":[]})")};
}

// What a reader accepts writes back to a text it reads as the same record.
template <class Read>
void round_trip(std::string_view text, Read read) {
  auto r = read(text);
  if (!r) return;
  note_accepted();
  // `to_json` is chosen by the type of the record just read, so one template serves all four
  // readers.
  auto again = read(to_json(*r));
  if (!again || !(*again == *r)) fault("a read backup record does not survive its written form");
}

// The readers are tried independently, so a text that several of them accept is checked and
// counted once for each.
void run(std::span<const uint8_t> bytes) {
  const auto text = text_of(bytes);
  round_trip(text, checkpoint_backup_from_json);
  round_trip(text, realm_checkpoint_backup_from_json);
  // The lambda fixes the call to a text alone. A bare function name would lose any default
  // arguments and could not be deduced if it were overloaded.
  round_trip(text, [](std::string_view t) { return recovery_info_from_json(t); });
  round_trip(text, [](std::string_view t) { return realm_recovery_info_from_json(t); });
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"backup_records", run, seeds,
                         {"\"checkpoint_id\":", "\"realm_id\":", "\"timestamp\":", "\"pair_to_set\":",
                          "\"removed_keys\":", "\"latest_checkpoint\":", "\"last_update_timestamp\":",
                          "\"checkpoints_available\":", "256", "-1", "18446744073709551616", "4294967296", "[", "]"},
                         large},
                  argc, argv);
}
