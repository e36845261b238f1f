/*
 * Checks that the target records allocated for a proof have the shape of a native proof, that
 * their targets are numbered in a fixed order, and that values written through them can be read
 * back. The parameterised test runs this round trip over kCases, using the fixtures from
 * proof_target_testing.hpp; smaller tests pin leaf and path lengths by hand. The rest covers
 * regrouping openings into FRI batches, reading a leaf without its salt, and the exact debug
 * strings.
 */
#include "varnak2/plonk/proof_targets.hpp"

#include <gtest/gtest.h>

#include <set>

#include "proof_target_testing.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/openings.hpp"
#include "varnak2/plonk/validate_shape.hpp"

namespace varnak2 {
namespace {

using testing::FE;
using testing::ShapeCase;

Target vt(uint64_t i) { return Target::virtual_target(i); }

// Every target of a record, in record order.
std::vector<Target> all_targets(const ProofWithPublicInputsTarget& t) {
  // The order of the insertions is itself the expectation: the allocation test requires entry i to
  // be the i-th index handed out. Moving a block here without moving the matching allocation makes
  // that test fail.
  std::vector<Target> out;
  const auto hash = [&](const HashOutTarget& h) { out.insert(out.end(), h.elements.begin(), h.elements.end()); };
  const auto exts = [&](const std::vector<ExtensionTarget>& v) {
    for (const ExtensionTarget& e : v) out.insert(out.end(), e.components.begin(), e.components.end());
  };
  for (const MerkleCapTarget* c :
       {&t.proof.wires_cap, &t.proof.plonk_zs_partial_products_cap, &t.proof.quotient_polys_cap})
    for (const HashOutTarget& h : c->hashes) hash(h);
  const OpeningSetTarget& o = t.proof.openings;
  // The lookup lists come before the partial products here, whereas native_proof fills them last.
  // That difference does no harm, since the round trip compares fields and not positions.
  for (const auto* v : {&o.constants, &o.plonk_sigmas, &o.wires, &o.plonk_zs, &o.plonk_zs_next, &o.lookup_zs,
                        &o.next_lookup_zs, &o.partial_products, &o.quotient_polys})
    exts(*v);
  const FriProofTarget& f = t.proof.opening_proof;
  for (const MerkleCapTarget& c : f.commit_phase_merkle_caps)
    for (const HashOutTarget& h : c.hashes) hash(h);
  for (const FriQueryRoundTarget& r : f.query_round_proofs) {
    for (const auto& [leaf, path] : r.initial_trees_proof.evals_proofs) {
      out.insert(out.end(), leaf.begin(), leaf.end());
      for (const HashOutTarget& h : path.siblings) hash(h);
    }
    for (const FriQueryStepTarget& s : r.steps) {
      exts(s.evals);
      for (const HashOutTarget& h : s.merkle_proof.siblings) hash(h);
    }
  }
  exts(f.final_poly.coeffs);
  out.push_back(f.pow_witness);
  // Public inputs are allocated after the whole inner proof, so they take the highest indices.
  out.insert(out.end(), t.public_inputs.begin(), t.public_inputs.end());
  return out;
}

// Each row changes what the allocation has to leave out or add. Without a quotient there are three
// oracles instead of four; without folding there are no commit caps or steps, and the final
// polynomial keeps all 2^5 = 32 coefficients. The names become part of the test names, so they
// have to be unique and free of spaces.
const ShapeCase kCases[] = {
    {.name = "plain"},
    {.name = "lookups", .num_lookup_polys = 2},
    {.name = "hiding", .hiding = true},
    {.name = "hiding_lookups", .num_lookup_polys = 1, .hiding = true},
    {.name = "no_quotient", .quotient_degree_factor = 0},
    {.name = "no_folding", .arity_bits = {}},
    {.name = "no_public_inputs", .num_public_inputs = 0},
};

// Carries only the ShapeCase parameter. The instantiation registers this suite under the prefix
// "Cases/", which keeps it apart from the plain tests that also use the name AllocationShape.
class AllocationShape : public ::testing::TestWithParam<ShapeCase> {};

// A native proof of the same common data fits the allocation exactly: writing it sets
// every allocated target once, and reading the targets back gives the proof. The
// targets are the consecutive virtual indices handed out, in allocation order, and
// nothing but virtual targets is added to the builder.
TEST_P(AllocationShape, MatchesNativeProofAndNumbersTargetsInOrder) {
  const CommonCircuitData common = testing::small_common(GetParam());
  // The builder has a config of its own; the shape of the record has to come from common.
  CircuitBuilder builder(CircuitConfig::standard_recursion_config());
  // Uses up some indices first, so the record does not begin at index 0 and numbering that ignored
  // earlier allocations would be caught.
  builder.new_virtual_targets(7);
  const uint64_t start = builder.virtual_target_count();

  const ProofWithPublicInputsTarget t = add_virtual_proof_with_pis(builder, common);
  const ProofWithPublicInputs proof = testing::native_proof(common);
  // The hand-built proof is one the native shape check accepts.
  ASSERT_TRUE(validate_proof_with_pis_shape(proof, common));

  const std::vector<Target> targets = all_targets(t);
  // This and the next two checks belong together. The record has as many targets as the proof has
  // elements, the builder handed out no target that the record lacks, and the indices run without
  // gaps or repeats. The loop relies on the first two for its range.
  ASSERT_EQ(targets.size(), testing::num_elements(proof));
  ASSERT_EQ(builder.virtual_target_count(), start + targets.size());
  for (size_t i = 0; i < targets.size(); ++i) ASSERT_EQ(targets[i], vt(start + i)) << i;

  EXPECT_TRUE(builder.gate_instances().empty());
  EXPECT_TRUE(builder.generators().empty());
  EXPECT_TRUE(builder.copy_constraints().empty());
  EXPECT_TRUE(builder.public_inputs().empty());

  PartialWitness w;
  ASSERT_TRUE(set_proof_with_pis_target(w, t, proof)) << "write failed";
  // The targets are known to be distinct by now, so a write that skipped one would leave fewer
  // entries than targets.
  EXPECT_EQ(w.values_by_target.size(), targets.size());
  // A matching entry count does not show that each value reached its own target; the distinct
  // numbers in the proof make this comparison do so.
  EXPECT_EQ(testing::read_proof(w, t), proof);
}

INSTANTIATE_TEST_SUITE_P(Cases, AllocationShape, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The shape table, checked against its own formulas for two contrasting cases.
TEST(AllocationShape, LeavesPerOracle) {
  const CommonCircuitData plain = testing::small_common({.name = "plain"});
  // K + R, W, C(1 + P), C·Q.
  EXPECT_EQ(num_leaves_per_oracle(plain), (std::vector<size_t>{7, 6, 6, 8}));

  // One lookup polynomial and hiding together: the wires leaf is 6 + 4 = 10, the third is 2 * (1 +
  // 2 + 1) + 4 = 12 and the quotient leaf is 8 + 4 = 12, while the first stays at 7 without salt.
  const CommonCircuitData salted = testing::small_common({.name = "", .num_lookup_polys = 1, .hiding = true});
  EXPECT_EQ(num_leaves_per_oracle(salted), (std::vector<size_t>{7, 10, 12, 12}));

  const CommonCircuitData no_q = testing::small_common({.name = "", .quotient_degree_factor = 0});
  EXPECT_EQ(num_leaves_per_oracle(no_q).size(), 3u);

  CircuitBuilder builder(CircuitConfig::standard_recursion_config());
  // Every query round has to drop the quotient oracle as well, and not just the table of leaf
  // lengths.
  const ProofTarget p = add_virtual_proof(builder, no_q);
  for (const FriQueryRoundTarget& r : p.opening_proof.query_round_proofs)
    EXPECT_EQ(r.initial_trees_proof.evals_proofs.size(), 3u);
}

TEST(AllocationShape, FriQueryPathLengths) {
  CircuitBuilder builder(CircuitConfig::standard_recursion_config());
  // The tree has 17 + 3 = 20 levels, of which the cap takes 4, leaving initial paths of 16. Each
  // fold removes 4 more, hence 12 and 8, and its 2^4 = 16 evals make up one leaf.
  FriParams params;
  params.config.cap_height = 4;
  params.config.rate_bits = 3;
  params.degree_bits = 17;
  params.reduction_arity_bits = {4, 4};
  const std::vector<size_t> leaves = {5, 9};
  const FriQueryRoundTarget q = add_virtual_fri_query(builder, leaves, params);
  ASSERT_EQ(q.initial_trees_proof.evals_proofs.size(), 2u);
  for (size_t i = 0; i < leaves.size(); ++i) {
    EXPECT_EQ(q.initial_trees_proof.evals_proofs[i].first.size(), leaves[i]);
    EXPECT_EQ(q.initial_trees_proof.evals_proofs[i].second.siblings.size(), 16u);
  }
  ASSERT_EQ(q.steps.size(), 2u);
  EXPECT_EQ(q.steps[0].merkle_proof.siblings.size(), 12u);
  EXPECT_EQ(q.steps[1].merkle_proof.siblings.size(), 8u);
  for (const auto& s : q.steps) EXPECT_EQ(s.evals.size(), 16u);
  // Leaf 0, then its path, then leaf 1.
  EXPECT_EQ(q.initial_trees_proof.evals_proofs[1].first[0], vt(5 + 16 * 4));
}

TEST(AllocationShape, TwoCallsGiveSameShapeAndDisjointTargets) {
  const CommonCircuitData common = testing::small_common({.name = "", .num_lookup_polys = 1});
  CircuitBuilder builder(CircuitConfig::standard_recursion_config());
  const auto a = add_virtual_proof_with_pis(builder, common);
  const auto b = add_virtual_proof_with_pis(builder, common);
  const auto ta = all_targets(a);
  const auto tb = all_targets(b);
  ASSERT_EQ(ta.size(), tb.size());
  // Equal sizes alone would also hold if the second call returned the first call's targets again,
  // so membership is tested for each one.
  std::set<Target> seen(ta.begin(), ta.end());
  for (const Target& t : tb) EXPECT_FALSE(seen.count(t));
  EXPECT_EQ(a.proof.opening_proof.query_round_proofs[1].steps[1].merkle_proof.siblings.size(),
            b.proof.opening_proof.query_round_proofs[1].steps[1].merkle_proof.siblings.size());
}

TEST(AllocationShapeDeath, ImpossibleFriParams) {
  CircuitBuilder builder(CircuitConfig::standard_recursion_config());
  // Here lde_bits is 2 + 1 = 3, less than the cap height of 4, so no initial path length exists.
  FriParams params;
  params.config.cap_height = 4;
  params.config.rate_bits = 1;
  params.degree_bits = 2;
  EXPECT_DEATH(add_virtual_fri_query(builder, std::vector<size_t>{1}, params),
               "assertion failed: params.lde_bits\\(\\) >= cap_height");
  // Now lde_bits is 6 and the initial path has 2 siblings. The first fold leaves 1, which is too
  // short for the second fold of 2 bits, so the failure comes inside the loop over the folds. A
  // death test runs its statement in a child process, so the builder here is unchanged by the
  // first one.
  params.degree_bits = 5;
  params.reduction_arity_bits = {1, 2};
  EXPECT_DEATH(add_virtual_fri_query(builder, std::vector<size_t>{1}, params),
               "assertion failed: merkle_proof_len >= arity_bits");
}

// ---- regrouping ---------------------------------------------------------------------

ExtensionTarget ext(uint64_t i) { return ExtensionTarget{{vt(2 * i), vt(2 * i + 1)}}; }

// Id i stands for the virtual targets 2i and 2i + 1, so different ids never share a target and the
// expected orders can be written as short lists.
std::vector<ExtensionTarget> exts(std::initializer_list<uint64_t> ids) {
  std::vector<ExtensionTarget> v;
  for (uint64_t i : ids) v.push_back(ext(i));
  return v;
}

// The ids rise in the order the fields are filled, so the jump from 5 to 8 in the first batch
// shows that the next-row values 6 and 7 moved to the second one. Lookup values go to the end of
// each batch, although the record allocates them before the partial products.
TEST(ToFriOpenings, OrderWithAndWithoutLookups) {
  OpeningSetTarget o;
  o.constants = exts({1});
  o.plonk_sigmas = exts({2});
  o.wires = exts({3});
  o.plonk_zs = exts({4, 5});
  o.plonk_zs_next = exts({6, 7});
  o.partial_products = exts({8});
  o.quotient_polys = exts({9});
  const OpeningSetTarget before = o;

  FriOpeningsTarget f = o.to_fri_openings();
  ASSERT_EQ(f.batches.size(), 2u);
  EXPECT_EQ(f.batches[0].values, exts({1, 2, 3, 4, 5, 8, 9}));
  EXPECT_EQ(f.batches[1].values, exts({6, 7}));
  EXPECT_EQ(o, before);

  o.lookup_zs = exts({10, 11});
  o.next_lookup_zs = exts({12, 13});
  f = o.to_fri_openings();
  EXPECT_EQ(f.batches[0].values, exts({1, 2, 3, 4, 5, 8, 9, 10, 11}));
  EXPECT_EQ(f.batches[1].values, exts({6, 7, 12, 13}));
}

// The target regrouping and the native one pair value for value.
TEST(ToFriOpenings, MatchesNativeRegrouping) {
  // Lookups are included so that both batches have their optional tail: 31 values in the first and
  // 2 + 4 = 6 in the second.
  const CommonCircuitData common = testing::small_common({.name = "", .num_lookup_polys = 2});
  CircuitBuilder builder(CircuitConfig::standard_recursion_config());
  const auto t = add_virtual_proof_with_pis(builder, common);
  const auto proof = testing::native_proof(common);
  PartialWitness w;
  ASSERT_TRUE(set_proof_with_pis_target(w, t, proof));
  const FriOpeningsTarget ft = t.proof.openings.to_fri_openings();
  const FriOpenings fn = to_fri_openings(proof.proof.openings);
  // Sizes are asserted before indexing, since the loops take their bounds from the native side and
  // index the target side with them.
  ASSERT_EQ(ft.batches.size(), fn.batches.size());
  for (size_t b = 0; b < fn.batches.size(); ++b) {
    ASSERT_EQ(ft.batches[b].values.size(), fn.batches[b].values.size());
    for (size_t i = 0; i < fn.batches[b].values.size(); ++i)
      EXPECT_EQ(w.get_extension_target(ft.batches[b].values[i]), fn.batches[b].values[i]);
  }
}

// ---- unsalted evaluation and debug forms --------------------------------------------

TEST(UnsaltedEval, SkipsSaltOnlyWhenSalted) {
  // The second leaf holds 84 targets. Read as salted, its last 4 are salt, so indices 0 to 79 are
  // valid and 80 is refused although the leaf has an entry there; read as unsalted, index 83 is
  // valid. The first leaf has one target, too few to contain a salt.
  FriInitialTreeProofTarget p;
  std::vector<Target> leaf;
  for (uint64_t i = 0; i < 84; ++i) leaf.push_back(vt(100 + i));
  p.evals_proofs.push_back({{vt(1)}, {}});
  p.evals_proofs.push_back({leaf, {}});
  EXPECT_EQ(p.unsalted_eval(1, 0, true), vt(100));
  EXPECT_EQ(p.unsalted_eval(1, 79, true), vt(179));
  EXPECT_EQ(p.unsalted_eval(1, 83, false), vt(183));
  EXPECT_EQ(p.unsalted_eval(0, 0, false), vt(1));
  EXPECT_DEATH(p.unsalted_eval(1, 80, true), "polynomial index out of range");
  EXPECT_DEATH(p.unsalted_eval(0, 0, true), "salted leaf shorter than its salt");
  EXPECT_DEATH(p.unsalted_eval(2, 0, false), "oracle index out of range");
}

TEST(DebugForms, FieldsInDeclarationOrder) {
  const std::string v0 = "VirtualTarget { index: 0 }";
  const std::string v1 = "VirtualTarget { index: 1 }";
  // A default-constructed target prints as virtual index 0, which is why an empty HashOutTarget
  // shows the same text four times.
  const std::string h = "HashOutTarget { elements: [" + v0 + ", " + v0 + ", " + v0 + ", " + v0 + "] }";

  FriInitialTreeProofTarget it;
  it.evals_proofs.push_back({{vt(0), vt(1)}, MerkleProofTarget{{HashOutTarget{}}}});
  EXPECT_EQ(it.to_debug_string(), "FriInitialTreeProofTarget { evals_proofs: [([" + v0 + ", " + v1 +
                                      "], MerkleProofTarget { siblings: [" + h + "] })] }");

  OpeningSetTarget o;
  o.wires = {ExtensionTarget{{vt(0), vt(1)}}};
  // Filling just two of the nine lists shows both forms at once: an empty list still prints its
  // name with [], and this value has to appear between lookup_zs and partial_products.
  o.next_lookup_zs = {ExtensionTarget{}};
  const std::string e01 = "ExtensionTarget([" + v0 + ", " + v1 + "])";
  const std::string e00 = "ExtensionTarget([" + v0 + ", " + v0 + "])";
  EXPECT_EQ(o.to_debug_string(), "OpeningSetTarget { constants: [], plonk_sigmas: [], wires: [" + e01 +
                                     "], plonk_zs: [], plonk_zs_next: [], lookup_zs: [], next_lookup_zs: [" + e00 +
                                     "], partial_products: [], quotient_polys: [] }");

  // The openings are left at their defaults, so their text can be taken from an empty
  // OpeningSetTarget. Caps and the final polynomial print in parentheses without a field name,
  // unlike the records around them.
  ProofTarget p;
  p.wires_cap.hashes = {HashOutTarget{}};
  p.opening_proof.pow_witness = vt(1);
  EXPECT_EQ(p.to_debug_string(),
            "ProofTarget { wires_cap: MerkleCapTarget([" + h +
                "]), plonk_zs_partial_products_cap: MerkleCapTarget([]), quotient_polys_cap: MerkleCapTarget([]), "
                "openings: " +
                OpeningSetTarget{}.to_debug_string() +
                ", opening_proof: FriProofTarget { commit_phase_merkle_caps: [], query_round_proofs: [], final_poly: "
                "PolynomialCoeffsExtTarget([]), pow_witness: " +
                v1 + " } }");
}

}  // namespace
}  // namespace varnak2
