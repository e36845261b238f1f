#pragma once
// Native evaluation of a compiled contract function for one call. Compiled functions come
// from deployed contracts, so every refusal (a malformed definition, a reference past a
// table, an input a function does not accept) is an error value with its message.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "field/goldilocks.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "vynlang_core/zvk/ops/records.hpp"

namespace vynlang_core {

using Felt = field::GoldilocksField;
using ZVKHashOut = varnak2::HashOut;
using ZVKHashOut160 = std::array<std::uint32_t, 5>;

// The lowest n bits of v, least significant first (n at most 64).
std::vector<bool> split_bits(std::uint64_t v, std::size_t n);

class SimpleZVKExecutor {
 public:
  // One table per data type; a typed reference is (data type << 32) | row.
  std::vector<Felt> targets;
  std::vector<std::vector<Felt>> target_arrays;
  std::vector<ZVKHashOut> hashes;
  std::vector<ZVKHashOut160> hash160s;
  std::vector<std::uint8_t> bools;  // 0 or 1
  std::vector<std::vector<bool>> bool_arrays;
  std::vector<std::uint32_t> u32s;
  std::vector<std::vector<std::uint32_t>> u32_arrays;

  std::vector<Felt> inputs;
  Felt user_id{};
  Felt contract_id{};
  Felt checkpoint_id{};
  ZVKHashOut user_public_key_hash{};
  Felt nonce{};

  // The word as stored (not reduced).
  ZVKResult<Felt> resolve_target(std::uint64_t ref) const;
  ZVKResult<bool> resolve_bool(std::uint64_t ref) const;
  ZVKResult<std::uint32_t> resolve_u32(std::uint64_t ref) const;
  // One element of a hash, 160-bit hash or array. The position is a reference to a target
  // the function defines as a Constant: the circuit fixes it when it is built.
  ZVKResult<Felt> resolve_target_array_ref(std::uint64_t array_ref, std::uint64_t position_ref) const;

  // Evaluates one definition and appends its single result; a refusal appends nothing.
  // The three state-command result kinds belong to the contract call and are refused here.
  ZVKResult<void> process_var_def(const ZVKIndexedVarDef& def);

  // Reserves room in the tables for a whole function (counts its definitions by op type).
  void reserve_for(std::span<const ZVKIndexedVarDef> defs);

 private:
  std::vector<Felt> scratch_;  // hash inputs, kept between definitions
  std::vector<std::size_t> constant_rows_;  // rows of `targets` defined by Constant, ascending
};

// ECDSA over secp256k1 as the contract machine's Secp256k1Verify reads it: key x and y then
// r and s, each eight 32-bit limbs least significant first, then the four-element message
// hash (last element most significant). Refuses limbs of 32 bits or more, a key that is not
// on the curve and r or s outside [1, n); a high s or a wrong signature verifies false.
ZVKResult<bool> secp256k1_verify_limbs(std::span<const std::uint64_t, 36> canonical_values);

}  // namespace vynlang_core
