/*
 * Packs a circuit definition into a contract code record as CBOR and unpacks it again, with the
 * record's input and output counts taken from the circuit's lists.
 */
#include "vynlang_core/zvk/vm/code_definition.hpp"

namespace vynlang_core {

vyn_data::vdata::ContractFunctionCodeDefinition zorvik_fc_to_cfc_code_definition(const ZVKFunctionCircuitDefinition& f) {
  vyn_data::vdata::ContractFunctionCodeDefinition d;
  d.method_id = f.method_id;
  d.num_inputs = static_cast<std::uint32_t>(f.circuit_inputs.size());
  d.num_outputs = static_cast<std::uint32_t>(f.circuit_outputs.size());
  d.vm_type = ZVK_VM_TYPE;
  d.code = to_cbor(f);
  return d;
}

ZVKResult<ZVKFunctionCircuitDefinition> cfc_code_definition_to_zorvik_fc(
    const vyn_data::vdata::ContractFunctionCodeDefinition& def) {
  auto f = read_function_cbor(def.code);
  // Keeps the decoder's own message and puts the context in front.
  if (!f) return zvk_decode_error("error deserializing zorvik function definition " + f.error().message);
  return f;
}

}  // namespace vynlang_core
