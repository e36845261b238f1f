#pragma once
// Pieces shared by the 32-bit gates: the field marker of their ids, the 2-bit limb
// check, and the two builder shorthands their circuit forms are written with.

#include <cstdint>
#include <span>
#include <string>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/util/reducing_target.hpp"

namespace vyn_common_circuit::u32::gates {

// The marker text every gate of the family prints for its zero-sized field member.
inline constexpr const char* FIELD_MARKER = "PhantomData<varnak2_field::goldilocks_field::GoldilocksField>";

// "<Name> { <fields>, _phantom: <marker> }"
inline std::string gate_debug_text(const std::string& name, const std::string& fields) {
  return name + " { " + fields + ", _phantom: " + FIELD_MARKER + " }";
}

// (l - 0)(l - 1)...(l - (B - 1)). For B = 4 as t (t + 2) with t = l (l - 3): the same
// value in two multiplications.
template <uint64_t B, class T>
[[gnu::always_inline]] inline T limb_product(const T& l) {
  if constexpr (B == 4) {
    const T t = l * (l - T(field::GoldilocksField::from_canonical_u64(3)));
    return t * (t + T(field::GoldilocksField::TWO));
  } else {
    T acc = T::ONE;
    for (uint64_t x = 0; x < B; ++x) acc = acc * (l - T(field::GoldilocksField::from_canonical_u64(x)));
    return acc;
  }
}

// 4 * acc + l and 2 * acc + l by additions: Horner steps of the limb and bit sums.
template <class T>
[[gnu::always_inline]] inline T horner4(const T& acc, const T& l) {
  const T d = acc + acc;
  return d + d + l;
}
template <class T>
[[gnu::always_inline]] inline T horner2(const T& acc, const T& l) {
  return acc + acc + l;
}

namespace detail {

// ext(v): the constants 0, v, 0 in that order.
inline varnak2::ExtensionTarget ext(varnak2::CircuitBuilder& b, uint64_t v) {
  return b.constant_extension(field::QuadraticExtension(field::GoldilocksField::from_canonical_u64(v)));
}

// c0 * m0 * m1 + c1 * add over the extension.
inline varnak2::ExtensionTarget arith(varnak2::CircuitBuilder& b, field::GoldilocksField c0, field::GoldilocksField c1,
                                      const varnak2::ExtensionTarget& m0, const varnak2::ExtensionTarget& m1,
                                      const varnak2::ExtensionTarget& add) {
  return b.arithmetic_extension(c0, c1, m0, m1, add);
}

inline field::GoldilocksField fc(uint64_t v) { return field::GoldilocksField::from_canonical_u64(v); }
inline field::GoldilocksField fneg(uint64_t v) { return -field::GoldilocksField::from_canonical_u64(v); }

// The limb check as the circuit forms build it: product = ext(1); for each x:
// t = ext(x), u = ext(1), d = u * l - t, z = ext(0), product = product * d + 0.
template <uint64_t B>
varnak2::ExtensionTarget limb_product_circuit(varnak2::CircuitBuilder& b, const varnak2::ExtensionTarget& l) {
  varnak2::ExtensionTarget product = ext(b, 1);
  for (uint64_t x = 0; x < B; ++x) {
    const varnak2::ExtensionTarget t = ext(b, x);
    const varnak2::ExtensionTarget u = ext(b, 1);
    const varnak2::ExtensionTarget d = arith(b, fc(1), fneg(1), u, l, t);
    const varnak2::ExtensionTarget z = ext(b, 0);
    product = arith(b, fc(1), fc(0), product, d, z);
  }
  return product;
}

// lhs - rhs as ext(1); arith(1, -1, that one, lhs, rhs).
inline varnak2::ExtensionTarget sub_circuit(varnak2::CircuitBuilder& b, const varnak2::ExtensionTarget& lhs,
                                            const varnak2::ExtensionTarget& rhs) {
  const varnak2::ExtensionTarget one = ext(b, 1);
  return arith(b, fc(1), fneg(1), one, lhs, rhs);
}

// bit * bit - bit as the circuit forms build it: acc = ext(1), acc = acc * bit + 0,
// then acc * bit - acc.
inline varnak2::ExtensionTarget boolean_circuit(varnak2::CircuitBuilder& b, const varnak2::ExtensionTarget& bit) {
  varnak2::ExtensionTarget acc = ext(b, 1);
  acc = arith(b, fc(1), fc(0), acc, bit, acc);
  return arith(b, fc(1), fneg(1), acc, bit, acc);
}

// The sum of terms[j] * base^j for a base-field constant target `base`.
inline varnak2::ExtensionTarget reduce_circuit(varnak2::CircuitBuilder& b, varnak2::Target base,
                                               std::span<const varnak2::ExtensionTarget> terms) {
  varnak2::ReducingFactorTarget factor(varnak2::ExtensionTarget{{base, b.constant(field::GoldilocksField::ZERO)}});
  return factor.reduce(terms, b);
}

[[noreturn]] void wires_too_short(size_t have, size_t need);

// The row's wires (of any evaluation form), once they are known to be all of the gate's.
template <class G, class Vars>
auto checked_wires(const G& gate, const Vars& vars) {
  const auto w = vars.local_wires;
  if (w.size() < gate.num_wires()) wires_too_short(w.size(), gate.num_wires());
  return w;
}

}  // namespace detail
}  // namespace vyn_common_circuit::u32::gates
