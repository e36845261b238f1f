#pragma once
// A 32-byte hash held as 32 byte targets (byte 0 first). The byte range is the creator's
// to constrain; nothing here checks it.

#include <array>
#include <cstdint>
#include <span>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace vyn_common_circuit::hash {

using Hash256BytesTarget = std::array<varnak2::Target, 32>;

// Element 0 is the big-endian value of bytes 24..31, element 3 that of bytes 0..7: the
// circuit form of Hash256 -> VHashOut. A group above p wraps.
varnak2::HashOutTarget hash256_bytes_to_hashout(varnak2::CircuitBuilder& builder, const Hash256BytesTarget& bytes);
// Eight 32-bit words, word 0 the big-endian value of bytes 28..31, word 7 that of 0..3.
std::array<varnak2::Target, 8> hash256_bytes_to_hash256_be(varnak2::CircuitBuilder& builder,
                                                           const Hash256BytesTarget& bytes);
// Byte by byte; stops at the first conflicting write. `value` must hold 32 bytes.
varnak2::WitnessResult set_hash256_bytes_target(varnak2::WitnessWrite& witness, const Hash256BytesTarget& target,
                                                std::span<const uint8_t> value);

}  // namespace vyn_common_circuit::hash
