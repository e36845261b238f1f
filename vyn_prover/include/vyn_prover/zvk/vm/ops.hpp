#pragma once
// The operation builder: turns the operation list of a compiled contract function into
// constraints, one typed value per operation, found again by 64-bit variable references
// (kind << 32 | position). The order of builder calls and constants of every case fixes
// the circuit's gates and so its fingerprint.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "vyn_common_circuit/u32/gadgets/arithmetic_u32.hpp"
#include "vyn_prover/zvk/error.hpp"
#include "vynlang_core/zvk/ops/records.hpp"

namespace vyn_prover::zvk {

using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::HashOutTarget;
using varnak2::Target;
using vyn_common_circuit::u32::gadgets::U32Target;

class SimpleZVKBuilder {
 public:
  Target user_id;
  Target contract_id;
  Target checkpoint_id;
  HashOutTarget user_public_key_hash;
  Target nonce;

  std::vector<Target> targets;                      // kind 0
  std::vector<std::vector<Target>> target_arrays;   // kind 5
  std::vector<HashOutTarget> hashes;                // kind 3
  std::vector<std::array<Target, 5>> hash160s;      // kind 4
  std::vector<BoolTarget> bools;                    // kind 1
  std::vector<std::vector<BoolTarget>> bool_arrays; // kind 6
  std::vector<U32Target> u32s;                      // kind 2
  std::vector<std::vector<U32Target>> u32_arrays;   // kind 7
  std::vector<Target> input_targets;
  // Position in `targets` of every Constant operation -> its value as given.
  std::unordered_map<std::uint64_t, std::uint64_t> constants;

  // Issues no circuit operation.
  static SimpleZVKBuilder new_with_contract_ctx(std::vector<Target> input_targets, Target user_id, Target contract_id,
                                                Target checkpoint_id, Target nonce, HashOutTarget user_public_key_hash);

  ZVKCircuitResult<Target> resolve_target(std::uint64_t ref) const;
  // A field value is range-checked to 32 bits at every resolution (unless it is a constant
  // below 2^32), as the contract machine refuses a wider one.
  ZVKCircuitResult<U32Target> resolve_u32(CircuitBuilder& builder, std::uint64_t ref) const;
  // A field or 32-bit value is constrained to 0 or 1 at every resolution.
  ZVKCircuitResult<BoolTarget> resolve_bool(CircuitBuilder& builder, std::uint64_t ref);
  ZVKCircuitResult<Target> resolve_target_array_ref(std::uint64_t array_ref, std::uint64_t index_ref) const;

  // Builds one definition and appends its one result; an error appends nothing (the
  // circuit builder may hold operations issued before it).
  ZVKCircuitResult<void> process_var_def(CircuitBuilder& builder, const vynlang_core::ZVKIndexedVarDef& def);
};

}  // namespace vyn_prover::zvk
