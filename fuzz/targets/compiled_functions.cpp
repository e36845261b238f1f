// Compiled contract functions and state commands from deployed contracts: CBOR items and
// sequences, functions in CBOR and JSON, state commands in CBOR and JSON. The first byte
// picks the reader; whatever is read writes back and reads again to the same value.
#include "driver.hpp"
#include "vynlang_core/zvk/ops/cbor.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

using namespace vyn_fuzz;
using namespace vynlang_core;

namespace {

ZVKFunctionCircuitDefinition sample_function() {
  ZVKFunctionCircuitDefinition f;
  f.name = "transfer";
  f.method_id = 0xAE489A2F;
  // The indices hang together: values 0 and 1 are the inputs, the definition below makes value 2
  // their sum, and value 2 is the output.
  f.circuit_inputs = {typed_ref(ZVKBuiltInDataType::Target, 0), typed_ref(ZVKBuiltInDataType::Target, 1)};
  f.circuit_outputs = {typed_ref(ZVKBuiltInDataType::Target, 2)};
  f.definitions = {ZVKIndexedVarDef{ZVKBuiltInDataType::Target, 2, ZVKOpType::Add,
                                    {typed_ref(ZVKBuiltInDataType::Target, 0), typed_ref(ZVKBuiltInDataType::Target, 1)}}};
  // The assertion compares the sum with the first input, which holds only when the second input is
  // zero. That does not matter here, as the function is only written and read, never run.
  f.assertions = {ZVKAssertEqInfoIndexed{typed_ref(ZVKBuiltInDataType::Target, 2),
                                         typed_ref(ZVKBuiltInDataType::Target, 0), "sum"}};
  return f;
}

std::vector<Bytes> seeds() {
  // The tag is the first byte that `run` reduces modulo 6 to pick a reader, so a tag must match
  // the format of its body.
  auto tagged = [](uint8_t tag, const Bytes& body) {
    Bytes b{tag};
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  const auto f = sample_function();
  // Tags 2 and 0 carry the same CBOR bytes, once for the function reader and once for the plain
  // item decoder.
  return {
      tagged(2, to_cbor(f)),
      tagged(3, bytes_of(to_json_text(f))),
      tagged(0, to_cbor(f)),
      tagged(1, Bytes{0x01, 0x82, 0x01, 0x02, 0x9f, 0x01, 0xff}),  // a sequence, an indefinite array
      tagged(5, bytes_of(R"({"type":"SetContractStateSlotHash","condition":1,"slot_index":2,"value":[3,4,5,6]})")),
      tagged(5, bytes_of(R"(["GetSelfUserCurrentContractStateSlotRange",9,3])")),
      tagged(0, Bytes{0x9b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),  // a count far past the input
  };
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const auto body = bytes.subspan(1);
  switch (bytes[0] % 6) {
    // Nothing is compared for the two plain decoders. They only have to return, whether with items
    // or an error, and they do not count as accepted.
    case 0: (void)cbor::decode_one(body); break;
    case 1: (void)cbor::decode_sequence(body); break;
    case 2:
    case 3: {
      // Both readers give the same type, so the checks below hold for either source.
      auto f = bytes[0] % 6 == 2 ? read_function_cbor(body) : read_function_json(text_of(body));
      if (!f) return;
      note_accepted();
      // A function is written in both formats whichever one it came from, so one read from JSON
      // must also survive CBOR, and the other way round.
      auto again = read_function_cbor(to_cbor(*f));
      if (!again || !(*again == *f)) fault("a compiled function reads back otherwise from CBOR");
      auto from_json = read_function_json(to_json_text(*f));
      if (!from_json || !(*from_json == *f)) fault("a compiled function reads back otherwise from JSON");
      break;
    }
    default: {
      // Only 4 and 5 reach this case: 4 reads CBOR and 5 reads JSON.
      auto c = bytes[0] % 6 == 4 ? read_state_cmd_cbor(body) : read_state_cmd_json(text_of(body));
      if (!c) return;
      note_accepted();
      // A command from either format goes through CBOR. The two values are then compared by their
      // compact JSON text, which runs the JSON writer too.
      auto again = read_state_cmd_cbor(to_cbor(*c));
      if (!again || to_json_compact(*again) != to_json_compact(*c)) fault("a state command reads back otherwise");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The quoted names are for the JSON readers, and the raw bytes let mutations change the
  // structure of CBOR inputs.
  return run_main(Target{"compiled_functions", run, seeds,
                         {"\"type\":", "\"condition\":", "\"definitions\":", "\"inputs\":", "\xa1", "\x9f", "\xff",
                          "\x1b\xff\xff\xff\xff\xff\xff\xff\xff"}},
                  argc, argv);
}
