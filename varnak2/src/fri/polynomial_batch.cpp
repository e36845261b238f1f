#include "varnak2/fri/polynomial_batch.hpp"

#include <algorithm>
#include <string>

#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "util/bits.hpp"
#include "util/math.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::PolynomialCoeffs;
using field::PolynomialValues;
using field::RootTable;

namespace {

// A tree over no leaves. The tree only builds over a power-of-two count, so build the
// smallest one and strip it.
MerkleTree empty_merkle_tree() {
  MerkleTree tree(std::vector<std::vector<GoldilocksField>>(1), 0);
  tree.leaves = {};
  tree.digests.clear();
  tree.cap.hashes.clear();
  return tree;
}

// Salt values, column by column and point by point, so a seeded source gives the same
// salt every run. Only the OS source may be drawn from on several workers at once.
std::vector<std::vector<GoldilocksField>> salt_columns(size_t len, RandomSource* rng) {
  std::vector<std::vector<GoldilocksField>> cols(SALT_SIZE, std::vector<GoldilocksField>(len));
  if (rng == nullptr || dynamic_cast<OsRandomSource*>(rng) != nullptr) {
    std::shared_ptr<RandomSource> os = os_random_source();
    RandomSource& src = rng != nullptr ? *rng : *os;
    for (auto& col : cols)
      parallel::for_each_range(
          len, [&](size_t b, size_t e) { for (size_t i = b; i < e; ++i) col[i] = sample_field(src); }, 256);
  } else {
    for (auto& col : cols)
      for (auto& x : col) x = sample_field(*rng);
  }
  return cols;
}

}  // namespace

PolynomialBatch PolynomialBatch::empty() {
  return PolynomialBatch{{}, empty_merkle_tree(), 0, 0, false, {}};
}

PolynomialBatch PolynomialBatch::from_values(std::vector<PolynomialValues<F>> values, size_t rate_bits,
                                             bool blinding, size_t cap_height, TimingTree& timing,
                                             const RootTable<F>* fft_root_table, RandomSource* rng) {
  VYN_ASSERT(!values.empty(), "PolynomialBatch needs at least one polynomial");
  timing.push("IFFT", LogLevel::Debug);
  // One table of the subgroup's size serves every interpolation; the LDE table is larger.
  const RootTable<F> ifft_table = field::fft_root_table<F>(values[0].len());
  std::vector<PolynomialCoeffs<F>> coeffs = parallel::map_index(values.size(), [&](size_t i) {
    const RootTable<F>* table = values[i].len() == values[0].len() ? &ifft_table : nullptr;
    return field::ifft_with_options(std::move(values[i]), std::nullopt, table);
  });
  timing.pop();
  return from_coeffs(std::move(coeffs), rate_bits, blinding, cap_height, timing, fft_root_table, rng);
}

PolynomialBatch PolynomialBatch::from_coeffs(std::vector<PolynomialCoeffs<F>> polynomials, size_t rate_bits,
                                             bool blinding, size_t cap_height, TimingTree& timing,
                                             const RootTable<F>* fft_root_table, RandomSource* rng) {
  VYN_ASSERT(!polynomials.empty(), "PolynomialBatch needs at least one polynomial");
  const size_t n = polynomials[0].len();
  for (const auto& p : polynomials) VYN_ASSERT(p.len() == n, "Polynomial degrees inconsistent");
  const size_t degree_log = util::log2_strict(n);
  const size_t lde_size = n << rate_bits;
  const size_t lde_log = degree_log + rate_bits;

  // A table for a larger size holds the one for this size as its first rows.
  RootTable<F> trimmed;
  if (fft_root_table != nullptr && fft_root_table->size() > lde_log) {
    trimmed.assign(fft_root_table->begin(), fft_root_table->begin() + static_cast<ptrdiff_t>(lde_log));
    fft_root_table = &trimmed;
  }
  timing.push("FFT + blinding", LogLevel::Debug);
  std::vector<std::vector<F>> columns;
  columns.reserve(polynomials.size() + salt_size(blinding));
  for (PolynomialValues<F>& c : field::coset_lde_batch<F>(polynomials, rate_bits,
                                                         GoldilocksField::MULTIPLICATIVE_GROUP_GENERATOR, fft_root_table))
    columns.push_back(std::move(c.values));
  if (blinding)
    for (std::vector<F>& c : salt_columns(lde_size, rng)) columns.push_back(std::move(c));
  timing.pop();

  // The tree reads its leaves from the columns, so there is nothing to transpose; the
  // scope stays so that every commitment's timing has the same steps.
  timing.push("transpose LDEs", LogLevel::Debug);
  timing.pop();

  timing.push("build Merkle tree", LogLevel::Debug);
  std::vector<const F*> column_data;
  column_data.reserve(columns.size());
  for (const auto& c : columns) column_data.push_back(c.data());
  MerkleTree tree = MerkleTree::from_bit_reversed_columns(column_data, lde_size, cap_height);
  timing.pop();

  return PolynomialBatch{std::move(polynomials), std::move(tree), degree_log, rate_bits, blinding, std::move(columns)};
}

