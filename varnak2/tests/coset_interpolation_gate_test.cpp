/*
 * Tests a gate that interpolates a polynomial from its values on a coset of a two-power subgroup
 * and evaluates it at an extension point. The evaluation is cut into chunks of domain points, with
 * the running sum and product stored in intermediate wires so that the constraint degree stays
 * bounded. Rows are filled by setting the inputs, letting the generator write the rest, and
 * evaluating the constraints in both the extension and the batch form. Results are compared with
 * the general field interpolation, and single wires are then corrupted to see which constraints
 * react.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "field/interpolation.hpp"
#include "gate_testing.hpp"
#include "varnak2/gates/coset_interpolation.hpp"

using namespace varnak2;
using namespace gate_testing;

namespace {

TEST(CosetInterpolationGate, ShapesFromMaxDegree) {
  struct Row {
    size_t bits, max_degree, degree, k, wires, constraints;
  };
  // The chosen degree may be lower than the one allowed, as long as the number of chunks stays the
  // same. For 16 points and a limit of 8, degree 6 splits them 6 + 5 + 5 with two intermediates,
  // just as 7 or 8 would, while degree 5 would need a fourth chunk. Wires come to 2 * points + 7 +
  // 4k and constraints to 4 + 4k, so k = 2 gives 47 and 12.
  const Row table[] = {{4, 8, 6, 2, 47, 12},   {4, 16, 16, 0, 39, 4}, {4, 100, 16, 0, 39, 4},
                       {4, 2, 2, 14, 95, 60},  {4, 3, 3, 7, 67, 32},  {5, 8, 8, 4, 87, 20},
                       {5, 16, 12, 2, 79, 12}, {1, 2, 2, 0, 11, 4},   {1, 9, 2, 0, 11, 4}};
  for (const Row& r : table) {
    SCOPED_TRACE(std::to_string(r.bits) + "/" + std::to_string(r.max_degree));
    const auto g = CosetInterpolationGate::with_max_degree(r.bits, r.max_degree);
    EXPECT_EQ(g.degree(), r.degree);
    EXPECT_EQ(g.num_intermediates(), r.k);
    EXPECT_EQ(g.num_wires(), r.wires);
    EXPECT_EQ(g.num_constraints(), r.constraints);
    EXPECT_EQ(g.num_constants(), 0u);
    EXPECT_EQ(g.num_ops(), 1u);
    EXPECT_TRUE(g.extra_constant_wires().empty());
    // The chunks are contiguous and cover every point.
    size_t next = 0;
    // There is one chunk more than there are intermediates, hence the inclusive bound.
    for (size_t c = 0; c <= r.k; ++c) {
      const auto [a, b] = g.chunk(c);
      EXPECT_EQ(a, next);
      EXPECT_LT(a, b);
      // The first chunk may hold degree points. Later ones hold one fewer, because they also
      // multiply in the product carried over from the previous chunk.
      EXPECT_LE(b - a, c == 0 ? r.degree : r.degree - 1);
      next = b;
    }
    EXPECT_EQ(next, g.num_points());
  }
}

TEST(CosetInterpolationGate, InstanceInUse) {
  const auto g = CosetInterpolationGate::with_max_degree(4, 8);
  EXPECT_EQ(g.chunk(0), (std::pair<size_t, size_t>{0, 6}));
  EXPECT_EQ(g.chunk(1), (std::pair<size_t, size_t>{6, 11}));
  EXPECT_EQ(g.chunk(2), (std::pair<size_t, size_t>{11, 16}));
  // Shift, 16 values of two wires, the point and the result make 1 + 32 + 2 + 2 = 37. The
  // intermediates and the shifted point lie after them and are not routed.
  EXPECT_EQ(g.num_routed_wires(), 37u);
  // 4096 is 2^12, and 2^96 is -1 in this field, so its eighth power is -1 and its order is 16.
  EXPECT_EQ(g.subgroup_generator(), f(4096));
  ASSERT_EQ(g.barycentric_weights.size(), 16u);
  // This large number is the inverse of 16; the next weights are 4096 / 16 = 256 and 4096^2 / 16 =
  // 1048576.
  EXPECT_EQ(g.barycentric_weights[0], f(17293822565076172801ULL));
  EXPECT_EQ(g.barycentric_weights[1], f(256));
  EXPECT_EQ(g.barycentric_weights[2], f(1048576));
  // w_i = g^i / n.
  const GoldilocksField inv16 = f(16).inverse();
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(g.barycentric_weights[i], f(4096).exp_u64(i) * inv16);

  const auto bytes = gate_bytes(g);
  // Nineteen words of 8 bytes: the subgroup bits, the degree, the number of weights and the 16
  // weights.
  ASSERT_EQ(bytes.size(), 152u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32), words({4, 6, 16, 17293822565076172801ULL}));
  auto gens = g.generators(9, {});
  ASSERT_EQ(gens.size(), 1u);
  EXPECT_EQ(gens[0]->id(), "InterpolationGenerator");
  const auto gen_bytes = generator_bytes(*gens[0]);
  ASSERT_EQ(gen_bytes.size(), 160u);
  // The generator's encoding is 8 bytes longer than the gate's and ends with the gate's own bytes.
  EXPECT_EQ(std::vector<uint8_t>(gen_bytes.begin() + 8, gen_bytes.end()), bytes);
  // Shift, evaluation point, then every value wire.
  std::vector<Target> deps = {Target::wire(9, 0), Target::wire(9, 33), Target::wire(9, 34)};
  for (size_t w = 1; w <= 32; ++w) deps.push_back(Target::wire(9, w));
  // The vectors are compared element by element, so the order of the watch list matters as well as
  // its content.
  EXPECT_EQ(gens[0]->watch_list(), deps);
}

TEST(CosetInterpolationGate, TwoPointIdText) {
  // The limit of 5 is lowered to 2, as there are only two points. The weights are 1/2 and -1/2 in
  // the field, and the domain is 1 and -1, printed as canonical integers.
  const auto g = CosetInterpolationGate::with_max_degree(1, 5);
  EXPECT_EQ(g.id(),
            "CosetInterpolationGate { subgroup_bits: 1, degree: 2, barycentric_weights: [9223372034707292161, "
            "9223372034707292160], _phantom: PhantomData<varnak2_field::goldilocks_field::GoldilocksField> }<D=2>");
  // Inside the generator the gate is printed without the <D=2> suffix that ends its id.
  EXPECT_EQ(InterpolationGenerator(2, g).to_debug_string(),
            "InterpolationGenerator { row: 2, gate: CosetInterpolationGate { subgroup_bits: 1, degree: 2, "
            "barycentric_weights: [9223372034707292161, 9223372034707292160], _phantom: "
            "PhantomData<varnak2_field::goldilocks_field::GoldilocksField> }, interpolation_domain: [1, "
            "18446744069414584320], _phantom: PhantomData<varnak2_field::goldilocks_field::GoldilocksField> }");
}

TEST(CosetInterpolationGate, BatchAgreesWithExtensionForm) {
  Rng rng;
  for (auto [bits, max_degree] : {std::pair{4, 8}, {4, 16}, {4, 2}, {1, 2}, {3, 4}})
    expect_forms_agree(CosetInterpolationGate::with_max_degree(bits, max_degree), rng);
}

// A row with shift s, random values and point x, completed by the generator.
struct Filled {
  // The gate is kept with its row because the column of each value can only be looked up through
  // it.
  CosetInterpolationGate gate;
  RowResult row;
};

Filled fill(size_t bits, size_t max_degree, GoldilocksField shift, QuadraticExtension x,
            const std::vector<QuadraticExtension>& values) {
  Filled r{CosetInterpolationGate::with_max_degree(bits, max_degree), {}};
  const auto& g = r.gate;
  // Columns start out unset. Those not assigned below, namely the result, the shifted point and
  // the intermediates, are left for the generator to fill.
  std::vector<std::optional<GoldilocksField>> in(g.num_wires());
  in[0] = shift;
  for (size_t i = 0; i < g.num_points(); ++i) {
    // An extension value takes two neighbouring columns, low component first. The vector is
    // indexed without a check, so the caller must pass 2^bits values.
    in[g.wires_value(i)] = values[i][0];
    in[g.wires_value(i) + 1] = values[i][1];
  }
  in[g.wires_evaluation_point()] = x[0];
  in[g.wires_evaluation_point() + 1] = x[1];
  r.row = run_generators(g, {}, in);
  return r;
}

QuadraticExtension ext_at(const std::vector<GoldilocksField>& w, size_t i) { return {w[i], w[i + 1]}; }

TEST(CosetInterpolationGate, GeneratorInterpolatesAndSatisfiesConstraints) {
  Rng rng;
  for (auto [bits, max_degree] : {std::pair{4, 8}, {4, 16}, {4, 2}, {2, 3}, {1, 2}}) {
    SCOPED_TRACE(std::to_string(bits) + "/" + std::to_string(max_degree));
    const size_t n = size_t{1} << bits;
    // A shift other than 1 makes the domain a real coset, so a generator that forgot to divide the
    // point by the shift would give a wrong result.
    const GoldilocksField shift = GoldilocksField::MULTIPLICATIVE_GROUP_GENERATOR;
    const QuadraticExtension x = rng.fe();
    const std::vector<QuadraticExtension> values = rng.fes(n);
    const Filled r = fill(bits, max_degree, shift, x, values);
    ASSERT_FALSE(r.row.error) << r.row.error->message;
    const auto& g = r.gate;

    // y is the interpolant through (s g^i, v_i) at x.
    std::vector<std::pair<QuadraticExtension, QuadraticExtension>> points;
    GoldilocksField d = shift;
    // d runs through s, s * g, s * g^2 and so on, in the same order as the value wires.
    for (size_t i = 0; i < n; ++i, d *= g.subgroup_generator()) points.emplace_back(QuadraticExtension(d), values[i]);
    const auto weights = field::barycentric_weights(points);
    EXPECT_EQ(ext_at(r.row.wires, g.wires_evaluation_value()), field::interpolate(points, x, weights));

    // The same completed row must satisfy both the extension form and the batch form.
    EXPECT_TRUE(all_zero(eval_lifted(g, {}, r.row.wires)));
    EXPECT_TRUE(all_zero(lift(eval_batch(g, {{}}, {r.row.wires}))));

    // A wrong y component breaks only its own constraint; a wrong intermediate breaks
    // its check and the chunk that continues from it.
    const size_t last = g.num_constraints() - 2;
    for (size_t c = 0; c < 2; ++c) {
      auto bad = r.row.wires;
      bad[g.wires_evaluation_value() + c] += GoldilocksField::ONE;
      EXPECT_EQ(nonzero(eval_lifted(g, {}, bad)), std::vector<size_t>{last + c});
      EXPECT_EQ(nonzero(lift(eval_batch(g, {{}}, {bad}))), std::vector<size_t>{last + c});
    }
    // With 16 points at degree 16, or with two points, everything fits in one chunk and there is
    // no intermediate to corrupt.
    if (g.num_intermediates() > 0) {
      auto bad = r.row.wires;
      bad[g.wires_intermediate_prod(0)] += GoldilocksField::ONE;
      const auto nz = nonzero(eval_lifted(g, {}, bad));
      ASSERT_GE(nz.size(), 2u);
      // Indices 0 to 3 do not depend on this product wire; its own check at index 4 is the first
      // to fail.
      EXPECT_EQ(nz[0], 4u);
    }
  }
}

TEST(CosetInterpolationGate, EvaluationAtACosetPointGivesItsValue) {
  Rng rng;
  const GoldilocksField shift = f(7);
  const auto g = CosetInterpolationGate::with_max_degree(4, 8);
  const std::vector<QuadraticExtension> values = rng.fes(16);
  // The point is the coset element with index 5, so after division by the shift its difference to
  // g^5 is zero. The result must still be the stored value, which an evaluation dividing by that
  // difference could not deliver.
  const QuadraticExtension x(shift * g.subgroup_generator().exp_u64(5));
  const Filled r = fill(4, 8, shift, x, values);
  ASSERT_FALSE(r.row.error);
  EXPECT_EQ(ext_at(r.row.wires, g.wires_evaluation_value()), values[5]);
  EXPECT_TRUE(all_zero(eval_lifted(g, {}, r.row.wires)));
}

TEST(CosetInterpolationGate, WritesInOrder) {
  Rng rng;
  const auto g = CosetInterpolationGate::with_max_degree(4, 8);
  std::vector<size_t> reps(g.num_wires());
  // Every wire represents itself, so no copy constraint links two columns and each write shows up
  // under its own column.
  for (size_t i = 0; i < reps.size(); ++i) reps[i] = i;
  PartitionWitness w(g.num_wires(), 1, reps);
  for (size_t c = 0; c < g.num_routed_wires(); ++c) {
    // The two result columns are routed but are outputs, so they stay unset; setting them here
    // would supply what the generator has to write.
    if (c < g.wires_evaluation_value() || c >= g.wires_evaluation_value() + 2) {
      ASSERT_TRUE(w.set_target(Target::wire(0, c), c == 0 ? f(3) : rng.f()));
    }
  }
  GeneratedValues out;
  ASSERT_TRUE(InterpolationGenerator(0, g).run_once(w, out));
  std::vector<size_t> cols;
  for (const auto& [t, v] : out.writes) cols.push_back(t.as_wire().column);
  const size_t z = g.wires_shifted_evaluation_point(), y = g.wires_evaluation_value();
  const size_t e0 = g.wires_intermediate_eval(0), r0 = g.wires_intermediate_prod(0);
  const size_t e1 = g.wires_intermediate_eval(1), r1 = g.wires_intermediate_prod(1);
  // The shifted point comes first since everything else depends on it, then the sum and product of
  // each chunk in turn, and the result last.
  EXPECT_EQ(cols, (std::vector<size_t>{z, z + 1, e0, e0 + 1, r0, r0 + 1, e1, e1 + 1, r1, r1 + 1, y, y + 1}));
}

TEST(CosetInterpolationGate, ZeroShiftLeavesTheGeneratorPending) {
  Rng rng;
  // Zero has no inverse, so the point cannot be divided by the shift. The generator then counts as
  // not run and the row reports an error instead of aborting.
  const Filled r = fill(2, 3, f(0), rng.fe(), rng.fes(4));
  ASSERT_TRUE(r.row.error);
  EXPECT_EQ(r.row.error->message, "1 generators weren't run");
}

TEST(CosetInterpolationGate, PartialInterpolateOverAllPoints) {
  // From (0, 1) over every point: E is the interpolant at z, R the product of z - d_j.
  Rng rng;
  const auto g = CosetInterpolationGate::with_max_degree(3, 4);
  const InterpolationGenerator gen(0, g);
  const std::vector<QuadraticExtension> values = rng.fes(8);
  const QuadraticExtension z = rng.fe();
  // Zero is the neutral start for the sum and one for the product, so a single call over the whole
  // domain gives the full interpolant, with no chunking involved.
  const auto [e, r] = partial_interpolate(gen.interpolation_domain, values, g.barycentric_weights, z,
                                          QuadraticExtension::ZERO, QuadraticExtension::ONE);
  std::vector<std::pair<QuadraticExtension, QuadraticExtension>> points;
  QuadraticExtension prod = QuadraticExtension::ONE;
  for (size_t i = 0; i < 8; ++i) {
    points.emplace_back(QuadraticExtension(gen.interpolation_domain[i]), values[i]);
    prod *= z - gen.interpolation_domain[i];
  }
  EXPECT_EQ(e, field::interpolate(points, z, field::barycentric_weights(points)));
  EXPECT_EQ(r, prod);

  // The algebra form on lifted values agrees component by component.
  std::vector<field::ExtensionAlgebra> av;
  // Lifted inputs must give the lifted results, which ties the algebra version to the plain one.
  for (const auto& v : values) av.emplace_back(v);
  const auto [ae, ar] =
      partial_interpolate_ext_algebra(gen.interpolation_domain, av, g.barycentric_weights, field::ExtensionAlgebra(z),
                                      field::ExtensionAlgebra::ZERO, field::ExtensionAlgebra::ONE);
  EXPECT_EQ(ae, field::ExtensionAlgebra(e));
  EXPECT_EQ(ar, field::ExtensionAlgebra(r));
}

TEST(CosetInterpolationGateDeathTest, ConstructionLimits) {
  EXPECT_DEATH(CosetInterpolationGate::with_max_degree(4, 1), "need at least quadratic constraints");
  EXPECT_DEATH(CosetInterpolationGate::with_max_degree(4, 0), "need at least quadratic constraints");
  // Both arguments are out of range here; the message shows that the degree is checked before the
  // subgroup size.
  EXPECT_DEATH(CosetInterpolationGate::with_max_degree(33, 1), "need at least quadratic constraints");
  // The field's two-power subgroups go up to 2^32, so 33 bits is the first size that fails.
  EXPECT_DEATH(CosetInterpolationGate::with_max_degree(33, 8), "assertion failed: n_log <= Self::TWO_ADICITY");
  EXPECT_DEATH(CosetInterpolationGate::with_max_degree(0, 8), "at least two points");
  const std::vector<GoldilocksField> one = {f(1)};
  const std::vector<QuadraticExtension> none;
  // One domain point with no values must stop at the length check, before the missing value could
  // be read.
  EXPECT_DEATH(
      partial_interpolate(one, none, one, QuadraticExtension::ZERO, QuadraticExtension::ZERO, QuadraticExtension::ONE),
      "values.len\\(\\) == domain.len\\(\\)");
}

}  // namespace
