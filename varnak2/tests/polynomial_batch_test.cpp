/*
 * Tests the commitment to a batch of equal-length polynomials: extension over a coset, optional
 * salt, and a Merkle tree whose leaves hold one row of evaluations. naive_leaves recomputes the
 * rows by direct evaluation and serves as the reference. Other tests change one input, such as the
 * root table, thread count or salt source, and compare caps. The release test lowers the shared
 * lde_release_bytes, checks that leaves can be rebuilt from coefficients, and then writes the
 * saved value back.
 */
#include "varnak2/fri/polynomial_batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "parallel/parallel.hpp"
#include "util/bits.hpp"

namespace varnak2 {
namespace {

using field::GoldilocksField;
using F = GoldilocksField;
using Coeffs = field::PolynomialCoeffs<F>;
using Values = field::PolynomialValues<F>;

// The length n is used as given, so the death tests can ask for 6, which is no power of two. Equal
// seeds give equal polynomials.
std::vector<Coeffs> sample_polys(size_t count, size_t n, uint64_t seed) {
  SeededRandomSource rng(seed);
  std::vector<Coeffs> out(count);
  for (auto& p : out) {
    p.coeffs.resize(n);
    for (auto& c : p.coeffs) c = sample_field(rng);
  }
  return out;
}

// The leaves written out the long way: evaluate every polynomial at g·w^i by Horner,
// one row per point, then bit-reverse the rows.
std::vector<std::vector<F>> naive_leaves(const std::vector<Coeffs>& polys, size_t rate_bits) {
  // Takes the length from the first polynomial, so the list must not be empty, and log2_strict
  // needs that length to be a power of two.
  const size_t big = polys[0].len() << rate_bits;
  const F w = F::primitive_root_of_unity(util::log2_strict(big));
  std::vector<std::vector<F>> rows(big);
  // Starting at the generator instead of 1 moves the points off the subgroup of order big and onto
  // its coset.
  F x = F::MULTIPLICATIVE_GROUP_GENERATOR;
  for (size_t i = 0; i < big; ++i) {
    for (const auto& p : polys) rows[i].push_back(p.eval(x));
    x = x * w;
  }
  util::reverse_index_bits_in_place(std::span<std::vector<F>>(rows));
  return rows;
}

std::vector<std::vector<F>> leaf_rows(const PolynomialBatch& batch) {
  std::vector<std::vector<F>> rows;
  for (size_t k = 0; k < batch.lde_size(); ++k) rows.push_back(batch.leaf(k));
  return rows;
}

TEST(PolynomialBatchTest, MatchesTheStraightforwardConstruction) {
  const auto polys = sample_polys(5, 8, 1);
  TimingTree timing;
  // 8 coefficients at rate 3 give 8·2^3 = 64 leaves, and cap height 2 keeps 2^2 = 4 digests.
  const PolynomialBatch batch = PolynomialBatch::from_coeffs(polys, 3, false, 2, timing);
  const auto expected = naive_leaves(polys, 3);
  EXPECT_EQ(leaf_rows(batch), expected);
  // The tree is built separately over the reference rows, so this also covers the order of leaves
  // and of the elements within them.
  EXPECT_EQ(batch.cap(), MerkleTree(expected, 2).cap);
  EXPECT_EQ(batch.cap().len(), 4u);
  EXPECT_EQ(batch.polynomials, polys);
  EXPECT_EQ(batch.degree_log, 3u);
  EXPECT_EQ(batch.rate_bits, 3u);
  EXPECT_FALSE(batch.blinding);
  ASSERT_EQ(batch.lde_size(), 64u);

  // Leaf 1 is the point g·w^32: rev(1) over 6 bits.
  const F x = F::MULTIPLICATIVE_GROUP_GENERATOR * F::primitive_root_of_unity(6).exp_u64(32);
  const auto leaf1 = batch.get_lde_values(1);
  ASSERT_EQ(leaf1.size(), 5u);
  for (size_t j = 0; j < 5; ++j) EXPECT_EQ(leaf1[j], polys[j].eval(x));
  // The second argument is a stride: index 4 with step 8 reads leaf 4·8 = 32, without a further
  // bit reversal.
  EXPECT_EQ(batch.get_lde_values(4, 8)[0], batch.leaf(32)[0]);
}

TEST(PolynomialBatchTest, FromValuesEqualsFromCoeffsOfTheInterpolant) {
  SeededRandomSource rng(2);
  std::vector<Values> values(3, Values{std::vector<F>(16)});
  for (auto& v : values)
    for (auto& x : v.values) x = sample_field(rng);
  std::vector<Coeffs> coeffs;
  // Values(v) is a temporary copy, so the transform leaves values intact for from_values and for
  // the comparison at the end.
  for (const auto& v : values) coeffs.push_back(Values(v).ifft());

  TimingTree timing;
  const PolynomialBatch a = PolynomialBatch::from_values(values, 2, false, 3, timing);
  const PolynomialBatch b = PolynomialBatch::from_coeffs(coeffs, 2, false, 3, timing);
  EXPECT_EQ(a.cap(), b.cap());
  EXPECT_EQ(a.polynomials, coeffs);
  EXPECT_EQ(a.polynomials[0].len(), 16u);  // unpadded
  // The subgroup values come back at the LDE points g·w'^i for i a multiple of 2^rate.
  for (size_t k = 0; k < 16; ++k) {
    // x runs through the 16-element subgroup itself, without the coset shift; there the
    // interpolant must return the values it was built from.
    const F x = F::primitive_root_of_unity(4).exp_u64(k);
    EXPECT_EQ(a.polynomials[1].eval(x), values[1].values[k]);
  }
}

TEST(PolynomialBatchTest, RootTablesAndThreadCountsGiveTheSameCommitment) {
  const auto polys = sample_polys(7, 32, 3);
  TimingTree timing;
  const PolynomialBatch plain = PolynomialBatch::from_coeffs(polys, 3, false, 4, timing);
  // The extension has 32·8 = 256 points. The second table is made for 1024, four times what is
  // needed, and must lead to the same result.
  const auto exact = field::fft_root_table<F>(32 << 3);
  const auto larger = field::fft_root_table<F>(32 << 5);
  EXPECT_EQ(PolynomialBatch::from_coeffs(polys, 3, false, 4, timing, &exact).cap(), plain.cap());
  EXPECT_EQ(PolynomialBatch::from_coeffs(polys, 3, false, 4, timing, &larger).cap(), plain.cap());
  // A single-threaded run is compared with the default one, because a cap that depended on
  // scheduling could not be reproduced.
  const MerkleCap serial =
      parallel::with_threads(1, [&] { return PolynomialBatch::from_coeffs(polys, 3, false, 4, timing).cap(); });
  EXPECT_EQ(serial, plain.cap());
}

TEST(PolynomialBatchTest, BlindingAppendsSalt) {
  const auto polys = sample_polys(3, 8, 4);
  TimingTree timing;
  const PolynomialBatch plain = PolynomialBatch::from_coeffs(polys, 1, false, 0, timing);
  const PolynomialBatch salted = PolynomialBatch::from_coeffs(polys, 1, true, 0, timing);
  // No salt source is passed, so committing twice to the same polynomials draws different salt,
  // and the caps below have to differ.
  const PolynomialBatch salted2 = PolynomialBatch::from_coeffs(polys, 1, true, 0, timing);
  EXPECT_TRUE(salted.blinding);
  for (size_t k = 0; k < plain.lde_size(); ++k) {
    ASSERT_EQ(plain.leaf(k).size(), 3u);
    ASSERT_EQ(salted.leaf(k).size(), 3u + SALT_SIZE);
    // get_lde_values leaves off the SALT_SIZE trailing elements that leaf includes, so the result
    // matches the unsalted row.
    const auto v = salted.get_lde_values(k);
    EXPECT_TRUE(std::ranges::equal(v, plain.leaf(k)));
  }
  EXPECT_NE(salted.cap(), plain.cap());
  EXPECT_NE(salted.cap(), salted2.cap());

  // A seeded source makes the salt reproducible.
  SeededRandomSource r1(9), r2(9);
  const auto s1 = PolynomialBatch::from_coeffs(polys, 1, true, 0, timing, nullptr, &r1);
  const auto s2 = PolynomialBatch::from_coeffs(polys, 1, true, 0, timing, nullptr, &r2);
  EXPECT_EQ(s1.cap(), s2.cap());
  EXPECT_EQ(s1.lde_columns, s2.lde_columns);
}

// A released batch evaluates each queried leaf from its coefficients: the same elements,
// salt included, and the same authentication paths. Lengths 1, 2 and 16 reach both the
// four-chain loop and its tail.
TEST(PolynomialBatchTest, ReleasedLeavesAreEvaluatedFromTheCoefficients) {
  const size_t saved = lde_release_bytes;
  for (const size_t len : {size_t{1}, size_t{2}, size_t{16}}) {
    for (const bool blinding : {false, true}) {
      SCOPED_TRACE(testing::Message() << "length " << len << (blinding ? ", blinded" : ""));
      const auto polys = sample_polys(5, len, 7);
      TimingTree timing;
      // Equal seeds give both batches the same salt; with different salt the blinded leaves and
      // paths could not match.
      SeededRandomSource r1(3), r2(3);
      const PolynomialBatch kept = PolynomialBatch::from_coeffs(polys, 2, blinding, 1, timing, nullptr, &r1);
      PolynomialBatch released = PolynomialBatch::from_coeffs(polys, 2, blinding, 1, timing, nullptr, &r2);
      // Exactly the size of the extension: length 16 without blinding means 64 leaves of 5
      // elements, so 320 · sizeof(F) bytes. Release needs a size strictly above the bound, hence
      // the refusal.
      lde_release_bytes = released.lde_size() * (5 + salt_size(blinding)) * sizeof(F);
      EXPECT_FALSE(released.release_lde()) << "a batch at the bound keeps its leaves";
      // With a bound of 0 every extension built in this loop is large enough to be released.
      lde_release_bytes = 0;
      ASSERT_TRUE(released.release_lde());
      EXPECT_TRUE(released.lde_released());
      // The second call finds nothing left to release and reports false.
      EXPECT_FALSE(released.release_lde());
      ASSERT_EQ(released.lde_size(), kept.lde_size());
      for (size_t k = 0; k < kept.lde_size(); ++k) {
        const std::vector<F> leaf = released.leaf(k);
        EXPECT_TRUE(std::ranges::equal(leaf, kept.leaf(k))) << "leaf " << k;
        // Authentication paths must survive the release, since a rebuilt leaf is of use only with
        // a path that leads to the same cap.
        EXPECT_EQ(released.merkle_tree.prove(k).siblings, kept.merkle_tree.prove(k).siblings);
      }
      // leaf can recompute a row, but get_lde_values needs the stored extension and aborts once it
      // is gone.
      EXPECT_DEATH((void)released.get_lde_values(0), "the extension of this batch was released");
    }
  }
  lde_release_bytes = saved;
}

TEST(PolynomialBatchTest, ConstantPolynomials) {
  const auto polys = sample_polys(2, 1, 5);
  TimingTree timing;
  // One coefficient at rate 3 gives 8 leaves, a tree of height 3, so this cap height is the
  // largest that fits.
  const PolynomialBatch batch = PolynomialBatch::from_coeffs(polys, 3, false, 3, timing);
  EXPECT_EQ(batch.degree_log, 0u);
  ASSERT_EQ(batch.lde_size(), 8u);
  // A constant has the same value on the whole coset, so all eight rows are equal.
  for (const auto& leaf : leaf_rows(batch))
    EXPECT_EQ(leaf, (std::vector<F>{polys[0].coeffs[0], polys[1].coeffs[0]}));
}

TEST(PolynomialBatchTest, EmptyBatch) {
  // An empty batch has to come from here, because from_coeffs refuses an empty list.
  const PolynomialBatch e = PolynomialBatch::empty();
  EXPECT_TRUE(e.polynomials.empty());
  EXPECT_TRUE(e.lde_columns.empty());
  EXPECT_TRUE(e.merkle_tree.digests.empty());
  EXPECT_TRUE(e.cap().is_empty());
  EXPECT_EQ(e.degree_log, 0u);
  EXPECT_EQ(e.rate_bits, 0u);
  EXPECT_FALSE(e.blinding);
}

TEST(PolynomialBatchTest, TimingScopesInOrder) {
  TimingTree timing("commit", LogLevel::Info);
  std::vector<Values> values(2, Values{std::vector<F>(4, F::ONE)});
  // The batch itself is discarded; the test looks at the recorded scopes. IFFT comes first because
  // the values must become coefficients before they can be extended.
  PolynomialBatch::from_values(values, 1, false, 0, timing);
  std::vector<std::string> names;
  for (const auto& c : timing.children()) {
    names.push_back(c.name());
    // A scope still open here would mean that a step's timing had not ended when from_values
    // returned.
    EXPECT_FALSE(c.is_open());
    EXPECT_EQ(c.level(), LogLevel::Debug);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"IFFT", "FFT + blinding", "transpose LDEs", "build Merkle tree"}));
}