std::vector<GoldilocksField> PolynomialBatch::get_lde_values(size_t index, size_t step) const {
  const size_t leaf = index * step;
  VYN_ASSERT(!lde_released(), "the extension of this batch was released");
  VYN_ASSERT(leaf < lde_size(), "leaf index " + std::to_string(leaf) + " out of range for " +
                                    std::to_string(lde_size()) + " leaves");
  const size_t point = util::reverse_bits(leaf, degree_log + rate_bits);
  std::vector<F> values(lde_columns.size() - salt_size(blinding));
  for (size_t j = 0; j < values.size(); ++j) values[j] = lde_columns[j][point];
  return values;
}

std::span<const GoldilocksField> PolynomialBatch::lde_column(size_t j) const {
  VYN_ASSERT(!lde_released(), "the extension of this batch was released");
  VYN_ASSERT(j < lde_columns.size(), "column " + std::to_string(j) + " out of range for " +
                                         std::to_string(lde_columns.size()) + " columns");
  return lde_columns[j];
}

bool PolynomialBatch::release_lde() {
  const size_t width = polynomials.size() + salt_size(blinding);
  if (lde_released() || lde_size() * width * sizeof(F) <= lde_release_bytes) return false;
  lde_columns.erase(lde_columns.begin(), lde_columns.begin() + static_cast<ptrdiff_t>(polynomials.size()));
  return true;
}

std::vector<GoldilocksField> PolynomialBatch::leaf(size_t index) const {
  VYN_ASSERT(index < lde_size(), "leaf index " + std::to_string(index) + " out of range for " +
                                     std::to_string(lde_size()) + " leaves");
  const size_t lde_log = degree_log + rate_bits;
  const size_t point = util::reverse_bits(index, lde_log);
  if (!lde_released()) {
    std::vector<F> out(lde_columns.size());
    for (size_t j = 0; j < out.size(); ++j) out[j] = lde_columns[j][point];
    return out;
  }
  // Only the salt columns are left.
  std::vector<F> out(polynomials.size() + salt_size(blinding));
  for (size_t j = 0; j < lde_columns.size(); ++j) out[polynomials.size() + j] = lde_columns[j][point];
  // Leaf k holds the point g·w^rev(k) of the coset. Four interleaved Horner chains in x^4
  // keep the multiplier busy; the sum is the same field element the extension held.
  const F x = F::MULTIPLICATIVE_GROUP_GENERATOR * F::primitive_root_of_unity(lde_log).exp_u64(point);
  const F x2 = x * x;
  const F x4 = x2 * x2;
  for (size_t p = 0; p < polynomials.size(); ++p) {
    const std::vector<F>& c = polynomials[p].coeffs;
    const size_t n = c.size();
    F acc[4] = {F::ZERO, F::ZERO, F::ZERO, F::ZERO};
    size_t k = n;
    for (; k >= 4 && k % 4 == 0; k -= 4) {
      acc[0] = acc[0] * x4 + c[k - 4];
      acc[1] = acc[1] * x4 + c[k - 3];
      acc[2] = acc[2] * x4 + c[k - 2];
      acc[3] = acc[3] * x4 + c[k - 1];
    }
    F v = ((acc[3] * x + acc[2]) * x + acc[1]) * x + acc[0];
    // Lengths are powers of two, so only a batch of fewer than four coefficients is left.
    for (size_t j = k; j-- > 0;) v = v * x + c[j];
    out[p] = v;
  }
  return out;
}

}  // namespace varnak2
