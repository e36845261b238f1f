#pragma once
// A trivial circuit with the common data of every real circuit of one shape, so that a
// verifier can obtain that common data without building the real circuit. Its common
// data is compared by digest, so configuration, gate registration and padding are fixed.

#include <cstddef>
#include <cstdint>

#include "varnak2/plonk/circuit_data.hpp"

namespace vyn_common_circuit::circuits {

// kind 0: type A gates without an extra gate; 1 and 3: type B; 2, 4 and 5: type C.
// The circuit has 2^degree_bits rows (degree_bits >= 1) and num_public_inputs copies of
// one hashed target as public inputs. Fatal on an unknown kind or degree_bits 0.
varnak2::CircuitData get_lookalike_custom(uint8_t kind, size_t degree_bits, size_t num_public_inputs);

}  // namespace vyn_common_circuit::circuits
