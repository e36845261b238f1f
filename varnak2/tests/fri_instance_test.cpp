/*
 * Checks how circuit counts are turned into a FRI opening instance: the shape of each oracle, the
 * order of the polynomials, and the two points at which they are opened. Everything is opened at
 * zeta, and a smaller batch is opened at g * zeta, where g is the root of unity for the circuit's
 * degree. The native and in-circuit forms are compared, the latter through a builder that records
 * its requests. Polynomial order is tested exactly, because the opened values are matched to
 * polynomials by position.
 */
#include "varnak2/plonk/fri_instance.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace varnak2 {

namespace {

using field::GoldilocksField;
using field::QuadraticExtension;
using F = GoldilocksField;
using P = FriPolynomialInfo;

// The standard configuration's counts (135 wires, 80 routed, 2 challenges, 9 partial
// products, quotient factor 8) with 6 constant polynomials.
CircuitOpeningCounts standard_counts(size_t num_lookup_polys = 0, size_t degree_bits = 12) {
  // Only the two varied counts are parameters. The lookup count is per challenge, so with 2
  // challenges a value of 3 adds 6 polynomials.
  return CircuitOpeningCounts{.num_constants = 6,
                              .num_wires = 135,
                              .num_routed_wires = 80,
                              .num_challenges = 2,
                              .num_partial_products = 9,
                              .num_lookup_polys = num_lookup_polys,
                              .quotient_degree_factor = 8,
                              .degree_bits = degree_bits};
}

// Counts the constant requests and the extension multiply-adds of the in-circuit form.
struct RecordingBuilder {
  std::map<uint64_t, Target> constants;
  std::vector<uint64_t> requests;
  size_t next_virtual = 0;
  struct Op {
    F c0, c1;
    ExtensionTarget m0, m1, addend;
  };
  std::vector<Op> ops;

