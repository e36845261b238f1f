/*
 * Checks the values CommonCircuitData derives from its stored fields, its debug text and its
 * equality, and then how circuit_digest combines its inputs. The first three cases share sample(),
 * which builds a small consistent circuit description with fresh gate and table handles on each
 * call. The expected numbers all follow from that sample, so changing one of its fields means
 * recomputing them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/gates/constant.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/gates/public_input.hpp"
#include "varnak2/hash/hashing.hpp"
#include "varnak2/plonk/circuit_data.hpp"

namespace varnak2 {
namespace {

using field::GoldilocksField;
using field::QuadraticExtension;

GoldilocksField f(uint64_t v) { return GoldilocksField::from_canonical_u64(v); }

CommonCircuitData sample() {
  CommonCircuitData c;
  // Five degree bits give 32 rows; the second argument leaves hiding off.
  c.fri_params = c.config.fri_config.fri_params(5, false);
  c.gates = {GateRef::make<NoopGate>(), GateRef::make<ConstantGate>(2), GateRef::make<PublicInputGate>()};
  // All three gates share one selector group, so there is a single selector polynomial, which
  // pushes the start of the constants range to 1.
  c.selectors_info = SelectorsInfo{{0, 0, 0}, {IndexRange{0, 3}}};
  c.quotient_degree_factor = 8;
  c.num_gate_constraints = 4;
  c.num_constants = 3;
  c.num_public_inputs = 2;
  c.k_is = {f(1), f(7)};
  // Eighty routed wires in chunks of 8 make 10 chunks, and the last needs no partial product,
  // leaving 9.
  c.num_partial_products = num_partial_products(c.config.num_routed_wires, 8);
  c.num_lookup_polys = 7;
  c.num_lookup_selectors = 0;
  c.luts = {make_lookup_table({{0, 1}, {65535, 2}})};
  return c;
}

TEST(CommonCircuitData, DerivedCounts) {
  const CommonCircuitData c = sample();
  EXPECT_EQ(c.degree_bits(), 5u);
  EXPECT_EQ(c.degree(), 32u);
  // 2^5 rows times the rate blowup 2^3 make 256. The quotient degree is also 256, but from 8 * 32,
  // so the two agree only for this sample.
  EXPECT_EQ(c.lde_size(), 256u);
  EXPECT_EQ(c.quotient_degree(), 256u);
  EXPECT_EQ(c.constraint_degree(), 9u);
  // Preprocessed polynomials are laid out as one selector, the constants up to index 3, then 80
  // sigmas up to 83.
  EXPECT_EQ(c.constants_range(), (IndexRange{1, 3}));
  EXPECT_EQ(c.sigmas_range(), (IndexRange{3, 83}));
  EXPECT_EQ(c.num_preprocessed_polys(), 83u);
  // Two challenges put two polynomials first, then 2 * 9 partial products ending at 20, then 2 * 7
  // lookup polynomials ending at 34.
  EXPECT_EQ(c.partial_products_range(), (IndexRange{2, 20}));
  EXPECT_EQ(c.lookup_range(), (IndexRange{20, 34}));
  EXPECT_EQ(c.num_quotient_polys(), 16u);

  const QuadraticExtension zeta(f(3), f(4));
  const FriInstanceInfo inst = c.get_fri_instance(zeta);
  // The member must give the same instance as the free function fed with counts taken from this
  // circuit.
  EXPECT_EQ(inst, get_fri_instance(CircuitOpeningCounts::of(c), zeta));
  ASSERT_EQ(inst.oracles.size(), 4u);
  EXPECT_EQ(inst.oracles[0].num_polys, 83u);
  // Per challenge there is one leading polynomial, 9 partial products and 7 lookup polynomials, 34
  // in all, which matches the end of the lookup range above.
  EXPECT_EQ(inst.oracles[2].num_polys, 2u * (1 + 9 + 7));
}

TEST(CommonCircuitData, DebugText) {
  CommonCircuitData c = sample();
  // The text stops right before the table list, so one head serves both list contents checked
  // below. It is taken before the later changes, which leave these fields alone until the last
  // step.
  const std::string head = "CommonCircuitData { config: " + c.config.to_debug_string() +
                           ", fri_params: " + c.fri_params.to_debug_string() + ", gates: [NoopGate, " +
                           ConstantGate(2).id() + ", " + PublicInputGate().id() +
                           "], selectors_info: SelectorsInfo { selector_indices: [0, 0, 0], groups: [0..3] }, "
                           "quotient_degree_factor: 8, num_gate_constraints: 4, num_constants: 3, "
                           "num_public_inputs: 2, k_is: [1, 7], num_partial_products: 9, num_lookup_polys: 7, "
                           "num_lookup_selectors: 0, luts: ";
  EXPECT_EQ(c.to_debug_string(), head + "[[(0, 1), (65535, 2)]] }");
  c.luts.push_back(make_lookup_table({{3, 4}}));
  EXPECT_EQ(c.to_debug_string(), head + "[[(0, 1), (65535, 2)], [(3, 4)]] }");
  c.luts.clear();
  // ORDER + 1 must print as 1: the text shows the canonical value, not the stored word.
  c.k_is = {GoldilocksField::from_noncanonical_u64(GoldilocksField::ORDER + 1)};
  EXPECT_NE(c.to_debug_string().find("k_is: [1], "), std::string::npos);
  // The expected ending is 10 characters long, hence the offset.
  EXPECT_EQ(c.to_debug_string().substr(c.to_debug_string().size() - 10), "luts: [] }");
}

TEST(CommonCircuitData, EqualityByValue) {
  const CommonCircuitData a = sample();
  CommonCircuitData b = sample();  // fresh gate and table handles of equal content
  EXPECT_TRUE(a == b);
  // The sample holds 1 here, and ORDER + 1 is the same field element, so equality must survive the
  // change.
  b.k_is[0] = GoldilocksField::from_noncanonical_u64(GoldilocksField::ORDER + 1);
  EXPECT_TRUE(a == b);

  // Each call starts from a new sample and applies one change, so a comparison that ignores that
  // field can't be masked by another difference.
  const auto differs = [&](auto&& change) {
    CommonCircuitData d = sample();
    change(d);
    return !(a == d);
  };
  EXPECT_TRUE(differs([](CommonCircuitData& d) { d.num_public_inputs = 3; }));
  // The gate type stays the same and only its parameter changes from 2 to 1.
  EXPECT_TRUE(differs([](CommonCircuitData& d) { d.gates[1] = GateRef::make<ConstantGate>(1); }));
  EXPECT_TRUE(differs([](CommonCircuitData& d) { d.luts = {make_lookup_table({{0, 1}, {65535, 3}})}; }));
  EXPECT_TRUE(differs([](CommonCircuitData& d) { d.selectors_info.groups = {IndexRange{0, 2}, IndexRange{2, 3}}; }));
  EXPECT_TRUE(differs([](CommonCircuitData& d) { d.fri_params.hiding = true; }));
  EXPECT_TRUE(differs([](CommonCircuitData& d) { d.k_is.push_back(f(49)); }));
}

TEST(CircuitDigest, EmptyCapHashesFiveElements) {
  // The empty separator is still hashed with padding and adds four elements, while an empty cap
  // adds none; with the final number that makes five.
  const HashOut sep = PoseidonHash::hash_pad({});
  std::vector<GoldilocksField> parts(sep.elements.begin(), sep.elements.end());
  parts.push_back(f(3));
  EXPECT_EQ(circuit_digest(MerkleCap{}, {}, 3), PoseidonHash::hash_no_pad(parts));
  // The last argument is part of the hashed input, so changing it alone changes the digest, and so
  // does changing the separator alone.
  EXPECT_NE(circuit_digest(MerkleCap{}, {}, 3), circuit_digest(MerkleCap{}, {}, 4));
  const std::vector<GoldilocksField> separator = {f(9)};
  EXPECT_NE(circuit_digest(MerkleCap{}, separator, 3), circuit_digest(MerkleCap{}, {}, 3));
}

}  // namespace
}  // namespace varnak2
