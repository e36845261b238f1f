/*
 * Runs the in-circuit Merkle check against openings made by the native MerkleTree.
 * MerkleFixture::make builds a tree, opens one leaf and turns the leaf, index bits, cap and
 * siblings into circuit inputs with known values; the test then adds the gadget to the same
 * builder, and CircuitEvaluator carries the values through it. A good opening must satisfy the
 * rows, while a changed input must show up as a copy constraint given two values. Other tests
 * count rows and look at copy constraints without any witness.
 */
#include "varnak2/hash/merkle_proofs_circuit.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "circuit_eval_testing.hpp"
#include "varnak2/gates/poseidon.hpp"
#include "varnak2/gates/random_access.hpp"
#include "varnak2/hash/merkle_proofs.hpp"
#include "varnak2/hash/merkle_tree.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace {

using circuit_eval::CircuitEvaluator;
using circuit_eval::rows_of;
using field::GoldilocksField;
using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::HashOutTarget;
using varnak2::MerkleCapTarget;
using varnak2::MerkleProofTarget;
using varnak2::Target;

using F = GoldilocksField;

// Gate ids identify row types, so rows_of can count the permutations a circuit uses by this
// string.
const std::string POSEIDON_ID = varnak2::PoseidonGate{}.id();

// A tree of 2^log_leaves leaves of `leaf_len` elements, its opening of `index` as circuit
// inputs, and the values the witness starts from.
struct MerkleFixture {
  CircuitBuilder b{CircuitConfig{}};
  varnak2::PartialWitness inputs;
  std::mt19937_64 rng{5};

  std::vector<std::vector<F>> leaves;
  std::optional<varnak2::MerkleTree> tree;
  std::vector<Target> leaf;
  std::vector<BoolTarget> bits;
  Target cap_index;
  MerkleCapTarget cap;
  MerkleProofTarget proof;

  // Call it once per fixture: the targets are appended to leaf, bits, cap and proof, so a second
  // call would mix two openings.
  void make(size_t log_leaves, size_t cap_height, size_t leaf_len, size_t index) {
    leaves.assign(size_t{1} << log_leaves, std::vector<F>(leaf_len));
    for (auto& l : leaves)
      for (F& x : l) x = F{rng() % F::ORDER};
    tree.emplace(leaves, cap_height);
    const varnak2::MerkleProof native = tree->prove(index);

    for (const F& x : leaves[index]) leaf.push_back(input(x));
    // Bits go lowest first, the order in which the levels use them, and include the high bits that
    // select the cap entry. Index 11 of 16 leaves gives 1, 1, 0, 1.
    for (size_t i = 0; i < log_leaves; ++i) bits.push_back(BoolTarget::new_unsafe(input(F::from_bool((index >> i) & 1))));
    // Drops one bit per level below the cap: for 16 leaves, cap height 2 and index 11, 11 >> 2 =
    // 2.
    cap_index = input(F::from_canonical_u64(index >> (log_leaves - cap_height)));
    for (const auto& h : tree->cap.hashes) cap.hashes.push_back(hash_input(h));
    for (const auto& s : native.siblings) proof.siblings.push_back(hash_input(s));
  }
  Target input(F v) {
    const Target t = b.new_virtual_target();
    EXPECT_TRUE(inputs.set_target(t, v).has_value());
    return t;
  }
  HashOutTarget hash_input(const varnak2::HashOut& h) {
    HashOutTarget t;
    for (size_t i = 0; i < 4; ++i) t.elements[i] = input(h.elements[i]);
    return t;
  }
  // No copy constraint conflicted and the rows hold. (The unused copies of a
  // random-access row keep their generators pending until the build fills them.)
  void expect_accepted() {
    CircuitEvaluator eval(b, inputs);
    eval.expect_rows_satisfied();
  }
};

// Inheriting the fixture lets a test use b, leaf and the rest directly; tests that need several
// circuits create MerkleFixture objects of their own.
struct MerkleCircuit : ::testing::Test, MerkleFixture {};

// (log leaves, cap height, leaf length, index)
TEST_F(MerkleCircuit, AcceptsNativeOpenings) {
  struct Case {
    size_t log_leaves, cap_height, leaf_len, index;
  };
  // The cases include a leaf of exactly one digest (4), a cap as high as the tree, which leaves no
  // levels, and the first and last index.
  const Case cases[] = {{3, 0, 7, 5}, {4, 2, 4, 11}, {4, 4, 9, 6}, {5, 1, 1, 31}, {2, 1, 12, 0}};
  for (const Case& c : cases) {
    MerkleFixture f;
    f.make(c.log_leaves, c.cap_height, c.leaf_len, c.index);
    varnak2::verify_merkle_proof_to_cap_with_cap_index(f.b, f.leaf, f.bits, f.cap_index, f.cap, f.proof);
    const size_t levels = c.log_leaves - c.cap_height;
    // Up to four elements are their own digest and cost no row; longer leaves take one permutation
    // per eight elements, rounded up. For {2, 1, 12, 0} that is 2 leaf rows + 1 level = 3.
    const size_t leaf_rows = c.leaf_len > 4 ? (c.leaf_len + 7) / 8 : 0;
    EXPECT_EQ(rows_of(f.b, POSEIDON_ID), leaf_rows + levels) << c.log_leaves << "/" << c.cap_height;
    SCOPED_TRACE(c.index);
    f.expect_accepted();
  }
}

