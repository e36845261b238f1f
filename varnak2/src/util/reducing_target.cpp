/*
 * Folds a list of terms with the powers of one base inside a circuit, as t0 + t1*base + t2*base^2
 * and so on. Short lists become multiply-adds; longer ones go through rows of reducing gates, each
 * passing its accumulator to the next. The object counts the terms it has folded until shift uses
 * that count and clears it. A separate helper builds the first Lagrange value.
 */
#include "varnak2/util/reducing_target.hpp"

#include <algorithm>
#include <vector>

#include "util/assert.hpp"
#include "varnak2/gates/reducing.hpp"
#include "varnak2/gates/reducing_extension.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace varnak2 {

using field::GoldilocksField;

namespace {


// Up to one extension-arithmetic row's operations plus one are cheaper as multiply-adds.
size_t arithmetic_threshold(const CircuitBuilder& builder) { return builder.config().num_routed_wires / 8 + 1; }

// Runs from the last term to the first, so [a, b, c] gives (c*alpha + b)*alpha + a; an empty list
// gives zero.
ExtensionTarget horner(CircuitBuilder& builder, const ExtensionTarget& alpha, std::span<const ExtensionTarget> terms) {
  ExtensionTarget acc = builder.zero_extension();
  for (auto it = terms.rbegin(); it != terms.rend(); ++it)
    acc = builder.arithmetic_extension(GoldilocksField::ONE, GoldilocksField::ONE, alpha, acc, *it);
  return acc;
}

// Pads to a multiple of k with `pad` and reverses: padding first, the last term next.
template <class T>
std::vector<T> padded_reversed(std::span<const T> terms, size_t k, const T& pad) {
  VYN_ASSERT(k > 0, "reducing gate without coefficients");
  std::vector<T> v(terms.begin(), terms.end());
  // With k = 2, [t0, t1, t2] becomes [pad, t2, t1, t0]. A zero pad meets a zero accumulator at the
  // front and so leaves the result unchanged.
  v.resize((v.size() + k - 1) / k * k, pad);
  std::reverse(v.begin(), v.end());
  return v;
}

// Used for rows of both gate types, so it relies on ReducingExtensionGate placing alpha, the old
// accumulator and the output on the same wires as ReducingGate.
void connect_row_inputs(CircuitBuilder& builder, size_t row, const ExtensionTarget& alpha, const ExtensionTarget& acc) {
  builder.connect_extension(alpha, ExtensionTarget::from_range(row, ReducingGate::WIRES_ALPHA, ReducingGate::WIRES_ALPHA + 2));
  builder.connect_extension(acc, ExtensionTarget::from_range(row, ReducingGate::WIRES_OLD_ACC, ReducingGate::WIRES_OLD_ACC + 2));
}

ExtensionTarget row_output(size_t row) {
  return ExtensionTarget::from_range(row, ReducingGate::WIRES_OUTPUT, ReducingGate::WIRES_OUTPUT + 2);
}

}  // namespace

ExtensionTarget ReducingFactorTarget::reduce(std::span<const ExtensionTarget> terms, CircuitBuilder& builder) {
  // Counts the real terms; padding is left out, or shift would use too high a power.
  count += terms.size();
  if (terms.size() <= arithmetic_threshold(builder)) return horner(builder, base, terms);

  const CircuitConfig& config = builder.config();
  const size_t k = ReducingExtensionGate::max_coeffs_len(config.num_wires, config.num_routed_wires);
  const std::vector<ExtensionTarget> coeffs = padded_reversed(terms, k, builder.zero_extension());
  ExtensionTarget acc = builder.zero_extension();
  for (size_t start = 0; start < coeffs.size(); start += k) {
    const size_t row = builder.add_gate(ReducingExtensionGate(k), {});
    connect_row_inputs(builder, row, base, acc);
    for (size_t i = 0; i < k; ++i) {
      const size_t w = ReducingExtensionGate::wires_coeff(i);
      builder.connect_extension(coeffs[start + i], ExtensionTarget::from_range(row, w, w + 2));
    }
    acc = row_output(row);
  }
  return acc;
}

ExtensionTarget ReducingFactorTarget::reduce_base(std::span<const Target> terms, CircuitBuilder& builder) {
  if (terms.size() <= arithmetic_threshold(builder)) {
    std::vector<ExtensionTarget> ext;
    ext.reserve(terms.size());
    for (const Target& t : terms) ext.push_back(builder.convert_to_ext(t));
    count += terms.size();
    return horner(builder, base, ext);
  }

  count += terms.size();
  const CircuitConfig& config = builder.config();
  const size_t k = ReducingGate::max_coeffs_len(config.num_wires, config.num_routed_wires);
  const std::vector<Target> coeffs = padded_reversed(terms, k, builder.zero());
  ExtensionTarget acc = builder.zero_extension();
  for (size_t start = 0; start < coeffs.size(); start += k) {
    const size_t row = builder.add_gate(ReducingGate(k), {});
    connect_row_inputs(builder, row, base, acc);
    for (size_t i = 0; i < k; ++i) builder.connect(coeffs[start + i], Target::wire(row, ReducingGate::wire_coeff(i)));
    acc = row_output(row);
  }
  return acc;
}

// Multiplies x by base^count, making room for the terms folded since the last shift: after
// reductions of 5 and 3 terms it uses base^8. The count is reset even if x is the zero target and
// the exponentiation is skipped.
ExtensionTarget ReducingFactorTarget::shift(const ExtensionTarget& x, CircuitBuilder& builder) {
  const ExtensionTarget zero = builder.zero_extension();
  const ExtensionTarget power = x == zero ? zero : builder.exp_u64_extension(base, count);
  count = 0;
  return builder.arithmetic_extension(GoldilocksField::ONE, GoldilocksField::ZERO, power, x, zero);
}

// Computes L_0(x) = (x^n - 1) / (n * (x - 1)). x_pow_n must be x^n, and x = 1 makes the
// denominator zero, which has no inverse.
ExtensionTarget eval_l_0_circuit(CircuitBuilder& builder, uint64_t n, const ExtensionTarget& x,
                                 const ExtensionTarget& x_pow_n) {
  const GoldilocksField neg_one = GoldilocksField::NEG_ONE;
  const ExtensionTarget one = builder.one_extension();
  const ExtensionTarget minus_one = builder.constant_extension(field::QuadraticExtension(neg_one));
  const ExtensionTarget one_again = builder.one_extension();
  const ExtensionTarget numerator = builder.arithmetic_extension(GoldilocksField::ONE, neg_one, one, x_pow_n, one);
  const GoldilocksField nf = GoldilocksField::from_noncanonical_u64(n);
  // One operation gives n*x*1 + n*(-1), which is n * (x - 1).
  const ExtensionTarget denominator = builder.arithmetic_extension(nf, nf, x, one_again, minus_one);
  return builder.div_add_extension(numerator, denominator, builder.zero_extension());
}

}  // namespace varnak2
