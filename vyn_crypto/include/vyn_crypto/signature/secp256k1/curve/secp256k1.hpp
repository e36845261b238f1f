#pragma once
// The curve description of secp256k1: y^2 = x^3 + 7 over the base field, group order n.

#include "field/secp256k1.hpp"

namespace vyn_crypto::signature::secp256k1 {

using field::Secp256K1Base;
using field::Secp256K1Scalar;

struct Secp256K1 {
  using BaseField = Secp256K1Base;
  using ScalarField = Secp256K1Scalar;
  static constexpr BaseField A{{0, 0, 0, 0}};
  static constexpr BaseField B{{7, 0, 0, 0}};
  // The generator G.
  static constexpr BaseField GENERATOR_X{{0x59F2815B16F81798ULL, 0x029BFCDB2DCE28D9ULL, 0x55A06295CE870B07ULL,
                                          0x79BE667EF9DCBBACULL}};
  static constexpr BaseField GENERATOR_Y{{0x9C47D08FFB10D4B8ULL, 0xFD17B448A6855419ULL, 0x5DA4FBFC0E1108A8ULL,
                                          0x483ADA7726A3C465ULL}};
};

}  // namespace vyn_crypto::signature::secp256k1
