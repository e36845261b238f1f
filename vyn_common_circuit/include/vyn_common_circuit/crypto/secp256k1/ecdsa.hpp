#pragma once
// secp256k1 ECDSA in circuits: u1 = z / s, u2 = r / s modulo n, R = u1 G + u2 Q; valid
// when Q is on the curve and x(R), reduced below q, equals r as an integer. Only low s
// (s <= n / 2) is accepted, as the native verifier and the contract machine accept it.

#include <array>
#include <cstdint>
#include <utility>

#include "field/secp256k1.hpp"
#include "vyn_common_circuit/crypto/secp256k1/curve_mul.hpp"

namespace vyn_common_circuit::crypto::secp256k1 {

// sum word_i 2^(64 i), words least significant first.
using field::biguint_from_array;

// floor(n / 2), the largest accepted s.
const mpz_class& secp256k1_half_order();

// 1 exactly when (r, s) is a valid low-s signature of z by `public_key`; 0 for a key off
// the curve, a wrong r or a high s. Every limb is held to 32 bits, and r or s outside
// [1, n) or a coordinate not below q leaves the circuit unsatisfiable: the contract
// machine refuses such a call rather than answering false.
varnak2::BoolTarget verify_secp_sign_opcode(varnak2::CircuitBuilder& builder,
                                            const NonNativeTarget<Secp256K1Scalar>& message,
                                            const std::pair<NonNativeTarget<Secp256K1Scalar>,
                                                            NonNativeTarget<Secp256K1Scalar>>& signature,
                                            const AffinePointTarget& public_key);

// The gadget's checks of its inputs: r in [1, n), s in [1, n / 2], both coordinates
// below q (also holding their limbs to 32 bits).
void assert_ecdsa_inputs_in_range(varnak2::CircuitBuilder& builder, const NonNativeTarget<Secp256K1Scalar>& r,
                                  const NonNativeTarget<Secp256K1Scalar>& s, const AffinePointTarget& public_key);

// R = u1 G + u2 Q for the given z, r, s (no checks): the shared core of both forms.
AffinePointTarget ecdsa_recombined_point(varnak2::CircuitBuilder& builder,
                                         const NonNativeTarget<Secp256K1Scalar>& message,
                                         const NonNativeTarget<Secp256K1Scalar>& r,
                                         const NonNativeTarget<Secp256K1Scalar>& s, const AffinePointTarget& public_key);

}  // namespace vyn_common_circuit::crypto::secp256k1
