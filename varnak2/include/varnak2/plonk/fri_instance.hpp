#pragma once
// The FRI instance of a circuit: its four committed oracles and the openings of a
// proof, every polynomial at zeta and the Zs and lookup polynomials at g·zeta. Provers
// and verifiers combine opened values in exactly this order.

#include <cstddef>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/fri/structure.hpp"
#include "varnak2/iop/ext_target.hpp"

namespace varnak2 {

// The fixed oracle numbering of a circuit's proof.
struct PlonkOracle {
  size_t index;
  bool blinding;

  static constexpr PlonkOracle constants_sigmas() { return {0, false}; }
  static constexpr PlonkOracle wires() { return {1, true}; }
  static constexpr PlonkOracle zs_partial_products() { return {2, true}; }
  static constexpr PlonkOracle quotient() { return {3, true}; }
};

// What the instance reads of a circuit's common data.
struct CircuitOpeningCounts {
  size_t num_constants = 0;
  size_t num_wires = 0;
  size_t num_routed_wires = 0;
  size_t num_challenges = 0;
  size_t num_partial_products = 0;
  size_t num_lookup_polys = 0;
  size_t quotient_degree_factor = 0;
  size_t degree_bits = 0;

  // Constants, then sigmas.
  size_t num_preprocessed_polys() const { return num_constants + num_routed_wires; }
  // Zs, then partial products; the lookup polynomials follow in the same oracle.
  size_t num_zs_partial_products_polys() const { return num_challenges * (1 + num_partial_products); }
  size_t num_all_lookup_polys() const { return num_challenges * num_lookup_polys; }
  size_t num_quotient_polys() const { return num_challenges * quotient_degree_factor; }

  // The counts of a circuit's common data, whose `degree_bits` is a field or a method.
  template <class Common>
  static CircuitOpeningCounts of(const Common& common) {
    CircuitOpeningCounts c;
    c.num_constants = common.num_constants;
    c.num_wires = common.config.num_wires;
    c.num_routed_wires = common.config.num_routed_wires;
    c.num_challenges = common.config.num_challenges;
    c.num_partial_products = common.num_partial_products;
    c.num_lookup_polys = common.num_lookup_polys;
    c.quotient_degree_factor = common.quotient_degree_factor;
    if constexpr (requires { common.degree_bits(); }) {
      c.degree_bits = common.degree_bits();
    } else {
      c.degree_bits = common.degree_bits;
    }
    return c;
  }
};

// One shape per oracle in index order.
std::vector<FriOracleShape> fri_oracles(const CircuitOpeningCounts& c);

// Opened at zeta: preprocessed, wires, Zs and partial products, quotient chunks, then
// the lookup polynomials (of oracle 2, after the quotient).
std::vector<FriPolynomialInfo> fri_all_polys(const CircuitOpeningCounts& c);

// Opened at g·zeta: the Zs, then the lookup polynomials.
std::vector<FriPolynomialInfo> fri_next_batch_polys(const CircuitOpeningCounts& c);

// g is the extension's root of unity of order 2^degree_bits (degree_bits <= 33).
FriInstanceInfo get_fri_instance(const CircuitOpeningCounts& c, const field::QuadraticExtension& zeta);

// The in-circuit form; degree_bits <= 32. The builder is asked for the constants 0, g, 0
// and for one extension multiply-add g·zeta. `Builder` offers `constant` and
// `arithmetic_extension`.
template <class Builder>
FriInstanceInfoTarget get_fri_instance_target(const CircuitOpeningCounts& c, Builder& builder,
                                              const ExtensionTarget& zeta) {
  using field::GoldilocksField;
  FriBatchInfoTarget zeta_batch{zeta, fri_all_polys(c)};
  const GoldilocksField g = GoldilocksField::primitive_root_of_unity(c.degree_bits);
  const ExtensionTarget g_ext = constant_extension(builder, field::QuadraticExtension(g));
  const Target zero = builder.constant(GoldilocksField::ZERO);
  const ExtensionTarget zeta_next =
      builder.arithmetic_extension(GoldilocksField::ONE, GoldilocksField::ZERO, g_ext, zeta, ExtensionTarget{{zero, zero}});
  FriBatchInfoTarget next_batch{zeta_next, fri_next_batch_polys(c)};
  return FriInstanceInfoTarget{fri_oracles(c), {std::move(zeta_batch), std::move(next_batch)}};
}

}  // namespace varnak2
