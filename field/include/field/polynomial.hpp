#pragma once
// Polynomials by coefficients or by values on a power-of-two subgroup or coset, and the
// transforms between the two forms.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "field/extension.hpp"
#include "field/fft.hpp"
#include "field/goldilocks.hpp"
#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "util/bits.hpp"
#include "util/codec.hpp"

namespace field {

template <class T>
struct PolynomialCoeffs;

// Values at s·ω^j, j = 0 .. n-1, ω the primitive n-th root of unity and s the shift of
// the coset (1 for the subgroup).
template <class T>
struct PolynomialValues {
  std::vector<T> values;

  size_t len() const { return values.size(); }
  bool operator==(const PolynomialValues&) const = default;

  // The coefficients whose values on shift·H are these; reuses the value vector.
  PolynomialCoeffs<T> coset_ifft(const T& shift) &&;
  PolynomialCoeffs<T> coset_ifft(const T& shift) const& { return PolynomialValues(*this).coset_ifft(shift); }
  PolynomialCoeffs<T> ifft() &&;
};

// Coefficient i multiplies x^i. The length is never trimmed: it, not the degree, sizes
// the transforms.
template <class T>
struct PolynomialCoeffs {
  std::vector<T> coeffs;

  static PolynomialCoeffs empty() { return {}; }
  static PolynomialCoeffs zero(size_t len) { return {std::vector<T>(len, T::ZERO)}; }

  size_t len() const { return coeffs.size(); }
  bool is_empty() const { return coeffs.empty(); }
  bool operator==(const PolynomialCoeffs&) const = default;

  // Appends zeros up to new_len; refuses to shorten.
  std::expected<void, std::string> pad(size_t new_len) {
    if (new_len < coeffs.size())
      return std::unexpected("Trying to pad a polynomial of length " + std::to_string(coeffs.size()) +
                             " to a length of " + std::to_string(new_len) + ".");
    coeffs.resize(new_len, T::ZERO);
    return {};
  }

  PolynomialCoeffs padded(size_t new_len) const {
    PolynomialCoeffs copy = *this;
    auto ok = copy.pad(new_len);
    if (!ok) [[unlikely]] util::fatal(ok.error());
    return copy;
  }

  // Horner from the highest coefficient; x may lie in an extension of T (base-field
  // polynomials are evaluated at extension points).
  template <class X = T>
  X eval(const X& x) const {
    X acc = X::ZERO;
    for (size_t i = coeffs.size(); i-- > 0;) acc = acc * x + coeffs[i];
    return acc;
  }

  // Values on shift·H, H the subgroup of order len(). The coefficients are unchanged.
  PolynomialValues<T> coset_fft_with_options(const T& shift, std::optional<size_t> zero_factor = std::nullopt,
                                             const RootTable<T>* root_table = nullptr) const;
  PolynomialValues<T> coset_fft(const T& shift) const { return coset_fft_with_options(shift); }
  PolynomialValues<T> fft_with_options(std::optional<size_t> zero_factor = std::nullopt,
                                       const RootTable<T>* root_table = nullptr) const {
    PolynomialValues<T> out{coeffs};
    fft_dispatch(std::span<T>(out.values), zero_factor, root_table);
    return out;
  }
  PolynomialValues<T> fft() const { return fft_with_options(); }

  // The low-degree extension: the coefficients padded to 2^rate_bits times their length
  // and evaluated on shift·K, K the subgroup of that size. Same words as
  // padded(len << rate_bits).coset_fft_with_options(shift, rate_bits, root_table).
  PolynomialValues<T> lde_onto_coset(size_t rate_bits, const T& shift,
                                     const RootTable<T>* root_table = nullptr) const;

  PolynomialCoeffs& operator*=(const T& scalar) {
    for (T& c : coeffs) c = c * scalar;
    return *this;
  }

