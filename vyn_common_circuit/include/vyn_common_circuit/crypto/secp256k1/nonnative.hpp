#pragma once
// Elements of a foreign prime field (the secp256k1 base or scalar field) as 8 limbs of
// 32 bits. Each operation takes its result from a generator and constrains it by an
// integer identity with the field order p as a constant; the two fields differ only in p.

#include <string>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "field/secp256k1.hpp"
#include "vyn_common_circuit/crypto/secp256k1/biguint.hpp"

namespace vyn_common_circuit::crypto::secp256k1 {

using field::Secp256K1Base;
using field::Secp256K1Scalar;

template <class FF>
struct NonNativeTarget {
  BigUintTarget value;

  // NonNativeTarget { value: ..., _phantom: PhantomData<...> }
  std::string to_debug_string() const;

  friend bool operator==(const NonNativeTarget&, const NonNativeTarget&) = default;
};

// Limbs of one element: ceil(256 / 32).
inline constexpr size_t NONNATIVE_LIMBS = 8;

// Every value below 2^32, in range-check rows as wide as the configuration allows.
void range_check_limbs(varnak2::CircuitBuilder& builder, const std::vector<U32Target>& limbs);
// x^2 - x = 0.
void assert_bool_target(varnak2::CircuitBuilder& builder, varnak2::Target x);

template <class FF>
NonNativeTarget<FF> add_virtual_nonnative_target(varnak2::CircuitBuilder& builder);
// The limbs of x's canonical value; zero has none.
template <class FF>
NonNativeTarget<FF> constant_nonnative(varnak2::CircuitBuilder& builder, const FF& x);
// sum <= p, overflow boolean, a + b = sum + overflow p.
template <class FF>
NonNativeTarget<FF> add_nonnative(varnak2::CircuitBuilder& builder, const NonNativeTarget<FF>& a,
                                  const NonNativeTarget<FF>& b);
// a = diff + b - overflow p; diff limbs 32-bit, overflow boolean.
template <class FF>
NonNativeTarget<FF> sub_nonnative(varnak2::CircuitBuilder& builder, const NonNativeTarget<FF>& a,
                                  const NonNativeTarget<FF>& b);
// a b = prod + overflow p; prod and overflow limbs 32-bit (prod not bounded below p).
template <class FF>
NonNativeTarget<FF> mul_nonnative(varnak2::CircuitBuilder& builder, const NonNativeTarget<FF>& a,
                                  const NonNativeTarget<FF>& b);
// x inv = div p + 1; inv and div limbs 32-bit. A zero x has no witness.
template <class FF>
NonNativeTarget<FF> inv_nonnative(varnak2::CircuitBuilder& builder, const NonNativeTarget<FF>& x);
// -x when c = 1, x when c = 0 (c must be boolean).
template <class FF>
NonNativeTarget<FF> nonnative_conditional_neg(varnak2::CircuitBuilder& builder, const NonNativeTarget<FF>& x,
                                              varnak2::BoolTarget c);
// Each limb times the bit t.
BigUintTarget mul_biguint_by_bool(varnak2::CircuitBuilder& builder, const BigUintTarget& m, varnak2::Target t);

// Eight 4-bit digits, least significant first; bounds v to 32 bits.
std::vector<varnak2::Target> split_u32_to_4_bit_limbs(varnak2::CircuitBuilder& builder, U32Target v);

// The value of a's limbs reduced modulo p.
template <class FF>
mpz_class read_nonnative(const varnak2::Witness& witness, const NonNativeTarget<FF>& a) {
  mpz_class v = biguint_value(witness, a.value);
  const mpz_class p = FF::order();
  mpz_mod(v.get_mpz_t(), v.get_mpz_t(), p.get_mpz_t());
  return v;
}

template <class FF>
varnak2::WitnessResult set_nonnative_target(varnak2::WitnessWrite& witness, const NonNativeTarget<FF>& t,
                                            const FF& value) {
  return set_biguint_target(witness, t.value, value.to_canonical_biguint());
}

// ---- generators ------------------------------------------------------------------------

template <class FF>
class NonNativeAdditionGenerator final : public varnak2::SimpleGenerator {
 public:
  NonNativeAdditionGenerator(NonNativeTarget<FF> a, NonNativeTarget<FF> b, NonNativeTarget<FF> sum,
                             varnak2::Target overflow)
      : a(std::move(a)), b(std::move(b)), sum(std::move(sum)), overflow(overflow) {}
  std::string to_debug_string() const override;
  std::string id() const override { return "NonNativeAdditionGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  NonNativeTarget<FF> a, b, sum;
  varnak2::Target overflow;
};

template <class FF>
class NonNativeSubtractionGenerator final : public varnak2::SimpleGenerator {
 public:
  NonNativeSubtractionGenerator(NonNativeTarget<FF> a, NonNativeTarget<FF> b, NonNativeTarget<FF> diff,
                                varnak2::Target overflow)
      : a(std::move(a)), b(std::move(b)), diff(std::move(diff)), overflow(overflow) {}
  std::string to_debug_string() const override;
  std::string id() const override { return "NonNativeSubtractionGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  NonNativeTarget<FF> a, b, diff;
  varnak2::Target overflow;
};

template <class FF>
class NonNativeMultiplicationGenerator final : public varnak2::SimpleGenerator {
 public:
  NonNativeMultiplicationGenerator(NonNativeTarget<FF> a, NonNativeTarget<FF> b, NonNativeTarget<FF> prod,
                                   BigUintTarget overflow)
      : a(std::move(a)), b(std::move(b)), prod(std::move(prod)), overflow(std::move(overflow)) {}
  std::string to_debug_string() const override;
  std::string id() const override { return "NonNativeMultiplicationGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  NonNativeTarget<FF> a, b, prod;
  BigUintTarget overflow;
};

template <class FF>
class NonNativeInverseGenerator final : public varnak2::SimpleGenerator {
 public:
  NonNativeInverseGenerator(NonNativeTarget<FF> x, BigUintTarget inv, BigUintTarget div)
      : x(std::move(x)), inv(std::move(inv)), div(std::move(div)) {}
  std::string to_debug_string() const override;
  std::string id() const override { return "NonNativeInverseGenerator"; }
  std::vector<varnak2::Target> dependencies() const override { return x.value.targets(); }
  // A zero x is the error "Tried to invert zero".
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  NonNativeTarget<FF> x;
  BigUintTarget inv, div;
};

}  // namespace vyn_common_circuit::crypto::secp256k1
