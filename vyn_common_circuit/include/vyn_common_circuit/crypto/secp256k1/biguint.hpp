#pragma once
// Unsigned integers of any size as 32-bit limbs, least significant first, and the
// constraints of their arithmetic. Holding limbs constrains nothing: each operation says
// which limbs it bounds. The order of operations fixes the gate layout and so the
// circuit's fingerprint.

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "util/codec.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "vyn_common_circuit/u32/gadgets/arithmetic_u32.hpp"

namespace vyn_common_circuit::crypto::secp256k1 {

using u32::gadgets::U32Target;

struct BigUintTarget {
  std::vector<U32Target> limbs;

  size_t num_limbs() const { return limbs.size(); }
  // Fatal beyond the last limb.
  U32Target get_limb(size_t i) const;
  std::vector<varnak2::Target> targets() const;

  // BigUintTarget { limbs: [...] }
  std::string to_debug_string() const;

  friend bool operator==(const BigUintTarget&, const BigUintTarget&) = default;
};

// The 32-bit digits of v, least significant first, without leading zeros (none for 0).
std::vector<uint32_t> biguint_to_u32_digits(const mpz_class& v);
// Limbs folded from the most significant down, each limb its canonical value (not
// masked to 32 bits).
mpz_class biguint_value(const varnak2::Witness& witness, const BigUintTarget& t);

BigUintTarget add_virtual_biguint_target(varnak2::CircuitBuilder& builder, size_t num_limbs);
BigUintTarget constant_biguint(varnak2::CircuitBuilder& builder, const mpz_class& value);
void connect_biguint(varnak2::CircuitBuilder& builder, const BigUintTarget& lhs, const BigUintTarget& rhs);
// Copies of a and b, the shorter padded with the constant zero.
std::pair<BigUintTarget, BigUintTarget> pad_biguints(varnak2::CircuitBuilder& builder, const BigUintTarget& a,
                                                     const BigUintTarget& b);
// 1 iff a <= b; bounds every limb of both to 32 bits.
varnak2::BoolTarget cmp_biguint(varnak2::CircuitBuilder& builder, const BigUintTarget& a, const BigUintTarget& b);
varnak2::BoolTarget is_equal_biguint(varnak2::CircuitBuilder& builder, const BigUintTarget& a,
                                     const BigUintTarget& b);
// max(na, nb) + 1 limbs.
BigUintTarget add_biguint(varnak2::CircuitBuilder& builder, const BigUintTarget& a, const BigUintTarget& b);
// max(na, nb) limbs; the final borrow is dropped, so the caller guarantees a >= b.
BigUintTarget sub_biguint(varnak2::CircuitBuilder& builder, const BigUintTarget& a, const BigUintTarget& b);
// na + nb + 1 limbs.
BigUintTarget mul_biguint(varnak2::CircuitBuilder& builder, const BigUintTarget& a, const BigUintTarget& b);
// (div, rem) with a = div * b + rem and rem < b; the quotient limbs are range-checked,
// so a zero divisor leaves the circuit unsatisfiable.
std::pair<BigUintTarget, BigUintTarget> div_rem_biguint(varnak2::CircuitBuilder& builder, const BigUintTarget& a,
                                                        const BigUintTarget& b);
// x < c for a constant c >= 1; bounds x's limbs to 32 bits.
void assert_less_than_constant(varnak2::CircuitBuilder& builder, const BigUintTarget& x, const mpz_class& c);

// Generator writes: the value must fit the limbs, else an error (values computed from
// a witness may be out of shape, and a bad witness must not stop the process).
varnak2::WitnessResult set_biguint_target(varnak2::GeneratedValues& out, const BigUintTarget& target,
                                          const mpz_class& value);
// Caller writes, through `set_target`; the first error is returned, earlier limbs stay.
varnak2::WitnessResult set_biguint_target(varnak2::WitnessWrite& witness, const BigUintTarget& target,
                                          const mpz_class& value);

class BigUintDivRemGenerator final : public varnak2::SimpleGenerator {
 public:
  BigUintDivRemGenerator(BigUintTarget a, BigUintTarget b, BigUintTarget div, BigUintTarget rem)
      : a(std::move(a)), b(std::move(b)), div(std::move(div)), rem(std::move(rem)) {}

  std::string to_debug_string() const override;
  std::string id() const override { return "BigUintDivRemGenerator"; }
  std::vector<varnak2::Target> dependencies() const override;
  // A zero divisor is the error "division by zero".
  varnak2::WitnessResult run_once(const varnak2::PartitionWitness& witness,
                                  varnak2::GeneratedValues& out) const override;
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override;

  BigUintTarget a;
  BigUintTarget b;
  BigUintTarget div;
  BigUintTarget rem;
};

}  // namespace vyn_common_circuit::crypto::secp256k1
