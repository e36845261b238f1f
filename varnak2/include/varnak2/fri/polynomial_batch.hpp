#pragma once
// One committed batch of polynomials (a FRI oracle): the polynomials by coefficients and
// a Merkle tree over their low-degree extension on the coset g·H', g the multiplicative
// group generator. Leaf k holds the values at g·w^rev(k), then the salt when blinding.
//
// The extension is kept as the transforms write it, one column per polynomial in natural
// point order, and the tree hashes its leaves from there: no transpose into rows, no
// second copy.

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
  std::vector<F> get_lde_values(size_t index, size_t step = 1) const;

  // The extension of polynomial j (or salt column j - num_polys()) at every point of the
  // coset in natural order: point i is g·w^i, leaf rev(i). Fatal after `release_lde`.
  std::span<const F> lde_column(size_t j) const;

  // Frees the extension when it takes more than `lde_release_bytes`; the salt columns are
  // kept. Returns whether it did.
  bool release_lde();
  bool lde_released() const { return lde_size() != 0 && lde_columns.size() == salt_size(blinding); }

  // Leaf `index` whole, salt included: read from the extension, or evaluated from the
  // coefficients once it is released.
  std::vector<F> leaf(size_t index) const;

  // The extension's columns (see `lde_column`), the salt's last; only the salt's once
  // released.
  std::vector<std::vector<F>> lde_columns = {};
};

}  // namespace varnak2
