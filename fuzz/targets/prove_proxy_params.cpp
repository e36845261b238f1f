// The parameter readers of the prove proxy and its client's reader of the circuit
// description: byte 0 picks the reader, the rest is JSON text. What a reader accepts must
// write back to a value that reads as the same value. Beside them, the reader of a code
// hash text and the count a call's cost is weighed by.
#include "driver.hpp"
#include "vyn_data/ups/step_inputs.hpp"
#include "vyn_prover/local/native/common_data.hpp"
#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_prover/local/native/wire.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"

using namespace vyn_fuzz;
namespace native = vyn_prover::local::native;
namespace wire = vyn_prover::local::native::wire;
using vyn_rollup_utils::rpc::Json;

namespace {

// Reads a value, writes it and reads it again. The two values are compared, not the texts, so a
// reader may accept several spellings of one value as long as what it writes leads back to the
// same one.
template <class T>
void round_trip(const Json& j) {
  auto v = wire::read<T>(j);
  if (!v) return;
  note_accepted();
  auto again = wire::read<T>(wire::write(*v));
  // The comparison below dereferences again, so it relies on fault not returning.
  if (!again) fault("a written value does not read back: " + again.error());
  if (!(*again == *v)) fault("a written value reads back as another value");
}

std::vector<Bytes> seeds() {
  // Puts the byte that picks the reader in front of the text, the layout run takes apart.
  auto with = [](uint8_t kind, std::string_view text) {
    Bytes b{kind};
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  native::LocalCommonCircuitsData data;
  // The cap gets two entries, and the call below two inputs, so that these seeds carry lists with
  // elements to change.
  data.ups_start.verifier_config.constants_sigmas_cap.resize(2);
  vyn_exec::vm::ZorvikContractFunctionCircuitInput call;
  call.inputs = {field::GoldilocksField{1}, field::GoldilocksField{2}};
  // The first argument of each seed has to stay in step with the reader numbers in run; a seed
  // under another number would reach the wrong reader and most likely be refused early.
  return {with(0, native::common_circuits_data_text(data)),
          with(1, wire::write(call).dump()),
          with(2, wire::write(vyn_data::ups::UPSEndCapFromProofTreeGadgetInput{}).dump()),
          with(3, wire::write(vyn_data::ups::UPSStartStepInput{}).dump()),
          with(4, wire::write(vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature{}).dump()),
          with(5, wire::write(vyn_data::vdata::ContractCodeDefinition{}).dump()),
          with(6, native::code_hash_text(native::ContractCodeHash{})),
          with(7, R"([7, {"state_tree_height": 16, "functions": [{}, {}]}])")};
}

void run(std::span<const uint8_t> bytes) {
  // Without a first byte there is no reader to pick, and subspan(1) would be out of range.
  if (bytes.empty()) return;
  const std::string_view text = text_of(bytes.subspan(1));
  // Taken modulo 8, every byte value picks some reader: 6, 14 and 22 all lead here. This case
  // comes before the JSON parsing because a code hash is bare text, not JSON.
  if (bytes[0] % 8 == 6) {
    auto hash = native::code_hash_from_text(text);
    if (!hash) return;
    note_accepted();
    // Checks the length of the input itself; the round trip below would not notice a reader that
    // ignored extra or absent digits.
    if (text.size() != 64) fault("a code hash of other than 64 digits was read");
    auto again = native::code_hash_from_text(native::code_hash_text(*hash));
    if (!again || *again != *hash) fault("a code hash does not read back");
    return;
  }
  // The circuit description has its own reader that takes text, so it too skips the shared JSON
  // parsing below.
  if (bytes[0] % 8 == 0) {
    auto d = native::common_circuits_data_from_text(text);
    if (!d) return;
    note_accepted();
    auto again = native::common_circuits_data_from_text(native::common_circuits_data_text(*d));
    if (!again || !(*again == *d)) fault("the circuit description does not read back");
    return;
  }
  auto j = vyn_rollup_utils::rpc::parse_json(text);
  if (!j) return;
  if (bytes[0] % 8 == 7) {
    note_accepted();
    // The list is looked for at position 1 or under either spelling of the name. Any JSON value
    // gets this far, such as {} or null, and the count must still be at least 1, so that no call
    // is weighed as nothing.
    const size_t n = native::counted_elements(*j, 1, {"contract_code", "contractCode"}, "functions");
    if (n == 0) fault("a cost counted no element");
    return;
  }
  // Readers 0, 6 and 7 have returned by now, which leaves 1 to 5, and default stands for 5. A new
  // reader number needs a larger modulus in all of these tests.
  switch (bytes[0] % 8) {
    case 1: round_trip<vyn_exec::vm::ZorvikContractFunctionCircuitInput>(*j); break;
    case 2: round_trip<vyn_data::ups::UPSEndCapFromProofTreeGadgetInput>(*j); break;
    case 3: round_trip<vyn_data::ups::UPSStartStepInput>(*j); break;
    case 4: round_trip<vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature>(*j); break;
    default: round_trip<vyn_data::vdata::ContractCodeDefinition>(*j); break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Of the two large numbers, 18446744069414584321 is the order of the Goldilocks field, the first
  // integer that is no longer a reduced field value, and 18446744073709551615 is the largest that
  // fits 64 bits.
  return run_main(Target{"prove_proxy_params", run, seeds,
                         {"\"inputs\":", "\"outputs\":", "\"cmd_witnesses\":", "\"state_cmd\":", "\"witness\":",
                          "\"session_proof_tree_root\":", "\"tx_input_ctx\":", "\"siblings\":", "\"fingerprint\":",
                          "18446744073709551615", "18446744069414584321", "\"ffffffff\""}},
                  argc, argv);
}
