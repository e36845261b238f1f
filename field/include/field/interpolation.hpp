#pragma once
// Barycentric interpolation through a small set of points.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "field/field.hpp"
#include "util/assert.hpp"

namespace field {

// w_i = 1 / prod_{j != i} (x_i - x_j), with one batch inversion. The points' x must be
// distinct (a repeated x is fatal: "Tried to invert zero").
template <class T>
std::vector<T> barycentric_weights(std::span<const std::pair<T, T>> points) {
  const size_t n = points.size();
  std::vector<T> denominators(n, T::ONE);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      if (i != j) denominators[i] = denominators[i] * (points[i].first - points[j].first);
  return batch_multiplicative_inverse(std::span<const T>(denominators));
}

// The value at x of the polynomial of degree below points.size() through the points,
// given their barycentric weights. A point at x returns its value without any division.
template <class T>
T interpolate(std::span<const std::pair<T, T>> points, const T& x, std::span<const T> barycentric_weights) {
  for (const auto& [xi, yi] : points)
    if (xi == x) return yi;
  VYN_ASSERT(barycentric_weights.size() >= points.size(), "assertion failed: one barycentric weight per point");
  T l = T::ONE;
  for (const auto& [xi, yi] : points) l = l * (x - xi);
  T sum = T::ZERO;
  for (size_t i = 0; i < points.size(); ++i)
    sum = sum + barycentric_weights[i] / (x - points[i].first) * points[i].second;
  return l * sum;
}

template <class T>
T interpolate(const std::vector<std::pair<T, T>>& points, const T& x, const std::vector<T>& barycentric_weights) {
  return interpolate(std::span<const std::pair<T, T>>(points), x, std::span<const T>(barycentric_weights));
}

template <class T>
std::vector<T> barycentric_weights(const std::vector<std::pair<T, T>>& points) {
  return barycentric_weights(std::span<const std::pair<T, T>>(points));
}

}  // namespace field
