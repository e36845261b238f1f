#pragma once
// The compiled form of a contract function and the step that turns a trace into it.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "vynlang_core/exec_context.hpp"
#include "vynlang_core/zvk/contract/state_cmd.hpp"
#include "vynlang_core/zvk/ops/records.hpp"

namespace vynlang_core {

struct ZVKFunctionCircuitDefinition {
  std::string name;
  std::uint32_t method_id = 0;
  std::vector<std::uint64_t> circuit_inputs;
  std::vector<std::uint64_t> circuit_outputs;
  std::vector<ZVKStateCmdU64> state_commands;
  std::vector<std::uint64_t> state_command_resolution_indices;
  std::vector<ZVKAssertEqInfoIndexed> assertions;
  std::vector<ZVKIndexedVarDef> definitions;
  friend bool operator==(const ZVKFunctionCircuitDefinition&, const ZVKFunctionCircuitDefinition&) = default;
};

// (data type << 32) | index
inline constexpr std::uint64_t typed_ref(ZVKBuiltInDataType t, std::uint64_t index) {
  return (static_cast<std::uint64_t>(t) << 32) | index;
}

// Kinds whose compiled inputs start with the node's constant word.
bool carries_constant_word(ZVKOpType op);

// The function's state commands as they run in a contract of state tree height
// `running_height`. A source names the running contract by `__ctx_get_contract_id()`
// before any height is known, so a read of it (another user's state in it, or the own
// state read as another contract's) takes the contract's own height here, whatever
// height the command was traced with; the evaluator and the circuit both read through
// this.
std::vector<ZVKStateCmdU64> state_commands_at_height(const ZVKFunctionCircuitDefinition& f, std::uint8_t running_height);

class VYNCompileResult {
 public:
  static ZVKResult<ZVKFunctionCircuitDefinition> compile_exec(std::string name, std::uint32_t method_id,
                                                              const VExecContext& ctx,
                                                              std::span<const SymFeltRef> outputs);
  ZVKResult<bool> compile(const VExecContext& ctx, std::span<const SymFeltRef> outputs);
  // Emits what the value still needs, post-order, on an explicit stack (chains of any depth).
  ZVKResult<std::uint64_t> injest_sfr(const SymFeltStore& store, const SymFeltRef& r);
  ZVKResult<bool> injest_state_cmd(const SymFeltStore& store, const ZVKStateCmdSym& cmd);

  std::vector<std::uint64_t> circuit_inputs, circuit_outputs, state_command_resolution_indices;
  std::vector<ZVKStateCmdU64> state_commands;
  std::vector<ZVKAssertEqInfoIndexed> assertions;
  std::vector<ZVKIndexedVarDef> definitions;

 private:
  // Where the typed reference of one value is kept once it is emitted.
  struct Slot {
    std::uint64_t* emitted;
    ZVKOpType op;
    std::uint32_t node;  // store position, NONE for an inline value
  };
  struct Frame {
    SymFeltRef ref;
    std::uint32_t node;      // store position, NONE for an inline value
    ZVKOpType op;
    std::size_t next;        // next operand to emit
    std::size_t child_base;  // where this frame's operand references start in `refs_`
  };
  ZVKResult<Slot> slot_of(const SymFeltStore& store, const SymFeltRef& r);
  std::uint64_t emit(const SymFeltStore& store, const SymFeltRef& r, const Slot& slot,
                     std::span<const std::uint64_t> children);

  std::array<std::uint64_t, 8> counters_{};
  // Emitted references: stored nodes by store position, inline values through a small index.
  std::vector<std::uint64_t> stored_refs_;
  SymFeltRefIndex inline_index_;
  std::vector<std::uint64_t> inline_refs_;
  std::vector<Frame> stack_;
  std::vector<std::uint64_t> refs_;
};

nlohmann::ordered_json to_json(const ZVKFunctionCircuitDefinition& f);
std::string to_json_text(const ZVKFunctionCircuitDefinition& f);
std::vector<std::uint8_t> to_cbor(const ZVKFunctionCircuitDefinition& f);
ZVKResult<ZVKFunctionCircuitDefinition> read_function(const SerdeValue& v);
ZVKResult<ZVKFunctionCircuitDefinition> read_function_json(std::string_view text);
ZVKResult<ZVKFunctionCircuitDefinition> read_function_cbor(std::span<const std::uint8_t> bytes);

}  // namespace vynlang_core
