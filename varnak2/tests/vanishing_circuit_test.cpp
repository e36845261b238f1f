// The circuit form of the vanishing polynomial equals the native one at random points
// with random openings and challenges, for the gates and lookups of a real circuit.

#include <gtest/gtest.h>

#include <random>

#include "recursion_testing.hpp"
#include "varnak2/plonk/vanishing_poly.hpp"
#include "varnak2/plonk/vanishing_poly_circuit.hpp"

namespace varnak2 {
namespace {

using namespace recursion_testing;

// Holds one sample of the arguments that both evaluators take, so the native and the circuit form
// read identical numbers. Openings and the point x lie in the extension field, while challenges
// and the public input hash lie in the base field.
struct Inputs {
  std::vector<FE> constants, wires, zs, next_zs, lookup_zs, next_lookup_zs, partial_products, sigmas;
  std::vector<F> betas, gammas, alphas, deltas;
  FE x;
  HashOut pis_hash;
};

// Lengths come from c, so each vector has the size its evaluator expects. The values are random
// rather than honest, so the two forms are compared on general values instead of on zeros.
Inputs random_inputs(const CommonCircuitData& c, uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto rf = [&] { return F::from_canonical_u64(rng() % F::ORDER); };
  // C++ leaves the order of the two rf() calls open, so a seed may give different elements under
  // another compiler. That does no harm, because both forms read the same Inputs.
  auto re = [&] { return FE(rf(), rf()); };
  auto ext_vec = [&](size_t n) {
    std::vector<FE> v(n);
    for (FE& e : v) e = re();
    return v;
  };
  auto base_vec = [&](size_t n) {
    std::vector<F> v(n);
    for (F& e : v) e = rf();
    return v;
  };
  const size_t nc = c.config.num_challenges;
  Inputs in;
  in.constants = ext_vec(c.num_constants);
  in.wires = ext_vec(c.config.num_wires);
  in.zs = ext_vec(nc);
  in.next_zs = ext_vec(nc);
  in.lookup_zs = ext_vec(c.num_all_lookup_polys());
  in.next_lookup_zs = ext_vec(c.num_all_lookup_polys());
  in.partial_products = ext_vec(nc * c.num_partial_products);
  in.sigmas = ext_vec(c.config.num_routed_wires);
  in.betas = base_vec(nc);
  in.gammas = base_vec(nc);
  in.alphas = base_vec(nc);
  // There are four deltas per challenge. Without lookups the vector stays empty, and
  // circuit_values then creates no targets for it.
  if (c.num_lookup_polys != 0) in.deltas = base_vec(4 * nc);
  in.x = re();
  for (F& e : in.pis_hash.elements) e = rf();
  return in;
}

// Builds a new circuit around eval_vanishing_poly_circuit, assigns the inputs to virtual targets,
// evaluates it and reads the outputs back as field values. If rows is given, it receives the
// number of rows used.
std::vector<FE> circuit_values(const CommonCircuitData& c, const Inputs& in, size_t* rows = nullptr) {
  // This outer circuit has the default config; c describes the inner circuit, whose polynomial is
  // being evaluated.
  CircuitBuilder b(CircuitConfig{});
  PartialWitness pw;
  auto ext_targets = [&](const std::vector<FE>& v) {
    std::vector<ExtensionTarget> t(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      // An extension element takes two base targets, and limb i of the value must go to limb i of
      // the target.
      t[i] = b.new_virtual_extension_target();
      (void)pw.set_target(t[i][0], v[i][0]);
      (void)pw.set_target(t[i][1], v[i][1]);
    }
    return t;
  };
  auto base_targets = [&](const std::vector<F>& v) {
    std::vector<Target> t(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      t[i] = b.new_virtual_target();
      (void)pw.set_target(t[i], v[i]);
    }
    return t;
  };
  const auto constants = ext_targets(in.constants), wires = ext_targets(in.wires), zs = ext_targets(in.zs),
             next_zs = ext_targets(in.next_zs), lookup_zs = ext_targets(in.lookup_zs),
             next_lookup_zs = ext_targets(in.next_lookup_zs), pps = ext_targets(in.partial_products),
             sigmas = ext_targets(in.sigmas);
  const auto betas = base_targets(in.betas), gammas = base_targets(in.gammas), alphas = base_targets(in.alphas),
             deltas = base_targets(in.deltas);
  const ExtensionTarget x = ext_targets({in.x})[0];
  // The circuit form takes x^degree as a separate argument, unlike the native form, so the power
  // is computed here from the same x target and cannot disagree with it.
  const ExtensionTarget x_pow = b.exp_u64_extension(x, c.degree());
  const HashOutTarget pis_hash = b.new_virtual_hash();
  for (size_t i = 0; i < 4; ++i) (void)pw.set_target(pis_hash.elements[i], in.pis_hash.elements[i]);

  const std::vector<ExtensionTarget> out = eval_vanishing_poly_circuit(
      b, c, x, x_pow, EvaluationVarsTarget{constants, wires, pis_hash}, zs, next_zs, lookup_zs, next_lookup_zs, pps,
      sigmas, betas, gammas, alphas, deltas);
  LenientEvaluator e(b, pw);
  // Matching outputs alone would not show that the constraints hold, so satisfaction is checked
  // too. EXPECT lets the function go on and return the values for the caller's comparison.
  EXPECT_TRUE(e.satisfied()) << e.conflicts() << " conflicts, " << e.unfinished() << " unfinished, "
                             << e.unsatisfied_rows() << " bad rows";
  if (rows) *rows = b.row_count();
  std::vector<FE> values;
  for (const ExtensionTarget& t : out) values.push_back(e.ext(t));
  return values;
}

class VanishingCircuit : public ::testing::TestWithParam<bool> {};

TEST_P(VanishingCircuit, EqualsNativeAtRandomPoints) {
  const InnerCircuit inner = make_inner_circuit(GetParam());
  const CommonCircuitData& c = inner.data.common_data;
  // Confirms that the parameter reached the inner circuit; otherwise the lookup run could pass
  // without testing lookups.
  ASSERT_EQ(c.num_lookup_polys != 0, GetParam());
  for (uint64_t seed : {1, 2}) {
    const Inputs in = random_inputs(c, seed);
    const EvaluationVars vars{in.constants, in.wires, &in.pis_hash};
    const std::vector<FE> native =
        eval_vanishing_poly(c, in.x, vars, in.zs, in.next_zs, in.lookup_zs, in.next_lookup_zs, in.partial_products,
                            in.sigmas, in.betas, in.gammas, in.alphas, in.deltas);
    EXPECT_EQ(circuit_values(c, in), native) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Lookups, VanishingCircuit, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithLookups" : "WithoutLookups"; });

// One table of one pair pads to a full row of table slots; two circuits built alike get
// the same layout.
TEST(VanishingCircuitLayout, DeterministicAndSinglePairTable) {
  InnerCircuit inner = make_inner_circuit(true);
  // Works on a copy, so inner keeps its own table. Only the table is replaced below; stored counts
  // such as num_lookup_polys stay as they were.
  CommonCircuitData c = inner.data.common_data;
  ASSERT_FALSE(c.luts.empty());
  c.luts[0] = make_lookup_table({{4, 9}});
  const Inputs in = random_inputs(c, 3);
  const EvaluationVars vars{in.constants, in.wires, &in.pis_hash};
  const std::vector<FE> native =
      eval_vanishing_poly(c, in.x, vars, in.zs, in.next_zs, in.lookup_zs, in.next_lookup_zs, in.partial_products,
                          in.sigmas, in.betas, in.gammas, in.alphas, in.deltas);
  size_t rows_a = 0, rows_b = 0;
  // Both calls get the same c and in, so a difference in row count could come only from the
  // building itself.
  EXPECT_EQ(circuit_values(c, in, &rows_a), native);
  EXPECT_EQ(circuit_values(c, in, &rows_b), native);
  EXPECT_EQ(rows_a, rows_b);
}

}  // namespace
}  // namespace varnak2
