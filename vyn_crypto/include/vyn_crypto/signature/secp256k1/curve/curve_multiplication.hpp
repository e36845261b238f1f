#pragma once
// Scalar multiplication with 4-bit digits (Yao's windowed method).

#include <array>
#include <cstdint>
#include <vector>

#include "vyn_crypto/signature/secp256k1/curve/curve_types.hpp"

namespace vyn_crypto::signature::secp256k1 {

// Base-16 digits of the canonical value, least significant first, sixteen per 64-bit
// word without high zero words (none for zero).
template <class S>
std::vector<uint64_t> to_digits(const S& x) {
  std::vector<uint64_t> digits;
  for (uint64_t w : field::biguint_to_u64_digits(x.to_canonical_biguint()))
    for (size_t i = 0; i < 16; ++i) digits.push_back((w >> (4 * i)) & 0xF);
  return digits;
}

template <class C>
ProjectivePoint<C> operator*(const CurveScalar<C>& k, const ProjectivePoint<C>& p) {
  const std::vector<uint64_t> digits = to_digits(k.value);
  if (digits.empty()) return ProjectivePoint<C>::zero_point();
  std::vector<ProjectivePoint<C>> powers;
  powers.reserve(64);
  powers.push_back(p);
  for (size_t i = 1; i < 64; ++i) {
    ProjectivePoint<C> q = powers.back();
    for (int d = 0; d < 4; ++d) q = q.double_();
    powers.push_back(q);
  }
  std::array<ProjectivePoint<C>, 16> sums;
  sums.fill(ProjectivePoint<C>::zero_point());
  for (size_t i = 0; i < digits.size(); ++i)
    if (digits[i] != 0) sums[digits[i]] = sums[digits[i]] + powers[i];
  ProjectivePoint<C> u = ProjectivePoint<C>::zero_point(), y = ProjectivePoint<C>::zero_point();
  for (size_t j = 15; j >= 1; --j) {
    u = u + sums[j];
    y = y + u;
  }
  return y;
}

}  // namespace vyn_crypto::signature::secp256k1
