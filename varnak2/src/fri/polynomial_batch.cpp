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
  const size_t width = polynomials.size() + salt_size(blinding);
  // Every element of every row is written below: the columns, then the salt.
  MerkleLeaves leaves = MerkleLeaves::uninitialized(lde_size, width);

  // Rows are written straight into their bit-reversed leaf positions, columns
  // [first, first + count) of every row from `columns`. Walking the points in natural
  // order reads every column sequentially, in tiles of TILE points so that each column
  // is read one cache line at a time.
  auto scatter = [&](std::span<const std::vector<F>* const> columns, size_t first) {
    constexpr size_t TILE = 8;
    parallel::for_each_range(
        util::ceil_div_usize(lde_size, TILE),
        [&](size_t tile_begin, size_t tile_end) {
          for (size_t tile = tile_begin; tile < tile_end; ++tile) {
            const size_t i0 = tile * TILE;
            const size_t count = std::min(TILE, lde_size - i0);
            F* rows[TILE];
            for (size_t t = 0; t < count; ++t) rows[t] = leaves.row(util::reverse_bits(i0 + t, lde_log)).data() + first;
            for (size_t j = 0; j < columns.size(); ++j) {
              const F* src = columns[j]->data() + i0;
              for (size_t t = 0; t < count; ++t) rows[t][j] = src[t];
            }
          }
        },
        8);
  };

  // A large batch is extended a group of polynomials at a time, each group moved into
  // the leaves and dropped before the next, so that the extension and the leaves are
  // not held twice over.
  const size_t group = std::max<size_t>(1, lde_group_bytes / (lde_size * sizeof(F)));
  const bool grouped = polynomials.size() > group;

  timing.push("FFT + blinding", LogLevel::Debug);
  std::vector<std::vector<F>> salts;
  if (blinding) salts = salt_columns(lde_size, rng);
  std::vector<PolynomialValues<F>> columns;
  if (!grouped) {
    columns = field::coset_lde_batch<F>(polynomials, rate_bits, GoldilocksField::MULTIPLICATIVE_GROUP_GENERATOR,
                                        fft_root_table);
  } else {
    // The moves into the leaves run inside this scope, group by group.
    for (size_t first = 0; first < polynomials.size(); first += group) {
      const size_t count = std::min(group, polynomials.size() - first);
      std::vector<PolynomialValues<F>> part = field::coset_lde_batch<F>(
          std::span<const PolynomialCoeffs<F>>(polynomials).subspan(first, count), rate_bits,
          GoldilocksField::MULTIPLICATIVE_GROUP_GENERATOR, fft_root_table);
      std::vector<const std::vector<F>*> cols;
      for (const auto& c : part) cols.push_back(&c.values);
      scatter(cols, first);
    }
  }
  timing.pop();

  timing.push("transpose LDEs", LogLevel::Debug);
  {
    std::vector<const std::vector<F>*> cols;
    for (const auto& c : columns) cols.push_back(&c.values);
    if (!cols.empty()) scatter(cols, 0);
    cols.clear();
    for (const auto& c : salts) cols.push_back(&c);
    if (!cols.empty()) scatter(cols, polynomials.size());
  }
  timing.pop();
  std::vector<PolynomialValues<F>>().swap(columns);
  std::vector<std::vector<F>>().swap(salts);

  timing.push("build Merkle tree", LogLevel::Debug);
  MerkleTree tree(std::move(leaves), cap_height);
  timing.pop();

  return PolynomialBatch{std::move(polynomials), std::move(tree), degree_log, rate_bits, blinding, {}};
}

std::span<const GoldilocksField> PolynomialBatch::get_lde_values(size_t index, size_t step) const {
  const size_t leaf = index * step;
  const auto& leaves = merkle_tree.leaves;
  VYN_ASSERT(!lde_released(), "the extension of this batch was released");
  VYN_ASSERT(leaf < leaves.size(), "leaf index " + std::to_string(leaf) + " out of range for " +
                                       std::to_string(leaves.size()) + " leaves");
  const std::span<const GoldilocksField> row = leaves[leaf];
  return row.first(row.size() - salt_size(blinding));
}

bool PolynomialBatch::release_lde() {
  const size_t width = polynomials.size() + salt_size(blinding);
  if (lde_released() || lde_size() * width * sizeof(F) <= lde_release_bytes) return false;
  if (blinding) {
    released_salt.resize(lde_size() * SALT_SIZE);
    parallel::for_each_range(lde_size(), [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        const std::span<const F> row = merkle_tree.leaves[i];
        std::copy(row.end() - SALT_SIZE, row.end(), released_salt.begin() + static_cast<ptrdiff_t>(i * SALT_SIZE));
      }
    });
  }
  merkle_tree.release_leaves();
  return true;
}

std::vector<GoldilocksField> PolynomialBatch::leaf(size_t index) const {
  VYN_ASSERT(index < lde_size(), "leaf index " + std::to_string(index) + " out of range for " +
                                     std::to_string(lde_size()) + " leaves");
  if (!lde_released()) {
    const std::span<const F> row = merkle_tree.leaves[index];
    return {row.begin(), row.end()};
  }
  // Leaf k holds the point g·w^rev(k) of the coset. Four interleaved Horner chains in x^4
  // keep the multiplier busy; the sum is the same field element the extension held.
  const size_t lde_log = degree_log + rate_bits;
  const F x = F::MULTIPLICATIVE_GROUP_GENERATOR *
              F::primitive_root_of_unity(lde_log).exp_u64(util::reverse_bits(index, lde_log));
  const F x2 = x * x;
  const F x4 = x2 * x2;
  std::vector<F> out(polynomials.size() + salt_size(blinding));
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
  if (blinding)
    std::copy_n(released_salt.begin() + static_cast<ptrdiff_t>(index * SALT_SIZE), SALT_SIZE,
                out.begin() + static_cast<ptrdiff_t>(polynomials.size()));
  return out;
}

}  // namespace varnak2
