#pragma once
// The in-circuit reducing factor: sum_i term_i * alpha^i with alpha a target. Short sums
// are chained multiply-adds; long ones take one reducing-gate row per chunk of the
// gate's coefficient count. The count of powers applied lets `shift` move a value past
// all of them.

#include <cstdint>
#include <span>

#include "varnak2/iop/ext_target.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace varnak2 {

class ReducingFactorTarget {
 public:
  explicit ReducingFactorTarget(ExtensionTarget base) : base(base) {}

  // Adds the number of terms to the count.
  ExtensionTarget reduce(std::span<const ExtensionTarget> terms, CircuitBuilder& builder);
  ExtensionTarget reduce_base(std::span<const Target> terms, CircuitBuilder& builder);
  // x * alpha^count; resets the count. The zero constant costs no exponentiation.
  ExtensionTarget shift(const ExtensionTarget& x, CircuitBuilder& builder);
  void reset() { count = 0; }

  ExtensionTarget base;
  uint64_t count = 0;
};

// (x^n - 1) / (n (x - 1)), the first Lagrange polynomial of the order-n subgroup at x,
// given x^n. At x = 1 the inverse's generator fails when the witness is computed.
ExtensionTarget eval_l_0_circuit(CircuitBuilder& builder, uint64_t n, const ExtensionTarget& x,
                                 const ExtensionTarget& x_pow_n);

}  // namespace varnak2
