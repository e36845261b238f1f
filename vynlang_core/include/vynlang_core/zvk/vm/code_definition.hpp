#pragma once
// A compiled function inside a deployed contract's code definition (CBOR, vm type 1).

#include "vyn_data/vdata/records.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace vynlang_core {

inline constexpr std::uint32_t ZVK_VM_TYPE = 1;

vyn_data::vdata::ContractFunctionCodeDefinition zorvik_fc_to_cfc_code_definition(const ZVKFunctionCircuitDefinition& f);
// Deployed code is outside data: malformed bytes give an error value, never a partial result.
ZVKResult<ZVKFunctionCircuitDefinition> cfc_code_definition_to_zorvik_fc(
    const vyn_data::vdata::ContractFunctionCodeDefinition& def);

}  // namespace vynlang_core
