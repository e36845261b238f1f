#pragma once
// One committed batch of polynomials (a FRI oracle): the polynomials by coefficients and
// a Merkle tree over their low-degree extension on the coset g·H', g the multiplicative
// group generator. Leaf k holds the values at g·w^rev(k), then the salt when blinding.

#include <cstddef>
#include <span>
#include <vector>

#include "field/fft.hpp"
#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "varnak2/hash/merkle_tree.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/util/timing.hpp"

namespace varnak2 {

// Random elements appended to every leaf of a blinded batch.
inline constexpr size_t SALT_SIZE = 4;

inline constexpr size_t salt_size(bool blinding) { return blinding ? SALT_SIZE : 0; }

// A batch whose extension takes more bytes than this is extended a group of polynomials
// of at most this size at a time, straight into the leaves. Tests lower it. A group of
// eight columns of 2^20 points already keeps every worker busy, and what a group holds
// adds to the peak beside the leaves.
inline size_t lde_group_bytes = size_t{64} << 20;

// A batch whose leaves take more bytes than this may drop them once the quotient has read
// them (`release_lde`): the few rows the openings query are then evaluated from the
// coefficients. Tests lower it.
inline size_t lde_release_bytes = size_t{128} << 20;

struct PolynomialBatch {
  using F = field::GoldilocksField;

  // The committed coefficient lists, all of length 2^degree_log, without LDE padding.
  std::vector<field::PolynomialCoeffs<F>> polynomials;
  MerkleTree merkle_tree;
  size_t degree_log = 0;
  size_t rate_bits = 0;
  // Each leaf ends with SALT_SIZE random elements.
  bool blinding = false;

  // No polynomials, no leaves, an empty cap: what the build keeps when it commits no
  // constants and sigmas.
  static PolynomialBatch empty();

  // Interpolates the values on the subgroup (scope "IFFT"), then commits as from_coeffs.
  // The root table, if given, is for at least the LDE size. Salt comes from `rng`, the
  // operating system's source when null.
  static PolynomialBatch from_values(std::vector<field::PolynomialValues<F>> values, size_t rate_bits, bool blinding,
                                     size_t cap_height, TimingTree& timing,
                                     const field::RootTable<F>* fft_root_table = nullptr,
                                     RandomSource* rng = nullptr);

  // Scopes "FFT + blinding", "transpose LDEs", "build Merkle tree". Fatal "Polynomial
  // degrees inconsistent" when the lengths differ.
  static PolynomialBatch from_coeffs(std::vector<field::PolynomialCoeffs<F>> polynomials, size_t rate_bits,
                                     bool blinding, size_t cap_height, TimingTree& timing,
                                     const field::RootTable<F>* fft_root_table = nullptr,
                                     RandomSource* rng = nullptr);

  const MerkleCap& cap() const { return merkle_tree.cap; }
  size_t num_polys() const { return polynomials.size(); }
  size_t lde_size() const { return merkle_tree.num_leaves(); }

  // The polynomial values of leaf index * step, salt left out. Fatal past the last leaf
  // and after `release_lde`.
  std::span<const F> get_lde_values(size_t index, size_t step = 1) const;

  // Frees the extension when its leaves take more than `lde_release_bytes`; the salt
  // columns are kept. Returns whether it did.
  bool release_lde();
  bool lde_released() const { return merkle_tree.leaves.empty() && lde_size() != 0; }

  // Leaf `index` whole, salt included: read from the leaves, or evaluated from the
  // coefficients once they are released.
  std::vector<F> leaf(size_t index) const;

  // Leaf-major, SALT_SIZE elements a leaf; filled by `release_lde` of a blinded batch.
  std::vector<F> released_salt = {};
};

}  // namespace varnak2
