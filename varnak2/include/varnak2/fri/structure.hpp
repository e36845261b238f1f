#pragma once
// Descriptions of FRI openings: which oracles exist, and which of their polynomials are
// opened at which point, in the order the opened values are combined.

#include <cstddef>
#include <vector>

#include "field/extension.hpp"
#include "varnak2/iop/ext_target.hpp"

namespace varnak2 {

struct FriPolynomialInfo {
  size_t oracle_index = 0;
  size_t polynomial_index = 0;

  // (oracle, a), (oracle, a + 1), ..., (oracle, b - 1); empty unless b > a.
  static std::vector<FriPolynomialInfo> from_range(size_t oracle_index, size_t begin, size_t end) {
    std::vector<FriPolynomialInfo> out;
    for (size_t i = begin; i < end; ++i) out.push_back({oracle_index, i});
    return out;
  }

  friend bool operator==(const FriPolynomialInfo&, const FriPolynomialInfo&) = default;
};

struct FriOracleShape {
  size_t num_polys = 0;
  bool blinding = false;

  friend bool operator==(const FriOracleShape&, const FriOracleShape&) = default;
};

struct FriBatchInfo {
  field::QuadraticExtension point;
  std::vector<FriPolynomialInfo> polynomials;

  friend bool operator==(const FriBatchInfo&, const FriBatchInfo&) = default;
};

struct FriBatchInfoTarget {
  ExtensionTarget point;
  std::vector<FriPolynomialInfo> polynomials;

  friend bool operator==(const FriBatchInfoTarget&, const FriBatchInfoTarget&) = default;
};

struct FriInstanceInfo {
  std::vector<FriOracleShape> oracles;
  std::vector<FriBatchInfo> batches;

  friend bool operator==(const FriInstanceInfo&, const FriInstanceInfo&) = default;
};

struct FriInstanceInfoTarget {
  std::vector<FriOracleShape> oracles;
  std::vector<FriBatchInfoTarget> batches;

  friend bool operator==(const FriInstanceInfoTarget&, const FriInstanceInfoTarget&) = default;
};

}  // namespace varnak2
