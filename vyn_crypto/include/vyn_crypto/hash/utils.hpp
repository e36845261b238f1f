#pragma once
// Length-framed hashing and contract method ids.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_crypto::hash {

// v_hash_many([n, e0, ..., e(n-1), n]) with n the number of elements, without building
// the framed list.
VHashOut safe_hash_fixed_length(std::span<const GoldilocksField> elements);

// The same for many lists of one length, `lists` holding them back to back; the states
// permute in lockstep through the multi-state permutation and the work spreads over
// all cores. `out` must hold lists.size() / len hashes.
void safe_hash_fixed_length_many(std::span<const GoldilocksField> lists, size_t len, std::span<VHashOut> out);

// The first four bytes, little-endian, of SHA-256 of "name(type,type,...)".
uint32_t gen_zorvik_contract_function_method_id(std::string_view name, std::span<const std::string> arg_types);

}  // namespace vyn_crypto::hash