  Target constant(F x) {
    requests.push_back(x.to_canonical_u64());
    // The candidate target is used only when the constant is new, and the counter moves only then,
    // so repeated constants leave no gaps in the numbering.
    auto [it, fresh] = constants.try_emplace(x.to_canonical_u64(), Target::virtual_target(next_virtual));
    if (fresh) ++next_virtual;
    return it->second;
  }
  ExtensionTarget arithmetic_extension(F c0, F c1, ExtensionTarget m0, ExtensionTarget m1, ExtensionTarget addend) {
    ops.push_back({c0, c1, m0, m1, addend});
    // An extension result takes two consecutive virtual targets from the same counter that the
    // constants use, so the expected numbers depend on the order of calls.
    const Target a = Target::virtual_target(next_virtual++);
    const Target b = Target::virtual_target(next_virtual++);
    return ExtensionTarget{{a, b}};
  }
};

TEST(FriInstanceTest, FromRange) {
  EXPECT_EQ(P::from_range(3, 2, 5), (std::vector<P>{{3, 2}, {3, 3}, {3, 4}}));
  EXPECT_TRUE(P::from_range(1, 4, 4).empty());
  // A start beyond the end gives an empty list, so the length must not be computed by unsigned
  // subtraction without a check.
  EXPECT_TRUE(P::from_range(1, 5, 4).empty());
}

TEST(FriInstanceTest, OracleShapesOfTheStandardConfiguration) {
  const auto c = standard_counts();
  // The widths are 6 + 80 = 86 constants and routed-wire polynomials, 135 wires, 2 * (1 + 9) = 20
  // and 2 * 8 = 16. With 3 lookup polynomials per challenge the third becomes 2 * (1 + 9 + 3) =
  // 26.
  EXPECT_EQ(fri_oracles(c), (std::vector<FriOracleShape>{{86, false}, {135, true}, {20, true}, {16, true}}));
  const auto with_lookups = standard_counts(3);
  EXPECT_EQ(fri_oracles(with_lookups)[2], (FriOracleShape{26, true}));
}

TEST(FriInstanceTest, PolynomialOrderWithoutLookups) {
  const auto c = standard_counts();
  const auto all = fri_all_polys(c);
  ASSERT_EQ(all.size(), 86u + 135 + 20 + 16);
  std::vector<P> expected;
  for (auto [oracle, count] : std::vector<std::pair<size_t, size_t>>{{0, 86}, {1, 135}, {2, 20}, {3, 16}}) {
    const auto part = P::from_range(oracle, 0, count);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(all, expected);
  // Of oracle 2, only the first polynomial per challenge is opened at the second point. The
  // partial products, at 2 to 19, are not.
  EXPECT_EQ(fri_next_batch_polys(c), (std::vector<P>{{2, 0}, {2, 1}}));
}

TEST(FriInstanceTest, LookupPolynomialsComeLast) {
  const auto c = standard_counts(2);  // 4 lookup polynomials at 20..23 of oracle 2
  const auto all = fri_all_polys(c);
  ASSERT_EQ(all.size(), 86u + 135 + 20 + 16 + 4);
  EXPECT_EQ(std::vector<P>(all.end() - 4, all.end()), (std::vector<P>{{2, 20}, {2, 21}, {2, 22}, {2, 23}}));
  // The lookup polynomials belong to oracle 2 yet follow the last polynomial of oracle 3, so the
  // overall list is not sorted by oracle.
  EXPECT_EQ(all[all.size() - 5], (P{3, 15}));
  EXPECT_EQ(fri_next_batch_polys(c), (std::vector<P>{{2, 0}, {2, 1}, {2, 20}, {2, 21}, {2, 22}, {2, 23}}));
}

TEST(FriInstanceTest, NativeOpeningPoints) {
  const QuadraticExtension zeta(F{123456789}, F{987654321});
  // The base field has roots of unity up to order 2^32 and the quadratic extension one step
  // further, up to 2^33. That is why 33 works here, is left out of the base-field comparison
  // below, and 34 aborts.
  for (size_t degree_bits : {0, 1, 12, 32, 33}) {
    const auto inst = get_fri_instance(standard_counts(0, degree_bits), zeta);
    ASSERT_EQ(inst.batches.size(), 2u);
    // The shapes are compared with the default degree, which shows that the degree bits affect
    // only the second opening point.
    EXPECT_EQ(inst.oracles, fri_oracles(standard_counts()));
    EXPECT_EQ(inst.batches[0].point, zeta);
    const auto g = QuadraticExtension::primitive_root_of_unity(degree_bits);
    EXPECT_EQ(inst.batches[1].point, g * zeta);
    if (degree_bits <= 32) EXPECT_EQ(g, QuadraticExtension(F::primitive_root_of_unity(degree_bits)));
  }
  const auto inst = get_fri_instance(standard_counts(), zeta);
  EXPECT_EQ(inst.batches[0].polynomials, fri_all_polys(standard_counts()));
  EXPECT_EQ(inst.batches[1].polynomials, fri_next_batch_polys(standard_counts()));
  EXPECT_DEATH(get_fri_instance(standard_counts(0, 34), zeta), "assertion failed: n_log <= Self::TWO_ADICITY");
}

TEST(FriInstanceTest, CircuitFormAsksForGThenMultiplies) {
  RecordingBuilder b;
  const ExtensionTarget zeta{{Target::wire(5, 0), Target::wire(5, 1)}};
  const auto c = standard_counts(1, 10);
  const auto inst = get_fri_instance_target(c, b, zeta);
  const F g = F::primitive_root_of_unity(10);
  // constant_extension(g) asks 0, g, 0; the zero addend reuses the constant 0.
  EXPECT_EQ(b.requests, (std::vector<uint64_t>{0, g.to_canonical_u64(), 0, 0}));
  ASSERT_EQ(b.ops.size(), 1u);
  EXPECT_EQ(b.ops[0].c0, F::ONE);
  EXPECT_EQ(b.ops[0].c1, F::ZERO);
  const Target zero = b.constants.at(0);
  EXPECT_EQ(b.ops[0].m0, (ExtensionTarget{{b.constants.at(g.to_canonical_u64()), zero}}));
  EXPECT_EQ(b.ops[0].m1, zeta);
  EXPECT_EQ(b.ops[0].addend, (ExtensionTarget{{zero, zero}}));

  // The value of zeta plays no part in the oracles or polynomial lists, so any point serves for
  // this comparison.
  const auto native = get_fri_instance(c, QuadraticExtension::ONE);
  EXPECT_EQ(inst.oracles, native.oracles);
  ASSERT_EQ(inst.batches.size(), 2u);
  EXPECT_EQ(inst.batches[0].point, zeta);
  EXPECT_EQ(inst.batches[0].polynomials, native.batches[0].polynomials);
  EXPECT_EQ(inst.batches[1].polynomials, native.batches[1].polynomials);
  // Constants 0 and g took virtual targets 0 and 1, so the product is 2 and 3.
  EXPECT_EQ(inst.batches[1].point, (ExtensionTarget{{Target::virtual_target(2), Target::virtual_target(3)}}));

  RecordingBuilder b33;
  // The circuit form takes g from the base field, so it already refuses 33 bits, which the native
  // form accepts.
  EXPECT_DEATH(get_fri_instance_target(standard_counts(0, 33), b33, zeta),
               "assertion failed: n_log <= Self::TWO_ADICITY");
}

TEST(FriInstanceTest, CountsFromCommonData) {
  // Any type with these members will do. The values 136 and 3 differ from the standard counts, so
  // a fixed number in place of a copied field would show.
  struct Config {
    size_t num_wires = 136, num_routed_wires = 80, num_challenges = 3;
  };
  struct Common {
    Config config;
    size_t num_constants = 4, num_partial_products = 9, num_lookup_polys = 1, quotient_degree_factor = 8;
    size_t degree_bits() const { return 14; }
  };
  const auto c = CircuitOpeningCounts::of(Common{});
  EXPECT_EQ(c.num_wires, 136u);
  EXPECT_EQ(c.num_challenges, 3u);
  EXPECT_EQ(c.num_lookup_polys, 1u);
  EXPECT_EQ(c.degree_bits, 14u);
  // Three challenges with 1 + 9 + 1 polynomials each make 33.
  EXPECT_EQ(fri_oracles(c)[2], (FriOracleShape{3 * (1 + 9 + 1), true}));
}

}  // namespace
}  // namespace varnak2
