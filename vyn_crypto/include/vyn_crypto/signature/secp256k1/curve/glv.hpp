#pragma once
// The Gallant-Lambert-Vanstone split k = k1 + lambda * k2 (mod n) with |k1|, |k2| about
// 128 bits, over the short lattice basis derived from n and lambda.

#include <tuple>

#include <gmpxx.h>

#include "vyn_crypto/signature/secp256k1/curve/secp256k1.hpp"

namespace vyn_crypto::signature::secp256k1 {

// The endomorphism (x, y) -> (beta x, y) acts as multiplication by lambda.
Secp256K1Scalar glv_lambda();
Secp256K1Base glv_beta();

// a1 + b1 lambda = a2 + b2 lambda = 0 (mod n), from the extended Euclidean algorithm on
// (n, lambda); b2 = a1 and b1 < 0, so -b1 is held as the positive number.
struct GlvBasis {
  mpz_class a1, minus_b1, a2, b2;
};
const GlvBasis& glv_basis();

// (k1, k2, k1 negative, k2 negative); both magnitudes at most n/2.
std::tuple<Secp256K1Scalar, Secp256K1Scalar, bool, bool> decompose_secp256k1_scalar(const Secp256K1Scalar& k);

}  // namespace vyn_crypto::signature::secp256k1
