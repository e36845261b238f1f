#pragma once
// In-place element-wise slice operations.

#include <cstddef>
#include <span>
#include <vector>

#include "util/assert.hpp"

namespace field {

// a[i] = a[i] + b[i] for every i; fatal "both arrays must have the same length" (with
// both lengths) before anything is written when the lengths differ.
template <class T>
void batch_add_inplace(std::span<T> a, std::span<const T> b) {
  VYN_ASSERT_EQ(a.size(), b.size(), "both arrays must have the same length");
  for (size_t i = 0; i < a.size(); ++i) a[i] = a[i] + b[i];
}

// a[i] = a[i] * b[i] for every i; the same length check.
template <class T>
void batch_multiply_inplace(std::span<T> a, std::span<const T> b) {
  VYN_ASSERT_EQ(a.size(), b.size(), "both arrays must have the same length");
  for (size_t i = 0; i < a.size(); ++i) a[i] = a[i] * b[i];
}

template <class T>
void batch_add_inplace(std::vector<T>& a, const std::vector<T>& b) {
  batch_add_inplace(std::span<T>(a), std::span<const T>(b));
}
template <class T>
void batch_multiply_inplace(std::vector<T>& a, const std::vector<T>& b) {
  batch_multiply_inplace(std::span<T>(a), std::span<const T>(b));
}
template <class T>
void batch_add_inplace(std::span<T> a, const std::vector<T>& b) {
  batch_add_inplace(a, std::span<const T>(b));
}
template <class T>
void batch_multiply_inplace(std::span<T> a, const std::vector<T>& b) {
  batch_multiply_inplace(a, std::span<const T>(b));
}

}  // namespace field
