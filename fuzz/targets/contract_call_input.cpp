// The readers of a contract call's circuit input and of the two software-defined
// signature records, as a prove proxy receives them: byte 0 picks the reader, the rest is
// JSON text. What a reader accepts must write back to a value that reads as the same one.
#include "driver.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vyn_prover/sdc/circuit.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"

using namespace vyn_fuzz;
using vyn_core::record::Json;

namespace {

template <class Read, class Write>
void round_trip(const Json& j, Read read, Write write) {
  auto v = read(j);
  if (!v) return;
  note_accepted();
  // The written value goes back to the reader as a JSON value, without passing through text, so
  // this tests the reader and writer and not the parser.
  auto again = read(write(*v));
  // The two failures are kept apart so that a refusal reports the reader's own error. `fault` does
  // not return, so `*again` on the next line holds a value.
  if (!again) fault("a written value does not read back: " + again.error().message);
  if (!(*again == *v)) fault("a written value reads back as another value");
}

std::vector<Bytes> seeds() {
  // Puts the selector byte before the JSON text, as `run` expects.
  auto with = [](uint8_t kind, std::string_view text) {
    Bytes b{kind};
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  // The seeds are written by the library's own writers, so they follow the current member names.
  // The same call serves twice, alone for reader 0 and inside the witness for reader 2.
  vyn_exec::vm::ZorvikContractFunctionCircuitInput call;
  call.inputs = {field::GoldilocksField{1}, field::GoldilocksField{2}};
  call.outputs = {field::GoldilocksField{3}};
  vyn_prover::sdc::VSoftwareDefinedSignatureInput input;
  input.contract_id = 3;
  input.contract_state_tree_height = 8;
  input.session_proof_tree_height = 16;
  return {with(0, vyn_exec::vm::to_json_compact(call)), with(1, vyn_prover::sdc::to_json(input).dump()),
          with(2, vyn_prover::sdc::to_json(vyn_prover::sdc::VSoftwareDefinedSignatureWitnessInput{call}).dump())};
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  // Parsing comes before the choice of reader, so text that is not JSON ends here for all three.
  // The empty check above guards `subspan(1)`.
  auto parsed = vyn_rollup_utils::rpc::parse_json(text_of(bytes.subspan(1)));
  if (!parsed) return;
  const Json j(*parsed);
  // The remainder maps any first byte to a reader: 4 picks case 1, and 5 picks the default.
  switch (bytes[0] % 3) {
    case 0:
      // The writer is wrapped in a lambda because `to_json` is overloaded, and an overloaded name
      // cannot be deduced as a template argument.
      round_trip(j, vyn_exec::vm::contract_call_input_from_json,
                 [](const auto& v) { return vyn_exec::vm::to_json(v); });
      break;
    case 1:
      round_trip(j, vyn_prover::sdc::software_defined_input_from_json,
                 [](const auto& v) { return vyn_prover::sdc::to_json(v); });
      break;
    default:
      round_trip(j, vyn_prover::sdc::software_defined_witness_from_json,
                 [](const auto& v) { return vyn_prover::sdc::to_json(v); });
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The member names let mutations build or double fields of the nested records, and the numbers
  // try the edges of integer widths: 18446744073709551615 is the largest `uint64_t` and 256 is one
  // past a byte.
  return run_main(Target{"contract_call_input", run, seeds,
                         {"\"inputs\":", "\"outputs\":", "\"cmd_witnesses\":", "\"state_cmd\":", "\"witness\":",
                          "\"result\":", "\"session_proof_tree_root\":", "\"tx_input_ctx\":", "\"cfc_input\":",
                          "\"fn_def\":", "\"contract_state_tree_height\":", "\"force_four_align\":", "18446744073709551615",
                          "18446744069414584321", "256", "true"}},
                  argc, argv);
}