  friend PolynomialCoeffs operator+(const PolynomialCoeffs& a, const PolynomialCoeffs& b) {
    const size_t len = std::max(a.len(), b.len());
    PolynomialCoeffs out{std::vector<T>(len)};
    for (size_t i = 0; i < len; ++i) {
      const T ai = i < a.len() ? a.coeffs[i] : T::ZERO;
      const T bi = i < b.len() ? b.coeffs[i] : T::ZERO;
      out.coeffs[i] = ai + bi;
    }
    return out;
  }
};

namespace detail {

// 2^-lg_n in the base field without an inversion: exact because 2^32 divides p - 1.
inline GoldilocksField inverse_2exp(size_t lg_n) {
  return GoldilocksField{GoldilocksField::ORDER - ((GoldilocksField::ORDER - 1) >> lg_n)};
}

// x times a base element (componentwise for the extension).
template <class T>
T mul_by_base(const T& x, const GoldilocksField& s) {
  return x * s;
}

// powers[i] = shift^i by successive products from 1.
template <class T>
void fill_powers(std::span<T> powers, const T& shift) {
  T p = T::ONE;
  for (T& x : powers) {
    x = p;
    p = p * shift;
  }
}

// The low-degree extension by 2^r of coeffs (length n) onto the coset given by the powers
// of its shift, into out (length n << r). The shifted coefficients are laid out directly
// in bit-reversed, zero-factor-spread order, which is what fft_classic would make of the
// zero-padded input before its first live layer; the layers then run as usual.
template <class T>
void coset_lde_into(std::span<const T> coeffs, std::span<const T> shift_powers, size_t r,
                    std::span<T> out, const RootTable<T>& root_table) {
  const size_t n = coeffs.size();
  const size_t big = out.size();
  const size_t lg_big = util::log2_strict(big);
  util::log2_strict(n);
  VYN_ASSERT(big == n << r, "assertion failed: out.len() == coeffs.len() << rate_bits");
  detail::check_root_table_rows(lg_big, root_table.size());
  for (size_t i = 0; i < n; ++i) out[i] = shift_powers[i] * coeffs[i];
  util::reverse_index_bits_in_place(out.first(n));
  if constexpr (std::is_same_v<T, GoldilocksField>) {
    fft_spread_butterflies_goldilocks(out, r, root_table);
  } else {
    // Index i < n lands at reverse_bits(i, lg_big) = reverse_bits(i, lg_n) << r; spreading
    // from the top down never overwrites an element not yet moved.
    const size_t step = size_t{1} << r;
    for (size_t i = n; i-- > 0;) {
      const T v = out[i];
      T* dst = out.data() + i * step;
      for (size_t k = 0; k < step; ++k) dst[k] = v;
    }
    detail::butterfly_layers_parallel(out.data(), big, std::min(r, lg_big), lg_big, root_table);
  }
}

}  // namespace detail

// The coefficients of degree below n whose values on the subgroup of order n are poly.
template <class T>
PolynomialCoeffs<T> ifft_with_options(PolynomialValues<T> poly, std::optional<size_t> zero_factor = std::nullopt,
                                      const RootTable<T>* root_table = nullptr) {
  std::vector<T> buffer = std::move(poly.values);
  const size_t n = buffer.size();
  const size_t lg_n = util::log2_strict(n);
  const GoldilocksField n_inv = detail::inverse_2exp(lg_n);
  fft_dispatch(std::span<T>(buffer), zero_factor, root_table);

  // The forward transform with ω gives values at ω^j; reading index n - k instead of k
  // turns ω into ω^-1.
  buffer[0] = detail::mul_by_base(buffer[0], n_inv);
  buffer[n / 2] = detail::mul_by_base(buffer[n / 2], n_inv);
  for (size_t i = 1; i < n / 2; ++i) {
    const size_t j = n - i;
    const T bi = buffer[i];
    const T bj = buffer[j];
    buffer[i] = detail::mul_by_base(bj, n_inv);
    buffer[j] = detail::mul_by_base(bi, n_inv);
  }
  return PolynomialCoeffs<T>{std::move(buffer)};
}

template <class T>
PolynomialCoeffs<T> PolynomialValues<T>::ifft() && {
  return ifft_with_options(std::move(*this));
}

template <class T>
PolynomialCoeffs<T> PolynomialValues<T>::coset_ifft(const T& shift) && {
  PolynomialCoeffs<T> out = ifft_with_options(std::move(*this));
  const T shift_inv = shift.inverse();
  T power = T::ONE;
  for (T& c : out.coeffs) {
    c = c * power;
    power = power * shift_inv;
  }
  return out;
}

template <class T>
PolynomialValues<T> PolynomialCoeffs<T>::coset_fft_with_options(const T& shift, std::optional<size_t> zero_factor,
                                                                const RootTable<T>* root_table) const {
  const size_t n = coeffs.size();
  const size_t r = zero_factor.value_or(0);
  if (r > 0) {
    // Only the first n / 2^r coefficients are live: transform them as an extension.
    const size_t lg_n = util::log2_strict(n);
    const size_t rr = std::min(r, lg_n);
    const size_t live = n >> rr;
    std::vector<T> powers(live);
    detail::fill_powers(std::span<T>(powers), shift);
    PolynomialValues<T> out{std::vector<T>(n)};
    auto run = [&](const RootTable<T>& table) {
      detail::coset_lde_into(std::span<const T>(coeffs.data(), live), std::span<const T>(powers), rr,
                             std::span<T>(out.values), table);
    };
    if (root_table != nullptr) {
      run(*root_table);
    } else {
      run(fft_root_table<T>(n));
    }
    return out;
  }
  PolynomialValues<T> out{std::vector<T>(n)};
  T power = T::ONE;
  for (size_t i = 0; i < n; ++i) {
    out.values[i] = power * coeffs[i];
    power = power * shift;
  }
  fft_dispatch(std::span<T>(out.values), zero_factor, root_table);
  return out;
}

template <class T>
PolynomialValues<T> PolynomialCoeffs<T>::lde_onto_coset(size_t rate_bits, const T& shift,
                                                        const RootTable<T>* root_table) const {
  return padded(coeffs.size() << rate_bits).coset_fft_with_options(shift, rate_bits, root_table);
}

// Low-degree extensions of many polynomials of one length n onto the same coset, one
// task per polynomial on the worker pool. root_table, if given, is for size n << rate_bits.
template <class T>
std::vector<PolynomialValues<T>> coset_lde_batch(std::span<const PolynomialCoeffs<T>> polys, size_t rate_bits,
                                                 const T& shift, const RootTable<T>* root_table = nullptr) {
  if (polys.empty()) return {};
  const size_t n = polys[0].len();
  for (const auto& p : polys) VYN_ASSERT(p.len() == n, "assertion failed: all polynomials have the same length");
  const size_t big = n << rate_bits;
  RootTable<T> own_table;
  if (root_table == nullptr) {
    own_table = fft_root_table<T>(big);
    root_table = &own_table;
  }
  std::vector<T> powers(n);
  detail::fill_powers(std::span<T>(powers), shift);
  return parallel::map_index(polys.size(), [&](size_t i) {
    PolynomialValues<T> out{std::vector<T>(big)};
    detail::coset_lde_into(std::span<const T>(polys[i].coeffs), std::span<const T>(powers), rate_bits,
                           std::span<T>(out.values), *root_table);
    return out;
  });
}

}  // namespace field

