/*
 * Computes the polynomials of the permutation and lookup arguments as values per row. For the
 * permutation, the quotients of each row are multiplied in chunks in parallel, then a sequential
 * pass accumulates them into partial products and Z. For lookups, a pass from the highest row down
 * builds a running evaluation of the table and running sums of fractions. The remaining functions
 * compute the evaluation of each table directly from its entries and the challenges. Denominators
 * are inverted in batches throughout.
 */
#include "varnak2/plonk/permutation_polys.hpp"

#include <algorithm>

#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "varnak2/util/partial_products.hpp"

namespace varnak2 {

using F = field::GoldilocksField;

namespace {

// out[i] = 1 / xs[i] with one inversion; `prefix` is scratch of xs' length. Four
// interleaved running products keep the multiplier busy; no allocation (it runs once
// per block of rows). A zero is fatal "Tried to invert zero".
void batch_invert_into(std::span<const F> xs, std::span<F> prefix, std::span<F> out) {
  const size_t n = xs.size();
  if (n == 0) return;
  // Element i belongs to lane i % 4, and each lane keeps its own running product.
  F acc[4] = {F::ONE, F::ONE, F::ONE, F::ONE};
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (size_t c = 0; c < 4; ++c) {
      // Holds the product of the earlier elements of the same lane, without the current one:
      // prefix[8] is xs[0] * xs[4].
      prefix[i + c] = acc[c];
      acc[c] = acc[c] * xs[i + c];
    }
  // With n = 6, elements 4 and 5 go to lanes 0 and 1. A lane that gets no element keeps the value
  // one, which leaves the inversion below unaffected.
  for (; i < n; ++i) {
    prefix[i] = acc[i % 4];
    acc[i % 4] = acc[i % 4] * xs[i];
  }
  const F a01 = acc[0] * acc[1], a23 = acc[2] * acc[3];
  const F all = (a01 * a23).inverse();
  // Splits the shared inverse into one per lane. all is 1 / (acc[0] * acc[1] * acc[2] * acc[3]),
  // so multiplying it by a23 * acc[1] leaves 1 / acc[0].
  F inv[4] = {all * a23 * acc[1], all * a23 * acc[0], all * a01 * acc[3], all * a01 * acc[2]};
  i = n;
  for (; i % 4 != 0; --i) {
    const size_t k = i - 1;
    // inv holds the inverse of the lane's product up to and including k, so multiplying by the
    // product before k leaves 1 / xs[k].
    out[k] = inv[k % 4] * prefix[k];
    // Removes xs[k] from the lane's inverse, ready for the element four places earlier. xs[k] is
    // read after out[k] was written, so out must not overlap xs.
    inv[k % 4] = inv[k % 4] * xs[k];
  }
  // i is now a multiple of four, so the offset c inside a block equals the lane.
  for (; i >= 4; i -= 4)
    for (size_t c = 4; c-- > 0;) {
      const size_t k = i - 4 + c;
      out[k] = inv[c] * prefix[k];
      inv[c] = inv[c] * xs[k];
    }
}

}  // namespace

// Handles one pair of beta and gamma. The result holds the num_prods partial products first and Z
// as its last entry.
std::vector<field::PolynomialValues<F>> wires_permutation_partial_products_and_zs(
    const MatrixWitness& witness, F beta, F gamma, const ProverOnlyCircuitData& prover_data,
    const CommonCircuitData& common_data) {
  const size_t degree = common_data.degree();
  const size_t num_routed = common_data.config.num_routed_wires;
  const size_t q = common_data.quotient_degree_factor;
  const size_t num_prods = common_data.num_partial_products;
  VYN_ASSERT(degree > 0, "no rows");
  VYN_ASSERT(num_routed > 0, "assertion failed: !quotient_values.is_empty()");
  VYN_ASSERT(q != 0, "chunk size must be non-zero");
  // Rounds up: 80 routed wires with q = 8 give 10 chunks and so need 9 partial products, while 81
  // wires would give 11 chunks.
  const size_t num_chunks = (num_routed + q - 1) / q;
  VYN_ASSERT(num_chunks == num_prods + 1, "partial products do not match the chunk count");
  VYN_ASSERT(prover_data.sigma_rows.size() >= degree && prover_data.subgroup.size() >= degree,
             "sigma rows or subgroup shorter than the row count");
  VYN_ASSERT(common_data.k_is.size() >= num_routed, "fewer coset shifts than routed wires");
  VYN_ASSERT(witness.wire_columns.size() >= num_routed, "witness has fewer columns than routed wires");

  // Chunk products of every row, row-major; rows are independent. A block of rows
  // shares one batch inversion.
  constexpr size_t kBlockRows = 8;
  std::vector<F> chunk_products(degree * num_chunks);
  parallel::for_each_range(
      (degree + kBlockRows - 1) / kBlockRows,
      [&](size_t block_begin, size_t block_end) {
        const size_t cap = kBlockRows * num_routed;
        // Allocated once per range of blocks and reused for each block, sized for a full one.
        std::vector<F> numerators(cap), denominators(cap), scratch(cap), quotients(cap);
        for (size_t block = block_begin; block < block_end; ++block) {
          const size_t row0 = block * kBlockRows;
          // The last block may be shorter: degree 4 gives a single block of 4 rows.
          const size_t rows = std::min(kBlockRows, degree - row0);
          for (size_t t = 0; t < rows; ++t) {
            const size_t row = row0 + t;
            const F beta_x = beta * prover_data.subgroup[row];
            const std::vector<F>& sigmas = prover_data.sigma_rows[row];
            VYN_ASSERT(sigmas.size() >= num_routed, "sigma row shorter than the routed wires");
            F* num = numerators.data() + t * num_routed;
            F* den = denominators.data() + t * num_routed;
            for (size_t j = 0; j < num_routed; ++j) {
              const F w = witness.wire_columns[j][row];
              // The numerator uses the wire's own position, k_is[j] * x, and the denominator the
              // position sigma sends it to. Over all rows the two products cancel when wires in
              // the same class hold equal values.
              num[j] = w + beta_x * common_data.k_is[j] + gamma;
              den[j] = w + beta * sigmas[j] + gamma;
            }
          }
          // Limits the inversion to the rows in use. In a short block the rest of the buffer is
          // zero or left over from an earlier block, and a zero would make the inversion fail.
          const size_t len = rows * num_routed;
          batch_invert_into(std::span<const F>(denominators.data(), len), scratch, quotients);
          // Reuses the buffer: each inverse is replaced by its numerator times that inverse.
          for (size_t j = 0; j < len; ++j) quotients[j] = numerators[j] * quotients[j];
          // Each row writes its own num_chunks entries starting at row * num_chunks, so parallel
          // blocks do not touch the same elements.
          for (size_t t = 0; t < rows; ++t)
            quotient_chunk_products_into(std::span<const F>(quotients.data() + t * num_routed, num_routed), q,
                                         std::span<F>(chunk_products).subspan((row0 + t) * num_chunks, num_chunks));
        }
      },
      8);

  // The running product is sequential; row i stores its partial products and Z(x_i),
  // and the row's full product Z(g x_i) starts row i + 1.
  std::vector<field::PolynomialValues<F>> out(num_prods + 1);
  for (auto& p : out) p.values.resize(degree);
  F z = F::ONE;
  for (size_t row = 0; row < degree; ++row) {
    const F* p = chunk_products.data() + row * num_chunks;
    F acc = z;
    // With num_prods 2 and chunk products p0, p1, p2, the row stores z * p0 and z * p0 * p1, then
    // z itself as Z. The last chunk p2 goes into the z of the next row, not into a partial
    // product.
    for (size_t k = 0; k < num_prods; ++k) {
      acc = acc * p[k];
      out[k].values[row] = acc;
    }
    out[num_prods].values[row] = z;
    z = acc * p[num_prods];
  }
  return out;
}

// Entry 0 is the running evaluation of the table and the others are running sums of fractions.
// Rows outside every lookup range stay zero.
std::vector<field::PolynomialValues<F>> compute_lookup_polys(const MatrixWitness& witness,
                                                             const std::array<F, 4>& deltas,
                                                             const ProverOnlyCircuitData& prover_data,
                                                             const CommonCircuitData& common_data) {
  const size_t degree = common_data.degree();
  const size_t num_routed = common_data.config.num_routed_wires;
  // A lookup slot takes two wires, input and output. A table slot takes a third for its
  // multiplicity. 80 routed wires give 40 lookup slots and 26 table slots.
  const size_t num_lu_slots = num_routed / 2;
  const size_t num_lut_slots = num_routed / 3;
  VYN_ASSERT(common_data.config.max_quotient_degree_factor > 1, "attempt to divide by zero");
  const size_t lu_per_poly = common_data.config.max_quotient_degree_factor - 1;
  // Each sum polynomial covers a limited number of slots, which bounds the degree of its
  // constraint. With a maximum factor of 8 that is 7 slots, so 40 lookup slots need 6 polynomials.
  const size_t num_sum_polys = (num_lu_slots + lu_per_poly - 1) / lu_per_poly;
  VYN_ASSERT(num_sum_polys != 0, "attempt to divide by zero");
  // Spreads the table slots over the same number of polynomials: 26 slots over 6 gives 5 each,
  // with a single slot left for the last.
  const size_t lut_per_poly = (num_lut_slots + num_sum_polys - 1) / num_sum_polys;
  const auto [d0, d1, d2, d3] = deltas;

  auto w = [&](size_t row, size_t col) { return witness.wire_columns[col][row]; };

  std::vector<field::PolynomialValues<F>> polys(num_sum_polys + 1);
  // The zeros matter: the first step of each range reads the row after the table, which is the
  // starting value of the recurrences.
  for (auto& p : polys) p.values.assign(degree, F::ZERO);
  auto& eval = polys[0].values;

  const size_t max_slots = std::max(num_lu_slots, num_lut_slots);
  std::vector<F> xs(max_slots), scratch(max_slots), inv(max_slots);

  for (const LookupRowRange& span : prover_data.lookup_row_ranges) {
    // The running evaluation of a table row reads the next row, so a table must end
    // before the circuit's last row (the build places a no-op row after each table).
    VYN_ASSERT(span.last_table_row + 1 < degree, "lookup table ends on the circuit's last row");
    VYN_ASSERT(span.first_lookup_row <= span.first_table_row && span.first_table_row <= span.last_table_row,
               "lookup row range out of order");

    // The decrement in the condition makes r run from last_table_row down to first_table_row
    // inclusive, without an unsigned wrap when that is row 0.
    for (size_t r = span.last_table_row + 1; r-- > span.first_table_row;) {
      F acc = eval[r + 1];
      for (size_t s = 0; s < num_lut_slots; ++s) {
        const F input = w(r, 3 * s), output = w(r, 3 * s + 1);
        // d0 combines input and output for the fractions and d1 for the running evaluation. If d2
        // equals a combined entry, the denominator is zero and the inversion is fatal.
        xs[s] = d2 - (input + d0 * output);
        // A Horner step in d3: slots visited earlier end up with higher powers. get_lut_poly
        // orders its coefficients to agree with this.
        acc = acc * d3 + (input + d1 * output);
      }
      eval[r] = acc;
      batch_invert_into(std::span<const F>(xs.data(), num_lut_slots), scratch, inv);
      for (size_t j = 0; j < num_sum_polys; ++j) {
        // The first sum polynomial continues from the last one of row r + 1, the others from their
        // predecessor in the same row. One running sum thus threads through all of them, and rows
        // must be handled from high to low.
        F value = j == 0 ? polys[num_sum_polys].values[r + 1] : polys[j].values[r];
        const size_t end = std::min((j + 1) * lut_per_poly, num_lut_slots);
        // Table entries add their multiplicity times the inverse.
        for (size_t s = j * lut_per_poly; s < end; ++s) value = value + w(r, 3 * s + 2) * inv[s];
        polys[j + 1].values[r] = value;
      }
    }

    // Continues the sum left by the table rows and subtracts one fraction per lookup slot. If the
    // multiplicities count these slots correctly, the sum returns to its starting value at
    // first_lookup_row. The table evaluation is not touched here.
    for (size_t r = span.first_table_row; r-- > span.first_lookup_row;) {
      for (size_t s = 0; s < num_lu_slots; ++s) xs[s] = d2 - (w(r, 2 * s) + d0 * w(r, 2 * s + 1));
      batch_invert_into(std::span<const F>(xs.data(), num_lu_slots), scratch, inv);
      for (size_t j = 0; j < num_sum_polys; ++j) {
        F value = j == 0 ? polys[num_sum_polys].values[r + 1] : polys[j].values[r];
        const size_t end = std::min((j + 1) * lu_per_poly, num_lu_slots);
        for (size_t s = j * lu_per_poly; s < end; ++s) value = value - inv[s];
        polys[j + 1].values[r] = value;
      }
    }
  }
  return polys;
}

// Builds the polynomial whose coefficients are the combined table entries, padded to whole rows.
// The table handle at lut_index must not be null.
field::PolynomialCoeffs<F> get_lut_poly(const CommonCircuitData& common_data, size_t lut_index,
                                        std::span<const F> deltas, size_t degree) {
  VYN_ASSERT(lut_index < common_data.luts.size(), "lookup table index out of range");
  VYN_ASSERT(deltas.size() >= 2, "index out of bounds: fewer than two lookup challenges");
  const auto& table = *common_data.luts[lut_index];
  VYN_ASSERT(!table.empty(), "empty lookup table");
  const size_t slots = common_data.config.num_routed_wires / 3;
  VYN_ASSERT(slots != 0, "attempt to calculate the remainder with a divisor of zero");
  const F b = deltas[1];

  std::vector<F> coeffs;
  // With 26 slots and 256 entries, 256 % 26 is 22, so 4 are added to reach 260. The outer
  // remainder turns a full 26 into 0 when the table already fills its rows.
  const size_t padding = (slots - table.size() % slots) % slots;
  VYN_ASSERT(degree >= table.size() + padding, "lookup polynomial degree below the padded table length");
  coeffs.reserve(degree);
  for (const auto& [input, output] : table)
    coeffs.push_back(F::from_canonical_u64(input) + b * F::from_canonical_u64(output));
  // Padding repeats the first entry, whereas the rest up to degree is filled with zeros.
  const F first = coeffs.front();
  coeffs.insert(coeffs.end(), padding, first);
  coeffs.resize(degree, F::ZERO);
  // Gives the first entry the highest power, as in the Horner steps of compute_lookup_polys, and
  // moves the zeros to the lowest powers.
  std::reverse(coeffs.begin(), coeffs.end());
  return field::PolynomialCoeffs<F>{std::move(coeffs)};
}

F lut_poly_eval(const CommonCircuitData& common_data, size_t lut_index, std::span<const F> deltas) {
  VYN_ASSERT(deltas.size() >= 4, "index out of bounds: fewer than four lookup challenges");
  VYN_ASSERT(lut_index < common_data.luts.size(), "lookup table index out of range");
  const size_t slots = common_data.config.num_routed_wires / 3;
  VYN_ASSERT(slots != 0, "attempt to divide by zero");
  const size_t len = common_data.luts[lut_index]->size();
  // The smallest multiple of slots that holds the table, 260 for 256 entries and 26 slots. No zero
  // coefficients remain, so the value is not scaled by extra powers of deltas[3].
  const size_t degree = slots * ((len + slots - 1) / slots);
  return get_lut_poly(common_data, lut_index, deltas, degree).eval(deltas[3]);
}

// Returns one list per challenge round with one value per table, or an empty result for circuits
// without lookups.
std::vector<std::vector<F>> compute_lut_evals(const CommonCircuitData& c, std::span<const F> deltas) {
  std::vector<std::vector<F>> out;
  if (c.num_lookup_polys == 0) return out;
  // Selectors beyond the first four are counted as one per table, so 6 selectors mean 2 tables.
  // The comparison keeps the unsigned subtraction from wrapping.
  const size_t num_tables = c.num_lookup_selectors > 4 ? c.num_lookup_selectors - 4 : 0;
  out.resize(c.config.num_challenges);
  for (size_t i = 0; i < out.size(); ++i) {
    VYN_ASSERT(deltas.size() >= 4 * (i + 1), "fewer lookup challenges than rounds");
    // Round i uses deltas 4 * i to 4 * i + 3, so the second round starts at index 4.
    for (size_t r = 0; r < num_tables; ++r) out[i].push_back(lut_poly_eval(c, r, deltas.subspan(4 * i, 4)));
  }
  return out;
}

}  // namespace varnak2