TEST_F(MerkleCircuit, RejectsWrongLeafSiblingOrCapIndex) {
  make(4, 2, 6, 9);
  varnak2::verify_merkle_proof_to_cap_with_cap_index(b, leaf, bits, cap_index, cap, proof);
  // Each round starts again from these values, so exactly one input is wrong at a time.
  const varnak2::PartialWitness good = inputs;
  for (const Target t : {leaf[3], proof.siblings[1].elements[2], cap_index}) {
    inputs = good;
    // The cap index goes from 9 >> 2 = 2 to 3, still a valid entry of the four, so the rejection
    // comes from the hash mismatch and not from a range check.
    inputs.values_by_target[t] += F::ONE;
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      // The constructor already propagates the values and reports the conflict. The reporter
      // around it catches that failure, which would otherwise fail this test.
      CircuitEvaluator eval(b, inputs);
    }
    // Must stop the test when nothing was reported, because the next line reads result 0.
    ASSERT_GT(failures.size(), 0) << t.to_debug_string();
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("set twice"), std::string::npos);
  }
}

TEST_F(MerkleCircuit, StructureOfTheCheck) {
  // Four leaf targets are the hash; no siblings connect it straight to the one cap entry.
  const std::vector<Target> four = b.new_virtual_targets(4);
  const HashOutTarget root = b.new_virtual_hash();
  // With one cap entry the random access needs no gate either, so the whole check comes down to
  // four copies.
  varnak2::verify_merkle_proof_to_cap_with_cap_index(b, four, {}, b.zero(), MerkleCapTarget{{root}}, {});
  EXPECT_EQ(b.row_count(), 0u);
  ASSERT_EQ(b.copy_constraints().size(), 4u);
  for (size_t j = 0; j < 4; ++j)
    EXPECT_EQ(b.copy_constraints()[j].pair, (std::pair<Target, Target>{root.elements[j], four[j]}));

  // More bits than siblings, and more siblings than bits: only min(bits, siblings)
  // levels; bit i is the swap flag of level i.
  CircuitBuilder c{CircuitConfig{}};
  const std::vector<Target> five = c.new_virtual_targets(5);
  std::vector<BoolTarget> bits3;
  for (int i = 0; i < 3; ++i) bits3.push_back(BoolTarget::new_unsafe(c.new_virtual_target()));
  MerkleProofTarget two{{c.new_virtual_hash(), c.new_virtual_hash()}};
  MerkleCapTarget cap4{{c.new_virtual_hash(), c.new_virtual_hash(), c.new_virtual_hash(), c.new_virtual_hash()}};
  // Three bits against two siblings: the third bit belongs to no level and must stay unconnected.
  varnak2::verify_merkle_proof_to_cap_with_cap_index(c, five, bits3, c.new_virtual_target(), cap4, two);
  EXPECT_EQ(rows_of(c, POSEIDON_ID), 3u);  // leaf hash + 2 levels
  const std::string ra4 = varnak2::RandomAccessGate::new_from_config(c.config(), 2).id();
  EXPECT_EQ(rows_of(c, ra4), 1u);  // four accesses share one row of 13 copies
  bool bit0_is_swap = false, bit2_used = false;
  for (const auto& cc : c.copy_constraints()) {
    // Row 0 hashes the five-element leaf, so row 1 is the first level, and wire 24 of that row
    // takes the swap flag.
    if (cc.pair == std::pair<Target, Target>{bits3[0].target, Target::wire(1, 24)}) bit0_is_swap = true;
    if (cc.pair.first == bits3[2].target) bit2_used = true;
  }
  EXPECT_TRUE(bit0_is_swap);
  EXPECT_FALSE(bit2_used);

  std::vector<BoolTarget> bits1{bits3[0]};
  CircuitBuilder d{CircuitConfig{}};
  // One bit against two siblings. The two-element leaf needs no hash row, so the single row is the
  // one level.
  varnak2::verify_merkle_proof_to_cap_with_cap_index(d, d.new_virtual_targets(2), bits1, d.zero(),
                                                     MerkleCapTarget{{d.new_virtual_hash()}}, two);
  EXPECT_EQ(rows_of(d, POSEIDON_ID), 1u);

  // An empty cap has no height, and the log2 of its length is what stops the build.
  EXPECT_DEATH(varnak2::verify_merkle_proof_to_cap_with_cap_index(d, four, {}, d.zero(), MerkleCapTarget{}, {}),
               "Not a power of two: 0");
}

TEST_F(MerkleCircuit, ToCapAndToRootForms) {
  make(5, 2, 5, 22);
  // This form takes no cap index and must get it from the bits above the siblings: 22 is 10110,
  // its low three bits steer the levels and the top two give entry 2.
  varnak2::verify_merkle_proof_to_cap(b, leaf, bits, cap, proof);
  expect_accepted();

  MerkleFixture root;
  root.make(3, 0, 3, 6);
  varnak2::verify_merkle_proof(root.b, root.leaf, root.bits, root.cap.hashes[0], root.proof);
  root.expect_accepted();
}

}  // namespace

namespace {

// The suite has its own name because GoogleTest does not allow TEST and TEST_F to share one.
TEST(MerkleCircuitMember, ForwardsToTheGadget) {
  MerkleFixture f;
  f.make(3, 1, 6, 3);
  f.b.verify_merkle_proof_to_cap_with_cap_index(f.leaf, f.bits, f.cap_index, f.cap, f.proof);
  f.expect_accepted();
}

}  // namespace