TEST(PolynomialBatchDeathTest, BrokenInputs) {
  TimingTree timing;
  std::vector<Coeffs> uneven = {Coeffs{std::vector<F>(4)}, Coeffs{std::vector<F>(8)}};
  EXPECT_DEATH(PolynomialBatch::from_coeffs(uneven, 1, false, 0, timing), "Polynomial degrees inconsistent");
  // 4·2 = 8 leaves make a tree of height 3, so there is no level 4 to take the cap from.
  EXPECT_DEATH(PolynomialBatch::from_coeffs(sample_polys(1, 4, 6), 1, false, 4, timing), "cap_height=4");
  EXPECT_DEATH(PolynomialBatch::from_coeffs(sample_polys(1, 6, 6), 1, false, 0, timing), "Not a power of two: 6");
  EXPECT_DEATH(PolynomialBatch::from_coeffs({}, 1, false, 0, timing), "at least one polynomial");
  const auto b = PolynomialBatch::from_coeffs(sample_polys(1, 4, 6), 1, false, 0, timing);
  // Index times step is 4·2 = 8, one past the last leaf, 7; the bound applies to the product and
  // not to the index alone.
  EXPECT_DEATH(b.get_lde_values(4, 2), "leaf index 8 out of range for 8 leaves");
}

}  // namespace
}  // namespace varnak2
