// A large blinded batch, its tree hashed from the extension's columns in many blocks:
// every leaf must hold each polynomial's value at its point, in column order, with the
// salt after them, and verify against the cap.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "field/goldilocks.hpp"
#include "util/bits.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/hash/merkle_proofs.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/util/timing.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;

TEST(LargePolynomialBatch, EveryLeafHoldsItsPointsValues) {
  // 2^19 points; 11 polynomials and the salt leave a partial last chunk.
  constexpr size_t DEGREE_LOG = 16, RATE_BITS = 3, NUM_POLYS = 11;
  std::mt19937_64 rng(7);
  std::vector<field::PolynomialCoeffs<F>> polys(NUM_POLYS);
  for (auto& p : polys) {
    p.coeffs.resize(size_t{1} << DEGREE_LOG);
    for (auto& c : p.coeffs) c = F{rng() % F::ORDER};
  }
  const std::vector<field::PolynomialCoeffs<F>> kept = polys;
  TimingTree timing;
  SeededRandomSource salt(3);
  const PolynomialBatch batch =
      PolynomialBatch::from_coeffs(std::move(polys), RATE_BITS, /*blinding=*/true, 4, timing, nullptr, &salt);
  timing.pop();
  ASSERT_EQ(batch.lde_size(), size_t{1} << (DEGREE_LOG + RATE_BITS));

  const size_t lde_log = DEGREE_LOG + RATE_BITS;
  const F w = F::primitive_root_of_unity(lde_log);
  for (const size_t leaf : {size_t{0}, size_t{1}, size_t{12345}, batch.lde_size() - 1}) {
    SCOPED_TRACE(leaf);
    const F x = F::MULTIPLICATIVE_GROUP_GENERATOR * w.exp_u64(util::reverse_bits(leaf, lde_log));
    const auto values = batch.get_lde_values(leaf);
    ASSERT_EQ(values.size(), NUM_POLYS);
    for (size_t j = 0; j < NUM_POLYS; ++j) EXPECT_EQ(values[j], kept[j].eval(x)) << "polynomial " << j;
    const auto row = batch.leaf(leaf);
    ASSERT_EQ(row.size(), NUM_POLYS + SALT_SIZE);
    EXPECT_TRUE(verify_merkle_proof_to_cap(row, leaf, batch.cap(), batch.merkle_tree.prove(leaf)).has_value());
  }
}

}  // namespace
}  // namespace varnak2
