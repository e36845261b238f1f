/*
 * Packs 32 byte targets into four or eight field elements, reading each group big-endian but
 * placing the last group first, and writes byte values into a witness.
 */
#include "vyn_common_circuit/hash/base_types/hash256bytes.hpp"

#include "util/assert.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace vyn_common_circuit::hash {

using F = field::GoldilocksField;
using varnak2::Target;

namespace {
// Big-endian Horner over `len` bytes from `start`.
Target horner_be(varnak2::CircuitBuilder& builder, const Hash256BytesTarget& bytes, size_t start, size_t len) {
  Target acc = bytes[start];
  // Bytes 1, 2, 3, 4 run through 1, 258, 66051 and 16909060, which is 0x01020304. len must be at
  // least 1, as the first byte is read before the loop.
  for (size_t k = 1; k < len; ++k) acc = builder.arithmetic(F::ONE, F::ONE, acc, builder.constant(F{256}), bytes[start + k]);
  return acc;
}
}  // namespace

varnak2::HashOutTarget hash256_bytes_to_hashout(varnak2::CircuitBuilder& builder, const Hash256BytesTarget& bytes) {
  Target g[4];
  for (size_t i = 0; i < 4; ++i) g[i] = horner_be(builder, bytes, 8 * i, 8);
  return varnak2::HashOutTarget{{g[3], g[2], g[1], g[0]}};
}

std::array<Target, 8> hash256_bytes_to_hash256_be(varnak2::CircuitBuilder& builder, const Hash256BytesTarget& bytes) {
  std::array<Target, 8> g;
  for (size_t i = 0; i < 8; ++i) g[i] = horner_be(builder, bytes, 4 * i, 4);
  // Bytes 28 to 31 become word 0, the low-limb-first order the signature gadget needs for its
  // message scalar.
  return {g[7], g[6], g[5], g[4], g[3], g[2], g[1], g[0]};
}

// Bytes after the 32nd are ignored. The first failed write ends the loop and its error is
// returned.
varnak2::WitnessResult set_hash256_bytes_target(varnak2::WitnessWrite& witness, const Hash256BytesTarget& target,
                                                std::span<const uint8_t> value) {
  VYN_ASSERT(value.size() >= 32, "a 32-byte hash needs 32 bytes");
  for (size_t i = 0; i < 32; ++i)
    if (auto r = witness.set_target(target[i], F{value[i]}); !r) return r;
  return {};
}

}  // namespace vyn_common_circuit::hash
