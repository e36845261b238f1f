#pragma once
// Scalar multiplication of secp256k1 points in circuits: fixed-base with 4-bit windows
// over constant tables, two scalars at once with joint 2-bit windows, and k P through
// the endomorphism split k = k1 + lambda k2 (halves below 2^128). Both windowed methods
// start from an offset point R0, never from infinity, and take its multiple off at the
// end; a zero scalar therefore has no witness.

#include <string>
#include <vector>

#include "vyn_common_circuit/crypto/secp256k1/curve.hpp"

namespace vyn_common_circuit::crypto::secp256k1 {

// h G for h = Keccak-256 of eight zero bytes, read little-endian, reduced modulo n.
const NativeAffinePoint& offset_point();

AffinePointTarget fixed_base_curve_mul_circuit(varnak2::CircuitBuilder& builder, const NativeAffinePoint& base,
                                               const NonNativeTarget<Secp256K1Scalar>& scalar);
// n p + m q; n and m must split into digit lists of one length (fatal otherwise).
AffinePointTarget curve_msm_circuit(varnak2::CircuitBuilder& builder, const AffinePointTarget& p,
                                    const AffinePointTarget& q, const std::vector<U32Target>& n,
                                    const std::vector<U32Target>& m);
AffinePointTarget glv_mul(varnak2::CircuitBuilder& builder, const AffinePointTarget& p,
                          const NonNativeTarget<Secp256K1Scalar>& k);

class GLVDecompositionGenerator final : public varnak2::SimpleGenerator {
 public:
  GLVDecompositionGenerator(NonNativeTarget<Secp256K1Scalar> k, NonNativeTarget<Secp256K1Scalar> k1,
                            NonNativeTarget<Secp256K1Scalar> k2, varnak2::BoolTarget k1_neg,
                            varnak2::BoolTarget k2_neg)
      : k(std::move(k)), k1(std::move(k1)), k2(std::move(k2)), k1_neg(k1_neg), k2_neg(k2_neg) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "GLVDecompositionGenerator"; }
  std::vector<varnak2::Target> dependencies() const override { return k.value.targets(); }
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  NonNativeTarget<Secp256K1Scalar> k, k1, k2;
  varnak2::BoolTarget k1_neg, k2_neg;
};

}  // namespace vyn_common_circuit::crypto::secp256k1
