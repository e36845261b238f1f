// Damaged compiled functions given to the contract function circuit's builder: the body
// is written into a circuit builder (no build, no proof). Every definition either builds
// or gives an error value; none may abort. The first byte picks the state tree height
// (some above what a contract can have), the rest is the function's JSON text.
#include "driver.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vyn_prover/zvk/vm/compile.hpp"

using namespace vyn_fuzz;
using namespace vynlang_core;

namespace {

// References to a function's values hold a kind in the upper 32 bits and an index in the lower:
// T(2) is 2, B(0) is 4294967296 and H(0) is 12884901888. The last two are also in main's
// dictionary, so mutation can put them in the text.
constexpr std::uint64_t T(std::uint64_t i) { return i; }
constexpr std::uint64_t B(std::uint64_t i) { return (1ull << 32) | i; }
constexpr std::uint64_t H(std::uint64_t i) { return (3ull << 32) | i; }

ZVKIndexedVarDef def(ZVKOpType op, std::vector<std::uint64_t> in = {}) { return {get_data_type(op), 0, op, std::move(in)}; }

// A small function whose parts refer to each other correctly, so that damage to one number reaches
// the builder's checks. Indices count within a kind: T(4) is the Add, after InputTarget, the
// constants 2 and 0, and TargetAt.
ZVKFunctionCircuitDefinition sample() {
  using O = ZVKOpType;
  using K = ZVKStateCmdKind;
  ZVKFunctionCircuitDefinition f;
  f.name = "sample";
  f.method_id = 7;
  f.circuit_inputs = {0, 1};
  f.definitions = {def(O::InputTarget, {0}), def(O::Constant, {2}), def(O::ConstantTrue),
                   def(O::GetStateCommandResultHash, {0}), def(O::Constant, {0}), def(O::TargetAt, {H(0), T(2)}),
                   def(O::Add, {T(0), T(3)}), def(O::U32InputTarget, {1}), def(O::U32ShiftLeft, {(2ull << 32), (2ull << 32)}),
                   def(O::SplitBits, {64, T(4)}), def(O::GetStateCommandResultArray, {1})};
  f.state_commands = {ZVKStateCmdU64{K::GetSelfUserCurrentContractStateSlotHash, {T(1)}, 0, 0, 0},
                      ZVKStateCmdU64{K::GetSelfUserCurrentContractStateSlotRange, {T(1)}, 5, 0, 0},
                      ZVKStateCmdU64{K::SetContractStateSlotHash, {B(0), T(1), T(4), T(4), T(4), T(4)}, 0, 0, 0},
                      ZVKStateCmdU64{K::GetOtherUserContractStateSlotSingle, {T(0), T(1), T(1)}, 0, 0, 8},
                      ZVKStateCmdU64{K::GetCheckpointLeafStats, {T(0)}, 0, 0, 0}};
  // One position among the eleven definitions for each state command. Command 0 stands at 3, the
  // definition that reads its hash; command 1 at 9, before definition 10 reads its array; the last
  // two at 11, past the end.
  f.state_command_resolution_indices = {3, 9, 10, 11, 11};
  f.circuit_outputs = {T(4)};
  // Compares a value with itself, so it holds for whatever inputs the function gets.
  f.assertions = {ZVKAssertEqInfoIndexed{T(4), T(4), "same"}};
  return f;
}

std::vector<Bytes> seeds() {
  const auto tagged = [](uint8_t tag, const std::string& text) {
    Bytes b{tag};
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  auto f = sample();
  auto short_r = f;
  // Seven entries for five commands, all 0: the table's length no longer matches, and its
  // positions come before the definitions the commands use.
  short_r.state_command_resolution_indices = {0, 0, 0, 0, 0, 0, 0};
  // The height is the tag modulo 40, so 40 means 0, like the last seed's tag. That last function
  // outputs B(0) without defining anything.
  return {tagged(8, to_json_text(f)), tagged(40, to_json_text(f)), tagged(16, to_json_text(short_r)),
          tagged(0, R"({"name":"f","method_id":1,"circuit_inputs":[],"circuit_outputs":[4294967296],)"
                    R"("state_commands":[],"state_command_resolution_indices":[],"assertions":[],"definitions":[]})")};
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  auto f = read_function_json(text_of(bytes.subspan(1)));
  if (!f) return;
  // Large bodies only cost time; damage shows in small ones.
  if (f->definitions.size() > 256 || f->state_commands.size() > 64 || f->circuit_inputs.size() > 256) return;
  // The counts above do not bound the work alone: a command's length is a mere number, so a short
  // text can ask for a huge range.
  for (const auto& c : f->state_commands)
    if (c.length > 64 || c.operands.size() > 256) return;
  note_accepted();
  varnak2::CircuitBuilder builder(vyn_prover::zvk::function_circuit_config());
  // The builder gets exactly as many targets as the function declares inputs, so a definition
  // naming a higher input is the function's own damage and not a mismatch made here.
  auto inputs = builder.new_virtual_targets(f->circuit_inputs.size());
  // Heights run from 0 to 39. An error value in g is a proper answer; only a built function with a
  // different number of outputs is a fault.
  auto g = vyn_prover::zvk::VYNContractFunctionBuilderGadget::add_virtual_to(builder, *f, bytes[0] % 40, 16, inputs, false);
  if (g && g->outputs.size() != f->circuit_outputs.size()) fault("a built function lost an output");
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"function_circuit", run, seeds,
                         {"\"op_type\":", "\"inputs\":", "\"state_commands\":", "\"type\":", "4294967296", "12884901888",
                          "\"state_command_resolution_indices\":"}},
                  argc, argv);
}