// ---- Serialised form of PolynomialCoeffs --------------------------------------------
// JSON: {"coeffs": [...]} with each coefficient in its element form. The reader also
// takes the one-item sequence [[...]]; it throws nlohmann::json exceptions carrying the
// serialisation framework's texts.

namespace field {

namespace detail {
[[noreturn]] void polynomial_coeffs_invalid_type(const nlohmann::json& j);
[[noreturn]] void polynomial_coeffs_invalid_length(const nlohmann::json& j, size_t len);
[[noreturn]] void polynomial_coeffs_missing_field(const nlohmann::json& j);
void check_coefficient_sequence(const nlohmann::json& j);
}  // namespace detail

template <class T>
void to_json(nlohmann::json& j, const PolynomialCoeffs<T>& p) {
  nlohmann::json arr = nlohmann::json::array();
  for (const T& c : p.coeffs) arr.push_back(nlohmann::json(c));
  j = nlohmann::json{{"coeffs", std::move(arr)}};
}

template <class T>
void from_json(const nlohmann::json& j, PolynomialCoeffs<T>& p) {
  const nlohmann::json* seq = nullptr;
  if (j.is_array()) {
    if (j.size() != 1) detail::polynomial_coeffs_invalid_length(j, j.size());
    seq = &j[0];
  } else if (j.is_object()) {
    // A parsed object holds each key once: the text reader below refuses a repeated "coeffs".
    auto it = j.find("coeffs");
    if (it == j.end()) detail::polynomial_coeffs_missing_field(j);
    seq = &*it;
  } else {
    detail::polynomial_coeffs_invalid_type(j);
  }
  detail::check_coefficient_sequence(*seq);
  std::vector<T> coeffs;
  coeffs.reserve(seq->size());
  for (const auto& c : *seq) coeffs.push_back(c.template get<T>());
  p.coeffs = std::move(coeffs);
}

namespace detail {
// Parses the text, counting "coeffs" keys of the top-level object (a parsed object keeps
// one value per key, so a repeated key is seen only while parsing).
nlohmann::json parse_counting_top_key(std::string_view text, std::string_view key, size_t& count);
bool is_canonical_element(const GoldilocksField& x);
bool is_canonical_element(const QuadraticExtension& x);
}  // namespace detail

// The reader for outside text: also refuses a repeated "coeffs" key and a coefficient
// word of p or more (one polynomial, one text); the error is the reader's text.
template <class T>
std::expected<PolynomialCoeffs<T>, std::string> polynomial_coeffs_from_json_text(std::string_view text) {
  size_t coeffs_keys = 0;
  nlohmann::json j = detail::parse_counting_top_key(text, "coeffs", coeffs_keys);
  if (j.is_discarded()) return std::unexpected(std::string("malformed JSON text"));
  if (j.is_object() && coeffs_keys > 1) return std::unexpected(std::string("duplicate field `coeffs`"));
  try {
    auto p = j.get<PolynomialCoeffs<T>>();
    for (size_t i = 0; i < p.coeffs.size(); ++i)
      if (!detail::is_canonical_element(p.coeffs[i]))
        return std::unexpected("invalid value: non-canonical field element in `coeffs` at " + std::to_string(i));
    return p;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Compact binary: the coefficient count (u64) followed by the coefficients.
template <class T>
void encode(util::ByteWriter& w, const PolynomialCoeffs<T>& p) {
  w.put_len(p.coeffs.size());
  for (const T& c : p.coeffs) c.encode(w);
}

template <class T>
util::DecodeResult<PolynomialCoeffs<T>> decode_polynomial_coeffs(util::ByteReader& r) {
  auto n = r.get_len(sizeof(T));
  if (!n) return std::unexpected(n.error());
  PolynomialCoeffs<T> p;
  p.coeffs.reserve(*n);
  for (uint64_t i = 0; i < *n; ++i) {
    auto c = T::decode(r);
    if (!c) return std::unexpected(c.error());
    p.coeffs.push_back(*c);
  }
  return p;
}

}  // namespace field
